#include "entries/PLMServer.h"

#include <algorithm>

#include "crypto/PLMEncryptor.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMLineRefusal.h"
#include "entries/PLMServerProtocolInfo.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMURL.h"

namespace {

const char* const kPluginNames[] = {
    nullptr, "none", "over-tls", "http",        "shadowsocks-http", "vmess-http",         "tls",
    "ws",    "wss",  "plain",    "http_simple", "http_post",        "tls1.2_ticket_auth", "tls1.2_ticket_fastauth"};
constexpr PLMServerPlugin kPluginCount = kPLMServerPluginTLS12TicketFastAuth;

const char* const kSSRProtocolNames[] = {
    nullptr,        "origin",          "verify_simple",    "auth_simple",  "auth_sha1",   "auth_sha1_v2",
    "auth_sha1_v4", "auth_aes128_md5", "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"};
constexpr PLMSSRProtocol kSSRProtocolCount = kPLMSSRProtocolAuthChainB;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isEmpty(const PLMServer::Text& text) {
  return !text || text->empty();
}

// A non-empty check URL must be an http URL (the checks speak plain HTTP only).
bool checkURLIsAcceptable(const PLMServer::Text& url) {
  if (isEmpty(url)) return true;
  auto parsed = PLMURL::URLWithString(*url);
  return parsed && parsed->hasScheme("http");
}

// The username and password a protocol's credential rule lets stand.
bool credentialsAccepted(const PLMServerProtocolInfo* row, const PLMServer::Text& username,
                         const PLMServer::Text& password) {
  using C = PLMServerProtocolInfo::Credential;
  if (!row) return true;
  if (row->credential == C::kPassword) return !isEmpty(password);
  if (row->credential == C::kOptionalPair) return isEmpty(username) == isEmpty(password);
  return true;
}

bool pluginCarriesPath(PLMServerPlugin plugin) {
  return plugin == kPLMServerPluginHTTP || plugin == kPLMServerPluginShadowsocksHTTP ||
         plugin == kPLMServerPluginVMessHTTP || plugin == kPLMServerPluginWS || plugin == kPLMServerPluginWSS;
}

}  // namespace

bool plm_serverParamContainsUnsupportedString(std::string_view text) {
  return !text.empty() && text.find_first_of(",#") != std::string_view::npos;
}

// ---- designated initialisers ----

