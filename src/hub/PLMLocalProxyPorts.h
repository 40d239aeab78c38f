#pragma once
// The ports of the local HTTP and SOCKS5 proxy servers as the user types them. A port
// is a whole number 1-65535 (blanks and tabs around it allowed) that no other local
// port uses (the other proxy, the Shadowsocks port, the HTTP backend); anything else is
// refused and nothing is stored. The engine reads the port when the server starts.
//
// Contract: main queue. A port stored is announced by `portChanged` (its kind and the
// new port); a refused port, or the port in use typed again, emits nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMSignal.h"

class PLMLocalProxyPorts {
 public:
  enum class Kind { HTTP, SOCKS5 };
  enum class Entry {
    Stored,
    Unchanged,  // the port in use was typed again
    NotAPort,
    InUse,  // another local port has it
  };
  // The stored port (its registered default when none is stored).
  uint16_t port(Kind kind) const;
  // A typed port, or nullopt when the text is not a whole number 1-65535.
  static std::optional<uint16_t> parse(const std::string& typed);
  Entry store(Kind kind, const std::string& typed);
  static const char* key(Kind kind);
  // Whether the engine opens the ports to other machines (else it listens on loopback
  // only, which is the default).
  static bool openToOtherMachines();
  // The IPv4 address a client reaches the ports at: loopback, or while they are open to
  // others the bridge or hotspot side first, else the primary interface's address.
  static std::string reachableAddress();

  PLMSignal<Kind, uint16_t> portChanged;
};
