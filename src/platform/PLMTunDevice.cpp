#include "platform/PLMTunDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace {

// The largest packet a TUN device hands out (its MTU can be set up to 65535).
constexpr size_t kLargestPacket = 65536;

void setPOSIXError(PLMError* error, int code, const std::string& what) {
  plm_setError(error, kPLMPOSIXErrorDomain, code, what + ": " + std::strerror(code));
}

}  // namespace

std::unique_ptr<PLMTunDevice> PLMTunDevice::open(const std::string& name, PLMError* error) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    plm_setError(error, kPLMPOSIXErrorDomain, EINVAL, "Invalid TUN device name \"" + name + "\"");
    return nullptr;
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    setPOSIXError(error, errno, "Cannot open /dev/net/tun");
    return nullptr;
  }
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    const int code = errno;
    ::close(fd);
    setPOSIXError(error, code, "Cannot attach TUN device \"" + name + "\"");
    return nullptr;
  }
  return std::unique_ptr<PLMTunDevice>(
      new PLMTunDevice(fd, std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ))));
}

PLMTunDevice::PLMTunDevice(int fd, std::string name) : fd_(fd), name_(std::move(name)), buffer_(kLargestPacket) {}

PLMTunDevice::~PLMTunDevice() {
  if (fd_ >= 0) ::close(fd_);
}

long PLMTunDevice::readPackets(size_t maxPackets, const std::function<void(std::span<const uint8_t>)>& handler,
                               PLMError* error) {
  long count = 0;
  while (size_t(count) < maxPackets) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      setPOSIXError(error, errno, "Cannot read from TUN device " + name_);
      return -1;
    }
    if (n == 0) break;
    handler(std::span<const uint8_t>(buffer_.data(), size_t(n)));
    count++;
  }
  return count;
}

bool PLMTunDevice::writePacket(std::span<const iovec> pieces, PLMError* error) {
  for (;;) {
    const ssize_t n = ::writev(fd_, pieces.data(), int(pieces.size()));
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    setPOSIXError(error, errno, "Cannot write to TUN device " + name_);
    return false;
  }
}

bool PLMTunDevice::writePacket(std::span<const uint8_t> packet, PLMError* error) {
  const iovec piece{const_cast<uint8_t*>(packet.data()), packet.size()};
  return writePacket(std::span<const iovec>(&piece, 1), error);
}

size_t PLMTunDevice::writePackets(const std::vector<std::vector<uint8_t>>& packets) {
  size_t sent = 0;
  for (const auto& packet : packets)
    if (writePacket(std::span<const uint8_t>(packet))) sent++;
  return sent;
}
