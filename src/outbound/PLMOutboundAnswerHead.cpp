#include "outbound/PLMOutboundAnswerHead.h"

#include "platform/PLMLog.h"

namespace plm::outbound {

PLMNegotiationResult collectAnswerHead(PLMData& waiting, std::span<const uint8_t> data, std::string_view layer,
                                       const std::string& server, const std::string& logTail, std::string& head,
                                       PLMData& rest) {
  static constexpr std::string_view kHTTPPrefix = "HTTP";
  PLMData buffer = std::exchange(waiting, {});
  buffer.insert(buffer.end(), data.begin(), data.end());
  // Checked as soon as the prefix can be, so that a stranger's answer without a
  // blank line is not waited for.
  if (buffer.size() > 4 && !startsWith(buffer, kHTTPPrefix)) {
    PLMLogError("[PLMOutboundConnection] {}({}) failed(no HTTP response header) {}", layer, server, logTail);
    return kPLMNegotiationFailed;
  }
  auto end = findHeadEnd(buffer);
  // A head is refused by its length whether it came in one read or many.
  if (end != buffer.cend() && size_t(end - buffer.cbegin()) > kMaxAnswerHead) end = buffer.cend();
  if (buffer.size() <= 4 || end == buffer.cend()) {
    if (buffer.size() > kMaxAnswerHead) {
      PLMLogError("[PLMOutboundConnection] {}({}) failed(response header too long) {}", layer, server, logTail);
      return kPLMNegotiationFailed;
    }
    waiting = std::move(buffer);
    return kPLMNegotiationNeedMoreData;
  }
  head.assign(buffer.cbegin(), end);
  rest.assign(end + long(kHeadEnd.size()), buffer.cend());
  return kPLMNegotiationComplete;
}

}  // namespace plm::outbound
