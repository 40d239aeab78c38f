#include "entries/PLMServerProtocolInfo.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "entries/PLMServerProtocolRows.h"

namespace {

// Keys every family knows: the TLS and Reality keys, the protocol-only keys and the
// connection switches.
constexpr std::string_view kSharedLineKeys[] = {"tls-host",
                                                "tls-verification",
                                                "tls-no-session-ticket",
                                                "tls-no-session-reuse",
                                                "tls13",
                                                "tls-cert-sha256",
                                                "tls-pubkey-sha256",
                                                "tls-alpn",
                                                "reality-base64-pubkey",
                                                "reality-hex-shortid",
                                                "vless-flow",
                                                "fast-open",
                                                "udp-relay",
                                                "udp-over-tcp",
                                                "aead",
                                                "load-balance-dns",
                                                "server_check_url",
                                                "tag"};

template <size_t N>
constexpr std::array<std::string_view, N + std::size(kSharedLineKeys)> withSharedLineKeys(
    const std::array<std::string_view, N>& own) {
  std::array<std::string_view, N + std::size(kSharedLineKeys)> all{};
  std::copy(own.begin(), own.end(), all.begin());
  std::copy(std::begin(kSharedLineKeys), std::end(kSharedLineKeys), all.begin() + N);
  return all;
}

// In no particular order: a key only bounds values.
constexpr auto kShadowsocksLineKeys = withSharedLineKeys<7>(
    {"method", "password", "obfs", "obfs-host", "obfs-uri", "ssr-protocol", "ssr-protocol-param"});
constexpr auto kTrojanLineKeys =
    withSharedLineKeys<6>({"password", "username", "obfs", "obfs-host", "obfs-uri", "over-tls"});
constexpr auto kHTTPLineKeys = withSharedLineKeys<3>({"password", "username", "over-tls"});

constexpr PLMCipherMethod kVMessMethods[] = {PLMCipherMethod::kNone, PLMCipherMethod::kAES128CFB,
                                             PLMCipherMethod::kAES128GCM, PLMCipherMethod::kChaCha20IETFPoly1305};
constexpr PLMCipherMethod kVLESSMethods[] = {PLMCipherMethod::kNone};

// The plain, http and ws layers of VMess and VLESS, with or without TLS.
bool vmessFamilyPlugin(PLMServerPlugin plugin) {
  return (plugin >= kPLMServerPluginNone && plugin <= kPLMServerPluginVMessHTTP) || plugin == kPLMServerPluginWS ||
         plugin == kPLMServerPluginWSS;
}

// AnyTLS always runs over TLS.
bool overTLSPlugin(PLMServerPlugin plugin) {
  return plugin == kPLMServerPluginOverTLS;
}

}  // namespace

std::span<const PLMServerProtocolInfo> PLMServerProtocolInfo::all() {
  using S = PLMServer;
  using F = Family;
  using C = Credential;
  constexpr std::span<const PLMCipherMethod> kAnyMethod;
  // Indexed by code, from 1. Columns: keys vless-flow, aead, udp-over-tcp; ShadowsocksR
  // protocols refused; share link.
  // clang-format off
  static constexpr PLMServerProtocolInfo kRows[] = {
      {kPLMServerProtocolShadowsocks, "shadowsocks", F::kShadowsocks, kShadowsocksLineKeys,
       false, false, true, false, true, C::kShadowsocksKey, kAnyMethod, nullptr,
       &S::shadowsocksFamilyServer, &S::writeShadowsocksItems},
      {kPLMServerProtocolVMess, "vmess", F::kShadowsocks, kShadowsocksLineKeys,
       false, true, false, true, false, C::kUUIDOrName, kVMessMethods, vmessFamilyPlugin,
       &S::shadowsocksFamilyServer, &S::writeShadowsocksItems},
      {kPLMServerProtocolHTTP, "http", F::kHTTP, kHTTPLineKeys,
       false, false, false, false, false, C::kOptionalPair, kAnyMethod, nullptr,
       &S::HTTPFamilyServer, &S::writeHTTPItems},
      {kPLMServerProtocolTrojan, "trojan", F::kTrojan, kTrojanLineKeys,
       false, false, false, false, false, C::kPassword, kAnyMethod, nullptr,
       &S::trojanFamilyServer, &S::writeTrojanItems},
      {kPLMServerProtocolAnyTLS, "anytls", F::kTrojan, kTrojanLineKeys,
       false, false, false, false, false, C::kPassword, kAnyMethod, overTLSPlugin,
       &S::trojanFamilyServer, &S::writeTrojanItems},
      {kPLMServerProtocolSOCKS5, "socks5", F::kHTTP, kHTTPLineKeys,
       false, false, false, false, false, C::kOptionalPair, kAnyMethod, nullptr,
       &S::HTTPFamilyServer, &S::writeHTTPItems},
      {kPLMServerProtocolVLESS, "vless", F::kShadowsocks, kShadowsocksLineKeys,
       true, false, false, true, false, C::kUUIDOrName, kVLESSMethods, vmessFamilyPlugin,
       &S::shadowsocksFamilyServer, &S::writeVLESSItems},
  };
  // clang-format on
  static_assert(plm_rowsFollowProtocolCodes(kRows), "a row per code, in code order from 1");
  return kRows;
}

const PLMServerProtocolInfo* PLMServerProtocolInfo::of(PLMServerProtocol protocol) {
  return plm_rowOfProtocol(all(), protocol);
}

PLMServerProtocol PLMServerProtocolInfo::protocolNamed(std::string_view lowerCaseName) {
  for (const PLMServerProtocolInfo& row : all())
    if (row.name == lowerCaseName) return row.protocol;
  return kPLMServerProtocolUnknown;
}

bool PLMServerProtocolInfo::speaks(PLMCipherMethod method) const {
  return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
}
