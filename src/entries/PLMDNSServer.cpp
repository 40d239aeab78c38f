#include "entries/PLMDNSServer.h"

#include <algorithm>

#include "entries/PLMEntryText.h"
#include "entries/PLMLineRefusal.h"
#include "entries/PLMRegularExpression.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"

namespace {

// No server listens on port 0, whatever the kind.
bool hasUsablePort(const PLMURL& url) {
  return !url.port() || *url.port() != 0;
}
bool isDoHURL(const PLMURL& url) {
  return url.hasScheme("https") && hasUsablePort(url);
}
// A DoQ server is a host and port only.
bool isDoQURL(const PLMURL& url) {
  return url.hasScheme("quic") && url.path().empty() && hasUsablePort(url);
}

std::optional<PLMURL> urlOfKind(std::string_view text, bool quic) {
  auto url = PLMURL::URLWithString(text);
  if (!url || !(quic ? isDoQURL(*url) : isDoHURL(*url))) return std::nullopt;
  return url;
}

bool isLoopbackOrZero(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address.rfind("0.", 0) == 0;
}

struct HostPort {
  std::string host;
  std::optional<std::string> port;
};

// The host is before the last ":" unless a "]" follows it (a bare IPv6 literal).
HostPort splitHostPort(const std::string& text) {
  size_t colon = text.rfind(':');
  size_t bracket = text.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && bracket > colon)) return {text, std::nullopt};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

// "[IPv6]" -> the address inside, when it is one.
std::optional<std::string> bracketedIPv6(const std::string& host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
  std::string inner = host.substr(1, host.size() - 2);
  if (!PLMIPHelper::isIPv6Address(inner)) return std::nullopt;
  return inner;
}

// A DNS port is 1-65535 in decimal digits: no wrap of 65589 to 53, no port 0.
std::optional<uint16_t> readPort(const std::string& text) {
  return plm_portFromText(plm_trimBlanks(text));
}

// "host" or "host:port" of a DNS server: an IPv4 address or a bracketed IPv6 one.
std::shared_ptr<PLMDNSServer> serverAt(const std::string& text, uint64_t ipv4Kind, uint64_t ipv6Kind) {
  HostPort hp = splitHostPort(text);
  std::string host = plm_trimBlanks(hp.host);
  uint16_t port = 53;
  if (hp.port) {
    auto p = readPort(*hp.port);
    if (!p) {
      PLMLogError("[PLMDNSServer] Invalid port {}.", 0);
      return nullptr;
    }
    port = *p;
  }
  if (PLMIPHelper::isIPv4Address(host)) return PLMDNSServer::initWithType(ipv4Kind, host, port);
  if (auto inner = bracketedIPv6(host)) return PLMDNSServer::initWithType(ipv6Kind, *inner, port);
  return nullptr;
}

const std::vector<std::string_view>& ssidKeys() {
  static const std::vector<std::string_view> keys = {"excluded_ssids", "included_ssids"};
  return keys;
}

}  // namespace

bool PLMDNSServer::validateDomain(std::optional<std::string_view> text) {
  static const auto& pattern = *new auto(PLMRegularExpression::compile(
      "^(?:[a-zA-Z0-9-_](?:[a-zA-Z0-9-_]{0,61}[a-zA-Z0-9-_])?\\.)+[a-zA-Z0-9-_][a-zA-Z0-9-_]{0,61}[a-zA-Z0-9-_]$",
      PLMRegularExpression::Options{true}));
  return text && pattern && pattern->matchesWhole(*text);
}

