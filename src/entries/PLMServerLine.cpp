// The server line: "name = host : port" followed by ", key = value" options, and its
// canonical written form.
#include "entries/PLMEntryText.h"
#include "entries/PLMLineRefusal.h"
#include "entries/PLMServer.h"
#include "entries/PLMServerLineValues.h"
#include "entries/PLMServerLineWriter.h"
#include "entries/PLMServerProtocolInfo.h"

// ---- reader ----

std::shared_ptr<PLMServer> PLMServer::shadowsocksFamilyServer(const PLMServerLineValues& v) {
  const PLMServerProtocolInfo& row = *v.row;
  std::string methodText = *v.text("method");
  PLMCipherMethod method = methodFromString(methodText);
  if (method == PLMCipherMethod::kUnsupported || !row.speaks(method)) return plm_refused(kPLMRefusalCipher, methodText);
  PLMServerPlugin plugin = kPLMServerPluginNone;
  if (auto text = v.text("obfs")) {
    plugin = pluginFromString(*text);
    if (plugin == kPLMServerPluginInvalid) return plm_refused(kPLMRefusalObfuscation, *text);
  }
  PLMSSRProtocol ssrProtocol = kPLMSSRProtocolNone;
  if (auto text = v.text("ssr-protocol")) {
    ssrProtocol = ssrProtocolFromString(*text);
    if (ssrProtocol == kPLMSSRProtocolNone) return plm_refused(kPLMRefusalOptionValue, "ssr-protocol");
  }
  auto server = initWithProtocol(row.protocol, method, plugin, v.fastOpen, v.udpRelay, v.address, v.port, v.password,
                                 v.tag, v.obfsHost, v.obfsURI, ssrProtocol, v.text("ssr-protocol-param"), v.checkURL);
  if (!server) return nullptr;
  if (v.hasVerification && !server->isOverTLS()) return plm_refused(kPLMRefusalOptionNotAllowed, "tls-verification");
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
  if (!v.password || v.password->empty()) return plm_refused(kPLMRefusalMissingOption, "password");
  std::optional<PLMServerPlugin> obfs;
  if (auto text = v.text("obfs")) {
    PLMServerPlugin plugin = pluginFromString(*text);
    if (plugin != kPLMServerPluginOverTLS && plugin != kPLMServerPluginWS && plugin != kPLMServerPluginWSS)
      return plm_refused(kPLMRefusalObfuscation, *text);
    obfs = plugin;
  }
  bool overTLS = obfs ? *obfs != kPLMServerPluginWS : v.overTLSSwitch;
  auto server = initWithProtocol(v.row->protocol, v.fastOpen, v.udpRelay, v.address, v.port, v.username, v.password,
                                 v.tag, v.obfsHost, v.tlsHost, overTLS, v.checkURL);
  if (!server) return nullptr;
  bool uriAllowed = obfs && (*obfs == kPLMServerPluginWS || *obfs == kPLMServerPluginWSS);
  if (obfs) server->setPlugin(*obfs);
  if (v.obfsURI && !v.obfsURI->empty()) {
    if (!uriAllowed) return plm_refused(kPLMRefusalOptionNotAllowed, "obfs-uri");
    server->setObfsURI(v.obfsURI);
  }
  if (v.hasVerification && !server->isOverTLS()) return plm_refused(kPLMRefusalOptionNotAllowed, "tls-verification");
  if (!v.row->runsOn(server->plugin())) return plm_refused(kPLMRefusalObfuscation, stringFromPlugin(server->plugin()));
  server->setHeaderAead(true);
  server->setUDPOverTCPEnabled(true);
  return server;
}

std::shared_ptr<PLMServer> PLMServer::HTTPFamilyServer(const PLMServerLineValues& v) {
  auto server = initWithProtocol(v.row->protocol, v.fastOpen, v.udpRelay, v.address, v.port, v.username, v.password,
                                 v.tag, std::nullopt, v.tlsHost, v.overTLSSwitch, v.checkURL);
  if (!server) return nullptr;
  if (v.hasVerification && !server->isOverTLS()) return plm_refused(kPLMRefusalOptionNotAllowed, "tls-verification");
  server->setHeaderAead(true);
  server->setUDPOverTCPEnabled(false);
  return server;
}

std::shared_ptr<PLMServer> PLMServer::serverWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty()) return nullptr;
  if (!plm_isAcceptableLine(line)) return plm_refused(kPLMRefusalUnreadableText);
  std::optional<PLMServerLineValues> values = PLMServerLineValues::read(line);
  if (!values) return nullptr;
  const PLMServerLineValues& v = *values;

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

namespace {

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
  if (isOverTLS()) b.addTLSItems(*this, row.vlessFlowKey);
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
  if (isOverTLS()) b.addTLSItems(*this, row.vlessFlowKey);
  return true;
}

bool PLMServer::writeHTTPItems(PLMServerLineWriter& b, const PLMServerProtocolInfo& row) const {
  if (username_ && !username_->empty()) {
    b.add("username", *username_);
    b.add("password", password_.value_or(""));
  }
  b.addSwitch("over-tls", plugin_ == kPLMServerPluginOverTLS);
  if (isOverTLS()) b.addTLSItems(*this, row.vlessFlowKey);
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
  if (isOverTLS()) b.addTLSItems(*this, row.vlessFlowKey);
  return true;
}

std::string PLMServer::serverConfigurationString() const {
  const PLMServerProtocolInfo* row = PLMServerProtocolInfo::of(protocol_);
  if (!row) return "";
  PLMServerLineWriter b(row->name, *this);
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
