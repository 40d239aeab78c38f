// Share links of Shadowsocks servers: "ss://" (SIP002 and the older all-Base64 form)
// and "ssr://" (one base64url blob holding host:port:protocol:method:obfs:password
// and a query of base64url parameters).
#include <chrono>
#include <cstdio>

#include "entries/PLMEntryText.h"
#include "entries/PLMSameText.h"
#include "entries/PLMServer.h"
#include "entries/PLMServerProtocolInfo.h"
#include "platform/PLMURL.h"

namespace {

// Links come from scanned codes and downloaded lists: trim all white space.
std::string trimWhiteSpace(std::string_view text) {
  size_t b = 0, e = text.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (b < e && space(text[b])) b++;
  while (e > b && space(text[e - 1])) e--;
  return plm_trimBlanks(text.substr(b, e - b));
}

// A link without a name gets the current time as one.
std::string timeTag() {
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", now);
  return buffer;
}

// IPv6 hosts are stored without brackets, as the line parser stores them.
std::string unbracketed(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The start of the query: the first "/?", else the first "?".
size_t queryStart(std::string_view text) {
  size_t at = text.find("/?");
  return at != std::string_view::npos ? at : text.find('?');
}

// "plain" is written like "none": no obfuscation item.
PLMServerPlugin writtenPlugin(PLMServerPlugin plugin) {
  return plugin == kPLMServerPluginPlain ? kPLMServerPluginNone : plugin;
}

// A server read from a link becomes a configuration line. A value that holds a
// control character or the ", key =" of an option would make that line say something
// else (or nothing); such a link is refused: its line must read back to the same
// server.
std::shared_ptr<PLMServer> acceptedFromLink(std::shared_ptr<PLMServer> server) {
  if (!server) return nullptr;
  std::string line = server->serverConfigurationString();
  if (line.empty()) return nullptr;
  auto back = PLMServer::serverWithConfigurationString(line, 0);
  if (!back || back->serverConfigurationString() != line) return nullptr;
  if (!plm_sameText(back->tag(), server->tag()) || !plm_sameText(back->password(), server->password()) ||
      !plm_sameText(back->address(), server->address()) || !plm_sameText(back->obfsHost(), server->obfsHost()) ||
      !plm_sameText(back->obfsURI(), server->obfsURI()) ||
      (server->ssrProtocolPlugin() >= kPLMSSRProtocolVerifySimple &&
       !plm_sameText(back->ssrProtocolParam(), server->ssrProtocolParam())) ||
      back->method() != server->method() || back->plugin() != writtenPlugin(server->plugin()) ||
      back->port() != server->port())
    return nullptr;
  return server;
}

std::shared_ptr<PLMServer> makeShadowsocks(PLMCipherMethod method, PLMServerPlugin plugin, const std::string& host,
                                           uint16_t port, const std::string& password, const std::string& tag,
                                           const PLMServer::Text& obfsHost, const PLMServer::Text& obfsURI,
                                           PLMSSRProtocol ssrProtocol, const PLMServer::Text& ssrParam) {
  return acceptedFromLink(PLMServer::initWithProtocol(kPLMServerProtocolShadowsocks, method, plugin, false, false, host,
                                                      port, password, tag, obfsHost, obfsURI, ssrProtocol, ssrParam,
                                                      std::nullopt));
}

// What an ss:// link names, before the checks every form shares.
struct SSLink {
  PLMCipherMethod method = PLMCipherMethod::kUnsupported;
  std::string methodName;  // as the link writes it
  PLMServerPlugin plugin = kPLMServerPluginNone;
  std::string password, host;
  std::optional<uint16_t> port;
  std::optional<std::string> obfsHost, obfsURI;
};

// All of "method:password@host:port" in one Base64 text; no plug-in.
bool readWholeBase64SSLink(const std::string& rest, SSLink& link) {
  auto decoded = PLMServer::UTF8StringWithbase64URLString(rest);
  if (!decoded) return false;
  size_t colon = decoded->find(':'), at = decoded->rfind('@'), last = decoded->rfind(':');
  if (colon == std::string::npos || at == std::string::npos || !(colon < at) || !(last > at)) return false;
  link.methodName = decoded->substr(0, colon);
  link.method = PLMServer::methodFromString(link.methodName);
  link.password = decoded->substr(colon + 1, at - colon - 1);
  link.host = unbracketed(decoded->substr(at + 1, last - at - 1));
  link.port = plm_portFromText(decoded->substr(last + 1));
  return true;
}

// The "plugin=" value: a WebSocket plug-in's options or a simple obfuscation's.
bool readSSLinkPlugin(const std::string& value, SSLink& link) {
  std::vector<std::string> pieces = plm_split(value, "%3B");
  auto valueAfter = [](const std::string& piece) { return piece.substr(piece.find("%3D") + 3); };
  if (pieces.front() == "v2ray-plugin") {
    std::optional<PLMServerPlugin> chosen;
    for (const std::string& piece : pieces) {
      if (piece == "obfs%3Dws")
        chosen = kPLMServerPluginWS;
      else if (piece == "obfs%3Dwss" || piece == "tls")
        chosen = kPLMServerPluginWSS;
      else if (startsWith(piece, "obfs-host%3D") || startsWith(piece, "host%3D"))
        link.obfsHost = valueAfter(piece);
      else if (startsWith(piece, "obfs-uri%3D") || startsWith(piece, "path%3D")) {
        link.obfsURI = plm_percentDecode(valueAfter(piece));
        if (!link.obfsURI) return false;
      }
    }
    link.plugin = chosen.value_or(kPLMServerPluginWS);
    return true;
  }
  static const std::pair<const char*, PLMServerPlugin> kObfs[] = {
      {"obfs%3Dhttp", kPLMServerPluginHTTP},
      {"obfs%3Dshadowsocks-http", kPLMServerPluginShadowsocksHTTP},
      {"obfs%3Dvmess-http", kPLMServerPluginVMessHTTP},
      {"obfs%3Dtls", kPLMServerPluginTLS},
      {"obfs%3Dws", kPLMServerPluginWS},
      {"obfs%3Dwss", kPLMServerPluginWSS}};
  for (const std::string& piece : pieces) {
    for (auto& [text, code] : kObfs)
      if (piece == text) link.plugin = code;
    if (startsWith(piece, "obfs-host%3D"))
      link.obfsHost = valueAfter(piece);
    else if (startsWith(piece, "obfs-uri%3D")) {
      link.obfsURI = plm_percentDecode(valueAfter(piece));
      if (!link.obfsURI) return false;
    }
  }
  return true;
}

// "base64(method:password)@host:port[/?plugin=...]".
bool readSIP002Link(const std::string& rest, SSLink& link) {
  size_t at = rest.find('@');
  if (at == std::string::npos) return false;
  auto info = plm_percentDecode(std::string_view(rest).substr(0, at));
  if (!info) return false;
  auto decoded = PLMServer::UTF8StringWithbase64URLString(*info);
  if (!decoded) return false;
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  link.methodName = decoded->substr(0, colon);
  link.method = PLMServer::methodFromString(link.methodName);
  link.password = decoded->substr(colon + 1);
  if (link.method == PLMCipherMethod::kUnsupported || link.password.empty()) return false;

  std::string_view after = std::string_view(rest).substr(at + 1);
  size_t query = queryStart(after);
  std::string_view hostPort = after.substr(0, query);
  size_t colonPort = hostPort.rfind(':');
  if (colonPort == std::string_view::npos || colonPort == 0) return false;
  link.host = unbracketed(std::string(hostPort.substr(0, colonPort)));
  link.port = plm_portFromText(hostPort.substr(colonPort + 1));

  std::optional<std::string> pluginValue;
  if (query != std::string_view::npos) {
    std::string_view q = after.substr(query + (after[query] == '/' ? 2 : 1));
    for (const std::string& parameter : plm_split(q, "&"))
      if (startsWith(parameter, "plugin=") && parameter.size() > 7) pluginValue = parameter.substr(7);
  }
  if (pluginValue && !readSSLinkPlugin(*pluginValue, link)) return false;
  return !(link.obfsHost && plm_serverParamContainsUnsupportedString(*link.obfsHost)) &&
         !(link.obfsURI && plm_serverParamContainsUnsupportedString(*link.obfsURI));
}

}  // namespace

std::shared_ptr<PLMServer> PLMServer::serverWithGeneralURL(std::string_view link) {
  if (startsWith(link, "ss://")) return serverWithSSURI(link);
  if (startsWith(link, "ssr://")) return serverWithSSRURI(link);
  return nullptr;
}

namespace {

// The parts of an "ss://" link after its scheme, its tag (none: the link has none)
// taken off; false when they do not read.
bool readSSLink(std::string_view input, SSLink& parts, std::optional<std::string>& tag) {
  std::string link = trimWhiteSpace(input);
  if (!startsWith(link, "ss://") || !plm_isAcceptableLine(link)) return false;
  std::string rest = link.substr(5);
  if (size_t hash = rest.find('#'); hash != std::string::npos) {
    tag = plm_percentDecode(std::string_view(rest).substr(hash + 1));
    rest.resize(hash);
  }
  if (rest.empty()) return false;
  return rest.find(':') == std::string::npos ? readWholeBase64SSLink(rest, parts) : readSIP002Link(rest, parts);
}

}  // namespace

std::optional<std::string> PLMServer::unknownCipherOfLink(std::string_view link) {
  SSLink parts;
  std::optional<std::string> tag;
  readSSLink(link, parts, tag);
  if (parts.method != PLMCipherMethod::kUnsupported || parts.methodName.empty()) return std::nullopt;
  return parts.methodName;
}

std::shared_ptr<PLMServer> PLMServer::serverWithSSURI(std::string_view input) {
  SSLink parts;
  std::optional<std::string> tag;
  if (!readSSLink(input, parts, tag)) return nullptr;
  if (parts.method == PLMCipherMethod::kUnsupported || parts.password.empty() || parts.host.empty() || !parts.port)
    return nullptr;
  if (!tag || tag->empty()) tag = timeTag();
  return makeShadowsocks(parts.method, parts.plugin, parts.host, *parts.port, parts.password, *tag, parts.obfsHost,
                         parts.obfsURI, kPLMSSRProtocolNone, std::nullopt);
}

std::shared_ptr<PLMServer> PLMServer::serverWithSSRURI(std::string_view input) {
  std::string link = trimWhiteSpace(input);
  if (!startsWith(link, "ssr://") || !plm_isAcceptableLine(link)) return nullptr;
  auto decoded = UTF8StringWithbase64URLString(std::string_view(link).substr(6));
  if (!decoded || !plm_isAcceptableLine(*decoded)) return nullptr;

  size_t query = queryStart(*decoded);
  std::string_view main = std::string_view(*decoded).substr(0, query);
  size_t cuts[5];
  size_t end = main.size();
  for (int i = 4; i >= 0; i--) {
    size_t at = end == 0 ? std::string_view::npos : main.rfind(':', end - 1);
    if (at == std::string_view::npos) return nullptr;
    cuts[i] = at;
    end = at;
  }
  std::string host = unbracketed(std::string(main.substr(0, cuts[0])));
  auto field = [&](int i) {
    size_t from = cuts[i] + 1, to = i < 4 ? cuts[i + 1] : main.size();
    return std::string(main.substr(from, to - from));
  };
  auto port = plm_portFromText(field(0));
  PLMSSRProtocol ssrProtocol = ssrProtocolFromString(field(1));
  if (ssrProtocol == kPLMSSRProtocolNone) return nullptr;
  PLMCipherMethod method = methodFromString(field(2));
  PLMServerPlugin plugin = pluginFromString(field(3));
  auto password = UTF8StringWithbase64URLString(field(4));

  std::optional<std::string> obfsParam, protoParam, remarks;
  if (query != std::string_view::npos) {
    std::string_view q = std::string_view(*decoded).substr(query + ((*decoded)[query] == '/' ? 2 : 1));
    for (const std::string& parameter : plm_split(q, "&")) {
      if (startsWith(parameter, "obfsparam="))
        obfsParam = parameter.substr(10);
      else if (startsWith(parameter, "protoparam="))
        protoParam = parameter.substr(11);
      else if (startsWith(parameter, "remarks="))
        remarks = parameter.substr(8);
    }
  }
  std::optional<std::string> obfsHost, ssrParam, tag;
  if (obfsParam && !obfsParam->empty()) {
    auto text = UTF8StringWithbase64URLString(*obfsParam);
    if (!text || text->empty()) return nullptr;
    std::string cut = text->substr(0, text->find('#'));
    if (cut.empty()) return nullptr;
    cut = cut.substr(0, cut.find(','));
    if (cut.empty()) return nullptr;
    obfsHost = cut;
  }
  if (protoParam) {
    if (protoParam->empty()) {
      ssrParam = "";
    } else {
      ssrParam = UTF8StringWithbase64URLString(*protoParam);
      if (!ssrParam || ssrParam->empty()) return nullptr;
    }
  }
  if (remarks) {
    tag = UTF8StringWithbase64URLString(*remarks);
    if (!tag || tag->empty()) return nullptr;
  }
  if (method == PLMCipherMethod::kUnsupported || !password || password->empty() || host.empty() || !port)
    return nullptr;
  if (!tag) tag = timeTag();
  return makeShadowsocks(method, plugin, host, *port, *password, *tag, obfsHost, std::nullopt, ssrProtocol, ssrParam);
}

// ---- writer ----

namespace {

std::string ssLink(const PLMServer& s) {
  std::string address = s.address().value_or("");
  // SIP002 writes an IPv6 host in brackets; the reader takes them off again.
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  std::string link = "ss://" +
                     PLMServer::base64URLStringKeepPaddingWithUTF8String(
                         PLMServer::stringFromCipherMethod(s.method()).value_or("") + ":" + s.password().value_or("")) +
                     "@" + address + ":" + std::to_string(s.port());
  auto encodedPath = [&] {
    // "&" would end the plug-in parameter: escape it too.
    std::string path = plm_percentEncode(s.obfsURI().value_or(""), PLMPercentSet::Query);
    std::string out;
    for (char c : path) out += c == '&' ? std::string("%26") : std::string(1, c);
    return out;
  };
  bool hasHost = s.obfsHost() && !s.obfsHost()->empty();
  bool hasPath = s.obfsURI() && !s.obfsURI()->empty();
  switch (s.plugin()) {
    case kPLMServerPluginHTTP:
    case kPLMServerPluginShadowsocksHTTP:
    case kPLMServerPluginVMessHTTP:
    case kPLMServerPluginTLS:
      link += "/?plugin=obfs-local%3Bobfs%3D" + PLMServer::stringFromPlugin(s.plugin());
      if (hasHost) link += "%3Bobfs-host%3D" + *s.obfsHost();
      if (hasPath && s.plugin() != kPLMServerPluginTLS) link += "%3Bobfs-uri%3D" + encodedPath();
      break;
    case kPLMServerPluginWS:
    case kPLMServerPluginWSS:
      link += "/?plugin=v2ray-plugin";
      if (s.plugin() == kPLMServerPluginWSS) link += "%3Btls";
      if (hasHost) link += "%3Bhost%3D" + *s.obfsHost();
      if (hasPath) link += "%3Bpath%3D" + encodedPath();
      link += "%3Bmux%3D0";
      break;
    default:
      break;
  }
  return link + "#" + plm_percentEncode(s.tag().value_or(""), PLMPercentSet::Fragment);
}

std::string ssrLink(const PLMServer& s) {
  std::string inner = s.address().value_or("") + ":" + std::to_string(s.port()) + ":" + s.ssrProtocolPluginName() +
                      ":" + PLMServer::stringFromCipherMethod(s.method()).value_or("") + ":" + s.ssrObfsPluginName() +
                      ":" + PLMServer::base64URLStringWithUTF8String(s.password().value_or("")) + "/?";
  if (s.obfsHost() && !s.obfsHost()->empty())
    inner += "obfsparam=" + PLMServer::base64URLStringWithUTF8String(*s.obfsHost()) + "&";
  if (s.ssrProtocolParam() && !s.ssrProtocolParam()->empty())
    inner += "protoparam=" + PLMServer::base64URLStringWithUTF8String(*s.ssrProtocolParam()) + "&";
  if (s.tag() && !s.tag()->empty()) inner += "remarks=" + PLMServer::base64URLStringWithUTF8String(*s.tag());
  return "ssr://" + PLMServer::base64URLStringWithUTF8String(inner);
}

// The fields a link carries, as they must read back.
bool readsBack(const PLMServer& s, const PLMServer& back, bool ssr) {
  if (back.method() != s.method() || !plm_sameText(back.password(), s.password()) ||
      !plm_sameText(back.address(), s.address()) || back.port() != s.port() || !plm_sameText(back.tag(), s.tag()))
    return false;
  if (ssr) {
    if (back.ssrProtocolPluginName() != s.ssrProtocolPluginName() ||
        !plm_sameText(back.ssrProtocolParam(), s.ssrProtocolParam()))
      return false;
    if (s.plugin() >= kPLMServerPluginHTTPSimple && s.plugin() <= kPLMServerPluginTLS12TicketFastAuth)
      return back.plugin() == s.plugin() && plm_sameText(back.obfsHost(), s.obfsHost());
    return true;
  }
  PLMServerPlugin plugin = writtenPlugin(s.plugin());
  if (back.plugin() != plugin || !plm_sameText(back.obfsHost(), s.obfsHost())) return false;
  bool pathCarried = plugin != kPLMServerPluginTLS && plugin != kPLMServerPluginNone;
  return !pathCarried || plm_sameText(back.obfsURI(), s.obfsURI());
}

}  // namespace

std::string PLMServer::serverURIString() const {
  const PLMServerProtocolInfo* row = PLMServerProtocolInfo::of(protocol_);
  if (!row || !row->sharedByLink || plugin_ == kPLMServerPluginOverTLS) return "";
  bool ssr = needSSRPlugin();
  std::string link = ssr ? ssrLink(*this) : ssLink(*this);
  // A link that would not read back to this server (a host holding "&", an address
  // holding "#" or "?") is not offered.
  auto back = serverWithGeneralURL(link);
  if (!back || !readsBack(*this, *back, ssr)) return "";
  return link;
}
