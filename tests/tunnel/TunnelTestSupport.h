#pragma once
// Helpers of the tunnel tests: the scapy/dnspython wire checker, hand-laid IPv4
// packets, and the first bytes a real client sends to a loopback listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "PLMTestSupport.h"
#include "platform/PLMValue.h"

namespace plm::test {

// Debian's interpreter: the modules come from python3-scapy and python3-dnspython.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

inline bool haveWireChecker() {
  return havePythonModule("scapy.layers.inet") && havePythonModule("dns.message");
}

#define PLM_REQUIRE_WIRE_CHECKER()                                                                     \
  ASSERT_TRUE(::plm::test::haveWireChecker())                                                          \
      << "/usr/bin/python3 with scapy and dnspython is needed (python3-scapy, python3-dnspython; run " \
         "scripts/install-deps.sh)"

// Runs the requests through fixtures/wire_check.py; null (and a test failure) when it fails.
inline nlohmann::json wireCheck(const nlohmann::json& requests) {
  char path[] = "/tmp/plm-wire-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file";
    return nullptr;
  }
  const std::string text = requests.dump();
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  std::string output;
  const int status =
      written
          ? runCommand(std::string(kSystemPython) + " " + fixturePath("fixtures/wire_check.py") + " < " + path, &output)
          : -1;
  unlink(path);
  if (status != 0) {
    ADD_FAILURE() << "wire_check.py failed with status " << status;
    return nullptr;
  }
  return nlohmann::json::parse(output);
}

// An IPv4 packet laid out by hand: header fields as given, checksum left 0.
struct IPv4Layout {
  uint8_t versionAndLength = 0x45;
  int totalLength = -1;  // -1: the real length
  uint16_t flagsAndOffset = 0;
  uint8_t protocol = 17;
  const char* source = "198.19.0.1";
  const char* destination = "198.19.0.3";
  size_t optionBytes = 0;  // zero bytes after the 20-byte header
  uint16_t identification = 0;
};

inline PLMData ipv4(const IPv4Layout& l, const PLMData& body) {
  PLMData p(20 + l.optionBytes, 0);
  p[0] = l.versionAndLength;
  const size_t total = l.totalLength < 0 ? p.size() + body.size() : size_t(l.totalLength);
  p[2] = uint8_t(total >> 8);
  p[3] = uint8_t(total);
  p[4] = uint8_t(l.identification >> 8);
  p[5] = uint8_t(l.identification);
  p[6] = uint8_t(l.flagsAndOffset >> 8);
  p[7] = uint8_t(l.flagsAndOffset);
  p[8] = 64;
  p[9] = l.protocol;
  inet_pton(AF_INET, l.source, &p[12]);
  inet_pton(AF_INET, l.destination, &p[16]);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

inline PLMData udp(uint16_t sourcePort, uint16_t destinationPort, const PLMData& payload, int lengthField = -1) {
  const size_t length = lengthField < 0 ? payload.size() + 8 : size_t(lengthField);
  PLMData u{uint8_t(sourcePort >> 8),
            uint8_t(sourcePort),
            uint8_t(destinationPort >> 8),
            uint8_t(destinationPort),
            uint8_t(length >> 8),
            uint8_t(length & 0xFF),
            0,
            0};
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}

// The fragments a sending kernel makes of a whole IPv4 packet (20-byte header): the
// payload cut at `cuts` (multiples of 8, rising), each piece under a copy of the header
// with its offset and more-fragments bit.
inline std::vector<PLMData> fragmentsOf(const PLMData& whole, const std::vector<size_t>& cuts) {
  std::vector<PLMData> pieces;
  const size_t payload = whole.size() - 20;
  size_t start = 0;
  for (size_t i = 0; i <= cuts.size(); i++) {
    const size_t end = i < cuts.size() ? cuts[i] : payload;
    PLMData piece(whole.begin(), whole.begin() + 20);
    piece.insert(piece.end(), whole.begin() + long(20 + start), whole.begin() + long(20 + end));
    const uint16_t fields = uint16_t((start / 8) | (end < payload ? 0x2000 : 0));
    piece[2] = uint8_t(piece.size() >> 8);
    piece[3] = uint8_t(piece.size());
    piece[6] = uint8_t(fields >> 8);
    piece[7] = uint8_t(fields);
    pieces.push_back(std::move(piece));
    start = end;
  }
  return pieces;
}

inline uint32_t rawIPv4(const char* text) {
  uint32_t raw = 0;
  inet_pton(AF_INET, text, &raw);
  return raw;
}

// The bytes a client started by `commandWithPort` ("{port}" replaced) sends to a fresh
// loopback listener, read until `complete` says they suffice (or 10 seconds pass).
inline PLMData firstBytesFromClient(const std::string& commandWithPort,
                                    const std::function<bool(const PLMData&)>& complete) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    ADD_FAILURE() << "no loopback listener";
    return {};
  }
  std::string command = commandWithPort;
  const std::string port = std::to_string(ntohs(address.sin_port));
  for (size_t at; (at = command.find("{port}")) != std::string::npos;) command.replace(at, 6, port);
  Peer client(command);
  PLMData received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto remaining = [&] {
    return int(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  pollfd waiting{listener, POLLIN, 0};
  if (poll(&waiting, 1, remaining()) == 1) {
    const int connection = accept(listener, nullptr, nullptr);
    while (connection >= 0 && !complete(received)) {
      pollfd readable{connection, POLLIN, 0};
      if (poll(&readable, 1, remaining()) != 1) break;
      uint8_t buffer[4096];
      const ssize_t n = read(connection, buffer, sizeof(buffer));
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
    if (connection >= 0) close(connection);
  }
  close(listener);
  return received;
}

// A whole first TLS record is there.
inline bool haveFirstRecord(const PLMData& d) {
  return d.size() >= 5 && d.size() >= 5 + ((size_t(d[3]) << 8) | d[4]);
}
inline bool haveRequestHead(const PLMData& d) {
  return std::string(d.begin(), d.end()).find("\r\n\r\n") != std::string::npos;
}

}  // namespace plm::test