std::shared_ptr<PLMServer> PLMServer::initWithProtocol(PLMServerProtocol protocol, PLMCipherMethod cipherMethod,
                                                       PLMServerPlugin plugin, bool fastOpen, bool udpRelay,
                                                       const Text& address, uint16_t port, const Text& password,
                                                       const Text& tag, const Text& obfsHost, const Text& obfsURI,
                                                       PLMSSRProtocol ssrProtocol, const Text& ssrProtocolParam,
                                                       const Text& serverCheckURLString) {
  if (tag && plm_isBuiltInPolicyName(*tag)) return plm_refused(kPLMRefusalReservedName, *tag);
  // A line's reader names the method, plug-in or protocol it could not read before this.
  if (cipherMethod == PLMCipherMethod::kUnsupported || plugin == kPLMServerPluginInvalid ||
      protocol == kPLMServerProtocolUnknown)
    return nullptr;
  if (port == 0) return plm_refused(kPLMRefusalPort, "0");
  if (isEmpty(address)) return plm_refused(kPLMRefusalServerHead);
  if (isEmpty(password)) return plm_refused(kPLMRefusalPassword);
  if (isEmpty(tag)) return plm_refused(kPLMRefusalMissingOption, "tag");
  if (obfsHost && obfsHost->find_first_of(",#") != std::string::npos)
    return plm_refused(kPLMRefusalOptionValue, "obfs-host");
  if (!checkURLIsAcceptable(serverCheckURLString)) return plm_refused(kPLMRefusalOptionValue, "server_check_url");

  auto server = std::make_shared<PLMServer>();
  server->protocol_ = protocol;
  server->method_ = cipherMethod;
  server->plugin_ = plugin;
  server->ssrProtocolPlugin_ = ssrProtocol;
  server->ssrProtocolParam_ = ssrProtocolParam;
  server->fastOpenEnabled_ = fastOpen;
  server->UDPRelayEnabled_ = udpRelay;
  server->address_ = address;
  server->port_ = port;
  server->password_ = password;
  server->serverCheckURLString_ = serverCheckURLString;
  server->tag_ = tag;

  // The rules of the protocols of this initialiser; another protocol keeps what it is given.
  const PLMServerProtocolInfo* row = PLMServerProtocolInfo::of(protocol);
  if (row && row->family == PLMServerProtocolInfo::Family::kShadowsocks) {
    using C = PLMServerProtocolInfo::Credential;
    // A 2022 method's password is its keys; other methods take any password.
    if (row->credential == C::kShadowsocksKey && !checkShadowsocks2022BlakePassowrd(*password, cipherMethod))
      return plm_refused(kPLMRefusalPassword);
    if (row->credential == C::kUUIDOrName && !isCanonicalUUIDString(*password)) {
      auto uuid = v5UUIDFromName(*password);
      if (!uuid) return plm_refused(kPLMRefusalPassword);
      server->password_ = UUIDString(*uuid);
    }
    if (!row->speaks(cipherMethod))
      return plm_refused(kPLMRefusalCipher, stringFromCipherMethod(cipherMethod).value_or(""));
    if (!row->runsOn(plugin)) return plm_refused(kPLMRefusalObfuscation, stringFromPlugin(plugin));
    if (row->refusesSSRProtocol && ssrProtocol != kPLMSSRProtocolNone)
      return plm_refused(kPLMRefusalOptionNotAllowed, "ssr-protocol");
  }
  if (ssrProtocol == kPLMSSRProtocolVerifySimple || ssrProtocol == kPLMSSRProtocolAuthSimple)
    return plm_refused(kPLMRefusalOptionValue, "ssr-protocol");
  if (plugin != kPLMServerPluginNone && plugin != kPLMServerPluginPlain && !isEmpty(obfsHost))
    server->obfsHost_ = obfsHost;
  if (!isEmpty(obfsURI)) {
    if (!pluginCarriesPath(plugin)) return plm_refused(kPLMRefusalOptionNotAllowed, "obfs-uri");
    server->obfsURI_ = obfsURI;
  }
  if (plugin >= kPLMServerPluginHTTPSimple && plugin <= kPLMServerPluginTLS12TicketFastAuth && obfsHost &&
      obfsHost->size() > 96)
    return plm_refused(kPLMRefusalOptionValue, "obfs-host");
  server->refreshTLSOptions();
  return server;
}

std::shared_ptr<PLMServer> PLMServer::initWithProtocol(PLMServerProtocol protocol, bool fastOpen, bool udpRelay,
                                                       const Text& address, uint16_t port, const Text& username,
                                                       const Text& password, const Text& tag, const Text& obfsHost,
                                                       const Text& TLSHost, bool overTLS,
                                                       const Text& serverCheckURLString) {
  if (tag && plm_isBuiltInPolicyName(*tag)) return plm_refused(kPLMRefusalReservedName, *tag);
  if (isEmpty(address)) return plm_refused(kPLMRefusalServerHead);
  if (port == 0) return plm_refused(kPLMRefusalPort, "0");
  if (!credentialsAccepted(PLMServerProtocolInfo::of(protocol), username, password))
    return plm_refused(kPLMRefusalPassword);
  if (!isEmpty(TLSHost) && !overTLS) return plm_refused(kPLMRefusalOptionNotAllowed, "tls-host");
  if (isEmpty(tag)) return plm_refused(kPLMRefusalMissingOption, "tag");
  if (!checkURLIsAcceptable(serverCheckURLString)) return plm_refused(kPLMRefusalOptionValue, "server_check_url");

  auto server = std::make_shared<PLMServer>();
  server->protocol_ = protocol;
  server->fastOpenEnabled_ = fastOpen;
  server->UDPRelayEnabled_ = udpRelay;
  server->address_ = address;
  server->port_ = port;
  server->username_ = username;
  server->password_ = password;
  server->plugin_ = overTLS ? kPLMServerPluginOverTLS : kPLMServerPluginNone;
  server->obfsHost_ = obfsHost;
  server->tlsHost_ = TLSHost;
  server->serverCheckURLString_ = serverCheckURLString;
  server->tag_ = tag;
  server->refreshTLSOptions();
  return server;
}

