#include "outbound/PLMProtocolCodec.h"

PLMProtocolCodec::PLMProtocolCodec(PLMOutboundConnection& connection) : connection_(connection) {}

PLMProtocolCodec::~PLMProtocolCodec() = default;

std::optional<bool> PLMProtocolCodec::takeAnswerHead(
    PLMData& buffer, Bytes& bytes, const std::function<std::optional<size_t>(const PLMData&)>& measure) {
  buffer = std::exchange(connection_.decryptionTrailingData_, {});
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  const auto length = measure(buffer);
  if (!length) return std::nullopt;
  if (*length == 0 || *length > buffer.size()) {
    connection_.decryptionTrailingData_ = std::move(buffer);
    return false;
  }
  connection_.responseVerifyData_.reset();
  buffer.erase(buffer.begin(), buffer.begin() + long(*length));
  bytes = buffer;
  return !buffer.empty();
}
