// What batching the engine's system calls would save, per call, on this machine: the
// TUN device's writes (the ACKs a loop turn sends, one writev each today) against the
// same packets submitted through an io_uring ring in batches, and a TCP socket's sends
// (one send per 64 KiB block today) against one sendmsg of several blocks. Each row prints the CPU microseconds per
// packet or per 64 KiB of the writing thread (user + system), today's road beside the batched one, and the ratio.
// Multiply the saving by the calls per GiB that src/paths/README.md counts on the road
// to get what batching would save per GiB carried.
//
//   sudo build/bin/bench_device_batch [rounds, default 20000]
//
// It runs in a network namespace of its own (unshare), with a TUN device and a TCP
// connection over that namespace's loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/io_uring.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PLMBenchmarkCPU.h"

namespace {

// CPU seconds of the calling thread.
double threadCPU() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The smallest io_uring: one submission and one completion ring, entries filled by the
// caller, submitted and waited for in one call.
class Ring {
 public:
  explicit Ring(unsigned entries) {
    io_uring_params p{};
    fd_ = int(syscall(__NR_io_uring_setup, entries, &p));
    if (fd_ < 0) return;
    const size_t sqSize = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    const size_t cqSize = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    sq_ = static_cast<uint8_t*>(
        mmap(nullptr, sqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING));
    cq_ = (p.features & IORING_FEAT_SINGLE_MMAP)
              ? sq_
              : static_cast<uint8_t*>(
                    mmap(nullptr, cqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_CQ_RING));
    sqes_ = static_cast<io_uring_sqe*>(mmap(nullptr, p.sq_entries * sizeof(io_uring_sqe), PROT_READ | PROT_WRITE,
                                            MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES));
    sqTail_ = reinterpret_cast<unsigned*>(sq_ + p.sq_off.tail);
    sqMask_ = reinterpret_cast<unsigned*>(sq_ + p.sq_off.ring_mask);
    sqArray_ = reinterpret_cast<unsigned*>(sq_ + p.sq_off.array);
    cqHead_ = reinterpret_cast<unsigned*>(cq_ + p.cq_off.head);
    cqTail_ = reinterpret_cast<unsigned*>(cq_ + p.cq_off.tail);
    cqMask_ = reinterpret_cast<unsigned*>(cq_ + p.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(cq_ + p.cq_off.cqes);
  }
  bool ok() const { return fd_ >= 0; }
  // Queues one operation on `fd` over `pieces`.
  void add(uint8_t opcode, int fd, const iovec* pieces, unsigned count) {
    const unsigned tail = *sqTail_ + pending_;
    const unsigned index = tail & *sqMask_;
    io_uring_sqe& e = sqes_[index];
    std::memset(&e, 0, sizeof e);
    e.opcode = opcode;
    e.fd = fd;
    e.addr = reinterpret_cast<uint64_t>(pieces);
    e.len = count;
    sqArray_[index] = index;
    pending_++;
  }
  // Submits what was queued, waits for all of it; answers the failures.
  int submit() {
    const unsigned n = pending_;
    __atomic_store_n(sqTail_, *sqTail_ + n, __ATOMIC_RELEASE);
    pending_ = 0;
    int failures = 0;
    if (syscall(__NR_io_uring_enter, fd_, n, n, IORING_ENTER_GETEVENTS, nullptr, 0) != long(n)) failures++;
    unsigned head = *cqHead_;
    const unsigned tail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
    for (; head != tail; head++)
      if (cqes_[head & *cqMask_].res < 0) failures++;
    __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
    return failures;
  }

 private:
  int fd_ = -1;
  uint8_t *sq_ = nullptr, *cq_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
  unsigned *sqTail_ = nullptr, *sqMask_ = nullptr, *sqArray_ = nullptr;
  unsigned *cqHead_ = nullptr, *cqTail_ = nullptr, *cqMask_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
  unsigned pending_ = 0;
};

void printRow(const std::string& name, const char* unit, double today, double batched) {
  std::printf("%-50s %9.3f %9.3f %7.2f  (%s)\n", name.c_str(), today, batched, plm::bench::ratio(batched, today), unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root: it makes a network namespace and a TUN device\n");
    return 2;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare");
    return 1;
  }
  Ring ring(256);
  if (!ring.ok()) {
    std::fprintf(stderr, "io_uring is refused here (%s): only today's road can run\n", std::strerror(errno));
    return 1;
  }
  std::printf("%-50s %9s %9s %7s\n", "CPU per call (user + system of the writer)", "today", "batched", "ratio");

  // The TUN device: 40-byte ACKs to an address of the device's own subnet.
  const int tun = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strcpy(request.ifr_name, "bench0");
  if (tun < 0 || ioctl(tun, TUNSETIFF, &request) != 0 ||
      std::system("ip link set lo up && ip link set bench0 up && ip addr add 10.9.0.1/24 dev bench0") != 0) {
    std::fprintf(stderr, "no TUN device\n");
    return 1;
  }
  uint8_t ack[40] = {0x45, 0,    0, 40, 0, 0, 0x40, 0, 64, 6, 0, 0, 10,   9,    0,    2,    10, 9, 0, 1,
                     0x30, 0x39, 0, 80, 0, 0, 0,    1, 0,  0, 0, 1, 0x50, 0x10, 0xff, 0xff, 0,  0, 0, 0};
  const iovec ackPiece{ack, sizeof ack};
  for (const int batch : {1, 8, 32}) {
    double start = threadCPU();
    for (int r = 0; r < rounds; r++)
      for (int i = 0; i < batch; i++)
        if (writev(tun, &ackPiece, 1) < 0 && errno != EAGAIN) return 1;
    const double plain = (threadCPU() - start) / rounds / batch * 1e6;
    start = threadCPU();
    int failures = 0;
    for (int r = 0; r < rounds; r++) {
      for (int i = 0; i < batch; i++) ring.add(IORING_OP_WRITEV, tun, &ackPiece, 1);
      failures += ring.submit();
    }
    const double batched = (threadCPU() - start) / rounds / batch * 1e6;
    printRow("TUN write of an ACK, " + std::to_string(batch) + " per turn", "us per packet", plain, batched);
    if (failures > 0) std::printf("  (%d batched writes failed)\n", failures);
  }

  // A TCP connection over loopback, drained by a thread of its own.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "no listener\n");
    return 1;
  }
  const int sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  const int receiver = accept(listener, nullptr, nullptr);
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    std::vector<uint8_t> sink(1 << 20);
    while (draining && read(receiver, sink.data(), sink.size()) > 0) {
    }
  });
  constexpr size_t kBlock = 65536;
  std::vector<uint8_t> blocks(kBlock * 4, 0x5a);
  const int sendRounds = std::max(100, rounds / 10);
  for (const int batch : {1, 4}) {
    double start = threadCPU();
    for (int r = 0; r < sendRounds; r++)
      for (int i = 0; i < batch; i++)
        for (size_t done = 0; done < kBlock;) {
          const ssize_t n = send(sender, blocks.data() + size_t(i) * kBlock + done, kBlock - done, MSG_NOSIGNAL);
          if (n <= 0) return 1;
          done += size_t(n);
        }
    const double plain = (threadCPU() - start) / sendRounds / batch * 1e6;
    iovec pieces[4];
    for (int i = 0; i < 4; i++) pieces[i] = {blocks.data() + size_t(i) * kBlock, kBlock};
    start = threadCPU();
    for (int r = 0; r < sendRounds; r++) {
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = size_t(batch);
      size_t left = kBlock * size_t(batch);
      while (left > 0) {
        // A short send leaves the rest for the next call, as a writer would.
        const ssize_t n = sendmsg(sender, &message, MSG_NOSIGNAL);
        if (n <= 0) return 1;
        left -= size_t(n);
        if (left == 0) break;
        size_t skip = size_t(n);
        while (skip >= message.msg_iov->iov_len) {
          skip -= message.msg_iov->iov_len;
          message.msg_iov++;
          message.msg_iovlen--;
        }
        message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + skip;
        message.msg_iov->iov_len -= skip;
      }
      for (int i = 0; i < 4; i++) pieces[i] = {blocks.data() + size_t(i) * kBlock, kBlock};
    }
    const double gathered = (threadCPU() - start) / sendRounds / batch * 1e6;
    printRow("socket send, " + std::to_string(batch) + " blocks of 64 KiB a turn, one sendmsg", "us per 64 KiB", plain,
             gathered);
  }
  draining = false;
  shutdown(sender, SHUT_RDWR);
  close(sender);
  drain.join();
  close(receiver);
  close(listener);
  close(tun);
  return 0;
}
