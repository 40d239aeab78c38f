// The server line: "name = host : port" followed by ", key = value" options, and its
// canonical written form.
#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "entries/PLMEntryText.h"
#include "entries/PLMServer.h"

namespace {

enum class Family { Shadowsocks, Trojan, HTTP };

// Keys recognised per family, in no particular order: every one of them is a boundary
// of the values around it, refused keys included. Every family knows the TLS and
// Reality keys and the connection switches.
using Keys = std::span<const std::string_view>;
constexpr std::string_view kSharedKeys[] = {"tls-host",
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
constexpr std::array<std::string_view, N + std::size(kSharedKeys)> withSharedKeys(
    const std::array<std::string_view, N>& own) {
  std::array<std::string_view, N + std::size(kSharedKeys)> all{};
  std::copy(own.begin(), own.end(), all.begin());
  std::copy(std::begin(kSharedKeys), std::end(kSharedKeys), all.begin() + N);
  return all;
}

constexpr auto kShadowsocksKeys =
    withSharedKeys<7>({"method", "password", "obfs", "obfs-host", "obfs-uri", "ssr-protocol", "ssr-protocol-param"});
constexpr auto kTrojanKeys = withSharedKeys<6>({"password", "username", "obfs", "obfs-host", "obfs-uri", "over-tls"});
constexpr auto kHTTPKeys = withSharedKeys<3>({"password", "username", "over-tls"});

Keys keysOf(Family family) {
  switch (family) {
    case Family::Shadowsocks:
      return kShadowsocksKeys;
    case Family::Trojan:
      return kTrojanKeys;
    case Family::HTTP:
      return kHTTPKeys;
  }
  return kHTTPKeys;
}

// The family of each protocol code, from 0 (unknown).
constexpr Family kFamilyOfProtocol[] = {Family::HTTP,   Family::Shadowsocks, Family::Shadowsocks, Family::HTTP,
                                        Family::Trojan, Family::Trojan,      Family::HTTP,        Family::Shadowsocks};
static_assert(std::size(kFamilyOfProtocol) == kPLMServerProtocolVLESS + 1, "a family per protocol code");

Family familyOf(PLMServerProtocol protocol) {
  return protocol < std::size(kFamilyOfProtocol) ? kFamilyOfProtocol[protocol] : Family::HTTP;
}

// "true" or "false" in any letter case.
std::optional<bool> readSwitch(const std::string& value) {
  std::string lower = plm_lowercase(value);
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

struct Options {
  const PLMOptionScan& scan;
  bool failed = false;

  std::optional<std::string> text(std::string_view key) { return scan.value(key); }
  // Text that must hold neither "," nor "#".
  std::optional<std::string> clean(std::string_view key) {
    auto v = scan.value(key);
    if (v && v->find_first_of(",#") != std::string::npos) failed = true;
    return v;
  }
  bool flag(std::string_view key, bool fallback) {
    auto v = scan.value(key);
    if (!v) return fallback;
    auto b = readSwitch(*v);
    if (!b) {
      failed = true;
      return fallback;
    }
    return *b;
  }
  // A SHA-256 pin: ":" and " " removed, 64 hexadecimal digits.
  std::optional<std::string> pin(std::string_view key) {
    auto v = scan.value(key);
    if (!v) return v;
    std::string cleaned = plm_removingCharacters(*v, ": ");
    if (!PLMServer::dataWithSHA256HexString(cleaned)) failed = true;
    return cleaned;
  }
};

// Strips "[", "]" and blanks from both ends of the host.
std::string stripHost(std::string_view text) {
  std::string host(text);
  while (true) {
    std::string trimmed = plm_trimBlanks(host);
    size_t b = 0, e = trimmed.size();
    while (b < e && (trimmed[b] == '[' || trimmed[b] == ']')) b++;
    while (e > b && (trimmed[e - 1] == '[' || trimmed[e - 1] == ']')) e--;
    std::string next = trimmed.substr(b, e - b);
    if (next == host) return host;
    host = next;
  }
}

}  // namespace

std::shared_ptr<PLMServer> PLMServer::serverWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty() || !plm_isAcceptableLine(line)) return nullptr;
  size_t comma = line.find(',');
  if (comma == std::string_view::npos) return nullptr;
  std::string_view head = line.substr(0, comma);

