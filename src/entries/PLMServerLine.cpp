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

// What a server line says, read once: the head and the options every family knows.
struct LineValues {
  PLMServerProtocol protocol = kPLMServerProtocolUnknown;
  Family family = Family::HTTP;
  std::string address;
  uint16_t port = 0;
  Options* options = nullptr;
  bool hasVerification = false;
  std::optional<std::string> password, username, tag, checkURL, obfsHost, obfsURI, tlsHost;
  bool verification = false, noTicket = false, noReuse = false, tls13 = false, fastOpen = false, udpRelay = false,
       loadBalance = false, aead = true, overTLSSwitch = false;
  std::optional<std::string> certificatePin, publicKeyPin, alpn, realityKey, shortID;
  PLMVLESSFlow vlessFlow = kPLMVLESSFlowNone;
  bool uotOn = false;
  PLMUOTVersion uotVersion = kPLMUOTVersionUnspecified;
};

// "name = host : port" before the first ","; the protocol is the name's word.
bool readHead(std::string_view line, LineValues& v) {
  size_t comma = line.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view head = line.substr(0, comma);
  size_t equals = head.find('=');
  if (equals == std::string_view::npos) return false;
  v.protocol = PLMServer::protocolFromString(plm_trimBlanks(head.substr(0, equals)));
  size_t colon = head.rfind(':');
  if (colon == std::string_view::npos || colon <= equals) return false;
  // A port is 1-65535 in decimal digits; anything else (a sign, 65537, 30 digits) is
  // refused rather than wrapped.
  auto port = plm_portFromText(plm_trimBlanks(head.substr(colon + 1)));
  if (!port) return false;
  std::string_view hostText = head.substr(equals + 1, colon - equals - 1);
  if (hostText.empty()) return false;
  v.address = stripHost(hostText);
  v.port = *port;
  return v.protocol != kPLMServerProtocolUnknown;
}

// Keys a line must have, and keys only some protocols may have.
bool presenceAllowed(const PLMOptionScan& scan, Family family, PLMServerProtocol protocol) {
  if (!scan.has("tag")) return false;
  if (family == Family::Shadowsocks && (!scan.has("method") || !scan.has("password"))) return false;
  if (scan.has("vless-flow") && protocol != kPLMServerProtocolVLESS) return false;
  if (scan.has("aead") && protocol != kPLMServerProtocolVMess) return false;
  if (family == Family::Shadowsocks && !scan.has("obfs") && (scan.has("obfs-host") || scan.has("obfs-uri")))
    return false;
  if (family == Family::Trojan && scan.has("over-tls") && scan.has("obfs")) return false;
  return true;
}

// The TLS and Reality values: ALPN, the Reality key and short id as checked bytes.
bool readTLSValues(Options& o, LineValues& v) {
  v.certificatePin = o.pin("tls-cert-sha256");
  v.publicKeyPin = o.pin("tls-pubkey-sha256");
  if (auto text = o.text("tls-alpn")) {
    v.alpn = plm_removingCharacters(*text, ": ");
    auto bytes = PLMServer::dataWithHexString(*v.alpn);
    if (!bytes || !PLMServer::isValidAlpnData(*bytes)) return false;
  }
  v.realityKey = o.text("reality-base64-pubkey");
  if (v.realityKey) {
    auto bytes = PLMServer::dataWithbase64URLString(*v.realityKey);
    if (!bytes || bytes->size() != 32) return false;
  }
  if (auto text = o.text("reality-hex-shortid")) {
    v.shortID = plm_removingCharacters(*text, ": ");
    auto bytes = PLMServer::dataWithHexString(*v.shortID);
    if (!bytes || bytes->size() > 8) return false;
  }
  return true;
}

// The values common to every family; false for a value the line may not hold.
bool readCommonValues(Options& o, LineValues& v) {
  v.password = o.text("password");
  v.username = o.text("username");
  v.tag = o.text("tag");
  v.checkURL = o.text("server_check_url");
  v.obfsHost = o.clean("obfs-host");
  v.obfsURI = o.clean("obfs-uri");
  v.tlsHost = o.clean("tls-host");
  v.verification = o.flag("tls-verification", false);
  v.noTicket = o.flag("tls-no-session-ticket", false);
  v.noReuse = o.flag("tls-no-session-reuse", false);
  v.tls13 = o.flag("tls13", false);
  v.fastOpen = o.flag("fast-open", false);
  v.udpRelay = o.flag("udp-relay", false);
  v.loadBalance = o.flag("load-balance-dns", false);
  v.aead = o.flag("aead", true);
  v.overTLSSwitch = o.flag("over-tls", false);
  if (!readTLSValues(o, v)) return false;
  if (auto text = o.text("vless-flow")) {
    if (plm_lowercase(*text) != "xtls-rprx-vision") return false;
    v.vlessFlow = kPLMVLESSFlowVision;
  }
  if (auto text = o.text("udp-over-tcp")) {
    std::string lower = plm_lowercase(*text);
    if (lower == "true")
      v.uotOn = true;
    else if (lower == "sp.v1")
      v.uotOn = true, v.uotVersion = kPLMUOTVersionSPV1;
    else if (lower == "sp.v2")
      v.uotOn = true, v.uotVersion = kPLMUOTVersionSPV2;
    else if (lower != "false")
      return false;
  }
  return !o.failed;
}

