#pragma once
// One proxy server of the configuration: a [server_local] line, a server of a server
// resource, or a server imported from a share link. An entry is built by one of the
// two designated initialisers (directly, through the line parser or a link reader),
// then gets its optional fields through setters and is afterwards only read: publish
// it as std::shared_ptr<const PLMServer>.
//
// Refusals are an empty result (nullptr / nullopt / false) with no reason given; the
// configuration manager turns them into its grammar error for the line.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMTLSOptions.h"
#include "platform/PLMValue.h"

// Protocol codes.
enum : uint64_t {
  kPLMServerProtocolShadowsocks = 1,
  kPLMServerProtocolVMess = 2,
  kPLMServerProtocolHTTP = 3,
  kPLMServerProtocolTrojan = 4,
  kPLMServerProtocolAnyTLS = 5,
  kPLMServerProtocolSOCKS5 = 6,
  kPLMServerProtocolVLESS = 7,
};

// Plug-in (obfuscation and transport layer) codes.
enum : uint64_t {
  kPLMServerPluginInvalid = 0,
  kPLMServerPluginNone = 1,
  kPLMServerPluginOverTLS = 2,
  kPLMServerPluginHTTP = 3,
  kPLMServerPluginShadowsocksHTTP = 4,
  kPLMServerPluginVMessHTTP = 5,
  kPLMServerPluginTLS = 6,
  kPLMServerPluginWS = 7,
  kPLMServerPluginWSS = 8,
  kPLMServerPluginPlain = 9,
  kPLMServerPluginHTTPSimple = 10,
  kPLMServerPluginHTTPPost = 11,
  kPLMServerPluginTLS12TicketAuth = 12,
  kPLMServerPluginTLS12TicketFastAuth = 13,
};

// Cipher codes the model itself looks at (the full table is in PLMServer.cpp).
enum : uint64_t {
  kPLMServerMethodNone = 1,
  kPLMServerMethodAES128CFB = 6,
  kPLMServerMethodAES128GCM = 24,
  kPLMServerMethodChaCha20IETFPoly1305 = 27,
  kPLMServerMethod2022Blake3AES128GCM = 29,
  kPLMServerMethod2022Blake3AES256GCM = 30,
};

// ShadowsocksR protocol codes.
enum : uint64_t {
  kPLMSSRProtocolOrigin = 1,
  kPLMSSRProtocolVerifySimple = 2,
  kPLMSSRProtocolAuthSimple = 3,
  kPLMSSRProtocolAuthChainB = 10,
};

using PLMUUID = std::array<uint8_t, 16>;

class PLMServer {
 public:
  using Text = std::optional<std::string>;

  PLMServer() = default;

  // ---- designated initialisers ----
  // Shadowsocks (with ShadowsocksR), VMess and VLESS.
  static std::shared_ptr<PLMServer> initWithProtocol(uint64_t protocol, uint64_t cipherMethod, uint64_t plugin,
                                                     bool fastOpen, bool udpRelay, const Text& address, uint16_t port,
                                                     const Text& password, const Text& tag, const Text& obfsHost,
                                                     const Text& obfsURI, uint64_t ssrProtocol,
                                                     const Text& ssrProtocolParam, const Text& serverCheckURLString);
  // HTTP, SOCKS5, Trojan and AnyTLS.
  static std::shared_ptr<PLMServer> initWithProtocol(uint64_t protocol, bool fastOpen, bool udpRelay,
                                                     const Text& address, uint16_t port, const Text& username,
                                                     const Text& password, const Text& tag, const Text& obfsHost,
                                                     const Text& TLSHost, bool overTLS,
                                                     const Text& serverCheckURLString);
  static std::shared_ptr<PLMServer> serverWithProtocol(uint64_t protocol, uint64_t cipherMethod, uint64_t plugin,
                                                       bool fastOpen, bool udpRelay, const Text& address, uint16_t port,
                                                       const Text& password, const Text& tag, const Text& obfsHost,
                                                       const Text& obfsURI, uint64_t ssrProtocol,
                                                       const Text& ssrProtocolParam, const Text& serverCheckURLString) {
    return initWithProtocol(protocol, cipherMethod, plugin, fastOpen, udpRelay, address, port, password, tag, obfsHost,
                            obfsURI, ssrProtocol, ssrProtocolParam, serverCheckURLString);
  }

  // ---- configuration line (PLMServerLine.cpp) ----
  // One server line and its row (0 for a line that is not from the configuration file).
  static std::shared_ptr<PLMServer> serverWithConfigurationString(std::string_view line, int32_t row);
  static std::shared_ptr<PLMServer> initWithConfigurationString(std::string_view line, int32_t row) {
    return serverWithConfigurationString(line, row);
  }
  // The canonical line; "" when the entry cannot be written (unknown protocol or
  // plug-in, or a value holding a line break).
  std::string serverConfigurationString() const;
  std::string description() const { return serverConfigurationString(); }

