#include "platform/PLMTunDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

// The header the kernel puts before each packet with IFF_VNET_HDR (the legacy
// virtio-net header, in the machine's byte order). <linux/virtio_net.h> has it too,
// but does not compile as C++.
struct virtio_net_hdr {
  uint8_t flags;
  uint8_t gso_type;
  uint16_t hdr_len;
  uint16_t gso_size;
  uint16_t csum_start;
  uint16_t csum_offset;
};
static_assert(sizeof(virtio_net_hdr) == 10);
constexpr uint8_t VIRTIO_NET_HDR_F_NEEDS_CSUM = 1;
constexpr uint8_t VIRTIO_NET_HDR_F_DATA_VALID = 2;
constexpr uint8_t VIRTIO_NET_HDR_GSO_TCPV4 = 1;
constexpr uint8_t VIRTIO_NET_HDR_GSO_TCPV6 = 4;
constexpr uint8_t VIRTIO_NET_HDR_GSO_ECN = 0x80;

// The largest packet a TUN device hands out (its MTU can be set up to 65535).
constexpr size_t kLargestPacket = 65536;
constexpr size_t kHeaderSize = sizeof(virtio_net_hdr);

void setPOSIXError(PLMError* error, int code, const std::string& what) {
  plm_setError(error, kPLMPOSIXErrorDomain, code, what + ": " + std::strerror(code));
}

// The one's complement sum of `length` bytes, folded to 16 bits (memory order).
uint16_t foldedSum(const uint8_t* bytes, size_t length, uint32_t sum) {
  for (size_t i = 0; i + 1 < length; i += 2) {
    uint16_t word;
    std::memcpy(&word, bytes + i, 2);
    sum += word;
  }
  if (length & 1) {
    uint16_t word = 0;
    std::memcpy(&word, bytes + length - 1, 1);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}

}  // namespace

std::unique_ptr<PLMTunDevice> PLMTunDevice::open(const std::string& name, PLMError* error, bool offloads) {
  return attach(name, false, error, offloads);
}

std::vector<std::unique_ptr<PLMTunDevice>> PLMTunDevice::openQueues(const std::string& name, size_t count,
                                                                    PLMError* error, bool offloads) {
  std::vector<std::unique_ptr<PLMTunDevice>> queues;
  if (count <= 1) {
    if (auto one = attach(name, false, error, offloads)) queues.push_back(std::move(one));
    return queues;
  }
  // The first queue makes the device (and fills in a "%d" name); the rest attach to it.
  while (queues.size() < count) {
    auto queue = attach(queues.empty() ? name : queues.front()->name(), true, error, offloads);
    if (!queue) return {};
    // Every queue carries the same header, or the reader could not tell what it reads.
    if (!queues.empty() && queue->hasOffloads() != queues.front()->hasOffloads()) {
      plm_setError(error, kPLMPOSIXErrorDomain, EINVAL, "The queues of TUN device " + name + " differ in offloads");
      return {};
    }
    queues.push_back(std::move(queue));
  }
  return queues;
}

std::unique_ptr<PLMTunDevice> PLMTunDevice::attach(const std::string& name, bool multiQueue, PLMError* error,
                                                   bool offloads) {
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
  request.ifr_flags = short(IFF_TUN | IFF_NO_PI | (offloads ? IFF_VNET_HDR : 0) | (multiQueue ? IFF_MULTI_QUEUE : 0));
  std::memcpy(request.ifr_name, name.data(), name.size());
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    const int code = errno;
    ::close(fd);
    setPOSIXError(error, code, "Cannot attach TUN device \"" + name + "\"");
    return nullptr;
  }
  bool withOffloads = false;
  if (offloads) {
    const int headerSize = int(kHeaderSize);
    // The header stays (the flag cannot be taken back); without the offloads the
    // kernel simply never fills it in.
    withOffloads = ioctl(fd, TUNSETVNETHDRSZ, &headerSize) == 0 &&
                   ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) == 0;
  }
  return std::unique_ptr<PLMTunDevice>(new PLMTunDevice(
      fd, std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ)), offloads && withOffloads));
}

PLMTunDevice::PLMTunDevice(int fd, std::string name, bool offloads)
    : fd_(fd), name_(std::move(name)), offloads_(offloads), buffer_(kHeaderSize + kLargestPacket) {}

PLMTunDevice::~PLMTunDevice() {
  if (steeringFile_ >= 0) ::close(steeringFile_);
  if (fd_ >= 0) ::close(fd_);
}

