#include "paths/PLMHTTPProxyServer.h"

#include <algorithm>
#include <atomic>

#include "entries/PLMEntryText.h"
#include "foundation/PLMHTTPRequestReader.h"
#include "outbound/PLMOutboundConnection.h"
#include "paths/PLMHTTPProxyConnection.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"

namespace {

constexpr double kClientTimeout = 3;
std::atomic<double> gKeptAliveIdleTimeout{0};
constexpr size_t kForwardMaxLength = 16384;

}  // namespace

std::shared_ptr<PLMHTTPProxyServer> PLMHTTPProxyServer::initWithOutboundPath(std::shared_ptr<PLMTCPPath> path) {
  auto server = std::shared_ptr<PLMHTTPProxyServer>(new PLMHTTPProxyServer(std::move(path)));
  server->registerOnPath();
  return server;
}

PLMHTTPProxyServer::PLMHTTPProxyServer(std::shared_ptr<PLMTCPPath> path)
    : PLMLocalProxyServer(std::move(path), Kind{"PLMHTTPProxyServer", "com.ambrelio.pellumo.http-proxy-server-queue",
                                                "HTTP", kPLMLocalSourceHTTPProxy, "kPLMHTTPProxyPort",
                                                kNewClientNotification, kClientUserInfoKey, false, true}) {}

const PLMData& PLMHTTPProxyServer::CRLFData() {
  static const PLMData& data = *new PLMData{'\r', '\n'};
  return data;
}

const PLMData& PLMHTTPProxyServer::CRLFCRLFData() {
  static const PLMData& data = *new PLMData{'\r', '\n', '\r', '\n'};
  return data;
}

const PLMData& PLMHTTPProxyServer::HTTPProxyTunnelEstablishedResponseData() {
  static const std::string& text = *new std::string("HTTP/1.1 200 Connection Established\r\n\r\n");
  static const PLMData data(text.begin(), text.end());
  return data;
}

std::optional<PLMHTTPProxyServer::Request> PLMHTTPProxyServer::parseClientHTTPHeader(const PLMData& data) {
  PLMHTTPRequestHead head;
  if (PLMHTTPRequestReader::read(data, data.size(), head) != PLMHTTPRequestReader::Outcome::kHead ||
      head.version.empty())
    return std::nullopt;
  Request request;
  request.method = head.method;
  const std::string& target = head.target;
  if (request.method == "CONNECT") {
    // Authority form: host and port, an IPv6 host in brackets, the port 443 when left
    // out. A port is 1-65535 in decimal digits: a larger one is refused, never cut.
    const auto url = PLMURL::URLWithString("connect://" + target);
    if (!url || !url->host() || url->host()->empty() || url->user() || !url->path().empty() || url->query() ||
        url->fragment() || target.back() == ':')
      return std::nullopt;
    const bool bracketed = target.front() == '[';
    if (bracketed ? !PLMIPHelper::isIPv6Address(*url->host()) : url->host()->find(':') != std::string::npos)
      return std::nullopt;
    request.address = *url->host();
    request.port = url->port().value_or(443);
    if (request.port == 0) return std::nullopt;
    return request;
  }
  const auto url = PLMURL::URLWithString(target);
  if (!url || !url->scheme() || !url->host()) return std::nullopt;
  request.address = *url->host();
  request.port = url->port().value_or(80);
  if (request.port == 0) return std::nullopt;
  request.URL = head.absoluteURL(request.port, false, request.address).value_or("");
  request.path = std::string(head.originPath());
  return request;
}

namespace {

// An absolute-form target cut at its authority: "http://user@host:8080/a?b" gives the
// scheme "http", the authority "host:8080" (without the user part) and the rest "/a?b".
struct AbsoluteTarget {
  std::string_view scheme, authority, rest;
};

std::optional<AbsoluteTarget> absoluteTarget(std::string_view target) {
  const size_t colon = target.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  AbsoluteTarget cut;
  cut.scheme = target.substr(0, colon);
  const size_t start = colon + 3;
  // The authority ends at the path, the query or the fragment, whichever comes first.
  const size_t end = std::min(target.find_first_of("/?#", start), target.size());
  cut.authority = target.substr(start, end - start);
  if (const size_t at = cut.authority.rfind('@'); at != std::string_view::npos) cut.authority.remove_prefix(at + 1);
  cut.rest = target.substr(end);
  return cut;
}

}  // namespace

