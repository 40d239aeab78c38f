#include "foundation/PLMNetlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace plm::netlink {

namespace {

std::string addressText(int family, const void* bytes, size_t length) {
  char text[INET6_ADDRSTRLEN] = {0};
  if ((family == AF_INET && length == 4) || (family == AF_INET6 && length == 16)) {
    if (inet_ntop(family, bytes, text, sizeof text)) return text;
  }
  return {};
}

struct RouteParse {
  Route route;
  int family;
};

int routeAttribute(const struct nlattr* attr, void* data) {
  auto* p = static_cast<RouteParse*>(data);
  uint16_t type = mnl_attr_get_type(attr);
  uint16_t length = mnl_attr_get_payload_len(attr);
  const void* payload = mnl_attr_get_payload(attr);
  switch (type) {
    case RTA_DST:
      p->route.destination = addressText(p->family, payload, length);
      break;
    case RTA_GATEWAY:
      p->route.gateway = addressText(p->family, payload, length);
      break;
    case RTA_PREFSRC:
      p->route.preferredSource = addressText(p->family, payload, length);
      break;
    case RTA_OIF:
      if (mnl_attr_validate(attr, MNL_TYPE_U32) == 0) p->route.outputInterface = mnl_attr_get_u32(attr);
      break;
    case RTA_TABLE:
      if (mnl_attr_validate(attr, MNL_TYPE_U32) == 0) p->route.table = mnl_attr_get_u32(attr);
      break;
    case RTA_PRIORITY:
      if (mnl_attr_validate(attr, MNL_TYPE_U32) == 0) p->route.priority = mnl_attr_get_u32(attr);
      break;
    default:
      break;
  }
  return MNL_CB_OK;
}

std::optional<Route> parseRoute(const struct nlmsghdr* nlh) {
  if (nlh->nlmsg_type != RTM_NEWROUTE) return std::nullopt;
  if (mnl_nlmsg_get_payload_len(nlh) < sizeof(struct rtmsg)) return std::nullopt;
  const auto* rtm = static_cast<const struct rtmsg*>(mnl_nlmsg_get_payload(nlh));
  if (rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6) return std::nullopt;
  size_t width = rtm->rtm_family == AF_INET ? 32 : 128;
  if (rtm->rtm_dst_len > width) return std::nullopt;
  RouteParse p;
  p.family = rtm->rtm_family;
  p.route.family = rtm->rtm_family;
  p.route.prefixLength = rtm->rtm_dst_len;
  p.route.table = rtm->rtm_table;
  p.route.type = rtm->rtm_type;
  // Every attribute must lie inside the message and the last one must end it: a
  // message with a broken attribute is dropped whole, not read in part.
  const char* at = static_cast<const char*>(mnl_nlmsg_get_payload_offset(nlh, sizeof(struct rtmsg)));
  const char* end = reinterpret_cast<const char*>(nlh) + nlh->nlmsg_len;
  while (at < end) {
    size_t remaining = static_cast<size_t>(end - at);
    if (remaining < sizeof(struct nlattr)) return std::nullopt;
    const auto* attr = reinterpret_cast<const struct nlattr*>(at);
    if (attr->nla_len < sizeof(struct nlattr) || attr->nla_len > remaining) return std::nullopt;
    routeAttribute(attr, &p);
    at += std::min<size_t>(MNL_ALIGN(attr->nla_len), remaining);
  }
  // A destination attribute of the wrong size would leave a non-default route without
  // an address: drop it rather than mistake it for something else.
  if (p.route.prefixLength > 0 && p.route.destination.empty()) return std::nullopt;
  return p.route;
}

// One request and its whole answer (a dump ends with NLMSG_DONE, a plain request with
// one message or an error). Answers the raw datagrams.
struct Socket {
  struct mnl_socket* nl = nullptr;
  explicit Socket(int bus) {
    nl = mnl_socket_open2(bus, SOCK_CLOEXEC);
    if (nl && mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
      mnl_socket_close(nl);
      nl = nullptr;
    }
  }
  ~Socket() {
    if (nl) mnl_socket_close(nl);
  }
};

int64_t nowMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Walks the messages of one datagram. libmnl 1.0.4's mnl_nlmsg_ok compares a length
// that went negative as unsigned, so a last message whose length is not a multiple of
// 4 sends it past the buffer: the walk is ours.
class MessageWalker {
 public:
  MessageWalker(const void* data, size_t length) : p_(static_cast<const char*>(data)), left_(length) {}
  const struct nlmsghdr* next() {
    if (left_ < sizeof(struct nlmsghdr)) return nullptr;
    const auto* h = reinterpret_cast<const struct nlmsghdr*>(p_);
    if (h->nlmsg_len < sizeof(struct nlmsghdr) || h->nlmsg_len > left_) {
      left_ = 0;
      return nullptr;
    }
    size_t step = std::min<size_t>(NLMSG_ALIGN(h->nlmsg_len), left_);
    p_ += step;
    left_ -= step;
    return h;
  }