// ---- derived ----

bool PLMServer::needSSRPlugin() const {
  return (ssrProtocolPlugin_ >= kPLMSSRProtocolVerifySimple && ssrProtocolPlugin_ <= kSSRProtocolCount) ||
         (plugin_ >= kPLMServerPluginHTTPSimple && plugin_ <= kPLMServerPluginTLS12TicketFastAuth);
}

std::string PLMServer::ssrProtocolPluginName() const {
  if (ssrProtocolPlugin_ >= kPLMSSRProtocolVerifySimple && ssrProtocolPlugin_ <= kSSRProtocolCount)
    return kSSRProtocolNames[ssrProtocolPlugin_];
  return "origin";
}

std::string PLMServer::ssrObfsPluginName() const {
  if (plugin_ >= kPLMServerPluginHTTPSimple && plugin_ <= kPLMServerPluginTLS12TicketFastAuth)
    return kPluginNames[plugin_];
  return "plain";
}

// ---- code tables ----

std::optional<std::string> PLMServer::stringFromProtocol(PLMServerProtocol protocol) {
  const PLMServerProtocolInfo* row = PLMServerProtocolInfo::of(protocol);
  if (!row) return std::nullopt;
  return std::string(row->name);
}

PLMServerProtocol PLMServer::protocolFromString(std::string_view text) {
  return PLMServerProtocolInfo::protocolNamed(plm_lowercase(text));
}

std::optional<std::string> PLMServer::stringFromCipherMethod(PLMCipherMethod method) {
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  if (!row || method == PLMCipherMethod::kUnsupported) return std::nullopt;
  return std::string(row->name);
}

PLMCipherMethod PLMServer::methodFromString(std::string_view text) {
  return PLMCipherMethodInfo::methodNamed(plm_lowercase(text));
}

const std::vector<std::string>& PLMServer::supportedMethodStringArray() {
  static const std::vector<std::string>& list = *new std::vector<std::string>([] {
    std::vector<std::string> names;
    for (const PLMCipherMethodInfo& row : PLMCipherMethodInfo::all())
      if (row.readable) names.emplace_back(row.name);
    return names;
  }());
  return list;
}

std::string PLMServer::stringFromPlugin(PLMServerPlugin plugin) {
  if (plugin < kPLMServerPluginOverTLS || plugin > kPluginCount) return "none";
  return kPluginNames[plugin];
}

PLMServerPlugin PLMServer::pluginFromString(std::string_view text) {
  std::string lower = plm_lowercase(text);
  for (uint64_t i = kPLMServerPluginNone; i <= kPluginCount; i++)
    if (lower == kPluginNames[i]) return PLMServerPlugin(i);
  if (lower == "simple_obfs_http") return kPLMServerPluginHTTP;
  if (lower == "simple_obfs_tls") return kPLMServerPluginTLS;
  if (endsWith(lower, "_compatible")) return kPLMServerPluginNone;
  return kPLMServerPluginInvalid;
}

PLMSSRProtocol PLMServer::ssrProtocolFromString(std::string_view text) {
  std::string lower = plm_lowercase(text);
  for (uint64_t i = kPLMSSRProtocolOrigin; i <= kSSRProtocolCount; i++)
    if (lower == kSSRProtocolNames[i]) return PLMSSRProtocol(i);
  if (endsWith(lower, "_compatible")) return kPLMSSRProtocolOrigin;
  return kPLMSSRProtocolNone;
}

// ---- conversions ----

