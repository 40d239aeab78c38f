// The UDP stack's DNS handler: queries to the tunnel's DNS address (or, with the DNS
// hijack switch, to port 53 anywhere) are answered inside the tunnel. A names get a
// fake address so the next connection can be mapped back to the name; rejected names
// get the configured refusal; names that need real DNS (".local", the exclusion list,
// single labels, anything unreadable) go unchanged to the network's own servers, and
// one that cannot be relayed gets SERVFAIL; every other type gets an empty NOERROR
// answer. Queries that came over TCP to the DNS address (the TCP stack's DNS road) take
// the same road, their answers handed back as messages.
#include <chrono>

#include "dns/PLMDomainResolver.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "platform/PLMLog.h"
#include "tunnel/PLMIPPacket.h"
#include "tunnel/PLMUDPPacket.h"
#include "tunnel/PLMUDPStack.h"

namespace {

constexpr const char* kOwnHostName = "pellumo";
constexpr size_t kDNSHeaderLength = 12;

bool endsWithLocal(const std::string& name) {
  static constexpr std::string_view suffix = ".local";
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PLMDomainResolver::RelayRoad roadOf(bool overStream) {
  return overStream ? PLMDomainResolver::RelayRoad::Stream : PLMDomainResolver::RelayRoad::Datagram;
}

}  // namespace

void PLMUDPStack::tunnelDNSQueryHandler(const PacketPtr& packet) {
  auto question = std::make_shared<DNSQuestion>();
  question->message = packet->payload();
  // The answer goes back from the address and port that were asked.
  question->reply = [weak = weakSelf(), packet](std::optional<PLMData> answer) {
    auto self = weak.lock();
    if (!self || !answer) return;
    auto datagram = PLMIPPacket::IPDataWithUDPPayload(*answer, packet->destinationIP(), packet->destinationPort(),
                                                      packet->sourceIP(), packet->sourcePort());
    if (datagram) self->deliverIPData(std::move(*datagram));
  };
  answerDNSQuestion(question);
}

void PLMUDPStack::answerStreamDNSQuery(PLMData query, std::function<void(std::optional<PLMData>)> reply) {
  onQueue([query = std::move(query), reply = std::move(reply)](PLMUDPStack& stack) mutable {
    if (query.size() < kDNSHeaderLength) return reply(std::nullopt);
    auto question = std::make_shared<DNSQuestion>();
    question->message = std::move(query);
    question->overStream = true;
    question->reply = std::move(reply);
    stack.answerDNSQuestion(question);
  });
}

void PLMUDPStack::answerDNSQuestion(const QuestionPtr& question) {
  const PLMData& message = question->message;
  uint16_t type = 0;
  auto name = PLMUDPPacket::domainNameInDNSMessage(message, &type);
  if (type != 1 || !name) {
    PLMLogVerbose("[PLMUDPStack] Begin query for none A record");
    if (!name || endsWithLocal(*name) ||
        (services_.addressPool && services_.addressPool().isDomainBelongsExclusionList(*name))) {
      relayToNetworkDNS(question);
      return;
    }
    question->reply(PLMIPPacket::DNSNoAnswer(message));
    return;
  }
  if (*name == kOwnHostName) {
    question->reply(PLMIPPacket::DNSAnswerWithTunnelIPAddress("127.0.0.1", message));
    return;
  }
  if (httpBackendHosts_.count(*name)) {
    PLMLogDebug("[PLMUDPStack] Reply loopback IP for http backend host {}", *name);
    question->reply(PLMIPPacket::DNSAnswerWithTunnelIPAddress("127.0.0.1", message));
    return;
  }
  if (!PLMDomainResolver::validateDomain(*name)) {
    relayToNetworkDNS(question);
    return;
  }
  PLMLogDebug("[PLMUDPStack] Catched DNS lookup request for {}", *name);
  if (dnsDomainRejectBehavior_ == PLMDNSRejectBehaviorNone || !services_.rejectCheck) {
    handleTypeIPv4LookupForDomain(*name, question);
    return;
  }
  services_.rejectCheck(*name, [weak = weakSelf(), domain = *name, question](std::optional<RejectedRoute> rejected) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([domain, question, rejected = std::move(rejected)](PLMUDPStack& stack) {
      if (rejected)
        stack.answerRejectedDomain(domain, *rejected, question);
      else
        stack.handleTypeIPv4LookupForDomain(domain, question);
    });
  });
}

