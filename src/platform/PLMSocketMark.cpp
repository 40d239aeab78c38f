#include "platform/PLMSocketMark.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace PLMSocketMark {
namespace {
std::atomic<uint32_t> gMark{0};
}

void setEngineMark(uint32_t mark) {
  gMark.store(mark, std::memory_order_relaxed);
}

uint32_t engineMark() {
  return gMark.load(std::memory_order_relaxed);
}

bool apply(int fd, PLMError* error) {
  uint32_t mark = engineMark();
  if (mark == 0) return true;
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0) return true;
  int code = errno;
  plm_setError(error, kPLMPOSIXErrorDomain, code, std::string(std::strerror(code)) + " (setsockopt SO_MARK)");
  return false;
}

}  // namespace PLMSocketMark