std::optional<PLMData> PLMHTTPProxyServer::truncateProxyInfoFromHeader(const PLMData& data, const std::string& method) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.empty() || !plm_isValidUTF8(text)) return std::nullopt;
  // The head as the reader took it, written anew: every line the origin reads is one
  // the reader saw, whatever blanks and line ends the client used.
  PLMHTTPRequestHead head;
  if (PLMHTTPRequestReader::read(data, data.size(), head, nullptr, true) != PLMHTTPRequestReader::Outcome::kHead ||
      head.version.empty())
    return std::nullopt;
  std::string target = head.target;
  // A request in absolute form is routed by its target's host, so the origin hears of
  // that host, whatever Host the client wrote (or left out).
  std::optional<std::string> host;
  if (method != "CONNECT") {
    if (const auto absolute = absoluteTarget(head.target)) {
      host = std::string(absolute->authority);
      if (plm_equalsIgnoringASCIICase(absolute->scheme, "http")) {
        // "http://authority/a?b" -> "/a?b"; a fragment is the client's own.
        std::string_view rest = absolute->rest.substr(0, absolute->rest.find('#'));
        target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
      }
    }
  }
  std::string out = head.method + " " + target + " " + head.version + "\r\n";
  bool hostWritten = false;
  auto writeHost = [&] {
    if (!host || hostWritten) return;
    out += "Host: " + *host + "\r\n";
    hostWritten = true;
  };
  // Where no Host came, the target's goes first.
  if (host && !head.field("Host")) writeHost();
  for (const auto& [name, value] : head.fields) {
    // The proxy's own fields stop here: the origin must not see the client's proxy
    // credentials.
    if (plm_equalsIgnoringASCIICase(name, "Proxy-Connection") ||
        plm_equalsIgnoringASCIICase(name, "Proxy-Authorization"))
      continue;
    if (host && plm_equalsIgnoringASCIICase(name, "Host")) {
      writeHost();
      continue;
    }
    out += name + ": " + value + "\r\n";
  }
  out += "\r\n";
  // Whatever follows the head is passed on as it came.
  out.append(text.substr(std::min(head.length, text.size())));
  return PLMData(out.begin(), out.end());
}

// ---- client

namespace {

PLMHTTPProxyConnection& http(const PLMLocalProxyServer::ConnectionPtr& client) {
  return static_cast<PLMHTTPProxyConnection&>(*client);
}

bool startsSwitchingProtocols(const PLMData& answer) {
  const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
  return text.starts_with("HTTP/1.1 101") || text.starts_with("HTTP/1.0 101");
}

}  // namespace

PLMLocalProxyServer::ConnectionPtr PLMHTTPProxyServer::makeListenerSocket() {
  return std::make_shared<PLMHTTPProxyConnection>(weak_from_this(), queue_, queue_);
}

void PLMHTTPProxyServer::readClient(const ConnectionPtr& client) {
  auto& c = http(client);
  if (c.reading || client->clientEnded) return;
  c.reading = true;
  client->readDataWithTimeout(kClientTimeout, nullptr, 0, kForwardMaxLength, kTagForward);
}

void PLMHTTPProxyServer::clientAccepted(const ConnectionPtr& client) {
  readClient(client);
}

void PLMHTTPProxyServer::clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t) {
  auto& c = http(client);
  c.reading = false;
  if (c.framer.isTunnel() && c.framer.buffered() == 0 && !c.heldHead && client->flowAdded) {
    // A tunnel's bytes go on as they came.
    writeToPath(client, std::move(data));
    return;
  }
  c.framer.append(data);
  drain(client);
}

