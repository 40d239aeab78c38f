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

#include "crypto/PLMCipherMethod.h"
#include "crypto/PLMVLESSVision.h"
#include "platform/PLMTLSOptions.h"
#include "platform/PLMValue.h"

enum PLMServerProtocol : uint64_t {
  kPLMServerProtocolUnknown = 0,
  kPLMServerProtocolShadowsocks = 1,
  kPLMServerProtocolVMess = 2,
  kPLMServerProtocolHTTP = 3,
  kPLMServerProtocolTrojan = 4,
  kPLMServerProtocolAnyTLS = 5,
  kPLMServerProtocolSOCKS5 = 6,
  kPLMServerProtocolVLESS = 7,
};

// The obfuscation and transport layer.
enum PLMServerPlugin : uint64_t {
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

// The ShadowsocksR protocol plug-in; 0 when a line names none.
enum PLMSSRProtocol : uint64_t {
  kPLMSSRProtocolNone = 0,
  kPLMSSRProtocolOrigin = 1,
  kPLMSSRProtocolVerifySimple = 2,
  kPLMSSRProtocolAuthSimple = 3,
  kPLMSSRProtocolAuthSHA1 = 4,
  kPLMSSRProtocolAuthSHA1V2 = 5,
  kPLMSSRProtocolAuthSHA1V4 = 6,
  kPLMSSRProtocolAuthAES128MD5 = 7,
  kPLMSSRProtocolAuthAES128SHA1 = 8,
  kPLMSSRProtocolAuthChainA = 9,
  kPLMSSRProtocolAuthChainB = 10,
};

// The UDP-over-TCP variant of a Shadowsocks server ("udp-over-tcp").
enum PLMUOTVersion : uint64_t {
  kPLMUOTVersionUnspecified = 0,  // "true"
  kPLMUOTVersionSPV1 = 1,         // "sp.v1"
  kPLMUOTVersionSPV2 = 2,         // "sp.v2"
};

using PLMUUID = std::array<uint8_t, 16>;

struct PLMServerProtocolInfo;
struct PLMServerLineValues;
class PLMServerLineWriter;

class PLMServer {
 public:
  using Text = std::optional<std::string>;

  PLMServer() = default;

