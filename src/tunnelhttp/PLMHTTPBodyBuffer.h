#pragma once
// A response body while it arrives: in memory up to its threshold, then in a file of
// the process's temporary folder (named by a UUID), never past its limit. The file is
// deleted when the buffer goes. Not thread-safe: the client's queue owns it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMHTTPBodyBuffer {
 public:
  PLMHTTPBodyBuffer(size_t threshold, size_t limit) : threshold_(threshold), limit_(limit) {}
  ~PLMHTTPBodyBuffer();
  PLMHTTPBodyBuffer(const PLMHTTPBodyBuffer&) = delete;
  PLMHTTPBodyBuffer& operator=(const PLMHTTPBodyBuffer&) = delete;

  // False when the limit would be passed or the file refused the bytes; the buffer has
  // then failed and takes nothing more.
  bool appendBytes(const uint8_t* bytes, size_t length);
  // The whole body (read back from the file when it spilled); nullopt when the buffer
  // failed or the file cannot be read.
  std::optional<PLMData> finalizeOrNil();

  size_t length() const { return length_; }
  bool exceededLimit() const { return exceededLimit_; }
  const std::string& spillPath() const { return spillPath_; }

 private:
  void dropFile();

  size_t threshold_, limit_;
  size_t length_ = 0;
  PLMData memory_;
  std::string spillPath_;
  int descriptor_ = -1;
  bool failed_ = false;
  bool exceededLimit_ = false;
};