int PLMTunDevice::interfaceIndex() const {
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return 0;
  ifreq request{};
  std::memcpy(request.ifr_name, name_.data(), std::min(name_.size(), size_t(IFNAMSIZ - 1)));
  const int index = ioctl(control, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : 0;
  ::close(control);
  return index;
}

bool PLMTunDevice::setQueueLength(uint32_t packets, PLMError* error) {
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) {
    setPOSIXError(error, errno, "Cannot open a control socket");
    return false;
  }
  ifreq request{};
  std::memcpy(request.ifr_name, name_.data(), std::min(name_.size(), size_t(IFNAMSIZ - 1)));
  request.ifr_qlen = int(packets);
  const bool set = ioctl(control, SIOCSIFTXQLEN, &request) == 0;
  const int code = errno;
  ::close(control);
  if (!set) setPOSIXError(error, code, "Cannot set the queue length of TUN device " + name_);
  return set;
}

std::string PLMTunDevice::processorMaskText(const cpu_set_t& cpus) {
  int highest = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET(cpu, &cpus)) highest = cpu;
  if (highest < 0) return "0";
  std::string text;
  for (int group = highest / 32; group >= 0; group--) {
    uint32_t bits = 0;
    for (int bit = 0; bit < 32; bit++)
      if (CPU_ISSET(group * 32 + bit, &cpus)) bits |= uint32_t(1) << bit;
    char word[9];
    // The first group without its leading zeros, as the kernel prints a mask.
    std::snprintf(word, sizeof word, group == highest / 32 ? "%x" : "%08x", bits);
    if (!text.empty()) text += ',';
    text += word;
  }
  return text;
}

bool PLMTunDevice::sysShowsDevice(PLMError* error) const {
  // /sys shows the devices of the namespace that mounted it, which may not be ours: a
  // device of that name there must be this one.
  std::string index;
  std::ifstream("/sys/class/net/" + name_ + "/ifindex") >> index;
  if (index.empty() || index != std::to_string(interfaceIndex())) {
    plm_setError(error, kPLMPOSIXErrorDomain, ENOENT, "/sys does not show TUN device " + name_);
    return false;
  }
  return true;
}

long PLMTunDevice::spreadReceiveProcessing(const cpu_set_t& cpus, PLMError* error, std::vector<size_t>* setQueues) {
  namespace fs = std::filesystem;
  const fs::path device = fs::path("/sys/class/net") / name_;
  if (!sysShowsDevice(error)) return -1;
  const std::string mask = processorMaskText(cpus);
  long set = 0;
  std::error_code listError;
  for (const auto& entry : fs::directory_iterator(device / "queues", listError)) {
    if (entry.path().filename().string().rfind("rx-", 0) != 0) continue;
    const fs::path file = entry.path() / "rps_cpus";
    std::string current;
    std::ifstream(file) >> current;
    if (current.find_first_not_of("0,") != std::string::npos) continue;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, mask.data(), mask.size()) == ssize_t(mask.size());
    const int code = errno;
    if (fd >= 0) ::close(fd);
    if (!written) {
      setPOSIXError(error, code, "Cannot set the receiving processors of " + file.string());
      return -1;
    }
    set++;
    if (setQueues)
      setQueues->push_back(size_t(std::strtoul(entry.path().filename().string().c_str() + 3, nullptr, 10)));
  }
  if (listError) {
    setPOSIXError(error, listError.value(), "Cannot list the queues of TUN device " + name_);
    return -1;
  }
  return set;
}

bool PLMTunDevice::holdReceiveSteering(size_t queue, PLMError* error) {
  const std::string file = "/sys/class/net/" + name_ + "/queues/rx-" + std::to_string(queue) + "/rps_cpus";
  if (!sysShowsDevice(error)) return false;
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    setPOSIXError(error, errno, "Cannot open " + file);
    return false;
  }
  char text[256];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string mask(text, size_t(std::max<ssize_t>(n, 0)));
  while (!mask.empty() && (mask.back() == '\n' || mask.back() == ' ')) mask.pop_back();
  if (mask.find_first_not_of("0,") == std::string::npos) {
    ::close(fd);
    plm_setError(error, kPLMPOSIXErrorDomain, ENOENT, file + " steers to no processor");
    return false;
  }
  if (steeringFile_ >= 0) ::close(steeringFile_);
  steeringFile_ = fd;
  steeringMask_ = std::move(mask);
  return true;
}

void PLMTunDevice::releaseReceiveSteering() {
  if (steeringFile_ >= 0) ::close(steeringFile_);
  steeringFile_ = -1;
}

bool PLMTunDevice::steerReceiving(bool on) {
  if (steeringFile_ < 0) return false;
  const std::string_view text = on ? std::string_view(steeringMask_) : std::string_view("0");
  return ::pwrite(steeringFile_, text.data(), text.size(), 0) == ssize_t(text.size());
}

