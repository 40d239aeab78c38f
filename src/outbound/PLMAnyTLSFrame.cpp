#include "outbound/PLMAnyTLSFrame.h"

#include <algorithm>

namespace {

void appendHeader(PLMData& out, uint8_t command, uint32_t streamID, uint16_t length) {
  const uint8_t header[PLMAnyTLSFrame::kHeaderLength] = {
      command,           uint8_t(streamID >> 24), uint8_t(streamID >> 16), uint8_t(streamID >> 8),
      uint8_t(streamID), uint8_t(length >> 8),    uint8_t(length)};
  out.insert(out.end(), header, header + sizeof header);
}

}  // namespace

std::optional<PLMAnyTLSFrame::View> PLMAnyTLSFrame::frameAtStart(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderLength) return std::nullopt;
  const uint8_t* p = bytes.data();
  const size_t length = size_t(p[5]) << 8 | p[6];
  if (bytes.size() - kHeaderLength < length) return std::nullopt;
  View view;
  view.command = p[0];
  view.streamID = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
  view.data = bytes.subspan(kHeaderLength, length);
  return view;
}

bool PLMAnyTLSFrame::appendFrame(PLMData& out, uint8_t command, uint32_t streamID, std::span<const uint8_t> data) {
  if (data.size() > kMaximumDataLength) return false;
  appendHeader(out, command, streamID, uint16_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

bool PLMAnyTLSFrame::appendWasteFrame(PLMData& out, size_t dataLength) {
  if (dataLength > kMaximumDataLength) return false;
  appendHeader(out, PLMAnyTLSCommand::kWaste, 0, uint16_t(dataLength));
  out.resize(out.size() + dataLength, 0);
  return true;
}

void PLMAnyTLSFrame::appendStreamData(PLMData& out, uint32_t streamID, std::span<const uint8_t> payload) {
  while (!payload.empty()) {
    const size_t n = std::min(payload.size(), kMaximumDataLength);
    appendFrame(out, PLMAnyTLSCommand::kStreamData, streamID, payload.first(n));
    payload = payload.subspan(n);
  }
}

std::optional<PLMData> PLMAnyTLSFrame::frame(uint8_t command, uint32_t streamID, std::span<const uint8_t> data) {
  PLMData out;
  out.reserve(kHeaderLength + data.size());
  if (!appendFrame(out, command, streamID, data)) return std::nullopt;
  return out;
}

std::optional<PLMData> PLMAnyTLSFrame::authenticationRecord(std::span<const uint8_t> passwordHash,
                                                            uint16_t paddingLength) {
  if (passwordHash.size() != kPasswordHashLength) return std::nullopt;
  PLMData out;
  out.reserve(kPasswordHashLength + 2 + paddingLength);
  out.insert(out.end(), passwordHash.begin(), passwordHash.end());
  out.push_back(uint8_t(paddingLength >> 8));
  out.push_back(uint8_t(paddingLength));
  out.resize(out.size() + paddingLength, 0);
  return out;
}