  // ---- share links (PLMServerLink.cpp) ----
  // "ss://" or "ssr://" (case-sensitive prefix, tested before any trimming).
  static std::shared_ptr<PLMServer> serverWithGeneralURL(std::string_view link);
  static std::shared_ptr<PLMServer> serverWithSSURI(std::string_view link);
  static std::shared_ptr<PLMServer> serverWithSSRURI(std::string_view link);
  static std::shared_ptr<PLMServer> initWithSSURI(std::string_view link) { return serverWithSSURI(link); }
  static std::shared_ptr<PLMServer> initWithSSRURI(std::string_view link) { return serverWithSSRURI(link); }
  // The server's link; "" for a server that cannot be shared.
  std::string serverURIString() const;

  // ---- derived ----
  bool isOverTLS() const { return plugin_ == kPLMServerPluginOverTLS || plugin_ == kPLMServerPluginWSS; }
  bool needSSRPlugin() const;
  std::string ssrProtocolPluginName() const;
  std::string ssrObfsPluginName() const;

  // ---- code tables ----
  static std::optional<std::string> stringFromProtocol(uint64_t protocol);
  static std::optional<std::string> shortStringFromProtocol(uint64_t protocol) { return stringFromProtocol(protocol); }
  static uint64_t protocolFromString(std::string_view text);
  static std::optional<std::string> stringFromCipherMethod(uint64_t method);
  static uint64_t methodFromString(std::string_view text);
  static const std::vector<std::string>& supportedMethodStringArray();
  static std::string stringFromPlugin(uint64_t plugin);
  static uint64_t pluginFromString(std::string_view text);
  static uint64_t ssrProtocolFromString(std::string_view text);

  // ---- conversions ----
  static bool checkShadowsocks2022BlakePassowrd(std::string_view password, uint64_t method);
  // The name-based UUID (version 5) in the nil name space; nullopt for "".
  static std::optional<PLMUUID> v5UUIDFromName(std::string_view name);
  // Canonical upper-case text form, 8-4-4-4-12.
  static std::string UUIDString(const PLMUUID& uuid);
  // 36 characters, hexadecimal digits of either case, hyphens after 8, 12, 16, 20.
  static bool isCanonicalUUIDString(std::string_view text);
  static bool isValidAlpnData(const PLMData& data);
  static std::optional<PLMData> dataWithHexString(std::string_view text);
  static std::optional<PLMData> dataWithSHA256HexString(std::string_view text);
  static std::optional<PLMData> dataWithbase64URLString(std::string_view text);
  static std::optional<std::string> UTF8StringWithbase64URLString(std::string_view text);
  static std::string base64URLStringWithUTF8String(std::string_view text);
  static std::string base64URLStringKeepPaddingWithUTF8String(std::string_view text);

