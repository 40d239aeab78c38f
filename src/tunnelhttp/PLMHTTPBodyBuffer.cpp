#include "tunnelhttp/PLMHTTPBodyBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

PLMHTTPBodyBuffer::~PLMHTTPBodyBuffer() {
  dropFile();
}

void PLMHTTPBodyBuffer::dropFile() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!spillPath_.empty()) unlink(spillPath_.c_str());
  spillPath_.clear();
}

bool PLMHTTPBodyBuffer::appendBytes(const uint8_t* bytes, size_t length) {
  if (failed_) return false;
  if (length > limit_ - length_) {
    failed_ = exceededLimit_ = true;
    return false;
  }
  if (descriptor_ < 0 && length_ + length > threshold_) {
    spillPath_ = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), PLMSystemInfo::UUIDString());
    descriptor_ = open(spillPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor_ < 0 || !PLMFiles::writeAll(descriptor_, memory_.data(), memory_.size())) {
      failed_ = true;
      dropFile();
      return false;
    }
    PLMData().swap(memory_);
  }
  if (descriptor_ >= 0) {
    if (!PLMFiles::writeAll(descriptor_, bytes, length)) {
      failed_ = true;
      dropFile();
      return false;
    }
  } else {
    memory_.insert(memory_.end(), bytes, bytes + length);
  }
  length_ += length;
  return true;
}

std::optional<PLMData> PLMHTTPBodyBuffer::finalizeOrNil() {
  if (failed_) return std::nullopt;
  if (descriptor_ < 0) return std::move(memory_);
  PLMData body(length_);
  size_t done = 0;
  while (done < length_) {
    const ssize_t n = pread(descriptor_, body.data() + done, length_ - done, off_t(done));
    if (n <= 0) break;
    done += size_t(n);
  }
  dropFile();
  if (done != length_) {
    failed_ = true;
    return std::nullopt;
  }
  return body;
}