  size_t equals = head.find('=');
  if (equals == std::string_view::npos) return nullptr;
  PLMServerProtocol protocol = protocolFromString(plm_trimBlanks(head.substr(0, equals)));
  size_t colon = head.rfind(':');
  if (colon == std::string_view::npos || colon <= equals) return nullptr;
  // A port is 1-65535 in decimal digits; anything else (a sign, 65537, 30 digits) is
  // refused rather than wrapped.
  auto port = plm_portFromText(plm_trimBlanks(head.substr(colon + 1)));
  if (!port) return nullptr;
  std::string_view hostText = head.substr(equals + 1, colon - equals - 1);
  if (hostText.empty()) return nullptr;
  std::string address = stripHost(hostText);
  if (protocol == kPLMServerProtocolUnknown) return nullptr;

  Family family = familyOf(protocol);
  auto scan = PLMOptionScan::scan(line, keysOf(family));
  if (!scan) return nullptr;
  Options o{*scan};

  // Presence rules.
  if (!scan->has("tag")) return nullptr;
  if (family == Family::Shadowsocks && (!scan->has("method") || !scan->has("password"))) return nullptr;
  if (scan->has("vless-flow") && protocol != kPLMServerProtocolVLESS) return nullptr;
  if (scan->has("aead") && protocol != kPLMServerProtocolVMess) return nullptr;
  if (family == Family::Shadowsocks && !scan->has("obfs") && (scan->has("obfs-host") || scan->has("obfs-uri")))
    return nullptr;
  if (family == Family::Trojan && scan->has("over-tls") && scan->has("obfs")) return nullptr;

  // Values common to every family.
  auto password = o.text("password");
  auto username = o.text("username");
  auto tag = o.text("tag");
  auto checkURL = o.text("server_check_url");
  auto obfsHost = o.clean("obfs-host");
  auto obfsURI = o.clean("obfs-uri");
  auto tlsHost = o.clean("tls-host");
  bool verification = o.flag("tls-verification", false);
  bool noTicket = o.flag("tls-no-session-ticket", false);
  bool noReuse = o.flag("tls-no-session-reuse", false);
  bool tls13 = o.flag("tls13", false);
  bool fastOpen = o.flag("fast-open", false);
  bool udpRelay = o.flag("udp-relay", false);
  bool loadBalance = o.flag("load-balance-dns", false);
  bool aead = o.flag("aead", true);
  bool overTLSSwitch = o.flag("over-tls", false);
  auto certificatePin = o.pin("tls-cert-sha256");
  auto publicKeyPin = o.pin("tls-pubkey-sha256");
  std::optional<std::string> alpn;
  if (auto v = o.text("tls-alpn")) {
    alpn = plm_removingCharacters(*v, ": ");
    auto bytes = dataWithHexString(*alpn);
    if (!bytes || !isValidAlpnData(*bytes)) return nullptr;
  }
  auto realityKey = o.text("reality-base64-pubkey");
  if (realityKey) {
    auto bytes = dataWithbase64URLString(*realityKey);
    if (!bytes || bytes->size() != 32) return nullptr;
  }
  std::optional<std::string> shortID;
  if (auto v = o.text("reality-hex-shortid")) {
    shortID = plm_removingCharacters(*v, ": ");
    auto bytes = dataWithHexString(*shortID);
    if (!bytes || bytes->size() > 8) return nullptr;
  }
  PLMVLESSFlow vlessFlow = kPLMVLESSFlowNone;
  if (auto v = o.text("vless-flow")) {
    if (plm_lowercase(*v) != "xtls-rprx-vision") return nullptr;
    vlessFlow = kPLMVLESSFlowVision;
  }
  bool uotOn = false;
  PLMUOTVersion uotVersion = kPLMUOTVersionUnspecified;
  if (auto v = o.text("udp-over-tcp")) {
    std::string lower = plm_lowercase(*v);
    if (lower == "true")
      uotOn = true;
    else if (lower == "sp.v1")
      uotOn = true, uotVersion = kPLMUOTVersionSPV1;
    else if (lower == "sp.v2")
      uotOn = true, uotVersion = kPLMUOTVersionSPV2;
    else if (lower != "false")
      return nullptr;
  }
  if (o.failed) return nullptr;

