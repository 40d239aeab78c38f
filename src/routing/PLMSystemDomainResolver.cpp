#include "routing/PLMSystemDomainResolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "entries/PLMIPHelper.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"

namespace {

constexpr auto kServerTimeout = std::chrono::milliseconds(2000);

std::optional<std::string> joined(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  std::string out;
  for (const auto& address : list) out += (out.empty() ? "" : " ") + address;
  return out;
}

void addOnce(std::vector<std::string>& list, const char* address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.emplace_back(address);
}

struct Server {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;
};

// The "nameserver" lines of the system's resolver configuration.
std::vector<Server> configuredServers() {
  std::vector<Server> servers;
  auto text = PLMFiles::readText("/etc/resolv.conf").value_or("");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    char word[32] = {0}, value[80] = {0};
    if (std::sscanf(line.c_str(), " %31s %79s", word, value) != 2 || std::strcmp(word, "nameserver") != 0) continue;
    std::string address = value;
    address = address.substr(0, address.find('%'));  // a scope needs an interface we do not bind
    Server s;
    s.text = address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s.address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s.address);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(53);
      s.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(53);
      s.length = sizeof(sockaddr_in6);
    } else {
      continue;
    }
    servers.push_back(s);
  }
  return servers;
}

enum class Outcome { Answered, NoSuchName, TryNext };

// One question to one server over a socket that carries the engine's mark.
Outcome ask(const Server& server, const unsigned char* query, int queryLength, int type,
            std::vector<std::string>& out) {
  int fd = ::socket(server.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Outcome::TryNext;
  PLMError error;
  if (!PLMSocketMark::apply(fd, &error)) {
    PLMLogWarning("[PLMSystemDomainResolver] Cannot mark the DNS socket: {}", error.message);
    ::close(fd);
    return Outcome::TryNext;
  }
  Outcome outcome = Outcome::TryNext;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server.address), server.length) == 0 &&
      ::send(fd, query, static_cast<size_t>(queryLength), 0) == queryLength) {
    auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
    unsigned char answer[4096];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd, answer, sizeof answer, 0);
      if (n < 0) break;  // refused or unreachable: the next server
      ns_msg message;
      if (n < 12 || std::memcmp(answer, query, 2) != 0 || ns_initparse(answer, static_cast<int>(n), &message) < 0) {
        continue;  // not the answer to our question: keep waiting
      }
      if (!ns_msg_getflag(message, ns_f_qr)) continue;
      int rcode = ns_msg_getflag(message, ns_f_rcode);
      if (rcode == ns_r_nxdomain) {
        outcome = Outcome::NoSuchName;
        break;
      }
      if (rcode != ns_r_noerror) break;
      for (int i = 0; i < ns_msg_count(message, ns_s_an); i++) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) < 0) break;
        char text[INET6_ADDRSTRLEN] = {0};
        if (ns_rr_type(record) == ns_t_a && type == ns_t_a && ns_rr_rdlen(record) == 4) {
          inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text);
          addOnce(out, text);
        } else if (ns_rr_type(record) == ns_t_aaaa && type == ns_t_aaaa && ns_rr_rdlen(record) == 16) {
          inet_ntop(AF_INET6, ns_rr_rdata(record), text, sizeof text);
          addOnce(out, text);
        }
      }
      outcome = Outcome::Answered;
      break;
    }
  }
  ::close(fd);
  return outcome;
}

// The addresses of one family, asked of the configured servers in turn.
std::vector<std::string> exchange(const std::string& name, int type, std::string& answeredBy) {
  std::vector<std::string> out;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return out;
  unsigned char query[NS_PACKETSZ];
  int length = res_nmkquery(&state, ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr, query, sizeof query);
  res_nclose(&state);
  if (length <= 0) return out;
  for (const auto& server : configuredServers()) {
    Outcome outcome = ask(server, query, length, type, out);
    if (outcome == Outcome::TryNext) continue;
    if (outcome == Outcome::Answered && !out.empty()) answeredBy = server.text;
    break;
  }
  return out;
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
  std::vector<std::string> v4, v6;
  if (PLMSocketMark::engineMark() != 0) {
    // getaddrinfo's sockets cannot carry the mark: in the engine its queries would
    // loop back into the tunnel, so the engine asks the servers itself.
    std::string server4, server6;
    v4 = exchange(domain, ns_t_a, server4);
    v6 = exchange(domain, ns_t_aaaa, server6);
    answer.ipv4Addresses = joined(v4);
    answer.ipv6Addresses = joined(v6);
    if (answer.ipv4Addresses) answer.ipv4Server = server4;
    if (answer.ipv6Addresses) answer.ipv6Server = server6;
    return answer;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* results = nullptr;
  if (::getaddrinfo(domain.c_str(), nullptr, &hints, &results) != 0) return answer;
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
