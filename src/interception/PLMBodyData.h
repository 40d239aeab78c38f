#pragma once
// Immutable body bytes as the inspection engine hands them around: held in memory
// (pool blocks) or mapped from a file. A file-backed body that owns its file deletes
// it when the last reference goes, so a spilled body's temporary file lives exactly as
// long as the bytes are in use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/PLMManagedData.h"

class PLMBodyData;
using PLMBodyDataPtr = std::shared_ptr<const PLMBodyData>;

class PLMBodyData {
 public:
  // Bytes in memory.
  static PLMBodyDataPtr withManagedData(PLMManagedData data);
  static PLMBodyDataPtr withBytes(std::span<const uint8_t> bytes);
  // The file's bytes mapped read-only. With `autoRemove` the file is deleted when the
  // body goes, and at once when it cannot be mapped. nullptr when it cannot be read.
  static PLMBodyDataPtr mappedWithContentsOfFile(const std::string& path, bool autoRemove);

  ~PLMBodyData();
  PLMBodyData(const PLMBodyData&) = delete;
  PLMBodyData& operator=(const PLMBodyData&) = delete;

  std::span<const uint8_t> bytes() const { return {bytes_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The file the bytes are mapped from; empty for bytes in memory.
  const std::string& filePath() const { return path_; }
  bool isFileBacked() const { return !path_.empty(); }

 private:
  PLMBodyData() = default;
  PLMManagedData memory_;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;
  size_t mappingLength_ = 0;
  std::string path_;
  bool removeFile_ = false;
};
