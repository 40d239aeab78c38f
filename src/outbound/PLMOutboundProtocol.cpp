#include "outbound/PLMOutboundProtocol.h"

#include <iterator>

#include "crypto/PLMEncryptor.h"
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
  const PLMCipherMethod method = server.method();
  if (method != PLMCipherMethod::kNone && method != PLMCipherMethod::kAES128CFB &&
      method != PLMCipherMethod::kAES128GCM && method != PLMCipherMethod::kChaCha20IETFPoly1305) {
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
  // clang-format off
  static constexpr PLMOutboundProtocol kRows[] = {
      {kPLMServerProtocolShadowsocks, P::kEncoded, D::kRelayOrTCP, true, false,
       &PLMShadowsocksCodec::make, nullptr, nullptr, &C::shadowsocksUnwrapFirst, &C::streamUnwrap,
       shadowsocksUnsupported},
      {kPLMServerProtocolVMess, P::kEncoded, D::kTCP, true, true,
       &PLMVMessCodec::make, nullptr, nullptr, &C::answerHeadUnwrapFirst, &C::streamUnwrap, vmessUnsupported},
      {kPLMServerProtocolHTTP, P::kPlain, D::kNone, false, false,
       nullptr, &N::httpConnectRequest, &N::httpConnectAnswer, &C::laterReadUnwrap, &C::negotiatedUnwrap, nullptr},
      {kPLMServerProtocolTrojan, P::kPlainAfterHead, D::kTCP, false, false,
       &PLMTrojanCodec::makeTrojan, nullptr, nullptr, &C::laterReadUnwrap, &C::streamUnwrap, nullptr},
      {kPLMServerProtocolAnyTLS, P::kPlainAfterHead, D::kTCP, false, false,
       &PLMTrojanCodec::makeAnyTLS, nullptr, nullptr, &C::laterReadUnwrap, &C::streamUnwrap, nullptr},
      {kPLMServerProtocolSOCKS5, P::kPlain, D::kNone, false, false,
       nullptr, &N::socks5Request, &N::socks5Answer, &C::laterReadUnwrap, &C::negotiatedUnwrap, nullptr},
      {kPLMServerProtocolVLESS, P::kEncoded, D::kTCP, true, true,
       &PLMVLESSCodec::make, nullptr, nullptr, &C::answerHeadUnwrapFirst, &C::streamUnwrap, vlessUnsupported},
  };
  // clang-format on
  constexpr auto rowsFollowCodes = [] {
    for (size_t i = 0; i < std::size(kRows); i++)
      if (static_cast<size_t>(kRows[i].protocol) != i + 1) return false;
    return true;
  };
  static_assert(rowsFollowCodes(), "a row per code, in code order from 1");
  return kRows;
}

const PLMOutboundProtocol* PLMOutboundProtocol::of(PLMServerProtocol protocol) {
  const auto all = rows();
  const auto code = static_cast<size_t>(protocol);
  return code >= 1 && code <= all.size() ? &all[code - 1] : nullptr;
}
