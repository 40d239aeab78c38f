#pragma once
// One growing byte sequence that moves to a temporary file once it passes its
// threshold: every decoder of the inspection engine writes into one, so a large
// decoded body never sits in memory as a whole.
//
// A sink also enforces the caller's limit on the total: an append past it fails the
// sink, so a small compressed body that expands without end (a "bomb") stops there
// instead of filling the disk.
//
// Lifecycle: append as long as answers are true; finalizeOrNil hands the bytes out
// once (memory, or the mapped file together with the duty to delete it) and ends the
// sink. A failure ends it too. A sink freed before it is finalized deletes its file.
// Not thread-safe: one owner at a time.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/PLMManagedData.h"
#include "interception/PLMBodyData.h"

class PLMSpillableDataSink {
 public:
  static constexpr size_t kDefaultThreshold = 4194304;
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

  explicit PLMSpillableDataSink(size_t threshold = kDefaultThreshold, size_t limit = kNoLimit);
  ~PLMSpillableDataSink();
  PLMSpillableDataSink(const PLMSpillableDataSink&) = delete;
  PLMSpillableDataSink& operator=(const PLMSpillableDataSink&) = delete;

  // False when the sink has failed or is finalized, the limit would be passed, or the
  // memory or the file refused the bytes (the sink has then failed).
  bool appendBytes(const void* bytes, size_t length);
  // Moves the bytes held so far into a new file in the process's temporary folder.
  bool spillToDisk();
  // The collected bytes, or nullptr when the sink failed or was finalized before.
  PLMBodyDataPtr finalizeOrNil();
  // Drops everything collected and any failure, keeping threshold and limit: a decoder
  // that finds the input is not of its kind starts again with another.
  void reset();

  size_t threshold() const { return threshold_; }
  size_t limit() const { return limit_; }
  size_t length() const { return length_; }
  bool failed() const { return failed_; }
  bool finalized() const { return finalized_; }
  // The last append was refused because it would pass the limit.
  bool exceededLimit() const { return exceededLimit_; }
  const std::string& spillPath() const { return spillPath_; }

 private:
  void dropSpillFile();

  size_t threshold_;
  size_t limit_;
  size_t length_ = 0;
  PLMManagedData memoryBuffer_;
  std::string spillPath_;
  int spillDescriptor_ = -1;
  bool failed_ = false;
  bool finalized_ = false;
  bool exceededLimit_ = false;
};
