#include "ui/screens/viewers/PLMRequestDetailContent.h"

#include <cstdio>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "platform/PLMByteText.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMText.h"

namespace {
using Line = PLMRequestDetailLine;
using Tint = Line::Tint;
using Font = Line::Font;
using Mark = Line::Mark;
using Text = std::optional<std::string>;

constexpr uint64_t kTCP = 1, kUDP = 2;
constexpr const char* kNA = "N/A";

std::string text(const char* key) {
  return PLMLanguageManager::text(key);
}

bool isIPv4(const Text& t) {
  return t && PLMIPHelper::isIPv4Address(*t);
}
bool isIPv6(const Text& t) {
  return t && PLMIPHelper::isIPv6Address(*t);
}
bool isAddress(const Text& t) {
  return isIPv4(t) || isIPv6(t);
}
bool empty(const Text& t) {
  return !t || t->empty();
}

// How many pieces the pre-connect addresses split into at single blanks (none: 0).
size_t preConnectParts(const PLMRequestInfo& r) {
  if (!r.preConnectAddresses) return 0;
  size_t n = 1;
  for (char c : *r.preConnectAddresses) n += c == ' ';
  return n;
}

std::string format(const char* f, long long value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, f, value);
  return buffer;
}

Line plain(std::string t) {
  return {.text = std::move(t), .font = Font::kPlain};
}
Line regular(std::string t, Tint tint = Tint::kText) {
  return {.text = std::move(t), .tint = tint};
}
Line withId(Line line, const char* id) {
  line.id = id;
  return line;
}
PLMRequestDetailSection withId(PLMRequestDetailSection section, const char* id) {
  section.id = id;
  return section;
}

// The colour of a route's last policy: "direct" and "reject" by name (case ignored),
// any other a server, shown as refused when a server check failed on it.
Tint routeTint(const std::string& last, bool failedChecker) {
  if (plm_equalsIgnoringCase(last, "direct")) return Tint::kDirect;
  if (plm_equalsIgnoringCase(last, "reject")) return Tint::kReject;
  return failedChecker ? Tint::kReject : Tint::kServer;
}

struct Route {
  Tint tint = Tint::kNone;
  std::optional<std::string> relayServerDomain, destinationIP;
};

Route routeOf(const PLMRequestInfo& r) {
  Route route;
  if ((r.type != kTCP && r.type != kUDP) || !r.policyRoute || r.policyRoute->empty()) return route;
  if (r.type == kUDP && r.relayAddress == PLMRequestInfoRemoteUDPOverTCP) return route;
  const std::string& last = r.policyRoute->back();
  route.tint = routeTint(last, PLMRequestDetailContent::failedChecker(r));
  if (r.relayServerDomain) route.relayServerDomain = plm_uppercase(*r.relayServerDomain);
  const bool rejecting = plm_equalsIgnoringCase(last, "reject");
  bool shown = !empty(r.relayAddress) && r.relayPort != 0 && !rejecting;
  if (r.type == kTCP) shown = shown && (r.handshake != 0 || preConnectParts(r) < 2);
  if (shown) route.destinationIP = plm_uppercase(*r.relayAddress);
  return route;
}

std::string targetRowText(const PLMRequestInfo& r) {
  return r.targetAddress.value_or(kNA) + ":" + std::to_string(r.targetPort);
}

PLMRequestDetailSection targetSection(const PLMRequestInfo& r) {
  PLMRequestDetailSection s{.header = text("PELLUMO_0008"),
                            .lines = {withId(regular(targetRowText(r), Tint::kNone), "target")}};
  if (r.type != kTCP) return s;
  if (r.host && !isAddress(r.host) && isAddress(r.targetAddress)) s.lines.push_back(regular(*r.host, Tint::kNone));
  if (r.mitmPattern) s.lines.push_back(regular(*r.mitmPattern, r.mitmErrorCode != 0 ? Tint::kReject : Tint::kMitm));
  return s;
}