  std::shared_ptr<PLMServer> server;
  bool hasVerification = scan->has("tls-verification");
  if (family == Family::Shadowsocks) {
    PLMCipherMethod method = methodFromString(*o.text("method"));
    if (protocol == kPLMServerProtocolVLESS && method != PLMCipherMethod::kNone) return nullptr;
    PLMServerPlugin plugin = kPLMServerPluginNone;
    if (auto v = o.text("obfs")) plugin = pluginFromString(*v);
    PLMSSRProtocol ssrProtocol = kPLMSSRProtocolNone;
    if (auto v = o.text("ssr-protocol")) {
      ssrProtocol = ssrProtocolFromString(*v);
      if (ssrProtocol == kPLMSSRProtocolNone) return nullptr;
    }
    server = initWithProtocol(protocol, method, plugin, fastOpen, udpRelay, address, *port, password, tag, obfsHost,
                              obfsURI, ssrProtocol, o.text("ssr-protocol-param"), checkURL);
    if (!server) return nullptr;
    if (hasVerification && !server->isOverTLS()) return nullptr;
    server->vlessFlow_ = vlessFlow;
    server->headerAead_ = aead;
    if (protocol == kPLMServerProtocolShadowsocks) {
      bool is2022 = method == PLMCipherMethod::k2022BLAKE3AES128GCM || method == PLMCipherMethod::k2022BLAKE3AES256GCM;
      if (!is2022 || uotVersion != kPLMUOTVersionUnspecified) {
        server->UDPOverTCPEnabled_ = uotOn;
        server->UOTVersion_ = uotVersion;
      }
    } else {
      server->UDPOverTCPEnabled_ = true;
    }
  } else if (family == Family::Trojan) {
    if (!password || password->empty()) return nullptr;
    std::optional<PLMServerPlugin> obfs;
    if (auto v = o.text("obfs")) {
      PLMServerPlugin plugin = pluginFromString(*v);
      if (plugin != kPLMServerPluginOverTLS && plugin != kPLMServerPluginWS && plugin != kPLMServerPluginWSS)
        return nullptr;
      obfs = plugin;
    }
    bool overTLS = obfs ? *obfs != kPLMServerPluginWS : overTLSSwitch;
    server = initWithProtocol(protocol, fastOpen, udpRelay, address, *port, username, password, tag, obfsHost, tlsHost,
                              overTLS, checkURL);
    if (!server) return nullptr;
    bool uriAllowed = obfs && (*obfs == kPLMServerPluginWS || *obfs == kPLMServerPluginWSS);
    if (obfs) server->plugin_ = *obfs;
    if (obfsURI && !obfsURI->empty()) {
      if (!uriAllowed) return nullptr;
      server->obfsURI_ = obfsURI;
    }
    if (hasVerification && !server->isOverTLS()) return nullptr;
    if (protocol == kPLMServerProtocolAnyTLS && server->plugin_ != kPLMServerPluginOverTLS) return nullptr;
    server->headerAead_ = true;
    server->UDPOverTCPEnabled_ = true;
  } else {
    server = initWithProtocol(protocol, fastOpen, udpRelay, address, *port, username, password, tag, std::nullopt,
                              tlsHost, overTLSSwitch, checkURL);
    if (!server) return nullptr;
    if (hasVerification && !server->isOverTLS()) return nullptr;
    server->headerAead_ = true;
    server->UDPOverTCPEnabled_ = false;
  }
  server->TLSVerificationEnabled_ = verification;
  server->TLSNoSessionTicket_ = noTicket;
  server->TLSNoSessionReuse_ = noReuse;
  server->TLS13_ = tls13;
  if (family == Family::Shadowsocks) server->tlsHost_ = tlsHost;
  server->certificatePin_ = certificatePin;
  server->publicKeyPin_ = publicKeyPin;
  server->alpnHex_ = alpn;
  server->realityShortIDHex_ = shortID;
  server->realityPublicKeyBase64_ = realityKey;
  server->loadBalanceDNSResults_ = loadBalance;
  server->rowInConfiguration_ = row;
  server->refreshTLSOptions();
  return server;
}

