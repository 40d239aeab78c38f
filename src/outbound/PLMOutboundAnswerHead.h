#pragma once
// Writing and reading the HTTP-style heads of proxies and obfuscation servers.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMValue.h"

namespace plm::outbound {

inline constexpr std::string_view kHeadEnd = "\r\n\r\n";
// A server that never ends its answer head must not make us buffer without bound.
inline constexpr size_t kMaxAnswerHead = 64 * 1024;

inline bool startsWith(const PLMData& data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Where the blank line that ends the head starts, or data.end().
inline PLMData::const_iterator findHeadEnd(const PLMData& data) {
  return std::search(data.begin(), data.end(), kHeadEnd.begin(), kHeadEnd.end());
}

// A value that goes into a request line or a header: a blank or a control character
// would end the line or add a header line of the text's choosing.
inline bool isSafeHeadToken(std::string_view text) {
  if (text.empty()) return false;
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

// Collects the HTTP answer head of a proxy, a WebSocket upgrade or the simple-HTTP
// obfuscation: waiting bytes stay in `waiting`; when complete, `head` is the text
// before the blank line and `rest` what follows it. A failure is logged under the
// layer's and the server's names and the connection's log tail.
PLMNegotiationResult collectAnswerHead(PLMData& waiting, std::span<const uint8_t> data, std::string_view layer,
                                       const std::string& server, const std::string& logTail, std::string& head,
                                       PLMData& rest);

}  // namespace plm::outbound
