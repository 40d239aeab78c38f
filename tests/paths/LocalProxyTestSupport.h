#pragma once
// What the local-port suites share: a static web server and a raw client's exchange.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "DialPeers.h"

namespace plm::test {

// A static web server on one loopback address, serving `folder`.
struct WebServer {
  uint16_t port;
  std::unique_ptr<Peer> peer;
  WebServer(const std::string& address, uint16_t onPort, const std::string& folder) : port(onPort) {
    peer = std::make_unique<Peer>(std::vector<std::string>{kSystemPython3, "-m", "http.server", std::to_string(port),
                                                           "--bind", address, "--directory", folder});
    EXPECT_TRUE(waitForListener(port)) << "http.server did not start on " << address;
  }
};

// What a raw client gets back: the bytes until the server closes or goes quiet.
inline PLMData talk(int fd, const PLMData& send, int quietMs = 1500) {
  if (!send.empty()) {
    EXPECT_EQ(::send(fd, send.data(), send.size(), MSG_NOSIGNAL), ssize_t(send.size()));
  }
  PLMData got;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, quietMs) > 0) {
    uint8_t buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
    if (got.size() >= 2 && send.size() > 0) quietMs = 300;
  }
  return got;
}

inline bool closedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 4000) <= 0) return false;
  uint8_t byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

}  // namespace plm::test
