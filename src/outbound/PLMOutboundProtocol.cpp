#include "outbound/PLMOutboundProtocol.h"

#include <iterator>

#include "crypto/PLMEncryptor.h"
#include "entries/PLMServerProtocolInfo.h"
#include "entries/PLMServerProtocolRows.h"
#include "outbound/PLMShadowsocksCodec.h"
#include "outbound/PLMTrojanCodec.h"
#include "outbound/PLMVLESSCodec.h"
#include "outbound/PLMVMessCodec.h"

namespace {

std::optional<std::string> shadowsocksUnsupported(const PLMServer& server) {
  if (!PLMEncryptor::isKnownMethod(server.method())) return "Shadowsocks method unknown";
  return std::nullopt;
}

std::optional<std::string> vmessUnsupported(const PLMServer& server) {
  const PLMServerProtocolInfo* row = PLMServerProtocolInfo::of(server.protocol());
  if (row && !row->speaks(server.method())) {
    return "VMess speaks the methods none, aes-128-cfb, aes-128-gcm and chacha20-ietf-poly1305 only";
  }
  return std::nullopt;
}

std::optional<std::string> vlessUnsupported(const PLMServer& server) {
  if (!server.password() || !PLMEncryptor::UUIDDataWithString(*server.password()))
    return "VLESS needs a UUID as its password";
  return std::nullopt;
}

}  // namespace

std::span<const PLMOutboundProtocol> PLMOutboundProtocol::rows() {
  using C = PLMOutboundConnection;
  using N = PLMProxyNegotiation;
  using P = Payload;
  using D = Datagrams;
  // Indexed by code, from 1.
  static constexpr PLMOutboundProtocol kRows[] = {
      {.protocol = kPLMServerProtocolShadowsocks,
       .payload = P::kEncoded,
       .datagrams = D::kRelayOrTCP,
       .ssrPlugin = true,
       .ssrFramesPayload = false,
       .obfsOnReads = true,
       .httpObfsUpgradesOnHTTP = true,
       .httpObfsAnswerUpgradesUnlessVMessHTTP = true,
       .visionFlow = false,
       .make = &PLMShadowsocksCodec::make,
       .negotiation = nullptr,
       .deobfsNegotiation = nullptr,
       .unwrapFirst = &C::shadowsocksUnwrapFirst,
       .unwrap = &C::streamUnwrap,
       .unsupportedReason = shadowsocksUnsupported},
      {.protocol = kPLMServerProtocolVMess,
       .payload = P::kEncoded,
       .datagrams = D::kTCP,
       .ssrPlugin = true,
       .ssrFramesPayload = true,
       .obfsOnReads = true,
       .httpObfsUpgradesOnHTTP = false,
       .httpObfsAnswerUpgradesUnlessVMessHTTP = false,
       .visionFlow = false,
       .make = &PLMVMessCodec::make,
       .negotiation = nullptr,
       .deobfsNegotiation = nullptr,
       .unwrapFirst = &C::answerHeadUnwrapFirst,
       .unwrap = &C::streamUnwrap,
       .unsupportedReason = vmessUnsupported},
      {.protocol = kPLMServerProtocolHTTP,
       .payload = P::kPlain,
       .datagrams = D::kNone,
       .ssrPlugin = false,
       .ssrFramesPayload = false,
       .obfsOnReads = true,
       .httpObfsUpgradesOnHTTP = true,
       .httpObfsAnswerUpgradesUnlessVMessHTTP = false,
       .visionFlow = false,
       .make = nullptr,
       .negotiation = &N::httpConnectRequest,
       .deobfsNegotiation = &N::httpConnectAnswer,
       .unwrapFirst = &C::laterReadUnwrap,
       .unwrap = &C::negotiatedUnwrap,
       .unsupportedReason = nullptr},
      {.protocol = kPLMServerProtocolTrojan,
       .payload = P::kPlainAfterHead,
       .datagrams = D::kTCP,
       .ssrPlugin = false,
       .ssrFramesPayload = false,
       .obfsOnReads = false,
       .httpObfsUpgradesOnHTTP = true,
       .httpObfsAnswerUpgradesUnlessVMessHTTP = false,
       .visionFlow = false,
       .make = &PLMTrojanCodec::makeTrojan,
       .negotiation = nullptr,
       .deobfsNegotiation = nullptr,
       .unwrapFirst = &C::laterReadUnwrap,
       .unwrap = &C::streamUnwrap,
       .unsupportedReason = nullptr},
      {.protocol = kPLMServerProtocolAnyTLS,
       .payload = P::kPlainAfterHead,
       .datagrams = D::kTCP,
       .ssrPlugin = false,
       .ssrFramesPayload = false,
       .obfsOnReads = false,
       .httpObfsUpgradesOnHTTP = true,
       .httpObfsAnswerUpgradesUnlessVMessHTTP = false,
       .visionFlow = false,
       .make = &PLMTrojanCodec::makeAnyTLS,
       .negotiation = nullptr,
       .deobfsNegotiation = nullptr,
       .unwrapFirst = &C::laterReadUnwrap,
       .unwrap = &C::streamUnwrap,
       .unsupportedReason = nullptr},
      {.protocol = kPLMServerProtocolSOCKS5,
       .payload = P::kPlain,
       .datagrams = D::kNone,
       .ssrPlugin = false,
       .ssrFramesPayload = false,
       .obfsOnReads = true,
       .httpObfsUpgradesOnHTTP = true,
       .httpObfsAnswerUpgradesUnlessVMessHTTP = false,
       .visionFlow = false,
       .make = nullptr,
       .negotiation = &N::socks5Request,
       .deobfsNegotiation = &N::socks5Answer,
       .unwrapFirst = &C::laterReadUnwrap,
       .unwrap = &C::negotiatedUnwrap,
       .unsupportedReason = nullptr},
      {.protocol = kPLMServerProtocolVLESS,
       .payload = P::kEncoded,
       .datagrams = D::kTCP,
       .ssrPlugin = true,
       .ssrFramesPayload = true,
       .obfsOnReads = true,
       .httpObfsUpgradesOnHTTP = false,
       .httpObfsAnswerUpgradesUnlessVMessHTTP = false,
       .visionFlow = true,
       .make = &PLMVLESSCodec::make,
       .negotiation = nullptr,
       .deobfsNegotiation = nullptr,
       .unwrapFirst = &C::answerHeadUnwrapFirst,
       .unwrap = &C::streamUnwrap,
       .unsupportedReason = vlessUnsupported},
  };
  static_assert(plm_rowsFollowProtocolCodes(kRows), "a row per code, in code order from 1");
  return kRows;
}

const PLMOutboundProtocol* PLMOutboundProtocol::of(PLMServerProtocol protocol) {
  return plm_rowOfProtocol(rows(), protocol);
}
