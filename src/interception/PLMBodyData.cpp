#include "interception/PLMBodyData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

PLMBodyDataPtr PLMBodyData::withManagedData(PLMManagedData data) {
  std::shared_ptr<PLMBodyData> body(new PLMBodyData());
  body->memory_ = std::move(data);
  body->bytes_ = body->memory_.bytes();
  body->size_ = body->memory_.length();
  return body;
}

PLMBodyDataPtr PLMBodyData::withBytes(std::span<const uint8_t> bytes) {
  auto copy = PLMManagedData::managedMutableDataWithData(bytes);
  if (copy.length() != bytes.size()) return nullptr;
  return withManagedData(std::move(copy));
}

PLMBodyDataPtr PLMBodyData::mappedWithContentsOfFile(const std::string& path, bool autoRemove) {
  if (path.empty()) return nullptr;
  std::shared_ptr<PLMBodyData> body(new PLMBodyData());
  body->path_ = path;
  body->removeFile_ = autoRemove;  // from here on the body owns the file
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  if (length > 0) {
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    body->mapping_ = mapping;
    body->mappingLength_ = length;
    body->bytes_ = static_cast<const uint8_t*>(mapping);
    body->size_ = length;
  }
  ::close(fd);
  return body;
}

PLMBodyData::~PLMBodyData() {
  if (mapping_) ::munmap(mapping_, mappingLength_);
  if (removeFile_ && !path_.empty()) ::unlink(path_.c_str());
}