long PLMTunDevice::readPacket(std::span<uint8_t> buffer, PLMTunPacketOffload* offload, PLMError* error) {
  return readPacket(buffer, {}, offload, error);
}

long PLMTunDevice::readPacket(std::span<uint8_t> head, std::span<uint8_t> body, PLMTunPacketOffload* offload,
                              PLMError* error) {
  virtio_net_hdr header{};
  iovec pieces[3] = {{&header, kHeaderSize}, {head.data(), head.size()}, {body.data(), body.size()}};
  for (;;) {
    const ssize_t n =
        offloads_ ? ::readv(fd_, pieces, body.empty() ? 2 : 3) : ::readv(fd_, pieces + 1, body.empty() ? 1 : 2);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      setPOSIXError(error, errno, "Cannot read from TUN device " + name_);
      return -1;
    }
    long length = long(n);
    if (offloads_) {
      // A read shorter than the header is nothing the kernel sends: skip it.
      if (size_t(n) <= kHeaderSize) continue;
      length -= long(kHeaderSize);
    }
    if (length == 0) return 0;
    if (offload) {
      *offload = PLMTunPacketOffload{};
      if (offloads_) {
        offload->checksumPartial = header.flags & VIRTIO_NET_HDR_F_NEEDS_CSUM;
        offload->checksumStart = header.csum_start;
        offload->checksumOffset = header.csum_offset;
        offload->checksumValid = header.flags & VIRTIO_NET_HDR_F_DATA_VALID;
        const uint8_t kind = header.gso_type & ~VIRTIO_NET_HDR_GSO_ECN;
        if (kind == VIRTIO_NET_HDR_GSO_TCPV4 || kind == VIRTIO_NET_HDR_GSO_TCPV6) {
          offload->segmentSize = header.gso_size;
          offload->headerLength = header.hdr_len;
        }
      }
    }
    return length;
  }
}

long PLMTunDevice::readPackets(size_t maxPackets, const std::function<void(std::span<const uint8_t>)>& handler,
                               PLMError* error) {
  long count = 0;
  while (size_t(count) < maxPackets) {
    PLMTunPacketOffload offload;
    const long n = readPacket(std::span<uint8_t>(buffer_.data(), kLargestPacket), &offload, error);
    if (n < 0) return -1;
    if (n == 0) break;
    // Plain readers get a finished checksum.
    if (offload.checksumPartial && size_t(offload.checksumStart) + offload.checksumOffset + 2 <= size_t(n)) {
      uint8_t* field = buffer_.data() + offload.checksumStart + offload.checksumOffset;
      const uint16_t partial = foldedSum(field, 2, 0);
      std::memset(field, 0, 2);
      const uint16_t sum =
          uint16_t(~foldedSum(buffer_.data() + offload.checksumStart, size_t(n) - offload.checksumStart, partial));
      std::memcpy(field, &sum, 2);
    }
    handler(std::span<const uint8_t>(buffer_.data(), size_t(n)));
    count++;
  }
  return count;
}

bool PLMTunDevice::writeWithHeader(std::span<const iovec> pieces, const PLMTunPacketOffload& offload, PLMError* error) {
  virtio_net_hdr header{};
  if (offload.checksumPartial) {
    header.flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
    header.csum_start = offload.checksumStart;
    header.csum_offset = offload.checksumOffset;
  }
  if (offload.segmentSize > 0) {
    header.gso_type = VIRTIO_NET_HDR_GSO_TCPV4;
    header.gso_size = offload.segmentSize;
    header.hdr_len = offload.headerLength;
  }
  iovec all[192];
  if (pieces.size() + 1 > std::size(all)) {
    plm_setError(error, kPLMPOSIXErrorDomain, EMSGSIZE, "Too many pieces for one TUN packet");
    return false;
  }
  all[0] = {&header, kHeaderSize};
  std::memcpy(all + 1, pieces.data(), pieces.size() * sizeof(iovec));
  for (;;) {
    const ssize_t n = ::writev(fd_, all, int(pieces.size() + 1));
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    setPOSIXError(error, errno, "Cannot write to TUN device " + name_);
    return false;
  }
}

bool PLMTunDevice::writePacket(std::span<const iovec> pieces, const PLMTunPacketOffload& offload, PLMError* error) {
  if (!offloads_) return writePacket(pieces, error);
  return writeWithHeader(pieces, offload, error);
}

bool PLMTunDevice::writePacket(std::span<const iovec> pieces, PLMError* error) {
  if (offloads_) return writeWithHeader(pieces, PLMTunPacketOffload{}, error);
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
