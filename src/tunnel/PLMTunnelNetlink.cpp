#include "tunnel/PLMTunnelNetlink.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace PLMTunnelNetlink {

namespace {

using Handler = std::function<void(const nlmsghdr*)>;

struct SocketCloser {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

bool fail(PLMError* error, int code, const std::string& what) {
  plm_setError(error, kPLMPOSIXErrorDomain, code, what + ": " + std::strerror(code));
  return false;
}

// One request on a socket of its own: answers when the kernel acknowledged it (or, for
// a dump, when the dump is done), handing every data message to `handler`.
bool exchange(nlmsghdr* request, const Handler& handler, PLMError* error, const std::string& what) {
  std::unique_ptr<mnl_socket, SocketCloser> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!nl) return fail(error, errno, "netlink socket for " + what);
  if (mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) return fail(error, errno, "netlink bind");
  static std::atomic<uint32_t> sequence{1};
  request->nlmsg_seq = sequence++;
  const uint32_t portid = mnl_socket_get_portid(nl.get());
  if (mnl_socket_sendto(nl.get(), request, request->nlmsg_len) < 0) return fail(error, errno, what);
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  for (;;) {
    pollfd p{mnl_socket_get_fd(nl.get()), POLLIN, 0};
    const int ready = poll(&p, 1, 5000);
    if (ready <= 0) return fail(error, ready == 0 ? ETIMEDOUT : errno, what);
    const ssize_t n = mnl_socket_recvfrom(nl.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(error, errno, what);
    size_t left = size_t(n);
    for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer.data());
         left >= sizeof(nlmsghdr) && nlh->nlmsg_len >= sizeof(nlmsghdr) && nlh->nlmsg_len <= left;) {
      if (nlh->nlmsg_seq == request->nlmsg_seq && nlh->nlmsg_pid == portid) {
        if (nlh->nlmsg_type == NLMSG_DONE) return true;
        if (nlh->nlmsg_type == NLMSG_ERROR) {
          if (mnl_nlmsg_get_payload_len(nlh) < sizeof(nlmsgerr)) return fail(error, EPROTO, what);
          const int code = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(nlh))->error;
          if (code == 0) return true;
          return fail(error, -code, what);
        }
        if (handler) handler(nlh);
      }
      const size_t step = NLMSG_ALIGN(nlh->nlmsg_len);
      if (step >= left) break;
      left -= step;
      nlh = reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(nlh) + step);
    }
  }
}

