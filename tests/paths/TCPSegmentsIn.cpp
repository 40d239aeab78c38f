// Kept apart from the suites' sources: the kernel's tcp_info (with its segment counts)
// cannot share a file with the C library's shorter one, which the socket headers bring.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

#include <cstdint>

namespace plm::test {

// Segments with payload the socket `fd` has received (-1 when the kernel cannot say).
int64_t dataSegmentsIn(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
    return -1;
  return info.tcpi_data_segs_in;
}

}  // namespace plm::test