std::shared_ptr<PLMServer> shadowsocksFamilyServer(const LineValues& v) {
  Options& o = *v.options;
  PLMCipherMethod method = PLMServer::methodFromString(*o.text("method"));
  if (v.protocol == kPLMServerProtocolVLESS && method != PLMCipherMethod::kNone) return nullptr;
  PLMServerPlugin plugin = kPLMServerPluginNone;
  if (auto text = o.text("obfs")) plugin = PLMServer::pluginFromString(*text);
  PLMSSRProtocol ssrProtocol = kPLMSSRProtocolNone;
  if (auto text = o.text("ssr-protocol")) {
    ssrProtocol = PLMServer::ssrProtocolFromString(*text);
    if (ssrProtocol == kPLMSSRProtocolNone) return nullptr;
  }
  auto server =
      PLMServer::initWithProtocol(v.protocol, method, plugin, v.fastOpen, v.udpRelay, v.address, v.port, v.password,
                                  v.tag, v.obfsHost, v.obfsURI, ssrProtocol, o.text("ssr-protocol-param"), v.checkURL);
  if (!server) return nullptr;
  if (v.hasVerification && !server->isOverTLS()) return nullptr;
  server->setVlessFlow(v.vlessFlow);
  server->setHeaderAead(v.aead);
  if (v.protocol == kPLMServerProtocolShadowsocks) {
    bool is2022 = method == PLMCipherMethod::k2022BLAKE3AES128GCM || method == PLMCipherMethod::k2022BLAKE3AES256GCM;
    if (!is2022 || v.uotVersion != kPLMUOTVersionUnspecified) {
      server->setUDPOverTCPEnabled(v.uotOn);
      server->setUOTVersion(v.uotVersion);
    }
  } else {
    server->setUDPOverTCPEnabled(true);
  }
  return server;
}

std::shared_ptr<PLMServer> trojanFamilyServer(const LineValues& v) {
  if (!v.password || v.password->empty()) return nullptr;
  std::optional<PLMServerPlugin> obfs;
  if (auto text = v.options->text("obfs")) {
    PLMServerPlugin plugin = PLMServer::pluginFromString(*text);
    if (plugin != kPLMServerPluginOverTLS && plugin != kPLMServerPluginWS && plugin != kPLMServerPluginWSS)
      return nullptr;
    obfs = plugin;
  }
  bool overTLS = obfs ? *obfs != kPLMServerPluginWS : v.overTLSSwitch;
  auto server = PLMServer::initWithProtocol(v.protocol, v.fastOpen, v.udpRelay, v.address, v.port, v.username,
                                            v.password, v.tag, v.obfsHost, v.tlsHost, overTLS, v.checkURL);
  if (!server) return nullptr;
  bool uriAllowed = obfs && (*obfs == kPLMServerPluginWS || *obfs == kPLMServerPluginWSS);
  if (obfs) server->setPlugin(*obfs);
  if (v.obfsURI && !v.obfsURI->empty()) {
    if (!uriAllowed) return nullptr;
    server->setObfsURI(v.obfsURI);
  }
  if (v.hasVerification && !server->isOverTLS()) return nullptr;
  if (v.protocol == kPLMServerProtocolAnyTLS && server->plugin() != kPLMServerPluginOverTLS) return nullptr;
  server->setHeaderAead(true);
  server->setUDPOverTCPEnabled(true);
  return server;
}

std::shared_ptr<PLMServer> HTTPFamilyServer(const LineValues& v) {
  auto server = PLMServer::initWithProtocol(v.protocol, v.fastOpen, v.udpRelay, v.address, v.port, v.username,
                                            v.password, v.tag, std::nullopt, v.tlsHost, v.overTLSSwitch, v.checkURL);
  if (!server) return nullptr;
  if (v.hasVerification && !server->isOverTLS()) return nullptr;
  server->setHeaderAead(true);
  server->setUDPOverTCPEnabled(false);
  return server;
}

}  // namespace

std::shared_ptr<PLMServer> PLMServer::serverWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty() || !plm_isAcceptableLine(line)) return nullptr;
  LineValues v;
  if (!readHead(line, v)) return nullptr;
  v.family = familyOf(v.protocol);
  auto scan = PLMOptionScan::scan(line, keysOf(v.family));
  if (!scan || !presenceAllowed(*scan, v.family, v.protocol)) return nullptr;
  Options o{*scan};
  v.options = &o;
  v.hasVerification = scan->has("tls-verification");
  if (!readCommonValues(o, v)) return nullptr;

  std::shared_ptr<PLMServer> server = v.family == Family::Shadowsocks ? shadowsocksFamilyServer(v)
                                      : v.family == Family::Trojan    ? trojanFamilyServer(v)
                                                                      : HTTPFamilyServer(v);
  if (!server) return nullptr;
  server->TLSVerificationEnabled_ = v.verification;
  server->TLSNoSessionTicket_ = v.noTicket;
  server->TLSNoSessionReuse_ = v.noReuse;
  server->TLS13_ = v.tls13;
  if (v.family == Family::Shadowsocks) server->tlsHost_ = v.tlsHost;
  server->certificatePin_ = v.certificatePin;
  server->publicKeyPin_ = v.publicKeyPin;
  server->alpnHex_ = v.alpn;
  server->realityShortIDHex_ = v.shortID;
  server->realityPublicKeyBase64_ = v.realityKey;
  server->loadBalanceDNSResults_ = v.loadBalance;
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