std::shared_ptr<PLMDNSServer> PLMDNSServer::initWithType(uint64_t type, const std::string& address, uint16_t port) {
  auto entry = std::make_shared<PLMDNSServer>();
  entry->serverType_ = type;
  auto invalidPort = [&] {
    PLMLogError("[PLMDNSServer] Invalid port {}.", port);
    return nullptr;
  };
  switch (type) {
    case kPLMDNSServerIPv4:
    case kPLMDNSServerDomainIPv4:
      if (!PLMIPHelper::isIPv4Address(address) || (type == kPLMDNSServerIPv4 && isLoopbackOrZero(address))) {
        if (type == kPLMDNSServerIPv4)
          PLMLogError("[PLMDNSServer] Invalid address {} for a DNS IPv4 address or a mapping address.", address);
        else
          PLMLogError("[PLMDNSServer] Invalid address {} for an IPv4 address.", address);
        return nullptr;
      }
      if (port == 0) return invalidPort();
      entry->serverAddress_ = address;
      entry->serverPort_ = port;
      return entry;
    case kPLMDNSServerIPv6:
    case kPLMDNSServerDomainIPv6:
      if (!PLMIPHelper::isIPv6Address(address)) {
        PLMLogError("[PLMDNSServer] Invalid address {} for an IPv6 address.", address);
        return nullptr;
      }
      if (port == 0) return invalidPort();  // no server listens on port 0, whatever the family
      entry->serverAddress_ = address;
      entry->serverPort_ = port;
      return entry;
    case kPLMDNSServerDomainSystem:
    case kPLMDNSServerForceTimeoutV4:
    case kPLMDNSServerForceTimeoutV6:
    case kPLMDNSServerDomainDoH:
    case kPLMDNSServerDomainDoQ:
      return entry;
    case kPLMDNSServerMapIPv4:
      if (!PLMIPHelper::isIPv4Address(address) || isLoopbackOrZero(address)) {
        PLMLogError("[PLMDNSServer] Invalid address {} for an IPv4 address.", address);
        return nullptr;
      }
      entry->mapIP_ = address;
      return entry;
    case kPLMDNSServerMapIPv6:
      if (!PLMIPHelper::isIPv6Address(address)) {
        PLMLogError("[PLMDNSServer] Invalid address {} for an IPv6 address.", address);
        return nullptr;
      }
      entry->mapIP_ = address;
      return entry;
    case kPLMDNSServerAlias:
      if (PLMIPHelper::isIPv4Address(address) || PLMIPHelper::isIPv6Address(address)) {
        PLMLogError("[PLMDNSServer] Invalid param {} for an alias domain.", address);
        return nullptr;
      }
      entry->mapDomain_ = address;
      return entry;
    case kPLMDNSServerDomainDoHServer:
    case kPLMDNSServerDomainDoQServer: {
      bool quic = type == kPLMDNSServerDomainDoQServer;
      auto url = urlOfKind(address, quic);
      if (!url) return nullptr;
      (quic ? entry->doqURLArray_ : entry->dohURLArray_) = std::vector<PLMURL>{*url};
      return entry;
    }
    default:
      return nullptr;
  }
}

std::shared_ptr<PLMDNSServer> PLMDNSServer::initWithType(uint64_t type, const std::vector<PLMURL>& URLs) {
  if ((type != kPLMDNSServerDoH && type != kPLMDNSServerDoQ) || URLs.empty()) return nullptr;
  bool quic = type == kPLMDNSServerDoQ;
  std::vector<PLMURL> kept;
  for (const PLMURL& url : URLs) {
    if (!(quic ? isDoQURL(url) : isDoHURL(url))) return nullptr;
    if (std::find(kept.begin(), kept.end(), url) == kept.end()) kept.push_back(url);
  }
  auto entry = std::make_shared<PLMDNSServer>();
  entry->serverType_ = type;
  (quic ? entry->doqURLArray_ : entry->dohURLArray_) = std::move(kept);
  return entry;
}

