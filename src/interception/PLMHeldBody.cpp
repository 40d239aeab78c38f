#include "interception/PLMHeldBody.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

PLMHeldBody::~PLMHeldBody() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool PLMHeldBody::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (fd_ < 0 && length_ + bytes.size() <= threshold_) {
    if (!memory_.appendData(bytes)) return false;
    length_ += bytes.size();
    return true;
  }
  if (fd_ < 0) {
    path_ = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), PLMSystemInfo::UUIDString());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      path_.clear();
      return false;
    }
    if (!PLMFiles::writeAll(fd_, memory_.bytes(), memory_.length())) return false;
    memory_ = PLMManagedData();
  }
  if (!PLMFiles::writeAll(fd_, bytes.data(), bytes.size())) return false;
  length_ += bytes.size();
  return true;
}

std::optional<std::span<const uint8_t>> PLMHeldBody::view() {
  if (fd_ < 0) return memory_.span();
  if (!mapped_ || mapped_->size() != length_) {
    // The holder keeps the file: the mapping does not remove it.
    mapped_ = PLMBodyData::mappedWithContentsOfFile(path_, false);
    if (!mapped_ || mapped_->size() != length_) return std::nullopt;
  }
  return mapped_->bytes();
}
