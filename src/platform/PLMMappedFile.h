#pragma once
// A file's bytes mapped read-only. The kernel reads pages in as they are looked at and
// may drop them again, so reading through a large file (a long log) costs no heap and
// keeps only what was lately read in memory. The mapping holds the length the file had
// when it was mapped: bytes written later are not in it. A file that is removed stays
// readable; one that is cut shorter while mapped must not be read past its new end
// (the kernel ends such a read with SIGBUS), so map only files that grow or go.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMError.h"

class PLMMappedFile {
 public:
  // nullptr when the file cannot be opened or mapped; an empty file maps to no bytes.
  static std::shared_ptr<const PLMMappedFile> map(const std::string& path, PLMError* error = nullptr);
  ~PLMMappedFile();
  PLMMappedFile(const PLMMappedFile&) = delete;
  PLMMappedFile& operator=(const PLMMappedFile&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(base_), size_}; }

 private:
  PLMMappedFile(void* base, size_t size) : base_(base), size_(size) {}
  void* base_ = nullptr;
  size_t size_ = 0;
};