namespace {

// The Wi-Fi option, which runs to the end of the line: cut from `value`, its names kept
// once each. False for a malformed option.
bool takeSSIDOption(std::string& value, bool& excluded, bool& included, std::vector<std::string>& names) {
  auto scan = PLMOptionScan::scan(value, ssidKeys());
  if (!scan) return false;
  excluded = scan->has("excluded_ssids");
  included = scan->has("included_ssids");
  if (excluded && included) return false;
  if (!excluded && !included) return true;
  size_t place = scan->firstPlace();
  std::string optionText = value.substr(place);
  std::string list = plm_trimBlanks(std::string_view(optionText).substr(optionText.find('=') + 1));
  if (list.empty()) return false;
  for (const std::string& piece : plm_split(list, ",")) {
    std::string name = plm_trimBlanks(piece);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.empty()) return false;
  value.resize(place);
  return true;
}

// "doh-server" and "doq-server": a list of URLs, or "/domain/URL".
std::shared_ptr<PLMDNSServer> encryptedServerEntry(bool quic, const std::string& value,
                                                   std::optional<std::string>& domain) {
  auto pieces = plm_split(value, "/");
  if (pieces.size() > 4 && plm_trimBlanks(pieces[0]).empty()) {
    domain = plm_trimBlanks(pieces[1]);
    std::string third = plm_trimBlanks(pieces[2]);
    size_t at = value.find(third);
    if (at == std::string::npos) return nullptr;
    return PLMDNSServer::initWithType(quic ? kPLMDNSServerDomainDoQServer : kPLMDNSServerDomainDoHServer,
                                      plm_trimBlanks(std::string_view(value).substr(at)), 0);
  }
  std::vector<PLMURL> urls;
  for (const std::string& item : plm_split(value, ",")) {
    auto url = urlOfKind(plm_trimBlanks(item), quic);
    if (!url) return nullptr;
    urls.push_back(*url);
  }
  return PLMDNSServer::initWithType(quic ? kPLMDNSServerDoQ : kPLMDNSServerDoH, urls);
}

// "server = /domain/target": a server for the domain, or the system's, DoH or DoQ resolver.
std::shared_ptr<PLMDNSServer> domainServerEntry(const std::string& domain, const std::string& target) {
  HostPort hp = splitHostPort(target);
  if (!hp.port && (target == "system" || target == "doh" || target == "doq")) {
    return PLMDNSServer::initWithType(target == "system" ? kPLMDNSServerDomainSystem
                                      : target == "doh"  ? kPLMDNSServerDomainDoH
                                                         : kPLMDNSServerDomainDoQ,
                                      target, 0);
  }
  if (domain.empty()) return nullptr;
  return serverAt(target, kPLMDNSServerDomainIPv4, kPLMDNSServerDomainIPv6);
}

// "address = /domain/target": a fixed address or a forced time-out.
std::shared_ptr<PLMDNSServer> addressEntry(const std::string& domain, const std::string& target) {
  if (target == "force-timeout-v4") return PLMDNSServer::initWithType(kPLMDNSServerForceTimeoutV4, target, 0);
  if (target == "force-timeout-v6") return PLMDNSServer::initWithType(kPLMDNSServerForceTimeoutV6, target, 0);
  if (domain.empty()) return nullptr;
  if (PLMIPHelper::isIPv4Address(target)) return PLMDNSServer::initWithType(kPLMDNSServerMapIPv4, target, 0);
  if (auto inner = bracketedIPv6(target)) return PLMDNSServer::initWithType(kPLMDNSServerMapIPv6, *inner, 0);
  return nullptr;
}

// "alias = /domain/target": another name to look up instead.
std::shared_ptr<PLMDNSServer> aliasEntry(const std::string& domain, const std::string& target) {
  std::string lowerTarget = plm_lowercase(target);
  if (domain.empty() || PLMIPHelper::isIPv4Address(target) || lowerTarget == plm_lowercase(domain) ||
      (!target.empty() && (target.front() == '[' || target.back() == ']')) ||
      target.find_first_of(":*") != std::string::npos || target == "localhost" || target == "loopback" ||
      !PLMDNSServer::validateDomain(target))
    return nullptr;
  return PLMDNSServer::initWithType(kPLMDNSServerAlias, target, 0);
}

}  // namespace

std::shared_ptr<PLMDNSServer> PLMDNSServer::DNSServerWithConfigurationString(std::string_view line) {
  if (!plm_isAcceptableLine(line)) return plm_refused(kPLMRefusalUnreadableText);
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return plm_refused(kPLMRefusalDNSKey, plm_trimBlanks(line));
  std::string key = plm_lowercase(plm_trimBlanks(line.substr(0, equals)));
  if (key != "server" && key != "address" && key != "alias" && key != "doh-server" && key != "doq-server")
    return plm_refused(kPLMRefusalDNSKey, key);
  std::string value(line.substr(equals + 1));
  bool excluded = false, included = false;
  std::vector<std::string> names;
  if (!takeSSIDOption(value, excluded, included, names))
    return plm_refused(kPLMRefusalOptionValue,
                       value.find("included_ssids") != std::string::npos ? "included_ssids" : "excluded_ssids");

  std::shared_ptr<PLMDNSServer> entry;
  std::optional<std::string> domain;
  if (key == "doh-server" || key == "doq-server") {
    entry = encryptedServerEntry(key == "doq-server", value, domain);
    if (!entry) return plm_refused(kPLMRefusalDNSURL, plm_trimBlanks(value));
  } else {
    auto pieces = plm_split(value, "/");
    if (pieces.size() == 1) {
      if (key != "server") return plm_refused(kPLMRefusalDNSDomainRule);
      entry = serverAt(value, kPLMDNSServerIPv4, kPLMDNSServerIPv6);
      if (!entry) return plm_refused(kPLMRefusalDNSServer, plm_trimBlanks(value));
    } else if (pieces.size() == 3) {
      if (!plm_trimBlanks(pieces[0]).empty()) return plm_refused(kPLMRefusalDNSDomainRule);
      domain = plm_trimBlanks(pieces[1]);
      std::string target = plm_trimBlanks(pieces[2]);
      entry = key == "server"    ? domainServerEntry(*domain, target)
              : key == "address" ? addressEntry(*domain, target)
                                 : aliasEntry(*domain, target);
      if (!entry && key == "server" && !domain->empty()) return plm_refused(kPLMRefusalDNSServer, target);
      if (!entry) return plm_refused(kPLMRefusalDNSDomainRule);
    } else {
      return plm_refused(kPLMRefusalDNSDomainRule);
    }
  }
  if (domain) entry->specialDomain_ = domain;
  entry->excludedSSIDs_ = excluded ? names : std::vector<std::string>{};
  entry->includedSSIDs_ = included ? names : std::vector<std::string>{};
  return entry;
}