// ---- writer ----

namespace {

class LineBuilder {
 public:
  void add(std::string_view key, std::string_view value) {
    if (!line_.empty()) line_ += ", ";
    line_.append(key).append("=").append(value);
  }
  void addSwitch(std::string_view key, bool value) { add(key, value ? "true" : "false"); }
  void addFlag(std::string_view key, bool value) {
    if (value) add(key, "true");
  }
  void addPresent(std::string_view key, const PLMServer::Text& value) {
    if (value) add(key, *value);
  }
  void addNonEmpty(std::string_view key, const PLMServer::Text& value) {
    if (value && !value->empty()) add(key, *value);
  }
  void addFirst(const PLMServer& s) {
    line_ =
        *PLMServer::stringFromProtocol(s.protocol()) + "=" + s.address().value_or("") + ":" + std::to_string(s.port());
  }
  std::string finish() {
    // A value holding a line break would split the configuration file's line.
    if (plm_containsLineBreak(line_)) return "";
    return line_;
  }

 private:
  std::string line_;
};

void addTLSItems(LineBuilder& b, const PLMServer& s, bool withFlow) {
  b.addSwitch("tls-verification", s.isTLSVerificationEnabled());
  b.addFlag("tls-no-session-ticket", s.TLSNoSessionTicket());
  b.addFlag("tls-no-session-reuse", s.TLSNoSessionReuse());
  b.addPresent("tls-cert-sha256", s.TLSSHA256CertificateFingerprintHexString());
  b.addPresent("tls-pubkey-sha256", s.TLSSHA256PubKeyFingerprintHexString());
  b.addPresent("tls-alpn", s.TLSALPNHexString());
  b.addPresent("reality-base64-pubkey", s.realityTLSPublicKeyBase64String());
  b.addPresent("reality-hex-shortid", s.realityTLSShortIDHexString());
  if (withFlow && s.vlessFlow() == 1) b.add("vless-flow", "xtls-rprx-vision");
  b.addNonEmpty("tls-host", s.tlsHost());
  b.addFlag("tls13", s.isTLS13());
}

enum class ObfsGroup { HostOnly, HostAndPath, None, Invalid };

ObfsGroup obfsGroup(PLMServerPlugin plugin) {
  switch (plugin) {
    case kPLMServerPluginOverTLS:
    case kPLMServerPluginTLS:
    case kPLMServerPluginHTTPSimple:
    case kPLMServerPluginHTTPPost:
    case kPLMServerPluginTLS12TicketAuth:
    case kPLMServerPluginTLS12TicketFastAuth:
      return ObfsGroup::HostOnly;
    case kPLMServerPluginHTTP:
    case kPLMServerPluginShadowsocksHTTP:
    case kPLMServerPluginVMessHTTP:
    case kPLMServerPluginWS:
    case kPLMServerPluginWSS:
      return ObfsGroup::HostAndPath;
    case kPLMServerPluginNone:
    case kPLMServerPluginPlain:
      return ObfsGroup::None;
    default:
      return ObfsGroup::Invalid;
  }
}

}  // namespace

