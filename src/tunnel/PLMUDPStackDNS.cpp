// The UDP stack's DNS handler: queries to the tunnel's DNS address (or, with the DNS
// hijack switch, to port 53 anywhere) are answered inside the tunnel. A names get a
// fake address so the next connection can be mapped back to the name; rejected names
// get the configured refusal; names that need real DNS (".local", the exclusion list,
// single labels, anything unreadable) go unchanged to the network's own servers;
// every other type gets an empty NOERROR answer.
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

bool endsWithLocal(const std::string& name) {
  static constexpr std::string_view suffix = ".local";
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void PLMUDPStack::deliverDNSAnswer(std::optional<PLMData> answer) {
  if (answer) deliverIPData(std::move(*answer));
}

void PLMUDPStack::tunnelDNSQueryHandler(const PacketPtr& packet) {
  uint16_t type = 0;
  auto name = packet->domainNameInQueryDataWithType(&type);
  if (type != 1 || !name) {
    PLMLogVerbose("[PLMUDPStack] Begin query for none A record");
    if (!name || endsWithLocal(*name) ||
        (services_.addressPool && services_.addressPool().isDomainBelongsExclusionList(*name))) {
      relayToNetworkDNS(packet);
      return;
    }
    deliverDNSAnswer(PLMIPPacket::IPDataDNSNoAnswerForUDPPacket(*packet));
    return;
  }
  if (*name == kOwnHostName) {
    deliverDNSAnswer(PLMIPPacket::IPDataDNSAnswerWithTunnelIPAddress("127.0.0.1", *packet));
    return;
  }
  if (httpBackendHosts_.count(*name)) {
    PLMLogDebug("[PLMUDPStack] Reply loopback IP for http backend host {}", *name);
    deliverDNSAnswer(PLMIPPacket::IPDataDNSLoopbackAnswerForUDPPacket(*packet));
    return;
  }
  if (!PLMDomainResolver::validateDomain(*name)) {
    relayToNetworkDNS(packet);
    return;
  }
  PLMLogDebug("[PLMUDPStack] Catched DNS lookup request for {}", *name);
  if (dnsDomainRejectBehavior_ == PLMDNSRejectBehaviorNone || !services_.rejectCheck) {
    handleTypeIPv4LookupForDomain(*name, packet);
    return;
  }
  services_.rejectCheck(*name, [weak = weakSelf(), domain = *name, packet](std::optional<RejectedRoute> rejected) {
    auto self = weak.lock();
    if (!self) return;
    self->onQueue([domain, packet, rejected = std::move(rejected)](PLMUDPStack& stack) {
      if (rejected)
        stack.answerRejectedDomain(domain, *rejected, packet);
      else
        stack.handleTypeIPv4LookupForDomain(domain, packet);
    });
  });
}

void PLMUDPStack::answerRejectedDomain(const std::string& domain, const RejectedRoute& route, const PacketPtr& packet) {
  if (services_.recordRejection) {
    PLMValue::Array names(route.route.begin(), route.route.end());
    services_.recordRejection(route.filterDescription, PLMFoundation::archivedDataWithRootObject(PLMValue(names)),
                              domain);
  }
  switch (dnsDomainRejectBehavior_) {
    case PLMDNSRejectBehaviorNoErrorNoAnswer:
      PLMLogDebug("[PLMUDPStack] Reply NOERROR NOANSWER response for rejected domain {}", domain);
      deliverDNSAnswer(PLMIPPacket::IPDataDNSNoAnswerForUDPPacket(*packet));
      break;
    case PLMDNSRejectBehaviorNXDomain:
      PLMLogDebug("[PLMUDPStack] Reply NXDOMAIN response for rejected domain {}", domain);
      deliverDNSAnswer(PLMIPPacket::IPDataDNSNXDomainAnswerForUDPPacket(*packet));
      break;
    default:
      PLMLogDebug("[PLMUDPStack] Reply loopback IP response for rejected domain {}", domain);
      deliverDNSAnswer(PLMIPPacket::IPDataDNSLoopbackAnswerForUDPPacket(*packet));
  }
}

void PLMUDPStack::handleTypeIPv4LookupForDomain(const std::string& domain, const PacketPtr& packet) {
  if (endsWithLocal(domain)) {
    relayToNetworkDNS(packet);
    return;
  }
  PLMTunnelAddressPool* pool = services_.addressPool ? &services_.addressPool() : nullptr;
  if (pool && pool->isDomainBelongsExclusionList(domain)) {
    PLMLogDebug("[PLMUDPStack] Begin query excluded domain {}", domain);
    auto resolver = services_.resolver ? services_.resolver() : nullptr;
    if (!resolver) return;
    const auto start = std::chrono::steady_clock::now();
    resolver->relayTunnelIPv4DNSQuery(
        packet->payload(), domain,
        [weak = weakSelf(), resolver, domain, packet, start](bool, std::optional<PLMData> answer,
                                                             std::optional<std::string> server) {
          const double elapsed = secondsSince(start);
          auto self = weak.lock();
          if (!self) return;
          self->onQueue([resolver, domain, packet, answer = std::move(answer), server, elapsed](PLMUDPStack& stack) {
            if (!answer || answer->empty()) {
              PLMLogVerbose("[PLMUDPStack] End query excluded domain {} timeout", domain);
              return;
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
            stack.deliverDNSAnswer(PLMIPPacket::IPDataWithUDPPayload(
                *answer, packet->destinationIP(), packet->destinationPort(), packet->sourceIP(), packet->sourcePort()));
          });
        });
    return;
  }
  auto address = pool ? pool->tunnelIPForDomain(domain) : std::nullopt;
  if (!address) return;
  PLMLogDebug("[PLMUDPStack] Reply placeholder IP {} for {}", *address, domain);
  deliverDNSAnswer(PLMIPPacket::IPDataDNSAnswerWithTunnelIPAddress(*address, *packet));
}

void PLMUDPStack::relayToNetworkDNS(const PacketPtr& packet) {
  auto resolver = services_.resolver ? services_.resolver() : nullptr;
  if (!resolver) return;
  resolver->relayTunnelSystemDNSQuery(
      packet->payload(),
      [weak = weakSelf(), packet](bool failed, std::optional<PLMData> answer, std::optional<std::string> server) {
        auto self = weak.lock();
        if (!self) return;
        self->onQueue([packet, failed, answer = std::move(answer), server](PLMUDPStack& stack) {
          if (!failed)
            PLMLogVerbose("[PLMUDPStack] Begin query for none A record, get query response from answering server {}",
                          server.value_or(""));
          if (!answer || answer->empty()) return;
          stack.deliverDNSAnswer(PLMIPPacket::IPDataWithUDPPayload(
              *answer, packet->destinationIP(), packet->destinationPort(), packet->sourceIP(), packet->sourcePort()));
        });
      });
}
