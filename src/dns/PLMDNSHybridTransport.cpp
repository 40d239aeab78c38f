#include "dns/PLMDNSHybridTransport.h"

#include "dns/PLMDoHSession.h"
#include "entries/PLMDNSServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"

namespace {

bool hasDoH(const std::shared_ptr<const PLMDNSServer>& e) {
  return e && e->dohURLArray() && !e->dohURLArray()->empty();
}
bool hasDoQ(const std::shared_ptr<const PLMDNSServer>& e) {
  return e && e->doqURLArray() && !e->doqURLArray()->empty();
}

// The DoQ server key: "quic://host" for port 853 (or none), else "quic://host:port".
std::string serverKey(const PLMURL& url) {
  const uint16_t port = url.port().value_or(853);
  const std::string host = url.host().value_or("");
  return port == 853 ? "quic://" + host : "quic://" + host + ":" + std::to_string(port);
}

}  // namespace

struct PLMDNSHybridTransport::Query {
  uint64_t identifier = 0;
  bool message = false;
  std::string domain;
  uint16_t qtype = PLMDNSMessage::kTypeA;
  bool done = false;
  struct DoH {
    std::string URL, host;
    uint64_t request = 0;  // 0 until the request is started
    bool open = true;
  };
  struct DoQ {
    std::string key, host;
    uint16_t port = 853;
    uint64_t request = 0;  // 0 until the request is started
    bool open = true;
  };
  std::vector<DoH> doh;
  std::vector<DoQ> doq;
  PLMData dohMessage;
  std::shared_ptr<const PLMData> doqPayload;
  uint16_t messageIdentifier = 0;  // the caller's ID, which a DoQ message carries as 0
  std::chrono::seconds timeout = PLMDNSHybridTransport::kQueryTimeout;
  const char* waiting = ", waiting for other responses.";  // a failure that is not the last one
  PLMDNSParseOptions options;
  AddressCompletion addressCompletion;
  MessageCompletion messageCompletion;

  const char* type() const { return qtype == PLMDNSMessage::kTypeAAAA ? "AAAA" : "A"; }
  bool othersOpen() const {
    for (const auto& d : doh)
      if (d.open) return true;
    for (const auto& q : doq)
      if (q.open) return true;
    return false;
  }
  void complete(bool success, std::optional<std::string> addresses, std::optional<PLMData> answer, std::string server,
                int64_t ttl) {
    done = true;
    if (message) {
      if (auto c = std::move(messageCompletion)) c(success, std::move(answer), std::move(server));
    } else if (auto c = std::move(addressCompletion)) {
      c(success, std::move(addresses), std::move(server), ttl);
    }
  }
};

std::shared_ptr<PLMDNSHybridTransport> PLMDNSHybridTransport::create(PLMDispatchQueuePtr queue,
                                                                     PLMDNSHybridContext context) {
  return std::shared_ptr<PLMDNSHybridTransport>(new PLMDNSHybridTransport(std::move(queue), std::move(context)));
}

PLMDNSHybridTransport::PLMDNSHybridTransport(PLMDispatchQueuePtr queue, PLMDNSHybridContext context)
    : queue_(std::move(queue)), context_(std::move(context)) {}

PLMDNSHybridTransport::~PLMDNSHybridTransport() {
  for (auto& [identifier, timer] : hybridQueryTimeoutTimerPool_) timer->cancel();
}

const std::shared_ptr<PLMDoHSession>& PLMDNSHybridTransport::dohSession() {
  if (!session_) session_ = PLMDoHSession::create(queue_);
  return session_;
}

const std::shared_ptr<PLMDoQSession>& PLMDNSHybridTransport::doqSession() {
  if (!doqSession_) doqSession_ = PLMDoQSession::create(queue_);
  return doqSession_;
}

void PLMDNSHybridTransport::hybridQuery(const std::string& domain, uint16_t qtype, uint16_t identifier,
                                        std::shared_ptr<const PLMDNSServer> doqServer,
                                        std::shared_ptr<const PLMDNSServer> dohServer, AddressCompletion completion) {
  if (!hasDoH(dohServer) && !hasDoQ(doqServer)) {
    if (dohServer)
      PLMLogError("[PLMDomainResolver] Query error for {} with reason no DoH is set for {}", domain,
                  dohServer->description());
    if (doqServer)
      PLMLogError("[PLMDomainResolver] Query error for {} with reason no DoQ is set for {}", domain,
                  doqServer->description());
    if (!dohServer && !doqServer)
      PLMLogError("[PLMDomainResolver] Query error for {} with reason no DoH and no DoQ is set.", domain);
    return completion(false, std::nullopt, kPLMDomainResolverOwnAddress, 0);
  }
  auto query = addressQuery(domain, qtype, std::move(completion));
  query->dohMessage = PLMDNSMessage::queryPayload(domain, qtype, identifier, PLMDNSMessage::Form::DoH);
  if (hasDoQ(doqServer))
    query->doqPayload =
        std::make_shared<const PLMData>(PLMDNSMessage::queryPayload(domain, qtype, 0, PLMDNSMessage::Form::DoQ));
  start(query, std::move(doqServer), std::move(dohServer));
}