bool PLMServer::checkShadowsocks2022BlakePassowrd(std::string_view password, PLMCipherMethod method) {
  const PLMCipherMethodInfo* row = PLMCipherMethodInfo::of(method);
  if (!row || row->family != PLMCipherFamily::k2022) return true;
  const size_t keyLength = row->keyLength;
  for (const std::string& part : plm_split(password, ":")) {
    auto key = plm_base64Decode(part);
    if (!key || key->size() != keyLength) return false;
  }
  return true;
}

std::optional<PLMUUID> PLMServer::v5UUIDFromName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  PLMData input(16, 0);
  input.insert(input.end(), name.begin(), name.end());
  auto digest =
      PLMEncryptor::SHA1WithString(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  if (!digest || digest->size() < 16) return std::nullopt;
  PLMUUID uuid;
  std::copy(digest->begin(), digest->begin() + 16, uuid.begin());
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x50);
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string PLMServer::UUIDString(const PLMUUID& uuid) {
  std::string hex = plm_hexEncode(PLMData(uuid.begin(), uuid.end()), true);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

bool PLMServer::isCanonicalUUIDString(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < 36; i++) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool PLMServer::isValidAlpnData(const PLMData& data) {
  if (data.size() < 2) return false;
  size_t offset = 0;
  while (true) {
    size_t length = data[offset];
    if (length == 0 || offset + 1 + length > data.size()) return false;
    size_t next = offset + 1 + length;
    if (data.size() - next < 2) return next == data.size();
    offset = next;
  }
}

// The texts of the server model are the cipher toolbox's.
std::optional<PLMData> PLMServer::dataWithHexString(std::string_view text) {
  return PLMEncryptor::dataWithHexString(text);
}

std::optional<PLMData> PLMServer::dataWithSHA256HexString(std::string_view text) {
  return PLMEncryptor::dataWithSHA256HexString(text);
}

std::optional<PLMData> PLMServer::dataWithbase64URLString(std::string_view text) {
  return PLMEncryptor::dataWithbase64URLString(text);
}

std::optional<std::string> PLMServer::UTF8StringWithbase64URLString(std::string_view text) {
  return PLMEncryptor::UTF8StringWithbase64URLString(text);
}

std::string PLMServer::base64URLStringKeepPaddingWithUTF8String(std::string_view text) {
  return PLMEncryptor::base64URLStringKeepPaddingWithUTF8String(text);
}

std::string PLMServer::base64URLStringWithUTF8String(std::string_view text) {
  return PLMEncryptor::base64URLStringWithUTF8String(text);
}

// ---- TLS options ----

void PLMServer::refreshTLSOptions() {
  PLMTLSOptions o;
  auto nonEmpty = [](const Text& text) { return text && !text->empty(); };
  if (nonEmpty(tlsHost_)) {
    o.serverName = *tlsHost_;
  } else if (nonEmpty(obfsHost_)) {
    o.serverName = *obfsHost_;
  } else if (nonEmpty(address_) && !PLMIPHelper::isIPv4Address(*address_)) {
    o.serverName = *address_;
  }
  if (nonEmpty(certificatePin_)) {
    if (auto pin = dataWithSHA256HexString(*certificatePin_); pin && pin->size() == 32) o.certificateSHA256 = *pin;
  }
  if (nonEmpty(publicKeyPin_)) {
    if (auto pin = dataWithSHA256HexString(*publicKeyPin_); pin && pin->size() == 32) o.publicKeySHA256 = *pin;
  }
  if (nonEmpty(alpnHex_)) {
    if (auto alpn = dataWithHexString(*alpnHex_)) o.alpn = *alpn;
  }
  if (nonEmpty(realityPublicKeyBase64_)) {
    if (auto key = dataWithbase64URLString(*realityPublicKeyBase64_); key && key->size() == 32)
      o.realityPublicKey = *key;
  }
  if (nonEmpty(realityShortIDHex_)) {
    if (auto id = dataWithHexString(*realityShortIDHex_); id && id->size() <= 8) o.realityShortID = *id;
  }
  o.skipVerification = !TLSVerificationEnabled_;
  o.noSessionTicket = TLSNoSessionTicket_;
  o.noSessionReuse = TLSNoSessionReuse_;
  o.tls13Only = TLS13_;
  TLSOptions_ = std::move(o);
}