struct Request {
  std::vector<char> buffer = std::vector<char>(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh;
  Request(uint16_t type, uint16_t flags) {
    nlh = mnl_nlmsg_put_header(buffer.data());
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | flags;
  }
  template <class T>
  T* extra() {
    return static_cast<T*>(mnl_nlmsg_put_extra_header(nlh, sizeof(T)));
  }
};

std::optional<in_addr> ipv4(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a;
}

std::string ipv4Text(const void* bytes) {
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

// The attributes of one message after its fixed header, by type.
template <class Header>
std::vector<const nlattr*> attributes(const nlmsghdr* nlh, int maxType) {
  std::vector<const nlattr*> table(size_t(maxType) + 1, nullptr);
  if (mnl_nlmsg_get_payload_len(nlh) < sizeof(Header)) return table;
  mnl_attr_parse(
      nlh, sizeof(Header),
      [](const nlattr* attr, void* data) {
        auto* t = static_cast<std::vector<const nlattr*>*>(data);
        const uint16_t type = mnl_attr_get_type(attr);
        if (type < t->size()) (*t)[type] = attr;
        return MNL_CB_OK;
      },
      &table);
  return table;
}

struct RouteRow {
  uint8_t family = 0, dstLength = 0, type = 0;
  uint32_t table = 0;
  std::vector<uint8_t> destination;
  unsigned index = 0;
};

std::vector<RouteRow> dumpRoutes() {
  Request r(RTM_GETROUTE, NLM_F_DUMP);
  auto* rtm = r.extra<rtmsg>();
  rtm->rtm_family = AF_UNSPEC;
  std::vector<RouteRow> rows;
  exchange(
      r.nlh,
      [&](const nlmsghdr* nlh) {
        if (nlh->nlmsg_type != RTM_NEWROUTE || mnl_nlmsg_get_payload_len(nlh) < sizeof(rtmsg)) return;
        const auto* m = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
        auto attrs = attributes<rtmsg>(nlh, RTA_MAX);
        RouteRow row;
        row.family = m->rtm_family;
        row.dstLength = m->rtm_dst_len;
        row.type = m->rtm_type;
        row.table = attrs[RTA_TABLE] ? mnl_attr_get_u32(attrs[RTA_TABLE]) : m->rtm_table;
        if (attrs[RTA_DST]) {
          const auto* p = static_cast<const uint8_t*>(mnl_attr_get_payload(attrs[RTA_DST]));
          row.destination.assign(p, p + mnl_attr_get_payload_len(attrs[RTA_DST]));
        }
        if (attrs[RTA_OIF]) row.index = mnl_attr_get_u32(attrs[RTA_OIF]);
        rows.push_back(std::move(row));
      },
      nullptr, "route dump");
  return rows;
}

}  // namespace

unsigned linkIndex(const std::string& name) {
  return if_nametoindex(name.c_str());
}

bool setLinkUp(unsigned index, uint32_t MTU, PLMError* error) {
  Request r(RTM_NEWLINK, NLM_F_ACK);
  auto* ifi = r.extra<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = int(index);
  ifi->ifi_change = IFF_UP;
  ifi->ifi_flags = IFF_UP;
  mnl_attr_put_u32(r.nlh, IFLA_MTU, MTU);
  return exchange(r.nlh, nullptr, error, "set the tunnel link up");
}

bool flushAddresses(unsigned index, PLMError* error) {
  Request dump(RTM_GETADDR, NLM_F_DUMP);
  dump.extra<ifaddrmsg>()->ifa_family = AF_INET;
  std::vector<std::pair<uint8_t, in_addr>> addresses;
  if (!exchange(
          dump.nlh,
          [&](const nlmsghdr* nlh) {
            if (nlh->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) return;
            const auto* m = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
            if (m->ifa_index != index || m->ifa_family != AF_INET) return;
            auto attrs = attributes<ifaddrmsg>(nlh, IFA_MAX);
            const nlattr* local = attrs[IFA_LOCAL] ? attrs[IFA_LOCAL] : attrs[IFA_ADDRESS];
            if (!local || mnl_attr_get_payload_len(local) != 4) return;
            in_addr a{};
            std::memcpy(&a, mnl_attr_get_payload(local), 4);
            addresses.emplace_back(m->ifa_prefixlen, a);
          },
          error, "address dump"))
    return false;
  for (const auto& [prefix, address] : addresses) {
    Request r(RTM_DELADDR, NLM_F_ACK);
    auto* ifa = r.extra<ifaddrmsg>();
    ifa->ifa_family = AF_INET;
    ifa->ifa_prefixlen = prefix;
    ifa->ifa_index = index;
    mnl_attr_put(r.nlh, IFA_LOCAL, 4, &address);
    PLMError ignored;
    exchange(r.nlh, nullptr, &ignored, "delete an address");
  }
  return true;
}

bool addAddress(unsigned index, const std::string& address, uint8_t prefixLength, PLMError* error) {
  auto a = ipv4(address);
  if (!a) return fail(error, EINVAL, "address " + address);
  Request r(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  auto* ifa = r.extra<ifaddrmsg>();
  ifa->ifa_family = AF_INET;
  ifa->ifa_prefixlen = prefixLength;
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  ifa->ifa_index = index;
  mnl_attr_put(r.nlh, IFA_LOCAL, 4, &*a);
  mnl_attr_put(r.nlh, IFA_ADDRESS, 4, &*a);
  return exchange(r.nlh, nullptr, error, "add the tunnel address");
}

bool flushTable(uint32_t table, PLMError* error) {
  for (const auto& row : dumpRoutes()) {
    if (row.table != table) continue;
    Request r(RTM_DELROUTE, NLM_F_ACK);
    auto* rtm = r.extra<rtmsg>();
    rtm->rtm_family = row.family;
    rtm->rtm_dst_len = row.dstLength;
    rtm->rtm_table = table < 256 ? uint8_t(table) : uint8_t(RT_TABLE_UNSPEC);
    rtm->rtm_type = row.type;
    rtm->rtm_scope = RT_SCOPE_NOWHERE;
    mnl_attr_put_u32(r.nlh, RTA_TABLE, table);
    if (!row.destination.empty()) mnl_attr_put(r.nlh, RTA_DST, row.destination.size(), row.destination.data());
    PLMError ignored;
    exchange(r.nlh, nullptr, &ignored, "delete a route");
  }
  (void)error;
  return true;
}

bool addRoute(uint32_t table, const std::string& destination, uint8_t prefixLength, unsigned index, PLMError* error) {
  auto a = ipv4(destination);
  if (!a || prefixLength > 32) return fail(error, EINVAL, "route " + destination);
  // The kernel wants the host bits clear.
  const uint32_t mask = prefixLength == 0 ? 0 : htonl(~uint32_t(0) << (32 - prefixLength));
  a->s_addr &= mask;
  Request r(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  auto* rtm = r.extra<rtmsg>();
  rtm->rtm_family = AF_INET;
  rtm->rtm_dst_len = prefixLength;
  rtm->rtm_table = table < 256 ? uint8_t(table) : uint8_t(RT_TABLE_UNSPEC);
  rtm->rtm_protocol = RTPROT_STATIC;
  rtm->rtm_scope = index ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  rtm->rtm_type = index ? RTN_UNICAST : RTN_THROW;
  mnl_attr_put_u32(r.nlh, RTA_TABLE, table);
  if (prefixLength > 0) mnl_attr_put(r.nlh, RTA_DST, 4, &*a);
  if (index) mnl_attr_put_u32(r.nlh, RTA_OIF, index);
  return exchange(r.nlh, nullptr, error, "add route " + destination + "/" + std::to_string(prefixLength));
}

bool setRule(uint32_t priority, uint32_t table, uint32_t mark, PLMError* error) {
  if (!deleteRules(priority, error)) return false;
  Request r(RTM_NEWRULE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  auto* frh = r.extra<fib_rule_hdr>();
  frh->family = AF_INET;
  frh->table = table < 256 ? uint8_t(table) : uint8_t(RT_TABLE_UNSPEC);
  frh->action = FR_ACT_TO_TBL;
  frh->flags = FIB_RULE_INVERT;
  mnl_attr_put_u32(r.nlh, FRA_PRIORITY, priority);
  mnl_attr_put_u32(r.nlh, FRA_TABLE, table);
  mnl_attr_put_u32(r.nlh, FRA_FWMARK, mark);
  mnl_attr_put_u32(r.nlh, FRA_FWMASK, mark);
  return exchange(r.nlh, nullptr, error, "add the routing rule");
}

bool deleteRules(uint32_t priority, PLMError* error) {
  for (int i = 0; i < 64; i++) {
    if (rulesAt(priority).empty()) return true;
    Request r(RTM_DELRULE, NLM_F_ACK);
    auto* frh = r.extra<fib_rule_hdr>();
    frh->family = AF_INET;
    mnl_attr_put_u32(r.nlh, FRA_PRIORITY, priority);
    if (!exchange(r.nlh, nullptr, error, "delete the routing rule")) return false;
  }
  return rulesAt(priority).empty();
}

std::vector<TableRoute> tableRoutes(uint32_t table) {
  std::vector<TableRoute> out;
  for (const auto& row : dumpRoutes()) {
    if (row.table != table || row.family != AF_INET) continue;
    TableRoute route;
    route.destination = row.destination.size() == 4 ? ipv4Text(row.destination.data()) : "0.0.0.0";
    route.prefixLength = row.dstLength;
    route.index = row.index;
    route.isThrow = row.type == RTN_THROW;
    out.push_back(route);
  }
  return out;
}

std::vector<Rule> rulesAt(uint32_t priority) {
  Request r(RTM_GETRULE, NLM_F_DUMP);
  r.extra<fib_rule_hdr>()->family = AF_INET;
  std::vector<Rule> rules;
  exchange(
      r.nlh,
      [&](const nlmsghdr* nlh) {
        if (nlh->nlmsg_type != RTM_NEWRULE || mnl_nlmsg_get_payload_len(nlh) < sizeof(fib_rule_hdr)) return;
        const auto* frh = static_cast<const fib_rule_hdr*>(mnl_nlmsg_get_payload(nlh));
        auto attrs = attributes<fib_rule_hdr>(nlh, FRA_MAX);
        const uint32_t at = attrs[FRA_PRIORITY] ? mnl_attr_get_u32(attrs[FRA_PRIORITY]) : 0;
        if (at != priority) return;
        Rule rule;
        rule.table = attrs[FRA_TABLE] ? mnl_attr_get_u32(attrs[FRA_TABLE]) : frh->table;
        rule.mark = attrs[FRA_FWMARK] ? mnl_attr_get_u32(attrs[FRA_FWMARK]) : 0;
        rule.mask = attrs[FRA_FWMASK] ? mnl_attr_get_u32(attrs[FRA_FWMASK]) : 0;
        rule.inverted = frh->flags & FIB_RULE_INVERT;
        rules.push_back(rule);
      },
      nullptr, "rule dump");
  return rules;
}

std::optional<uint8_t> prefixLengthOfMask(const std::string& mask) {
  auto a = ipv4(mask);
  if (!a) return std::nullopt;
  const uint32_t value = ntohl(a->s_addr);
  const uint8_t length = uint8_t(__builtin_popcount(value));
  const uint32_t expected = length == 0 ? 0 : ~uint32_t(0) << (32 - length);
  if (value != expected) return std::nullopt;
  return length;
}

}  // namespace PLMTunnelNetlink