void PLMDNSHybridTransport::hybridQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> doqServer,
                                               std::shared_ptr<const PLMDNSServer> dohServer,
                                               MessageCompletion completion) {
  if (!hasDoH(dohServer) && !hasDoQ(doqServer)) {
    return completion(false, std::nullopt, kPLMDomainResolverOwnAddress);
  }
  auto query = messageQuery(message, hasDoQ(doqServer));
  query->messageCompletion = std::move(completion);
  start(query, std::move(doqServer), std::move(dohServer));
}

std::shared_ptr<PLMDNSHybridTransport::Query> PLMDNSHybridTransport::addressQuery(const std::string& domain,
                                                                                  uint16_t qtype,
                                                                                  AddressCompletion completion) {
  auto query = std::make_shared<Query>();
  query->domain = domain;
  query->qtype = qtype;
  query->addressCompletion = std::move(completion);
  query->options = context_.parseOptions ? context_.parseOptions(qtype) : PLMDNSParseOptions();
  return query;
}

std::shared_ptr<PLMDNSHybridTransport::Query> PLMDNSHybridTransport::messageQuery(const PLMData& message,
                                                                                  bool withDoQ) {
  auto query = std::make_shared<Query>();
  query->message = true;
  query->dohMessage = message;
  if (withDoQ) {
    // DoQ messages carry ID 0 (RFC 9250); the caller's ID goes back into the answer.
    PLMData zeroed = message;
    if (zeroed.size() >= 2) {
      query->messageIdentifier = uint16_t(zeroed[0] << 8 | zeroed[1]);
      zeroed[0] = zeroed[1] = 0;
    }
    query->doqPayload = std::make_shared<const PLMData>(PLMDNSMessage::quicConstructQueryPayloadWithQueryData(zeroed));
  }
  return query;
}

void PLMDNSHybridTransport::dohQuery(const std::string& domain, uint16_t qtype, uint16_t identifier,
                                     std::shared_ptr<const PLMDNSServer> dohServer, AddressCompletion completion) {
  if (!hasDoH(dohServer)) {
    PLMLogError("[PLMDomainResolver] DoH query error for {} with reason no DoH server is set for {}", domain,
                dohServer ? dohServer->description() : std::string("(null)"));
    return completion(false, std::nullopt, kPLMDomainResolverOwnAddress, 0);
  }
  auto query = addressQuery(domain, qtype, std::move(completion));
  query->dohMessage = PLMDNSMessage::queryPayload(domain, qtype, identifier, PLMDNSMessage::Form::DoH);
  query->timeout = std::chrono::seconds::zero();
  query->waiting = ", waiting for other DoH responses.";
  start(query, nullptr, std::move(dohServer));
}

void PLMDNSHybridTransport::dohQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> dohServer,
                                            MessageCompletion completion) {
  if (!hasDoH(dohServer)) return completion(false, std::nullopt, kPLMDomainResolverOwnAddress);
  auto query = messageQuery(message, false);
  query->messageCompletion = std::move(completion);
  query->timeout = std::chrono::seconds::zero();
  start(query, nullptr, std::move(dohServer));
}

void PLMDNSHybridTransport::doqQuery(const std::string& domain, uint16_t qtype,
                                     std::shared_ptr<const PLMDNSServer> doqServer, AddressCompletion completion) {
  if (!hasDoQ(doqServer)) {
    PLMLogError("[PLMDomainResolver] DoQ query error for {} with reason no DoQ server is set for {}", domain,
                doqServer ? doqServer->description() : std::string("(null)"));
    return completion(false, std::nullopt, kPLMDomainResolverOwnAddress, 0);
  }
  auto query = addressQuery(domain, qtype, std::move(completion));
  query->doqPayload =
      std::make_shared<const PLMData>(PLMDNSMessage::queryPayload(domain, qtype, 0, PLMDNSMessage::Form::DoQ));
  query->timeout = kDoQQueryTimeout;
  query->waiting = ", waiting for other DoQ responses.";
  start(query, std::move(doqServer), nullptr);
}

