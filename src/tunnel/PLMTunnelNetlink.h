#pragma once
// rtnetlink requests that set up the tunnel's interface and routing: the link's MTU and
// state, its IPv4 address, the routes of the engine's own routing table (unicast routes
// into the TUN device and throw routes that send a lookup on to the next rule), and the
// rule that sends every unmarked packet to that table. Each call is one request and
// waits for the kernel's acknowledgement. Needs CAP_NET_ADMIN; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMError.h"

namespace PLMTunnelNetlink {

// 0 when no such link.
unsigned linkIndex(const std::string& name);
bool setLinkUp(unsigned index, uint32_t MTU, PLMError* error = nullptr);
// Removes every IPv4 address of the link.
bool flushAddresses(unsigned index, PLMError* error = nullptr);
bool addAddress(unsigned index, const std::string& address, uint8_t prefixLength, PLMError* error = nullptr);
// Removes every route of the table (both families).
bool flushTable(uint32_t table, PLMError* error = nullptr);
// A route into the link (replacing an equal one), or a throw route when index is 0.
bool addRoute(uint32_t table, const std::string& destination, uint8_t prefixLength, unsigned index,
              PLMError* error = nullptr);
// "not fwmark mark/mark lookup table" at the priority; replaces what stands there.
bool setRule(uint32_t priority, uint32_t table, uint32_t mark, PLMError* error = nullptr);
// Removes every IPv4 rule at the priority; true also when there was none.
bool deleteRules(uint32_t priority, PLMError* error = nullptr);

// Reads, for checks and tests: routes of a table as "dest/len dev|throw", rules at a
// priority as "table mark invert".
struct TableRoute {
  std::string destination;
  uint8_t prefixLength = 0;
  unsigned index = 0;
  bool isThrow = false;
};
std::vector<TableRoute> tableRoutes(uint32_t table);
struct Rule {
  uint32_t table = 0, mark = 0, mask = 0;
  bool inverted = false;
};
std::vector<Rule> rulesAt(uint32_t priority);

// A mask's prefix length ("255.255.255.0" -> 24); nullopt for a mask that is no prefix.
std::optional<uint8_t> prefixLengthOfMask(const std::string& mask);

}  // namespace PLMTunnelNetlink