std::string PLMServer::serverConfigurationString() const {
  if (protocol_ < kPLMServerProtocolShadowsocks || protocol_ > kPLMServerProtocolVLESS) return "";
  LineBuilder b;
  b.addFirst(*this);
  std::string method = stringFromCipherMethod(method_).value_or("");
  std::string password = password_.value_or("");

  switch (protocol_) {
    case kPLMServerProtocolShadowsocks:
    case kPLMServerProtocolVMess: {
      ObfsGroup group = obfsGroup(plugin_);
      if (group == ObfsGroup::Invalid) return "";
      b.add("method", method);
      b.add("password", password);
      if (protocol_ == kPLMServerProtocolShadowsocks && ssrProtocolPlugin_ >= kPLMSSRProtocolVerifySimple) {
        b.add("ssr-protocol", ssrProtocolPluginName());
        b.addNonEmpty("ssr-protocol-param", ssrProtocolParam_);
      }
      if (group != ObfsGroup::None) {
        b.add("obfs", stringFromPlugin(plugin_));
        b.addNonEmpty("obfs-host", obfsHost_);
        if (group == ObfsGroup::HostAndPath) b.addNonEmpty("obfs-uri", obfsURI_);
      }
      if (isOverTLS()) addTLSItems(b, *this, false);
      break;
    }
    case kPLMServerProtocolVLESS: {
      b.add("method", method);
      b.add("password", password);
      if (plugin_ != kPLMServerPluginNone) {
        b.add("obfs", stringFromPlugin(plugin_));
        b.addNonEmpty("obfs-host", obfsHost_);
        if (obfsGroup(plugin_) == ObfsGroup::HostAndPath) b.addNonEmpty("obfs-uri", obfsURI_);
      }
      if (isOverTLS()) addTLSItems(b, *this, true);
      break;
    }
    case kPLMServerProtocolHTTP:
    case kPLMServerProtocolSOCKS5: {
      if (username_ && !username_->empty()) {
        b.add("username", *username_);
        b.add("password", password);
      }
      b.addSwitch("over-tls", plugin_ == kPLMServerPluginOverTLS);
      if (isOverTLS()) addTLSItems(b, *this, false);
      break;
    }
    case kPLMServerProtocolTrojan:
    case kPLMServerProtocolAnyTLS: {
      b.add("password", password);
      if (plugin_ == kPLMServerPluginWS || plugin_ == kPLMServerPluginWSS) {
        b.add("obfs", stringFromPlugin(plugin_));
        b.addNonEmpty("obfs-host", obfsHost_);
        b.addNonEmpty("obfs-uri", obfsURI_);
      } else {
        b.addSwitch("over-tls", plugin_ == kPLMServerPluginOverTLS);
        // The parser keeps "obfs-host" in this form too; write it so nothing is lost.
        b.addNonEmpty("obfs-host", obfsHost_);
      }
      if (isOverTLS()) addTLSItems(b, *this, false);
      break;
    }
    case kPLMServerProtocolUnknown:
      return "";
  }

  b.addFlag("load-balance-dns", loadBalanceDNSResults_);
  b.addSwitch("fast-open", fastOpenEnabled_);
  if (protocol_ == kPLMServerProtocolShadowsocks && UDPOverTCPEnabled_)
    b.add("udp-over-tcp", UOTVersion_ == kPLMUOTVersionSPV1   ? "sp.v1"
                          : UOTVersion_ == kPLMUOTVersionSPV2 ? "sp.v2"
                                                              : "true");
  b.addSwitch("udp-relay", UDPRelayEnabled_);
  b.addPresent("server_check_url", serverCheckURLString_);
  if (protocol_ == kPLMServerProtocolVMess) b.addSwitch("aead", headerAead_);
  b.add("tag", tag_.value_or(""));
  return b.finish();
}
