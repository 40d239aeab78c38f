#pragma once
// A page's side of the WebSocket, as a browser speaks it: the upgrade request under the
// token, masked frames out, the server's frames in. Blocking, with deadlines; for the
// checks that talk to a running pellumo without a browser.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "PLMTestSupport.h"
#include "platform/PLMValue.h"

namespace plm::test {

// "http://127.0.0.1:<port>/<token>/" taken apart.
struct PageAddress {
  uint16_t port = 0;
  std::string token;
  static std::optional<PageAddress> parse(const std::string& address) {
    const std::string prefix = "http://127.0.0.1:";
    if (address.rfind(prefix, 0) != 0) return std::nullopt;
    const size_t slash = address.find('/', prefix.size());
    if (slash == std::string::npos || address.size() < slash + 2) return std::nullopt;
    PageAddress a;
    a.port = uint16_t(std::stoi(address.substr(prefix.size(), slash - prefix.size())));
    a.token = address.substr(slash + 1, address.size() - slash - 2);
    return a;
  }
};

class PageSocketClient {
 public:
  struct Frame {
    uint8_t opcode = 0;
    std::string payload;
  };

  explicit PageSocketClient(uint16_t port) : fd_(connectLoopback(port)) {}
  ~PageSocketClient() {
    if (fd_ >= 0) close(fd_);
  }
  PageSocketClient(const PageSocketClient&) = delete;
  PageSocketClient& operator=(const PageSocketClient&) = delete;
  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  // Sends a request head as given and answers the status line of the answer's head
  // ("" when none came); the rest of the head is kept in `head()`.
  std::string request(const std::string& head) {
    if (!sendAll(head)) return {};
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {};
    head_ = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    return head_.substr(0, head_.find("\r\n"));
  }
  const std::string& head() const { return head_; }

  // The upgrade a browser sends from the page's origin; true on 101.
  bool upgrade(const PageAddress& a, const std::string& origin = "") {
    const std::string o = origin.empty() ? "http://127.0.0.1:" + std::to_string(a.port) : origin;
    return request("GET /" + a.token + "/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(a.port) +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\nOrigin: " +
                   o + "\r\n\r\n")
               .find(" 101 ") != std::string::npos;
  }

  // One frame as the page sends it (masked unless `masked` is false).
  static std::string frame(uint8_t opcode, const std::string& payload, bool masked = true, bool fin = true) {
    std::string out;
    out += char((fin ? 0x80 : 0) | opcode);
    const uint8_t maskBit = masked ? 0x80 : 0;
    const size_t n = payload.size();
    if (n < 126) {
      out += char(maskBit | n);
    } else if (n <= 0xFFFF) {
      out += char(maskBit | 126);
      out += char(n >> 8);
      out += char(n & 0xFF);
    } else {
      out += char(maskBit | 127);
      for (int i = 7; i >= 0; i--) out += char((uint64_t(n) >> (8 * i)) & 0xFF);
    }
    if (!masked) return out + payload;
    const uint8_t mask[4] = {0x5a, 0x13, 0xc4, 0x7e};
    out.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; i++) out += char(uint8_t(payload[i]) ^ mask[i & 3]);
    return out;
  }
  bool sendText(const std::string& text) { return sendAll(frame(0x1, text)); }
  bool sendAll(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }

  // The next frame of the server within the deadline; nullopt when the connection
  // ended or nothing came.
  std::optional<Frame> readFrame(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
      if (buffer_.size() >= 2) {
        const uint8_t b0 = uint8_t(buffer_[0]), b1 = uint8_t(buffer_[1]);
        size_t header = 2;
        uint64_t length = b1 & 0x7F;
        if (length == 126) header += 2;
        if (length == 127) header += 8;
        if (buffer_.size() >= header) {
          if (header == 4) length = (uint8_t(buffer_[2]) << 8) | uint8_t(buffer_[3]);
          if (header == 10) {
            length = 0;
            for (int i = 0; i < 8; i++) length = (length << 8) | uint8_t(buffer_[2 + i]);
          }
          if (buffer_.size() >= header + length) {
            Frame f{uint8_t(b0 & 0x0F), buffer_.substr(header, size_t(length))};
            buffer_.erase(0, header + size_t(length));
            return f;
          }
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
  }

  // Whether the server ended the connection within the deadline (what it sent first
  // is read and dropped).
  bool closedWithin(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  bool fill(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(within.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  std::string head_;
};

}  // namespace plm::test