  // ---- fields ----
  int32_t rowInConfiguration() const { return rowInConfiguration_; }
  void setRowInConfiguration(int32_t v) { rowInConfiguration_ = v; }
  const Text& remoteResourceImagePath() const { return remoteResourceImagePath_; }
  void setRemoteResourceImagePath(Text v) { remoteResourceImagePath_ = std::move(v); }
  uint64_t protocol() const { return protocol_; }
  void setProtocol(uint64_t v) { protocol_ = v; }
  uint64_t method() const { return method_; }
  void setMethod(uint64_t v) { method_ = v; }
  uint64_t plugin() const { return plugin_; }
  void setPlugin(uint64_t v) { plugin_ = v; }
  uint64_t ssrProtocolPlugin() const { return ssrProtocolPlugin_; }
  void setSsrProtocolPlugin(uint64_t v) { ssrProtocolPlugin_ = v; }
  bool isTLSVerificationEnabled() const { return TLSVerificationEnabled_; }
  void setTLSVerificationEnabled(bool v) {
    TLSVerificationEnabled_ = v;
    refreshTLSOptions();
  }
  bool isFastOpenEnabled() const { return fastOpenEnabled_; }
  void setFastOpenEnabled(bool v) { fastOpenEnabled_ = v; }
  bool isUDPRelayEnabled() const { return UDPRelayEnabled_; }
  void setUDPRelayEnabled(bool v) { UDPRelayEnabled_ = v; }
  bool isUDPOverTCPEnabled() const { return UDPOverTCPEnabled_; }
  void setUDPOverTCPEnabled(bool v) { UDPOverTCPEnabled_ = v; }
  uint64_t UOTVersion() const { return UOTVersion_; }
  void setUOTVersion(uint64_t v) { UOTVersion_ = v; }
  const Text& username() const { return username_; }
  void setUsername(Text v) { username_ = std::move(v); }
  const Text& address() const { return address_; }
  void setAddress(Text v) {
    address_ = std::move(v);
    refreshTLSOptions();
  }
  uint16_t port() const { return port_; }
  void setPort(uint16_t v) { port_ = v; }
  const Text& password() const { return password_; }
  void setPassword(Text v) { password_ = std::move(v); }
  const Text& tag() const { return tag_; }
  void setTag(Text v) { tag_ = std::move(v); }
  const Text& obfsHost() const { return obfsHost_; }
  void setObfsHost(Text v) {
    obfsHost_ = std::move(v);
    refreshTLSOptions();
  }
  const Text& obfsURI() const { return obfsURI_; }
  void setObfsURI(Text v) { obfsURI_ = std::move(v); }
  const Text& ssrProtocolParam() const { return ssrProtocolParam_; }
  void setSsrProtocolParam(Text v) { ssrProtocolParam_ = std::move(v); }
  const Text& serverCheckURLString() const { return serverCheckURLString_; }
  void setServerCheckURLString(Text v) { serverCheckURLString_ = std::move(v); }
  const Text& remoteSourceMD5() const { return remoteSourceMD5_; }
  void setRemoteSourceMD5(Text v) { remoteSourceMD5_ = std::move(v); }
  const Text& remoteSourceTag() const { return remoteSourceTag_; }
  void setRemoteSourceTag(Text v) { remoteSourceTag_ = std::move(v); }
  const Text& tlsHost() const { return tlsHost_; }
  void setTlsHost(Text v) {
    tlsHost_ = std::move(v);
    refreshTLSOptions();
  }
  bool isTLS13() const { return TLS13_; }
  void setTLS13(bool v) {
    TLS13_ = v;
    refreshTLSOptions();
  }
  bool TLSNoSessionTicket() const { return TLSNoSessionTicket_; }
  void setTLSNoSessionTicket(bool v) {
    TLSNoSessionTicket_ = v;
    refreshTLSOptions();
  }
  bool TLSNoSessionReuse() const { return TLSNoSessionReuse_; }
  void setTLSNoSessionReuse(bool v) {
    TLSNoSessionReuse_ = v;
    refreshTLSOptions();
  }
  bool isLoadBalanceDNSResults() const { return loadBalanceDNSResults_; }
  void setLoadBalanceDNSResults(bool v) { loadBalanceDNSResults_ = v; }
  bool isHeaderAead() const { return headerAead_; }
  void setHeaderAead(bool v) { headerAead_ = v; }
  uint64_t vlessFlow() const { return vlessFlow_; }
  void setVlessFlow(uint64_t v) { vlessFlow_ = v; }
  const Text& TLSSHA256CertificateFingerprintHexString() const { return certificatePin_; }
  void setTLSSHA256CertificateFingerprintHexString(Text v) {
    certificatePin_ = std::move(v);
    refreshTLSOptions();
  }
  const Text& TLSSHA256PubKeyFingerprintHexString() const { return publicKeyPin_; }
  void setTLSSHA256PubKeyFingerprintHexString(Text v) {
    publicKeyPin_ = std::move(v);
    refreshTLSOptions();
  }
  const Text& TLSALPNHexString() const { return alpnHex_; }
  void setTLSALPNHexString(Text v) {
    alpnHex_ = std::move(v);
    refreshTLSOptions();
  }
  const Text& realityTLSShortIDHexString() const { return realityShortIDHex_; }
  void setRealityTLSShortIDHexString(Text v) {
    realityShortIDHex_ = std::move(v);
    refreshTLSOptions();
  }
  const Text& realityTLSPublicKeyBase64String() const { return realityPublicKeyBase64_; }
  void setRealityTLSPublicKeyBase64String(Text v) {
    realityPublicKeyBase64_ = std::move(v);
    refreshTLSOptions();
  }

  // The TLS fields above in the form the TLS start takes: pins, ALPN and the Reality
  // key and short id decoded (each kept only when well formed), the SNI host chosen
  // (TLS host, else obfuscation host, else the address unless it is an IPv4 literal),
  // and the switches. Kept current by the setters.
  const PLMTLSOptions& TLSOptions() const { return TLSOptions_; }

  // Field-by-field equality (run-time fields included).
  bool operator==(const PLMServer&) const = default;

 private:
  int32_t rowInConfiguration_ = 0;
  Text remoteResourceImagePath_;
  uint64_t protocol_ = 0;
  uint64_t method_ = 0;
  uint64_t plugin_ = 0;
  uint64_t ssrProtocolPlugin_ = 0;
  bool TLSVerificationEnabled_ = false;
  bool fastOpenEnabled_ = false;
  bool UDPRelayEnabled_ = false;
  bool UDPOverTCPEnabled_ = false;
  uint64_t UOTVersion_ = 0;
  Text username_, address_;
  uint16_t port_ = 0;
  Text password_, tag_, obfsHost_, obfsURI_, ssrProtocolParam_, serverCheckURLString_;
  Text remoteSourceMD5_, remoteSourceTag_, tlsHost_;
  bool TLS13_ = false;
  bool TLSNoSessionTicket_ = false;
  bool TLSNoSessionReuse_ = false;
  bool loadBalanceDNSResults_ = false;
  bool headerAead_ = false;
  uint64_t vlessFlow_ = 0;
  Text certificatePin_, publicKeyPin_, alpnHex_, realityShortIDHex_, realityPublicKeyBase64_;
  // Verification is off until switched on.
  PLMTLSOptions TLSOptions_ = [] {
    PLMTLSOptions o;
    o.skipVerification = true;
    return o;
  }();

  void refreshTLSOptions();
};

// A non-empty text holding "," or "#", which would break a server line.
bool plm_serverParamContainsUnsupportedString(std::string_view text);