PLMRequestDetailSection outboundSection(const PLMRequestInfo& r) {
  if (r.type == kUDP) {
    Line line = plain(kNA);
    if (r.relayAddress == PLMRequestInfoRemoteUDPOverTCP)
      line = regular(*r.relayAddress, Tint::kNone);
    else if (!empty(r.relayAddress) && r.relayPort != 0)
      line = regular(PLMRequestDetailContent::addressWithPort(*r.relayAddress, r.relayPort), Tint::kNone);
    line.id = "relay";
    return {.header = text("PELLUMO_0009"), .lines = {line}};
  }
  std::string header = text("PELLUMO_0681");
  if (r.boundInterface)
    header = plm_fillObjects("%@ & %@", {header, plm_fillObjects(text("PELLUMO_0839"), {*r.boundInterface})});
  const size_t parts = preConnectParts(r);
  Line relay = plain(kNA);
  if (!empty(r.relayAddress) && r.relayPort != 0) {
    std::string address = PLMRequestDetailContent::addressWithPort(*r.relayAddress, r.relayPort);
    // A connect that never completed after trying several addresses has no one address.
    if (r.handshake == 0 && parts > 1) address = kNA;
    if (r.boundAddress)
      address = (isIPv6(r.boundAddress) ? "[" + *r.boundAddress + "]" : *r.boundAddress) + " - " + address;
    relay = {.text = address, .tint = Tint::kText, .font = Font::kPlain};
  }
  relay.id = "relay";
  PLMRequestDetailSection s{.header = header, .lines = {relay}};
  if (parts > 1) {
    s.lines.push_back({.text = plm_join(plm_split(*r.preConnectAddresses, " "), ", "),
                       .tint = Tint::kText,
                       .font = Font::kPlain,
                       .mark = Mark::kPreConnect,
                       .id = "pre-connect"});
  }
  return s;
}

PLMRequestDetailSection timingSection(const PLMRequestInfo& r) {
  Line tcp = regular(kNA);
  if (r.handshake != 0) {
    if (r.index == r.originalIndex) {
      tcp = regular(format("TCP %lldms", static_cast<long long>(r.handshake * 1000)));
      tcp.fastOpenMark = r.isFastOpenSuccess();
    } else {
      // A reused connection: its own handshake belongs to the earlier record it opens.
      tcp = regular("TCP 0ms");
      tcp.detail = plm_fillObjects(text("PELLUMO_0762"), {std::to_string(r.originalIndex)});
      tcp.mark = Mark::kDisclosure;
      tcp.opens = Line::Opens::kOriginalConnection;
      tcp.copyable = false;
    }
  }
  tcp.id = "tcp";
  PLMRequestDetailSection s{.header = text("PELLUMO_0010"), .lines = {tcp}};
  if (r.TLSInfo) s.lines.push_back(regular(*r.TLSInfo));
  if (r.httpHandshake > 0 && r.payloadReadDate)
    s.lines.push_back(regular(format("HTTP %lldms", static_cast<long long>(r.httpHandshake * 1000))));
  return s;
}

PLMRequestDetailSection filterSection(const PLMRequestInfo& r) {
  Line evaluation = regular(text("PELLUMO_0760"));
  if (!empty(r.filter)) {
    evaluation.text = r.filterEvaluationDuration < 1
                          ? evaluation.text + " < 1ms"
                          : evaluation.text + " " + std::to_string(r.filterEvaluationDuration) + "ms";
    if (r.filterEvaluatedAddress) {
      evaluation.mark = Mark::kFilterEvaluation;
      if (r.filterTriggeredDNS) evaluation.detail = text("PELLUMO_0761");
    }
  }
  evaluation.id = "evaluation";
  PLMRequestDetailSection s{.header = text("PELLUMO_0011"),
                            .lines = {evaluation, empty(r.filter) ? plain(kNA) : regular(plm_uppercase(*r.filter))}};
  if (r.filterResourceTag) {
    if (r.filterResourceTag->empty())
      s.lines.push_back(plain(kNA));
    else
      s.lines.push_back({.text = *r.filterResourceTag, .tint = Tint::kText, .mark = Mark::kFilterResource});
  }
  return s;
}

PLMRequestDetailSection policySection(const PLMRequestInfo& r, const Route& route) {
  PLMRequestDetailSection s{.header = text("PELLUMO_0012")};
  const std::vector<std::string> names = r.policyRoute.value_or(std::vector<std::string>{});
  const size_t n = names.size();
  const size_t rows = std::max<size_t>(n, 1) + route.relayServerDomain.has_value() + route.destinationIP.has_value();
  if (r.type == kUDP && (r.closeReason == "port_drop" || r.closeReason == "port_block")) {
    s.lines.assign(rows, regular("REJECT", Tint::kReject));
    return s;
  }
  auto destination = [&]() -> Line {
    if (!route.destinationIP) return plain(kNA);
    return {.text = *route.destinationIP, .tint = route.tint, .mark = Mark::kDestination};
  };
  for (size_t i = 0; i < rows; i++) {
    if (i + 1 < n) {
      s.lines.push_back(regular(plm_uppercase(names[i]), Tint::kNone));
    } else if (i + 1 == n) {
      const bool checker = r.type == kTCP && PLMRequestDetailContent::failedChecker(r);
      s.lines.push_back(regular(plm_uppercase(names[i]), routeTint(names[i], checker)));
    } else if (i == n && route.relayServerDomain) {
      s.lines.push_back(regular(*route.relayServerDomain, route.tint));
    } else {
      s.lines.push_back(destination());
    }
  }
  return s;
}

