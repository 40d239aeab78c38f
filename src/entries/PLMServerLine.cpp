// The server line: "name = host : port" followed by ", key = value" options, and its
// canonical written form.
#include "entries/PLMEntryText.h"
#include "entries/PLMServer.h"
#include "entries/PLMServerProtocolInfo.h"

namespace {

// "true" or "false" in any letter case.
std::optional<bool> readSwitch(const std::string& value) {
  std::string lower = plm_lowercase(value);
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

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

// What a server line says, read once: the head and the options every family knows.
struct PLMServerLineValues {
  // The options of the line, read as text, switches and pins; a malformed value marks
  // the line failed.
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

  const PLMServerProtocolInfo* row = nullptr;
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

namespace {

// "name = host : port" before the first ","; the protocol is the name's word.
bool readHead(std::string_view line, PLMServerLineValues& v) {
  size_t comma = line.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view head = line.substr(0, comma);
  size_t equals = head.find('=');
  if (equals == std::string_view::npos) return false;
  v.row = PLMServerProtocolInfo::of(PLMServer::protocolFromString(plm_trimBlanks(head.substr(0, equals))));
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
  return v.row != nullptr;
}

// Keys a line must have, and keys only some protocols may have.
bool presenceAllowed(const PLMOptionScan& scan, const PLMServerProtocolInfo& row) {
  using F = PLMServerProtocolInfo::Family;
  if (!scan.has("tag")) return false;
  if (row.family == F::kShadowsocks && (!scan.has("method") || !scan.has("password"))) return false;
  if (scan.has("vless-flow") && !row.vlessFlowKey) return false;
  if (scan.has("aead") && !row.aeadKey) return false;
  if (row.family == F::kShadowsocks && !scan.has("obfs") && (scan.has("obfs-host") || scan.has("obfs-uri")))
    return false;
  if (row.family == F::kTrojan && scan.has("over-tls") && scan.has("obfs")) return false;
  return true;
}

// The TLS and Reality values: ALPN, the Reality key and short id as checked bytes.
bool readTLSValues(PLMServerLineValues::Options& o, PLMServerLineValues& v) {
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
bool readCommonValues(PLMServerLineValues::Options& o, PLMServerLineValues& v) {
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

}  // namespace

// ---- reader steps ----

std::shared_ptr<PLMServer> PLMServer::shadowsocksFamilyServer(const PLMServerLineValues& v) {
  PLMServerLineValues::Options& o = *v.options;
  const PLMServerProtocolInfo& row = *v.row;
  PLMCipherMethod method = methodFromString(*o.text("method"));
  if (!row.speaks(method)) return nullptr;
  PLMServerPlugin plugin = kPLMServerPluginNone;
  if (auto text = o.text("obfs")) plugin = pluginFromString(*text);
  PLMSSRProtocol ssrProtocol = kPLMSSRProtocolNone;
  if (auto text = o.text("ssr-protocol")) {
    ssrProtocol = ssrProtocolFromString(*text);
    if (ssrProtocol == kPLMSSRProtocolNone) return nullptr;
  }
  auto server = initWithProtocol(row.protocol, method, plugin, v.fastOpen, v.udpRelay, v.address, v.port, v.password,
                                 v.tag, v.obfsHost, v.obfsURI, ssrProtocol, o.text("ssr-protocol-param"), v.checkURL);
  if (!server) return nullptr;
  if (v.hasVerification && !server->isOverTLS()) return nullptr;
  server->setVlessFlow(v.vlessFlow);
  server->setHeaderAead(v.aead);
  if (row.udpOverTCPKey) {
    bool is2022 = method == PLMCipherMethod::k2022BLAKE3AES128GCM || method == PLMCipherMethod::k2022BLAKE3AES256GCM;
    if (!is2022 || v.uotVersion != kPLMUOTVersionUnspecified) {
      server->setUDPOverTCPEnabled(v.uotOn);
      server->setUOTVersion(v.uotVersion);
    }
  } else {
    server->setUDPOverTCPEnabled(true);
  }
  server->tlsHost_ = v.tlsHost;
  return server;
}

std::shared_ptr<PLMServer> PLMServer::trojanFamilyServer(const PLMServerLineValues& v) {
  if (!v.password || v.password->empty()) return nullptr;
  std::optional<PLMServerPlugin> obfs;
  if (auto text = v.options->text("obfs")) {
    PLMServerPlugin plugin = pluginFromString(*text);
    if (plugin != kPLMServerPluginOverTLS && plugin != kPLMServerPluginWS && plugin != kPLMServerPluginWSS)
      return nullptr;
    obfs = plugin;
  }
  bool overTLS = obfs ? *obfs != kPLMServerPluginWS : v.overTLSSwitch;
  auto server = initWithProtocol(v.row->protocol, v.fastOpen, v.udpRelay, v.address, v.port, v.username, v.password,
                                 v.tag, v.obfsHost, v.tlsHost, overTLS, v.checkURL);
  if (!server) return nullptr;
  bool uriAllowed = obfs && (*obfs == kPLMServerPluginWS || *obfs == kPLMServerPluginWSS);
  if (obfs) server->setPlugin(*obfs);
  if (v.obfsURI && !v.obfsURI->empty()) {
    if (!uriAllowed) return nullptr;
    server->setObfsURI(v.obfsURI);
  }
  if (v.hasVerification && !server->isOverTLS()) return nullptr;
  if (!v.row->runsOn(server->plugin())) return nullptr;
  server->setHeaderAead(true);
  server->setUDPOverTCPEnabled(true);
  return server;
}

std::shared_ptr<PLMServer> PLMServer::HTTPFamilyServer(const PLMServerLineValues& v) {
  auto server = initWithProtocol(v.row->protocol, v.fastOpen, v.udpRelay, v.address, v.port, v.username, v.password,
                                 v.tag, std::nullopt, v.tlsHost, v.overTLSSwitch, v.checkURL);
  if (!server) return nullptr;
  if (v.hasVerification && !server->isOverTLS()) return nullptr;
  server->setHeaderAead(true);
  server->setUDPOverTCPEnabled(false);
  return server;
}

std::shared_ptr<PLMServer> PLMServer::serverWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty() || !plm_isAcceptableLine(line)) return nullptr;
  PLMServerLineValues v;
  if (!readHead(line, v)) return nullptr;
  auto scan = PLMOptionScan::scan(line, v.row->keys);
  if (!scan || !presenceAllowed(*scan, *v.row)) return nullptr;
  PLMServerLineValues::Options o{*scan};
  v.options = &o;
  v.hasVerification = scan->has("tls-verification");
  if (!readCommonValues(o, v)) return nullptr;

  std::shared_ptr<PLMServer> server = v.row->readLine(v);
  if (!server) return nullptr;
  server->TLSVerificationEnabled_ = v.verification;
  server->TLSNoSessionTicket_ = v.noTicket;
  server->TLSNoSessionReuse_ = v.noReuse;
  server->TLS13_ = v.tls13;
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

class PLMServerLineWriter {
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
  void addFirst(const PLMServer& s, const PLMServerProtocolInfo& row) {
    line_ = std::string(row.name) + "=" + s.address().value_or("") + ":" + std::to_string(s.port());
  }
  std::string finish() {
    // A value holding a line break would split the configuration file's line.
    if (plm_containsLineBreak(line_)) return "";
    return line_;
  }

 private:
  std::string line_;
};

namespace {

void addTLSItems(PLMServerLineWriter& b, const PLMServer& s, bool withFlow) {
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

// ---- writer steps ----

bool PLMServer::writeShadowsocksItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const {
  ObfsGroup group = obfsGroup(plugin_);
  if (group == ObfsGroup::Invalid) return false;
  b.add("method", stringFromCipherMethod(method_).value_or(""));
  b.add("password", password_.value_or(""));
  if (!row.refusesSSRProtocol && ssrProtocolPlugin_ >= kPLMSSRProtocolVerifySimple) {
    b.add("ssr-protocol", ssrProtocolPluginName());
    b.addNonEmpty("ssr-protocol-param", ssrProtocolParam_);
  }
  if (group != ObfsGroup::None) {
    b.add("obfs", stringFromPlugin(plugin_));
    b.addNonEmpty("obfs-host", obfsHost_);
    if (group == ObfsGroup::HostAndPath) b.addNonEmpty("obfs-uri", obfsURI_);
  }
  if (isOverTLS()) addTLSItems(b, *this, row.vlessFlowKey);
  return true;
}

bool PLMServer::writeVLESSItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const {
  b.add("method", stringFromCipherMethod(method_).value_or(""));
  b.add("password", password_.value_or(""));
  if (plugin_ != kPLMServerPluginNone) {
    b.add("obfs", stringFromPlugin(plugin_));
    b.addNonEmpty("obfs-host", obfsHost_);
    if (obfsGroup(plugin_) == ObfsGroup::HostAndPath) b.addNonEmpty("obfs-uri", obfsURI_);
  }
  if (isOverTLS()) addTLSItems(b, *this, row.vlessFlowKey);
  return true;
}

bool PLMServer::writeHTTPItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const {
  if (username_ && !username_->empty()) {
    b.add("username", *username_);
    b.add("password", password_.value_or(""));
  }
  b.addSwitch("over-tls", plugin_ == kPLMServerPluginOverTLS);
  if (isOverTLS()) addTLSItems(b, *this, row.vlessFlowKey);
  return true;
}

bool PLMServer::writeTrojanItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const {
  b.add("password", password_.value_or(""));
  if (plugin_ == kPLMServerPluginWS || plugin_ == kPLMServerPluginWSS) {
    b.add("obfs", stringFromPlugin(plugin_));
    b.addNonEmpty("obfs-host", obfsHost_);
    b.addNonEmpty("obfs-uri", obfsURI_);
  } else {
    b.addSwitch("over-tls", plugin_ == kPLMServerPluginOverTLS);
    // The parser keeps "obfs-host" in this form too; write it so nothing is lost.
    b.addNonEmpty("obfs-host", obfsHost_);
  }
  if (isOverTLS()) addTLSItems(b, *this, row.vlessFlowKey);
  return true;
}

std::string PLMServer::serverConfigurationString() const {
  const PLMServerProtocolInfo* row = PLMServerProtocolInfo::of(protocol_);
  if (!row) return "";
  PLMServerLineWriter b;
  b.addFirst(*this, *row);
  if (!(this->*row->writeLine)(b, *row)) return "";
  b.addFlag("load-balance-dns", loadBalanceDNSResults_);
  b.addSwitch("fast-open", fastOpenEnabled_);
  if (row->udpOverTCPKey && UDPOverTCPEnabled_)
    b.add("udp-over-tcp", UOTVersion_ == kPLMUOTVersionSPV1   ? "sp.v1"
                          : UOTVersion_ == kPLMUOTVersionSPV2 ? "sp.v2"
                                                              : "true");
  b.addSwitch("udp-relay", UDPRelayEnabled_);
  b.addPresent("server_check_url", serverCheckURLString_);
  if (row->aeadKey) b.addSwitch("aead", headerAead_);
  b.add("tag", tag_.value_or(""));
  return b.finish();
}