void PLMUDPStack::answerRejectedDomain(const std::string& domain, const RejectedRoute& route,
                                       const QuestionPtr& question) {
  if (services_.recordRejection) {
    PLMValue::Array names(route.route.begin(), route.route.end());
    services_.recordRejection(route.filterDescription, PLMFoundation::archivedDataWithRootObject(PLMValue(names)),
                              domain);
  }
  switch (dnsDomainRejectBehavior_) {
    case PLMDNSRejectBehaviorNoErrorNoAnswer:
      PLMLogDebug("[PLMUDPStack] Reply NOERROR NOANSWER response for rejected domain {}", domain);
      question->reply(PLMIPPacket::DNSNoAnswer(question->message));
      break;
    case PLMDNSRejectBehaviorNXDomain:
      PLMLogDebug("[PLMUDPStack] Reply NXDOMAIN response for rejected domain {}", domain);
      question->reply(PLMIPPacket::DNSNXDomainAnswer(question->message));
      break;
    default:
      PLMLogDebug("[PLMUDPStack] Reply loopback IP response for rejected domain {}", domain);
      question->reply(PLMIPPacket::DNSAnswerWithTunnelIPAddress("127.0.0.1", question->message));
  }
}

void PLMUDPStack::handleTypeIPv4LookupForDomain(const std::string& domain, const QuestionPtr& question) {
  if (endsWithLocal(domain)) {
    relayToNetworkDNS(question);
    return;
  }
  PLMTunnelAddressPool* pool = services_.addressPool ? &services_.addressPool() : nullptr;
  if (pool && pool->isDomainBelongsExclusionList(domain)) {
    PLMLogDebug("[PLMUDPStack] Begin query excluded domain {}", domain);
    auto resolver = services_.resolver ? services_.resolver() : nullptr;
    if (!resolver) return question->reply(PLMIPPacket::DNSServerFailure(question->message));
    const auto start = std::chrono::steady_clock::now();
    resolver->relayTunnelIPv4DNSQuery(
        question->message, domain,
        [weak = weakSelf(), resolver, domain, question, start](bool, std::optional<PLMData> answer,
                                                               std::optional<std::string> server) {
          const double elapsed = secondsSince(start);
          auto self = weak.lock();
          if (!self) return;
          self->onQueue([resolver, domain, question, answer = std::move(answer), server, elapsed](PLMUDPStack&) {
            if (!answer || answer->empty()) {
              PLMLogDebug("[PLMUDPStack] End query excluded domain {} without an answer: SERVFAIL", domain);
              return question->reply(PLMIPPacket::DNSServerFailure(question->message));
            }
            const std::string from = server.value_or("");
            auto description = resolver->descriptionOfDNSAnswer(*answer);
            if (description && !description->empty())
              PLMLogDebug(
                  "[PLMUDPStack] End query excluded domain {}, get response {} from answering server {}, takes {} "
                  "seconds",
                  domain, *description, from, elapsed);
            else
              PLMLogDebug(
                  "[PLMUDPStack] End query excluded domain {}, get response from answering server {}, takes {} seconds",
                  domain, from, elapsed);
            question->reply(*answer);
          });
        },
        roadOf(question->overStream));
    return;
  }
  auto address = pool ? pool->tunnelIPForDomain(domain) : std::nullopt;
  if (!address) return question->reply(PLMIPPacket::DNSServerFailure(question->message));
  PLMLogDebug("[PLMUDPStack] Reply placeholder IP {} for {}", *address, domain);
  question->reply(PLMIPPacket::DNSAnswerWithTunnelIPAddress(*address, question->message));
}

void PLMUDPStack::relayToNetworkDNS(const QuestionPtr& question) {
  auto resolver = services_.resolver ? services_.resolver() : nullptr;
  if (!resolver) return question->reply(PLMIPPacket::DNSServerFailure(question->message));
  resolver->relayTunnelSystemDNSQuery(
      question->message,
      [weak = weakSelf(), question](bool failed, std::optional<PLMData> answer, std::optional<std::string> server) {
        auto self = weak.lock();
        if (!self) return;
        self->onQueue([question, failed, answer = std::move(answer), server](PLMUDPStack&) {
          if (!failed)
            PLMLogVerbose("[PLMUDPStack] Begin query for none A record, get query response from answering server {}",
                          server.value_or(""));
          if (!answer || answer->empty()) {
            PLMLogDebug("[PLMUDPStack] A relayed query got no answer: SERVFAIL");
            return question->reply(PLMIPPacket::DNSServerFailure(question->message));
          }
          question->reply(*answer);
        });
      },
      roadOf(question->overStream));
}
