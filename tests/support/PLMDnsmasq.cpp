#include "PLMDnsmasq.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PLMTestSupport.h"

namespace plm::test {

Dnsmasq::Dnsmasq(const std::string& address, const std::vector<std::string>& options, uint16_t port) : port_(port) {
  std::vector<std::string> argv = {"dnsmasq",
                                   "--keep-in-foreground",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--conf-file=/dev/null",
                                   "--bind-interfaces",
                                   "--user=root",
                                   "--pid-file",
                                   "--listen-address=" + address,
                                   "--port=" + std::to_string(port)};
  argv.insert(argv.end(), options.begin(), options.end());
  peer_ = std::make_unique<Peer>(argv);
  // A loaded machine has taken seconds to start it.
  ready_ = waitForDNSServer(address, port, std::chrono::seconds(30));
}

Dnsmasq::~Dnsmasq() = default;

bool waitForDNSServer(const std::string& address, uint16_t port, std::chrono::milliseconds timeout) {
  const bool v6 = address.find(':') != std::string::npos;
  sockaddr_storage to{};
  socklen_t length = 0;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&to);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &in->sin_addr);
    length = sizeof *in;
  }
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const PLMData query = dnsQuery(0x5151, "ready.probe");
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < until) {
    sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      uint8_t buffer[512];
      answered = recv(fd, buffer, sizeof buffer, 0) > 0;
    }
  }
  close(fd);
  return answered;
}

}  // namespace plm::test