void PLMDNSHybridTransport::doqQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> doqServer,
                                            MessageCompletion completion) {
  if (!hasDoQ(doqServer)) return completion(false, std::nullopt, kPLMDomainResolverOwnAddress);
  auto query = messageQuery(message, true);
  query->messageCompletion = std::move(completion);
  query->timeout = kDoQQueryTimeout;
  query->waiting = ", waiting for other DoQ responses.";
  start(query, std::move(doqServer), nullptr);
}

void PLMDNSHybridTransport::start(const std::shared_ptr<Query>& query, std::shared_ptr<const PLMDNSServer> doqServer,
                                  std::shared_ptr<const PLMDNSServer> dohServer) {
  query->identifier = nextQuery_++;
  if (hasDoH(dohServer)) {
    for (const auto& url : *dohServer->dohURLArray())
      query->doh.push_back({url.absoluteString(), url.host().value_or(""), 0, true});
  }
  if (hasDoQ(doqServer)) {
    for (const auto& url : *doqServer->doqURLArray())
      query->doq.push_back({serverKey(url), url.host().value_or(""), url.port().value_or(853), 0, true});
  }
  // One timer for the whole race; firing stops every request and stream still open. A
  // DoH-only query has none: the session's own limit ends each request.
  if (query->timeout > std::chrono::seconds::zero()) {
    std::weak_ptr<PLMDNSHybridTransport> weak = weak_from_this();
    auto timer = PLMDispatchTimer::create(queue_, [weak, query] {
      if (auto self = weak.lock()) self->stop(query);
    });
    hybridQueryTimeoutTimerPool_[query->identifier] = timer;
    timer->schedule(query->timeout, PLMDuration::zero());
    timer->resume();
  }

  for (size_t i = 0; i < query->doh.size(); i++) startDoH(query, i);
  for (size_t i = 0; i < query->doq.size(); i++) startDoQ(query, i);
}

void PLMDNSHybridTransport::startDoH(const std::shared_ptr<Query>& query, size_t slot) {
  std::weak_ptr<PLMDNSHybridTransport> weak = weak_from_this();
  const std::string host = query->doh[slot].host;
  auto send = [weak, query, slot](std::optional<std::string> address) {
    if (auto self = weak.lock()) self->sendDoH(query, slot, std::move(address));
  };
  if (PLMIPHelper::isIPv4Address(host) || PLMIPHelper::isIPv6Address(host) || !context_.bootstrap) {
    return send(std::nullopt);
  }
  context_.bootstrap(host, [weak, query, slot, send](std::optional<std::string> address) {
    auto self = weak.lock();
    if (!self || query->done || !query->doh[slot].open) return;
    if (address) return send(address);
    // The server's name has no address: this request fails on its own.
    auto& d = query->doh[slot];
    d.open = false;
    if (!query->message)
      PLMLogError("[PLMDomainResolver] DoH {} query error for {} with reason network error or timeout{}", d.URL,
                  query->domain, query->othersOpen() ? query->waiting : ".");
    if (query->othersOpen()) return;
    query->done = true;
    self->stop(query);
    query->complete(false, std::nullopt, std::nullopt, d.URL, 0);
  });
}

// One DoH request, to the address the bootstrap found when the server is a name.
void PLMDNSHybridTransport::sendDoH(const std::shared_ptr<Query>& query, size_t slot,
                                    std::optional<std::string> address) {
  if (query->done || !query->doh[slot].open) return;
  auto& d = query->doh[slot];
  PLMDoHSession::Request request;
  request.URL = d.URL;
  request.body = query->dohMessage;
  request.userAgent = context_.userAgent ? context_.userAgent() : std::nullopt;
  request.address = std::move(address);
  request.preferHTTP3 = context_.HTTP3Enabled && context_.HTTP3Enabled();
  if (!query->message) {
    PLMLogDebug("[PLMDomainResolver] Send type {} DoH request for {} to {}", query->type(), query->domain, d.URL);
  }
  std::weak_ptr<PLMDNSHybridTransport> weak = weak_from_this();
  d.request = dohSession()->start(std::move(request), [weak, query, slot](PLMDoHSession::Reply reply) {
    if (auto self = weak.lock()) self->handleDoHReply(query, slot, std::move(reply));
  });
}