// Takes what the framer has: bodies as they are, each head parsed and rewritten. What
// one read brought for one destination goes to the path in one write; the next step
// comes when the path took it (pathDidWrite), or with the client's next bytes.
void PLMHTTPProxyServer::drain(const ConnectionPtr& client) {
  auto& c = http(client);
  PLMData out;
  for (;;) {
    PLMHTTPRequestFramer::Piece piece;
    if (c.heldHead) {
      if (!out.empty()) break;
      piece.bytes = std::move(*c.heldHead);
      c.heldHead.reset();
    } else {
      std::string error;
      const auto status = c.framer.next(piece, &error);
      if (status == PLMHTTPRequestFramer::Status::kError || status == PLMHTTPRequestFramer::Status::kNotRequest) {
        PLMLogError("[PLMHTTPProxyServer] Closed client {}: {}", client->connectionInfo, error);
        // A request the port cannot read is told why, as an origin would (RFC 9112),
        // while no answer of an earlier request is on its way; bytes that are no
        // request get no HTTP answer.
        if (status == PLMHTTPRequestFramer::Status::kError && !client->HTTPTunnel && c.answerWritesPending == 0 &&
            (!c.answerOpen || c.answer.state() == PLMHTTPResponseFraming::Complete)) {
          const bool tooLong = error == PLMHTTPRequestReader::kHeadTooLongReason;
          const std::string body =
              tooLong ? "The request head is longer than " + std::to_string(c.framer.maximumHead()) + " bytes\n"
                      : "The request cannot be read: " + error + "\n";
          const std::string answer =
              std::string(tooLong ? "HTTP/1.1 431 Request Header Fields Too Large" : "HTTP/1.1 400 Bad Request") +
              "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;
          client->writeData(PLMData(answer.begin(), answer.end()), kClientTimeout, kTagFailureAnswer);
          client->disconnectAfterWriting();
          return;
        }
        removeClient(client);
        return;
      }
      if (status == PLMHTTPRequestFramer::Status::kNeedMore) break;
      if (piece.kind == PLMHTTPRequestFramer::Kind::kBody) {
        if (out.empty()) {
          out = std::move(piece.bytes);
        } else {
          out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
        }
        continue;
      }
    }
    auto request = parseClientHTTPHeader(piece.bytes);
    if (!request || request->method.empty() || request->address.empty() || request->port == 0) {
      removeClient(client);
      return;
    }
    const bool connect = request->method == "CONNECT";
    const bool sameTarget =
        client->flowAdded && client->targetAddress == request->address && client->targetPort == request->port;
    if (!out.empty() || answerPending(client, sameTarget)) {
      // One exchange at a time: the bytes before it belong to the request they were
      // written for, and that request's answer comes whole, from its own flow.
      c.heldHead = std::move(piece.bytes);
      break;
    }
    client->connectionState = kStateForwarding;
    if (!sameTarget) {
      const PLMFlowId old = client->pathFlow;
      const bool hadFlow = client->flowAdded;
      client->targetAddress = request->address;
      client->targetPort = request->port;
      client->flowAdded = false;
      moveClient(client, connectionInfo(client->clientHost, client->clientPort, request->address, request->port));
      if (hadFlow) closeFlow(old);
    }
    if (connect) {
      // The flow opens once the client has its answer; bytes it sent behind the
      // request wait in the framer. From then on no answer is followed.
      client->HTTPTunnel = true;
      c.answerOpen = false;
      client->writeData(HTTPProxyTunnelEstablishedResponseData(), kClientTimeout, kTagConnectAnswer);
      return;
    }
    auto header = truncateProxyInfoFromHeader(piece.bytes, request->method);
    if (!header) {
      removeClient(client);
      return;
    }
    // A new flow is routed by its first request as the device's are: by its Host and
    // its User-Agent too.
    if (!client->flowAdded) addFlow(client, *header);
    // The port read the request itself: its row names it, as a device flow's parser does.
    if (!request->URL.empty()) recordRequest(client, request->method, request->URL, request->path);
    c.answer.reset(request->method);
    c.answerOpen = true;
    c.answerBegun = false;
    out.insert(out.end(), header->begin(), header->end());
  }
  if (!out.empty()) {
    writeToPath(client, std::move(out));
    return passOnEndOnceSent(client);
  }
  // A held head waits for the answer before it; nothing more is read meanwhile.
  if (!c.heldHead) readClient(client);
  passOnEndOnceSent(client);
}

void PLMHTTPProxyServer::clientDidEndSending(const ConnectionPtr& client) {
  // The read outstanding never completes.
  http(client).reading = false;
  passOnEndOnceSent(client);
}

