#include "platform/PLMMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
void fail(PLMError* error, const std::string& path, int code) {
  plm_setError(error, kPLMPOSIXErrorDomain, code, "Cannot map " + path + ": " + std::strerror(code));
}
}  // namespace

std::shared_ptr<const PLMMappedFile> PLMMappedFile::map(const std::string& path, PLMError* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, path, errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    fail(error, path, code);
    return nullptr;
  }
  const size_t size = size_t(st.st_size);
  void* base = nullptr;
  if (size > 0) {
    base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
      const int code = errno;
      ::close(fd);
      fail(error, path, code);
      return nullptr;
    }
  }
  // The mapping outlives the descriptor.
  ::close(fd);
  return std::shared_ptr<const PLMMappedFile>(new PLMMappedFile(base, size));
}

PLMMappedFile::~PLMMappedFile() {
  if (base_) ::munmap(base_, size_);
}