// A DoH server's reply: the query ends with it when it answers, or when no other
// request is left open.
void PLMDNSHybridTransport::handleDoHReply(const std::shared_ptr<Query>& query, size_t slot,
                                           PLMDoHSession::Reply reply) {
  auto& d = query->doh[slot];
  if (!d.open) return;
  d.open = false;
  if (query->done) return;
  if (!reply.protocolName.empty()) noteProtocol(reply.protocolName, d.URL);
  const bool last = !query->othersOpen();
  const char* wait = last ? "" : query->waiting;
  auto endWith = [&](bool success, std::optional<std::string> addresses, std::optional<PLMData> answer,
                     std::string server, int64_t ttl) {
    query->done = true;
    stop(query);
    query->complete(success, std::move(addresses), std::move(answer), std::move(server), ttl);
  };
  const bool logs = !query->message;
  if (reply.error || reply.statusCode == 0) {
    if (logs)
      PLMLogError("[PLMDomainResolver] DoH {} query error for {} with reason network error or timeout{}", d.URL,
                  query->domain, last ? "." : wait);
    if (last) endWith(false, std::nullopt, std::nullopt, d.URL, 0);
    return;
  }
  if (reply.statusCode != 200) {
    if (logs)
      PLMLogError("[PLMDomainResolver] DoH {} query error for {} with response status {}{}", d.URL, query->domain,
                  reply.statusCode, wait);
    if (last) endWith(false, std::nullopt, std::nullopt, d.URL, 0);
    return;
  }
  if (reply.body.empty()) {
    if (logs)
      PLMLogError("[PLMDomainResolver] DoH {} query error for {} with empty payload{}", d.URL, query->domain, wait);
    if (last) endWith(true, std::nullopt, std::nullopt, d.URL, 0);
    return;
  }
  const std::string server = "<" + reply.protocolName + "> " + d.URL;
  if (query->message) return endWith(true, std::nullopt, std::move(reply.body), server, 0);
  PLMLogDebug("[PLMDomainResolver] Received type {} DoH <{}> response with payload length {} for {} from {}",
              query->type(), reply.protocolName, reply.body.size(), query->domain, d.URL);
  uint32_t ttl = 0;
  auto addresses = PLMDNSMessage::addressesFromAnswer(reply.body.data(), reply.body.size(), query->qtype, &ttl, nullptr,
                                                      nullptr, query->options);
  if (addresses && !addresses->empty()) return endWith(true, std::move(addresses), std::nullopt, server, ttl);
  PLMLogWarning("[PLMDomainResolver] DoH {} query for {} get no valid {} results in payload{}", d.URL, query->domain,
                query->type(), last ? "." : wait);
  if (last) endWith(true, std::nullopt, std::nullopt, d.URL, ttl);
}

void PLMDNSHybridTransport::startDoQ(const std::shared_ptr<Query>& query, size_t slot) {
  std::weak_ptr<PLMDNSHybridTransport> weak = weak_from_this();
  const std::string host = query->doq[slot].host;
  auto send = [weak, query, slot](const std::string& address) {
    auto self = weak.lock();
    if (!self || query->done || !query->doq[slot].open) return;
    auto& q = query->doq[slot];
    PLMDoQSession::Request request;
    request.key = q.key;
    request.host = q.host;
    request.address = address;
    request.port = q.port;
    request.payload = query->doqPayload;
    if (!query->message) {
      PLMLogDebug("[PLMDomainResolver] Send type {} DoQ request for {} to {}:{}", query->type(), query->domain, q.host,
                  q.port);
    }
    q.request = self->doqSession()->start(std::move(request), [weak, query, slot](PLMDoQSession::Reply reply) {
      auto self = weak.lock();
      auto& q = query->doq[slot];
      if (!self || !q.open) return;
      q.open = false;
      if (query->done) return;
      self->judgeDoQ(query, slot, std::move(reply));
    });
  };
  if (PLMIPHelper::isIPv4Address(host) || PLMIPHelper::isIPv6Address(host)) return send(host);
  auto noAddress = [weak, query, slot] {
    auto self = weak.lock();
    if (!self || query->done || !query->doq[slot].open) return;
    query->doq[slot].open = false;
    PLMDoQSession::Reply reply;
    reply.error = PLMError(kPLMURLErrorDomain, PLMURLErrorCannotFindHost, "no address for the server's name");
    self->judgeDoQ(query, slot, std::move(reply));
  };
  if (!context_.bootstrap) return queue_->async(noAddress);
  context_.bootstrap(host, [send, noAddress](std::optional<std::string> address) {
    if (address) return send(*address);
    noAddress();
  });
}