 private:
  const char* p_;
  size_t left_;
};

enum class Exchange { Done, Failed, TimedOut };

// Sends the request and hands each answer message to `each` until the answer ends.
template <class F>
Exchange exchange(Socket& s, struct nlmsghdr* request, int timeoutMilliseconds, F&& each, int* errorCode = nullptr) {
  if (!s.nl) return Exchange::Failed;
  uint32_t seq = request->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  uint32_t portid = mnl_socket_get_portid(s.nl);
  if (mnl_socket_sendto(s.nl, request, request->nlmsg_len) < 0) return Exchange::Failed;
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  int64_t deadline = nowMilliseconds() + timeoutMilliseconds;
  bool dump = request->nlmsg_flags & NLM_F_DUMP;
  for (;;) {
    int wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMilliseconds()));
    struct pollfd pfd {
      mnl_socket_get_fd(s.nl), POLLIN, 0
    };
    int ready = poll(&pfd, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Exchange::TimedOut;
    if (ready < 0) return Exchange::Failed;
    ssize_t n = mnl_socket_recvfrom(s.nl, buffer.data(), buffer.size());
    if (n <= 0) return Exchange::Failed;
    MessageWalker walk(buffer.data(), static_cast<size_t>(n));
    while (const auto* nlh = walk.next()) {
      if (nlh->nlmsg_seq != seq || nlh->nlmsg_pid != portid) continue;
      if (nlh->nlmsg_type == NLMSG_DONE) return Exchange::Done;
      if (nlh->nlmsg_type == NLMSG_ERROR) {
        if (mnl_nlmsg_get_payload_len(nlh) < sizeof(struct nlmsgerr)) return Exchange::Failed;
        int code = static_cast<const struct nlmsgerr*>(mnl_nlmsg_get_payload(nlh))->error;
        if (errorCode) *errorCode = -code;
        return code == 0 ? Exchange::Done : Exchange::Failed;
      }
      each(nlh);
      if (!dump) return Exchange::Done;
    }
  }
}

// A request header and its fixed family header in `buf` (zeroed first).
template <class Extra>
struct nlmsghdr* putRequest(char* buf, size_t size, uint16_t type, uint16_t flags, Extra** extra) {
  std::memset(buf, 0, size);
  auto* nlh = mnl_nlmsg_put_header(buf);
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = flags;
  *extra = static_cast<Extra*>(mnl_nlmsg_put_extra_header(nlh, sizeof(Extra)));
  return nlh;
}

}  // namespace

std::vector<Route> parseRouteMessages(const void* buffer, size_t length) {
  std::vector<Route> routes;
  // A netlink dump never comes near this; the bound also keeps the copy below exact.
  if (!buffer || length == 0 || length > (size_t(1) << 30)) return routes;
  // Headers are read in place, so they need netlink's 4-byte alignment.
  std::vector<uint32_t> aligned;
  if (reinterpret_cast<uintptr_t>(buffer) % alignof(struct nlmsghdr) != 0) {
    aligned.resize((length + 3) / 4);
    std::memcpy(aligned.data(), buffer, length);
    buffer = aligned.data();
  }
  MessageWalker walk(buffer, length);
  while (const auto* nlh = walk.next()) {
    if (auto r = parseRoute(nlh)) routes.push_back(std::move(*r));
  }
  return routes;
}

std::vector<Route> mainTableRoutes() {
  std::vector<Route> routes;
  Socket s(NETLINK_ROUTE);
  char buf[512];
  struct rtmsg* rtm;
  auto* nlh = putRequest(buf, sizeof buf, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, &rtm);
  rtm->rtm_family = AF_UNSPEC;
  exchange(s, nlh, 2000, [&](const struct nlmsghdr* m) {
    if (auto r = parseRoute(m); r && r->table == RT_TABLE_MAIN) routes.push_back(std::move(*r));
  });
  return routes;
}

std::vector<Route> defaultRoutes() {
  std::vector<Route> routes;
  for (auto& r : mainTableRoutes())
    if (r.isDefault() && r.type == RTN_UNICAST && r.outputInterface != 0) routes.push_back(r);
  std::stable_sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) {
    return a.family != b.family ? a.family < b.family : a.priority < b.priority;
  });
  return routes;
}