PLMRequestDetailSection trafficSection(const PLMRequestInfo& r) {
  std::string header = text("PELLUMO_0837");
  if (r.type == kTCP && r.boundInterface && r.boundInterface->starts_with("pdp_ip"))
    header = plm_fillObjects("%@ & %@", {header, text("PELLUMO_0838")});
  Line sent = regular(text("PELLUMO_0003")), received = regular(text("PELLUMO_0004"));
  sent.id = "sent";
  received.id = "received";
  sent.detail = PLMRequestDetailContent::byteText(r.sentBytes);
  received.detail = PLMRequestDetailContent::byteText(r.receivedBytes);
  return {.header = header, .lines = {sent, received}};
}

PLMRequestDetailSection statusSection(const PLMRequestInfo& r, bool alive) {
  std::string status = alive                    ? text("PELLUMO_0016")
                       : !empty(r.closeReason)  ? *r.closeReason
                       : r.applicationType == 2 ? " "
                                                : text("PELLUMO_0015");
  return {.header = text("PELLUMO_0014"), .lines = {withId(regular(status), "status")}};
}

PLMRequestDetailSection requestSection(const PLMRequestInfo& r) {
  std::string header = text("PELLUMO_0013");
  if (!r.requestMethods.empty()) header = plm_fillObjects("%@ & %@", {header, r.requestMethods.front()});
  const Tint tint = r.applicationType == 2                                              ? Tint::kActivity
                    : !r.rewriteExpressions.empty() && !r.rewriteExpressions[0].empty() ? Tint::kRewrite
                                                                                        : Tint::kText;
  return {.header = header,
          .lines = {{.text = r.absoluteURLs.front(),
                     .tint = tint,
                     .font = Font::kURL,
                     .mark = Mark::kDisclosure,
                     .opens = Line::Opens::kHTTPRecord,
                     .copyable = false,
                     .id = "url"}}};
}

std::vector<std::string> featuresOf(const PLMRequestInfo& r) {
  std::vector<std::string> marks;
  if (r.type != kTCP) return marks;
  if (r.mitmEnabled) marks.push_back(r.mitmErrorCode == 0 ? "mitm-mark" : "failed-mitm-mark");
  if (!r.rewriteExpressions.empty() && !r.rewriteExpressions[0].empty()) marks.push_back("rewrite-mark");
  if (r.applicationType == 2) marks.push_back("backend-mark");
  if (r.neHTTPClient()) marks.push_back("http-client");
  if (r.checkerClient())
    marks.push_back(r.destroyDate && r.httpHandshake <= 0 ? "failed-checker-client" : "checker-client");
  return marks;
}
}  // namespace

std::string PLMRequestDetailContent::byteText(int64_t count) {
  return count < 0 ? kNA : plm_byteText(static_cast<uint64_t>(count), PLMByteTextStyle::Detail);
}

std::string PLMRequestDetailContent::addressWithPort(const std::string& address, uint16_t port) {
  const bool v6 = PLMIPHelper::isIPv6Address(address);
  return (v6 ? "[" : "") + address + (v6 ? "]" : "") + ":" + std::to_string(port);
}

bool PLMRequestDetailContent::namesNoDomain(const PLMRequestInfo& r) {
  return (!r.targetAddress || isIPv4(r.targetAddress)) && (!r.host || isIPv4(r.host));
}

bool PLMRequestDetailContent::failedChecker(const PLMRequestInfo& r) {
  return !empty(r.closeReason) && r.checkerClient() && r.httpHandshake <= 0;
}

PLMRequestDetailContent PLMRequestDetailContent::of(const PLMRequestInfo& r, bool alive) {
  PLMRequestDetailContent c;
  c.index = r.type == kTCP && r.originalIndex != r.index
                ? std::to_string(r.originalIndex) + " \u21AC " + std::to_string(r.index)
                : "\u21AA\uFE0E " + std::to_string(r.index);
  c.date = r.birthDate().value_or("");
  c.features = featuresOf(r);
  c.addsFilter = namesNoDomain(r);
  c.hostnameButton = r.type == kTCP;
  const Route route = routeOf(r);
  c.destinationIP = route.destinationIP;
  if (r.type == kTCP) {
    c.sections = {withId(targetSection(r), "target"),        withId(outboundSection(r), "outbound"),
                  withId(timingSection(r), "timing"),        withId(filterSection(r), "filter"),
                  withId(policySection(r, route), "policy"), withId(trafficSection(r), "traffic"),
                  withId(statusSection(r, alive), "status")};
    if (!r.absoluteURLs.empty()) c.sections.push_back(withId(requestSection(r), "request"));
  } else if (r.type == kUDP) {
    c.sections = {withId(targetSection(r), "target"), withId(outboundSection(r), "outbound"),
                  withId(filterSection(r), "filter"), withId(policySection(r, route), "policy"),
                  withId(trafficSection(r), "traffic")};
  }
  return c;
}
