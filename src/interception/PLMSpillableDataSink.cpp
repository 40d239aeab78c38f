#include "interception/PLMSpillableDataSink.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

PLMSpillableDataSink::PLMSpillableDataSink(size_t threshold, size_t limit) : threshold_(threshold), limit_(limit) {}

PLMSpillableDataSink::~PLMSpillableDataSink() {
  dropSpillFile();
}

void PLMSpillableDataSink::dropSpillFile() {
  if (spillDescriptor_ >= 0) ::close(spillDescriptor_);
  spillDescriptor_ = -1;
  if (!spillPath_.empty()) ::unlink(spillPath_.c_str());
  spillPath_.clear();
}

void PLMSpillableDataSink::reset() {
  dropSpillFile();
  memoryBuffer_ = PLMManagedData();
  length_ = 0;
  failed_ = finalized_ = exceededLimit_ = false;
}

bool PLMSpillableDataSink::appendBytes(const void* bytes, size_t length) {
  if (failed_ || finalized_) return false;
  if (length == 0) return true;
  if (length > limit_ - length_) {
    exceededLimit_ = true;
    failed_ = true;
    dropSpillFile();
    memoryBuffer_ = PLMManagedData();
    return false;
  }
  if (spillDescriptor_ < 0) {
    if (memoryBuffer_.length() + length <= threshold_) {
      if (!memoryBuffer_.appendBytes(bytes, length)) {
        failed_ = true;
        return false;
      }
      length_ += length;
      return true;
    }
    if (!spillToDisk()) {
      failed_ = true;
      return false;
    }
  }
  if (!PLMFiles::writeAll(spillDescriptor_, bytes, length)) {
    failed_ = true;
    dropSpillFile();
    return false;
  }
  length_ += length;
  return true;
}

bool PLMSpillableDataSink::spillToDisk() {
  if (failed_ || finalized_) return false;
  if (spillDescriptor_ >= 0) return true;
  const std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), PLMSystemInfo::UUIDString());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  spillPath_ = path;
  spillDescriptor_ = fd;
  if (!memoryBuffer_.empty() && !PLMFiles::writeAll(fd, memoryBuffer_.bytes(), memoryBuffer_.length())) {
    dropSpillFile();
    return false;
  }
  memoryBuffer_ = PLMManagedData();
  return true;
}

PLMBodyDataPtr PLMSpillableDataSink::finalizeOrNil() {
  if (failed_ || finalized_) return nullptr;
  finalized_ = true;
  if (spillDescriptor_ < 0) return PLMBodyData::withManagedData(std::move(memoryBuffer_));
  // Written through a plain descriptor, the bytes are in the kernel already: the
  // mapping reads them back from the page cache without a sync to disk.
  const bool closed = ::close(spillDescriptor_) == 0;
  spillDescriptor_ = -1;
  if (!closed) {
    dropSpillFile();
    return nullptr;
  }
  std::string path = std::move(spillPath_);
  spillPath_.clear();
  // The body owns the file from here on: it deletes it when it goes (or at once when
  // the file cannot be mapped).
  return PLMBodyData::mappedWithContentsOfFile(path, true);
}