void PLMDNSHybridTransport::judgeDoQ(const std::shared_ptr<Query>& query, size_t slot, PLMDoQSession::Reply reply) {
  const std::string& key = query->doq[slot].key;
  const bool last = !query->othersOpen();
  const char* wait = last ? "" : query->waiting;
  auto endWith = [&](bool success, std::optional<std::string> addresses, std::optional<PLMData> answer, int64_t ttl) {
    query->done = true;
    stop(query);
    query->complete(success, std::move(addresses), std::move(answer), key, ttl);
  };
  const bool logs = !query->message;
  switch (reply.status) {
    case PLMDoQSession::Status::Failed:
      if (reply.error && reply.error->code != PLMURLErrorCancelled)
        PLMLogDebug("[PLMDomainResolver] DoQ {} request failed: {}", key, reply.error->message);
      if (logs)
        PLMLogError("[PLMDomainResolver] DoQ {} query error for {} with reason network error or timeout{}", key,
                    query->domain, last ? "." : wait);
      if (last) endWith(false, std::nullopt, std::nullopt, 0);
      return;
    case PLMDoQSession::Status::NoContent:
      if (logs)
        PLMLogError("[PLMDomainResolver] DoQ {} query error for {} with empty payload{}", key, query->domain, wait);
      if (last) endWith(false, std::nullopt, std::nullopt, 0);
      return;
    case PLMDoQSession::Status::Answer:
      break;
  }
  if (query->message) {
    auto message = PLMDNSMessage::queryResponseDataFromQuicDNSAnswer(reply.answer);
    if (message && message->size() >= 2) {
      (*message)[0] = uint8_t(query->messageIdentifier >> 8);
      (*message)[1] = uint8_t(query->messageIdentifier);
    }
    if (message && !message->empty()) return endWith(true, std::nullopt, std::move(message), 0);
    if (last) endWith(true, std::nullopt, std::nullopt, 0);
    return;
  }
  PLMLogDebug("[PLMDomainResolver] Received type {} DoQ response with payload length {} for {} from {}", query->type(),
              reply.answer.size(), query->domain, key);
  uint32_t ttl = 0;
  auto addresses = PLMDNSMessage::addressesFromQuicAnswer(reply.answer, query->qtype, &ttl, query->options);
  if (addresses && !addresses->empty()) return endWith(true, std::move(addresses), std::nullopt, ttl);
  PLMLogWarning("[PLMDomainResolver] DoQ {} query for {} get no valid {} results in payload{}", key, query->domain,
                query->type(), last ? "." : wait);
  if (last) endWith(true, std::nullopt, std::nullopt, ttl);
}

void PLMDNSHybridTransport::stop(const std::shared_ptr<Query>& query) {
  auto it = hybridQueryTimeoutTimerPool_.find(query->identifier);
  if (it != hybridQueryTimeoutTimerPool_.end()) {
    it->second->cancel();
    hybridQueryTimeoutTimerPool_.erase(it);
  }
  // Every request still open is stopped; each then reports a failure, and the one
  // that reports last ends a query that nothing has won. One still waiting for its
  // server's address has nothing to stop: it fails here.
  auto closeWaiting = [&](bool& open, const char* kind, const std::string& server) {
    open = false;
    if (query->done || query->othersOpen()) return;
    if (!query->message)
      PLMLogError("[PLMDomainResolver] {} {} query error for {} with reason network error or timeout.", kind, server,
                  query->domain);
    query->complete(false, std::nullopt, std::nullopt, server, 0);
  };
  std::vector<uint64_t> dohRequests, doqRequests;
  for (auto& d : query->doh) {
    if (!d.open) continue;
    if (d.request) {
      dohRequests.push_back(d.request);
    } else {
      closeWaiting(d.open, "DoH", d.URL);
    }
  }
  for (auto& q : query->doq) {
    if (!q.open) continue;
    if (q.request) {
      doqRequests.push_back(q.request);
    } else {
      closeWaiting(q.open, "DoQ", q.key);
    }
  }
  if (!dohRequests.empty() && session_) session_->cancel(dohRequests);
  if (!doqRequests.empty() && doqSession_) doqSession_->cancel(doqRequests);
}

void PLMDNSHybridTransport::noteProtocol(const std::string& protocol, const std::string& URL) {
  if (protocol != "http/1.1") return;
  if (!poorPerformanceDoHWarningNotified_) {
    poorPerformanceDoHWarningNotified_ = true;
    PLMNotificationManager::postNotification(kPLMNotificationIdentifierWarning,
                                             PLMLanguageManager::stringForKey("TITLE_WARNING_DOH").value_or(""),
                                             "DoH " + URL +
                                                 " is currently over HTTP/1.1. You should remove this DoH out of your "
                                                 "configuration for better performance.");
  }
  PLMLogError(
      "[PLMDomainResolver] DoH {} is currently over HTTP/1.1. You should remove this DoH out of your configuration for "
      "better performance.",
      URL);
}