  // ---- designated initialisers ----
  // Shadowsocks (with ShadowsocksR), VMess and VLESS.
  static std::shared_ptr<PLMServer> initWithProtocol(PLMServerProtocol protocol, PLMCipherMethod cipherMethod,
                                                     PLMServerPlugin plugin, bool fastOpen, bool udpRelay,
                                                     const Text& address, uint16_t port, const Text& password,
                                                     const Text& tag, const Text& obfsHost, const Text& obfsURI,
                                                     PLMSSRProtocol ssrProtocol, const Text& ssrProtocolParam,
                                                     const Text& serverCheckURLString);
  // HTTP, SOCKS5, Trojan and AnyTLS.
  static std::shared_ptr<PLMServer> initWithProtocol(PLMServerProtocol protocol, bool fastOpen, bool udpRelay,
                                                     const Text& address, uint16_t port, const Text& username,
                                                     const Text& password, const Text& tag, const Text& obfsHost,
                                                     const Text& TLSHost, bool overTLS,
                                                     const Text& serverCheckURLString);
  static std::shared_ptr<PLMServer> serverWithProtocol(PLMServerProtocol protocol, PLMCipherMethod cipherMethod,
                                                       PLMServerPlugin plugin, bool fastOpen, bool udpRelay,
                                                       const Text& address, uint16_t port, const Text& password,
                                                       const Text& tag, const Text& obfsHost, const Text& obfsURI,
                                                       PLMSSRProtocol ssrProtocol, const Text& ssrProtocolParam,
                                                       const Text& serverCheckURLString) {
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
  // The cipher an "ss://" link names when it is one no server speaks (none otherwise).
  static std::optional<std::string> unknownCipherOfLink(std::string_view link);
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
  static std::optional<std::string> stringFromProtocol(PLMServerProtocol protocol);
  static std::optional<std::string> shortStringFromProtocol(PLMServerProtocol protocol) {
    return stringFromProtocol(protocol);
  }
  static PLMServerProtocol protocolFromString(std::string_view text);
  static std::optional<std::string> stringFromCipherMethod(PLMCipherMethod method);
  static PLMCipherMethod methodFromString(std::string_view text);
  static const std::vector<std::string>& supportedMethodStringArray();
  static std::string stringFromPlugin(PLMServerPlugin plugin);
  static PLMServerPlugin pluginFromString(std::string_view text);
  static PLMSSRProtocol ssrProtocolFromString(std::string_view text);

  // ---- conversions ----
  static bool checkShadowsocks2022BlakePassowrd(std::string_view password, PLMCipherMethod method);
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
  PLMServerProtocol protocol() const { return protocol_; }
  void setProtocol(PLMServerProtocol v) { protocol_ = v; }
  PLMCipherMethod method() const { return method_; }
  void setMethod(PLMCipherMethod v) { method_ = v; }
  PLMServerPlugin plugin() const { return plugin_; }
  void setPlugin(PLMServerPlugin v) { plugin_ = v; }
  PLMSSRProtocol ssrProtocolPlugin() const { return ssrProtocolPlugin_; }
  void setSsrProtocolPlugin(PLMSSRProtocol v) { ssrProtocolPlugin_ = v; }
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
  PLMUOTVersion UOTVersion() const { return UOTVersion_; }
  void setUOTVersion(PLMUOTVersion v) { UOTVersion_ = v; }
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
  PLMVLESSFlow vlessFlow() const { return vlessFlow_; }
  void setVlessFlow(PLMVLESSFlow v) { vlessFlow_ = v; }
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
  // The protocol table names the line's steps below.
  friend struct PLMServerProtocolInfo;

  int32_t rowInConfiguration_ = 0;
  Text remoteResourceImagePath_;
  PLMServerProtocol protocol_ = kPLMServerProtocolUnknown;
  PLMCipherMethod method_ = PLMCipherMethod::kUnsupported;
  PLMServerPlugin plugin_ = kPLMServerPluginInvalid;
  PLMSSRProtocol ssrProtocolPlugin_ = kPLMSSRProtocolNone;
  bool TLSVerificationEnabled_ = false;
  bool fastOpenEnabled_ = false;
  bool UDPRelayEnabled_ = false;
  bool UDPOverTCPEnabled_ = false;
  PLMUOTVersion UOTVersion_ = kPLMUOTVersionUnspecified;
  Text username_, address_;
  uint16_t port_ = 0;
  Text password_, tag_, obfsHost_, obfsURI_, ssrProtocolParam_, serverCheckURLString_;
  Text remoteSourceMD5_, remoteSourceTag_, tlsHost_;
  bool TLS13_ = false;
  bool TLSNoSessionTicket_ = false;
  bool TLSNoSessionReuse_ = false;
  bool loadBalanceDNSResults_ = false;
  bool headerAead_ = false;
  PLMVLESSFlow vlessFlow_ = kPLMVLESSFlowNone;
  Text certificatePin_, publicKeyPin_, alpnHex_, realityShortIDHex_, realityPublicKeyBase64_;
  // Verification is off until switched on.
  PLMTLSOptions TLSOptions_ = [] {
    PLMTLSOptions o;
    o.skipVerification = true;
    return o;
  }();

  void refreshTLSOptions();

  // ---- the line's steps per grammar (PLMServerLine.cpp) ----
  // The server of a line's values, or nullptr.
  static std::shared_ptr<PLMServer> shadowsocksFamilyServer(const PLMServerLineValues& v);
  static std::shared_ptr<PLMServer> trojanFamilyServer(const PLMServerLineValues& v);
  static std::shared_ptr<PLMServer> HTTPFamilyServer(const PLMServerLineValues& v);
  // The items between the head and the common tail; false when nothing can be written.
  bool writeShadowsocksItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const;
  bool writeVLESSItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const;
  bool writeHTTPItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const;
  bool writeTrojanItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const;
};

// A non-empty text holding "," or "#", which would break a server line.
bool plm_serverParamContainsUnsupportedString(std::string_view text);