void PLMHTTPProxyServer::passOnEndOnceSent(const ConnectionPtr& client) {
  auto& c = http(client);
  if (!client->clientEnded || client->endPassedOn || !client->inClientTable || c.heldHead) return;
  if (!client->HTTPTunnel && client->flowAdded && c.answerWritesPending == 0 &&
      (!c.answerOpen || c.answer.state() == PLMHTTPResponseFraming::Complete)) {
    // A kept-alive client closing: nothing is left for its flow to carry.
    return removeClient(client, PLMStreamSocket::connectionClosedError().message);
  }
  passOnClientEnd(client);
}

bool PLMHTTPProxyServer::answerPending(const ConnectionPtr& client, bool sameTarget) {
  auto& c = http(client);
  if (!c.answerOpen) return false;
  const auto state = c.answer.state();
  if (state == PLMHTTPResponseFraming::Complete) return false;
  // An answer whose end cannot be told ends with its flow: only the same destination
  // may hear the next request meanwhile, as the origin would on that connection.
  if (state == PLMHTTPResponseFraming::Unknown) return !sameTarget;
  return true;
}

void PLMHTTPProxyServer::clientDidWrite(const ConnectionPtr& client, int64_t tag) {
  if (tag == kTagData) {
    auto& c = http(client);
    if (c.answerWritesPending > 0) c.answerWritesPending--;
    readFromPath(client);
  } else if (tag == kTagConnectAnswer) {
    addFlow(client);
    drain(client);
  }
}

void PLMHTTPProxyServer::setKeptAliveIdleTimeoutForTesting(double seconds) {
  gKeptAliveIdleTimeout.store(seconds, std::memory_order_relaxed);
}

double PLMHTTPProxyServer::clientReadExtension(const ConnectionPtr& client, int64_t) {
  // A tunnel, or a request whose answer has not begun: the read waits as long as the
  // flow lives.
  if (client->connectionState != kStateHeader) return kClientTimeout;
  // Bytes still owed to the client wait as long as the forwarding write does: a reader
  // that pauses mid-answer is no idle kept-alive client.
  if (http(client).answerWritesPending > 0) return kClientTimeout;
  // Between requests: an answer may still be streaming; only a client idle both ways
  // for the kept-alive limit is closed.
  const double testing = gKeptAliveIdleTimeout.load(std::memory_order_relaxed);
  const double limit = testing > 0 ? testing : kKeptAliveIdleTimeout;
  if (client->flowAdded && now() - client->lastActivity < limit) return kClientTimeout;
  return 0;
}

void PLMHTTPProxyServer::pathDidWrite(const ConnectionPtr& client) {
  drain(client);
}

void PLMHTTPProxyServer::pathDidRead(const ConnectionPtr& client, PLMData data) {
  auto& c = http(client);
  bool resume = false;
  if (c.framer.awaitingUpgradeAnswer()) {
    c.framer.answerStarted(startsSwitchingProtocols(data));
    if (c.framer.isTunnel()) {
      client->HTTPTunnel = true;
      c.answerOpen = false;
    }
    resume = c.framer.buffered() > 0;
  }
  if (c.answerOpen) {
    c.answerBegun = true;
    c.answer.track(data);
    const auto state = c.answer.state();
    resume |= c.heldHead && (state == PLMHTTPResponseFraming::Complete || state == PLMHTTPResponseFraming::Unknown);
  }
  c.answerWritesPending++;
  client->writeData(std::move(data), kForwardWriteTimeout, kTagData);
  if (!client->HTTPTunnel) client->connectionState = kStateHeader;
  // The answer the next request waited for has ended.
  if (resume) drain(client);
}

void PLMHTTPProxyServer::pathDidNotConnect(const ConnectionPtr& client, const std::string& reason) {
  auto& c = http(client);
  // A tunnel's client already has its 200; a request whose answer began is cut as it is.
  if (client->HTTPTunnel || !c.answerOpen || c.answerBegun) return;
  c.answerOpen = false;
  const std::string body = "pellumo could not connect to " + client->targetAddress + ":" +
                           std::to_string(client->targetPort) + (reason.empty() ? "" : ": " + reason) + "\n";
  const std::string head = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  const std::string answer = head + body;
  client->writeData(PLMData(answer.begin(), answer.end()), kClientTimeout, kTagFailureAnswer);
}

void PLMHTTPProxyServer::pathDidReplyLocally(const ConnectionPtr& client, PLMData data) {
  client->writeData(std::move(data), kClientTimeout, kTagData);
  client->disconnectAfterWriting();
}
