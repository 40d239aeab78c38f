// The local SOCKS5 port's reading of a client's greeting and request. Byte 0 is the
// read size (1-32); the rest is what the client sends.
//
// Invariants: the steps taken do not depend on how the bytes were cut into reads; a
// step never takes more than arrived; a request's address is the one its bytes name
// (the dotted form of a type-1 address, the text of a name) and its port theirs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "paths/PLMSOCKS5ProxyServer.h"

namespace {

using Step = PLMSOCKS5ProxyServer::Step;

struct HandshakeOutcome {
  std::vector<int> kinds;
  std::string address;
  uint16_t port = 0;
  PLMData answer, rest;
};

// The port's loop: the greeting, then the request, from the bytes so far.
HandshakeOutcome run(const uint8_t* data, size_t size, size_t step) {
  HandshakeOutcome outcome;
  PLMData buffer;
  bool greeted = false, done = false;
  for (size_t at = 0; at < size && !done;) {
    const size_t n = std::min(step, size - at);
    buffer.insert(buffer.end(), data + at, data + at + n);
    at += n;
    while (!done) {
      const Step s = greeted ? PLMSOCKS5ProxyServer::readRequest(buffer) : PLMSOCKS5ProxyServer::readGreeting(buffer);
      if (s.length > buffer.size()) __builtin_trap();
      if (s.kind == Step::kNeedMore) break;
      outcome.kinds.push_back(s.kind);
      switch (s.kind) {
        case Step::kMethodAccepted:
          buffer.erase(buffer.begin(), buffer.begin() + long(s.length));
          greeted = true;
          continue;
        case Step::kRequest: {
          // The request's own bytes name the address and port.
          const uint8_t* r = buffer.data();
          std::string named;
          if (r[3] == 1) {
            named = std::to_string(r[4]) + "." + std::to_string(r[5]) + "." + std::to_string(r[6]) + "." +
                    std::to_string(r[7]);
          } else {
            named.assign(r + 5, r + 5 + r[4]);
          }
          if (r[1] != 1 || named != s.address || s.length != (r[3] == 1 ? 10u : 7u + r[4]) ||
              s.port != uint16_t(r[s.length - 2] << 8 | r[s.length - 1]) || s.port == 0)
            __builtin_trap();
          outcome.address = s.address;
          outcome.port = s.port;
          buffer.erase(buffer.begin(), buffer.begin() + long(s.length));
          done = true;
          break;
        }
        default:
          outcome.answer = s.answer;
          done = true;
          break;
      }
    }
  }
  if (done) outcome.rest.assign(buffer.begin(), buffer.end());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = size_t(data[0] % 32) + 1;
  const HandshakeOutcome whole = run(data + 1, size - 1, size);
  const HandshakeOutcome cut = run(data + 1, size - 1, step);
  if (whole.kinds != cut.kinds || whole.address != cut.address || whole.port != cut.port || whole.answer != cut.answer)
    __builtin_trap();
  // What came behind the request is the start of the same bytes however it was cut.
  const size_t n = std::min(whole.rest.size(), cut.rest.size());
  if (!std::equal(cut.rest.begin(), cut.rest.begin() + long(n), whole.rest.begin())) __builtin_trap();
  return 0;
}
