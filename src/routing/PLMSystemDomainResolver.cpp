#include "routing/PLMSystemDomainResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "platform/PLMIPHelper.h"

namespace {

std::optional<std::string> joined(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  std::string out;
  for (const auto& address : list) out += (out.empty() ? "" : " ") + address;
  return out;
}

void addOnce(std::vector<std::string>& list, const char* address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.emplace_back(address);
}

}  // namespace

PLMSystemDomainResolver::PLMSystemDomainResolver()
    : queue_(PLMDispatchQueue::concurrent("com.ambrelio.pellumo.filter-manager.system-resolver-queue",
                                          PLMQos::UserInitiated)) {}

PLMDomainResolving::Answer PLMSystemDomainResolver::resolve(const std::string& domain) {
  Answer answer;
  if (domain.empty()) return answer;
  if (PLMIPHelper::isIPv4Address(domain)) {
    answer.ipv4Addresses = domain;
    answer.ipv4Server = kLiteralServer;
    return answer;
  }
  if (PLMIPHelper::isIPv6Address(domain)) {
    answer.ipv6Addresses = domain;
    answer.ipv6Server = kLiteralServer;
    return answer;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* results = nullptr;
  if (::getaddrinfo(domain.c_str(), nullptr, &hints, &results) != 0) return answer;
  std::vector<std::string> v4, v6;
  for (addrinfo* ai = results; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
      addOnce(v4, text);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
      addOnce(v6, text);
    }
  }
  ::freeaddrinfo(results);
  answer.ipv4Addresses = joined(v4);
  answer.ipv6Addresses = joined(v6);
  if (answer.ipv4Addresses) answer.ipv4Server = kSystemServer;
  if (answer.ipv6Addresses) answer.ipv6Server = kSystemServer;
  return answer;
}

void PLMSystemDomainResolver::resolveIPAddressForDomain(const std::string& domain, Completion completion) {
  queue_->async([domain, completion = std::move(completion)] { completion(resolve(domain)); });
}