std::optional<std::string> PLMDNSServer::DNSServerConfigurationString() const {
  std::string domain = specialDomain_.value_or("");
  auto withPort = [&](std::string text) { return serverPort_ == 53 ? text : text + ":" + std::to_string(serverPort_); };
  auto joined = [](const URLs& urls) {
    std::string out;
    if (urls)
      for (size_t i = 0; i < urls->size(); i++) out += (i ? ", " : "") + (*urls)[i].absoluteString();
    return out;
  };
  auto first = [](const URLs& urls) { return urls && !urls->empty() ? urls->front().absoluteString() : std::string(); };
  std::string line;
  switch (serverType_) {
    case kPLMDNSServerIPv4:
      line = withPort("server=" + serverAddress_.value_or(""));
      break;
    case kPLMDNSServerIPv6:
      line = withPort("server=[" + serverAddress_.value_or("") + "]");
      break;
    case kPLMDNSServerDomainIPv4:
      line = withPort("server=/" + domain + "/" + serverAddress_.value_or(""));
      break;
    case kPLMDNSServerDomainIPv6:
      line = withPort("server=/" + domain + "/[" + serverAddress_.value_or("") + "]");
      break;
    case kPLMDNSServerDomainSystem:
      line = "server=/" + domain + "/system";
      break;
    case kPLMDNSServerMapIPv4:
      line = "address=/" + domain + "/" + mapIP_.value_or("");
      break;
    case kPLMDNSServerMapIPv6:
      line = "address=/" + domain + "/[" + mapIP_.value_or("") + "]";
      break;
    case kPLMDNSServerAlias:
      line = "alias=/" + domain + "/" + mapDomain_.value_or("");
      break;
    case kPLMDNSServerForceTimeoutV4:
      line = "address=/" + domain + "/force-timeout-v4";
      break;
    case kPLMDNSServerForceTimeoutV6:
      line = "address=/" + domain + "/force-timeout-v6";
      break;
    case kPLMDNSServerDoH:
      line = "doh-server=" + joined(dohURLArray_);
      break;
    case kPLMDNSServerDomainDoH:
      line = "server=/" + domain + "/doh";
      break;
    case kPLMDNSServerDomainDoHServer:
      line = "doh-server=/" + domain + "/" + first(dohURLArray_);
      break;
    case kPLMDNSServerDoQ:
      line = "doq-server=" + joined(doqURLArray_);
      break;
    case kPLMDNSServerDomainDoQ:
      line = "server=/" + domain + "/doq";
      break;
    case kPLMDNSServerDomainDoQServer:
      line = "doq-server=/" + domain + "/" + first(doqURLArray_);
      break;
    default:
      return std::nullopt;
  }
  if (excludedSSIDs_ && !excludedSSIDs_->empty())
    line += ", excluded_ssids=" + plm_join(*excludedSSIDs_, ",");
  else if (includedSSIDs_ && !includedSSIDs_->empty())
    line += ", included_ssids=" + plm_join(*includedSSIDs_, ",");
  if (plm_containsLineBreak(line)) return std::nullopt;
  return line;
}
