#pragma once
// A response body held for a body rule while it arrives: in memory up to a threshold,
// then in a temporary file that is read back by mapping it. The file goes with the
// holder. Not thread-safe: the parser's queue only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/PLMManagedData.h"
#include "interception/PLMBodyData.h"

class PLMHeldBody {
 public:
  explicit PLMHeldBody(size_t memoryThreshold) : threshold_(memoryThreshold) {}
  ~PLMHeldBody();
  PLMHeldBody(const PLMHeldBody&) = delete;
  PLMHeldBody& operator=(const PLMHeldBody&) = delete;

  size_t length() const { return length_; }
  bool isSpilled() const { return fd_ >= 0; }
  // False when the file cannot be made or written.
  bool append(std::span<const uint8_t> bytes);
  // Everything held so far, valid until the next append; nullopt when the file cannot
  // be read back.
  std::optional<std::span<const uint8_t>> view();

 private:
  size_t threshold_;
  size_t length_ = 0;
  PLMManagedData memory_;
  std::string path_;
  int fd_ = -1;
  PLMBodyDataPtr mapped_;
};