std::optional<Route> routeToAddress(const std::string& address) {
  unsigned char bytes[16];
  int family = AF_INET;
  size_t length = 4;
  if (inet_pton(AF_INET, address.c_str(), bytes) != 1) {
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return std::nullopt;
    family = AF_INET6;
    length = 16;
  }
  Socket s(NETLINK_ROUTE);
  char buf[512];
  struct rtmsg* rtm;
  auto* nlh = putRequest(buf, sizeof buf, RTM_GETROUTE, NLM_F_REQUEST, &rtm);
  rtm->rtm_family = static_cast<unsigned char>(family);
  rtm->rtm_dst_len = static_cast<unsigned char>(length * 8);
  mnl_attr_put(nlh, RTA_DST, length, bytes);
  std::optional<Route> found;
  exchange(s, nlh, 2000, [&](const struct nlmsghdr* m) { found = parseRoute(m); });
  return found;
}

Monitor::Monitor() {
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) return;
  struct sockaddr_nl sa;
  std::memset(&sa, 0, sizeof sa);
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

Monitor::~Monitor() {
  if (fd_ >= 0) close(fd_);
}

int Monitor::drain() {
  if (fd_ < 0) return 0;
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  int changes = 0;
  for (;;) {
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {  // the kernel dropped messages: treat as a change
      changes++;
      continue;
    }
    if (n <= 0) return changes;
    MessageWalker walk(buffer.data(), static_cast<size_t>(n));
    while (const auto* nlh = walk.next()) {
      if (nlh->nlmsg_type >= RTM_NEWLINK && nlh->nlmsg_type <= RTM_DELROUTE) changes++;
    }
  }
}

namespace {

int familyIdAttribute(const struct nlattr* attr, void* data) {
  if (mnl_attr_get_type(attr) == CTRL_ATTR_FAMILY_ID && mnl_attr_validate(attr, MNL_TYPE_U16) == 0)
    *static_cast<int*>(data) = mnl_attr_get_u16(attr);
  return MNL_CB_OK;
}

struct Station {
  std::string name, ssid;
  uint32_t type = 0;
};

int stationAttribute(const struct nlattr* attr, void* data) {
  auto* s = static_cast<Station*>(data);
  switch (mnl_attr_get_type(attr)) {
    case NL80211_ATTR_IFNAME:
      if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) == 0) s->name = mnl_attr_get_str(attr);
      break;
    case NL80211_ATTR_SSID: {
      uint16_t n = mnl_attr_get_payload_len(attr);
      if (n <= 32) s->ssid.assign(static_cast<const char*>(mnl_attr_get_payload(attr)), n);
      break;
    }
    case NL80211_ATTR_IFTYPE:
      if (mnl_attr_validate(attr, MNL_TYPE_U32) == 0) s->type = mnl_attr_get_u32(attr);
      break;
    default:
      break;
  }
  return MNL_CB_OK;
}

}  // namespace

WiFiAnswer wifiStations(int timeoutMilliseconds) {
  WiFiAnswer answer;
  Socket s(NETLINK_GENERIC);
  char buf[512];
  struct genlmsghdr* genl;
  auto* nlh = putRequest(buf, sizeof buf, GENL_ID_CTRL, NLM_F_REQUEST, &genl);
  genl->cmd = CTRL_CMD_GETFAMILY;
  genl->version = 1;
  mnl_attr_put_strz(nlh, CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME);
  int family = -1;
  auto r = exchange(s, nlh, timeoutMilliseconds, [&](const struct nlmsghdr* m) {
    if (mnl_nlmsg_get_payload_len(m) >= sizeof(struct genlmsghdr))
      mnl_attr_parse(m, sizeof(struct genlmsghdr), familyIdAttribute, &family);
  });
  if (r == Exchange::TimedOut) {
    answer.status = WiFiAnswer::TimedOut;
    return answer;
  }
  if (r != Exchange::Done || family < 0) return answer;  // no wireless support here

  nlh = putRequest(buf, sizeof buf, static_cast<uint16_t>(family), NLM_F_REQUEST | NLM_F_DUMP, &genl);
  genl->cmd = NL80211_CMD_GET_INTERFACE;
  genl->version = 0;
  r = exchange(s, nlh, timeoutMilliseconds, [&](const struct nlmsghdr* m) {
    if (mnl_nlmsg_get_payload_len(m) < sizeof(struct genlmsghdr)) return;
    Station st;
    mnl_attr_parse(m, sizeof(struct genlmsghdr), stationAttribute, &st);
    if (st.type == NL80211_IFTYPE_STATION && !st.name.empty() && !st.ssid.empty())
      answer.stations.emplace_back(st.name, st.ssid);
  });
  answer.status = r == Exchange::TimedOut ? WiFiAnswer::TimedOut
                  : r == Exchange::Done   ? WiFiAnswer::Answered
                                          : WiFiAnswer::Unsupported;
  return answer;
}

}  // namespace plm::netlink
