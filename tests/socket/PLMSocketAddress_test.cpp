// Address records and their text without a socket: records from texts and back through
// the stream socket's static calls, what is not an IP record, interface descriptions,
// local-domain paths, and both ends of a loopback connection.
#include "socket/PLMSocketAddress.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "SocketTestSupport.h"
#include "socket/PLMStreamSocket.h"

using namespace plm::socket;

namespace {

std::string hostOf(const PLMData& record) {
  std::string host;
  uint16_t port = 0;
  int family = 0;
  if (!splitRecord(record, &host, &port, &family)) return "-";
  return host + " " + std::to_string(port) + " " + std::to_string(family);
}

PLMData cut(const PLMData& record, size_t size) {
  return PLMData(record.begin(), record.begin() + static_cast<long>(size));
}

struct TextCase {
  const char* text;
  uint16_t port;
  int family;
  const char* host;  // what the record reads back as
};

}  // namespace

TEST(PLMSocketAddress, RecordsFromTextReadBackAsHostPortAndFamily) {
  const TextCase cases[] = {
      {"192.0.2.7", 80, AF_INET, "192.0.2.7"},
      {"0.0.0.0", 0, AF_INET, "0.0.0.0"},
      // Every octet width, and the zeros inside a number that a hand-written text can lose.
      {"255.255.255.255", 1, AF_INET, "255.255.255.255"},
      {"10.100.9.200", 2, AF_INET, "10.100.9.200"},
      {"1.20.199.101", 3, AF_INET, "1.20.199.101"},
      {"::1", 443, AF_INET6, "::1"},
      {"2001:db8::a", 65535, AF_INET6, "2001:db8::a"},
      {"fe80::1%lo", 53, AF_INET6, "fe80::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PLMData record = c.family == AF_INET ? ipv4Record(c.text, c.port) : *ipv6Record(c.text, c.port);
    EXPECT_EQ(recordFamily(record), c.family);
    EXPECT_EQ(hostOf(record), std::string(c.host) + " " + std::to_string(c.port) + " " + std::to_string(c.family));
    EXPECT_EQ(PLMStreamSocket::hostFromAddress(record), c.host);
    EXPECT_EQ(PLMStreamSocket::portFromAddress(record), c.port);
    EXPECT_EQ(PLMStreamSocket::isIPv4Address(record), c.family == AF_INET);
    EXPECT_EQ(PLMStreamSocket::isIPv6Address(record), c.family == AF_INET6);
  }
  // The zone names the interface the link-local address belongs to.
  sockaddr_in6 zoned;
  std::memcpy(&zoned, ipv6Record("fe80::1%lo", 53)->data(), sizeof zoned);
  EXPECT_EQ(zoned.sin6_scope_id, ::if_nametoindex("lo"));
}

TEST(PLMSocketAddress, WhatIsNotAnIPRecordHasNoHostOrPort) {
  EXPECT_FALSE(ipv6Record("192.0.2.7", 1));
  EXPECT_FALSE(ipv6Record("not an address", 1));
  struct Case {
    const char* name;
    PLMData record;
    int family;  // what the family field reads, which is all isIPv4Address/isIPv6Address look at
  };
  const Case cases[] = {
      {"empty", PLMData(), AF_UNSPEC},
      {"shorter than an IPv4 record", cut(ipv4Record("192.0.2.7", 80), sizeof(sockaddr_in) - 1), AF_UNSPEC},
      {"IPv6 family, shorter than its record", cut(*ipv6Record("::1", 80), sizeof(sockaddr_in6) - 1), AF_INET6},
      {"local-domain", *localDomainRecord("/tmp/plm-address.sock"), AF_UNIX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recordFamily(c.record), c.family);
    EXPECT_EQ(hostOf(c.record), "-");
    std::string host = "unchanged";
    EXPECT_FALSE(PLMStreamSocket::getHost(&host, nullptr, nullptr, c.record));
    EXPECT_EQ(host, "unchanged");
    EXPECT_EQ(PLMStreamSocket::hostFromAddress(c.record), "");
    EXPECT_EQ(PLMStreamSocket::portFromAddress(c.record), 0);
    EXPECT_EQ(PLMStreamSocket::isIPv4Address(c.record), c.family == AF_INET);
    EXPECT_EQ(PLMStreamSocket::isIPv6Address(c.record), c.family == AF_INET6);
  }
}

TEST(PLMSocketAddress, InterfaceDescriptionsGiveOneRecordPerFamily) {
  struct Case {
    const char* description;  // null: none given
    const char* host4;        // "" when that family has no record
    const char* host6;
  };
  const Case cases[] = {
      {nullptr, "0.0.0.0", "::"},
      {"localhost", "127.0.0.1", "::1"},
      {"loopback", "127.0.0.1", "::1"},
      {"127.0.0.1", "127.0.0.1", ""},
      {"::1", "", "::1"},
      {"lo", "127.0.0.1", "::1"},
      {"plm-no-such-if0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description ? c.description : "(none)");
    std::string description = c.description ? c.description : "";
    PLMData address4 = plm_data("stale"), address6 = plm_data("stale");
    PLMStreamSocket::getInterfaceAddress(&address4, &address6, c.description ? &description : nullptr, 8080);
    if (*c.host4) {
      EXPECT_EQ(hostOf(address4), std::string(c.host4) + " 8080 " + std::to_string(AF_INET));
    } else {
      EXPECT_TRUE(address4.empty());
    }
    if (*c.host6) {
      EXPECT_EQ(hostOf(address6), std::string(c.host6) + " 8080 " + std::to_string(AF_INET6));
    } else {
      EXPECT_TRUE(address6.empty());
    }
  }
}

TEST(PLMSocketAddress, LocalDomainRecordsKeepThePathWithinTheRecord) {
  EXPECT_FALSE(PLMStreamSocket::getInterfaceAddressFromUrl(""));
  const std::string longPath = "/tmp/" + std::string(200, 'p');
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/plm-address.sock", "/tmp/plm-address.sock"},
      {longPath, longPath.substr(0, sizeof(sockaddr_un::sun_path) - 1)},
  };
  for (const auto& [path, kept] : cases) {
    auto record = PLMStreamSocket::getInterfaceAddressFromUrl(path);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->size(), sizeof(sockaddr_un));
    sockaddr_un address;
    std::memcpy(&address, record->data(), sizeof address);
    EXPECT_EQ(address.sun_family, AF_UNIX);
    EXPECT_EQ(pathOfSockaddr(address), kept);
    EXPECT_EQ(PLMStreamSocket::urlFromSockaddrUN(&address), kept);
  }
}

TEST(PLMSocketAddress, EndpointsOfALoopbackConnection) {
  uint16_t port = 0;
  int listener = plm::test::listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  PLMData target = ipv4Record("127.0.0.1", port);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(target.data()), sizeof(sockaddr_in)), 0);

  SocketEndpoint peer = SocketEndpoint::of(client, true);
  SocketEndpoint local = SocketEndpoint::of(client, false);
  ASSERT_TRUE(peer.ok && local.ok);
  EXPECT_EQ(peer.host(), "127.0.0.1");
  EXPECT_EQ(peer.port(), port);
  EXPECT_EQ(peer.record(), target);
  EXPECT_EQ(peer.path(), "");
  EXPECT_EQ(local.host(), "127.0.0.1");
  EXPECT_NE(local.port(), 0);
  EXPECT_NE(local.port(), port);
  EXPECT_EQ(hostOf(local.record()), "127.0.0.1 " + std::to_string(local.port()) + " " + std::to_string(AF_INET));

  // A listener has no peer; no descriptor has no ends at all.
  SocketEndpoint none = SocketEndpoint::of(listener, true);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.host(), "");
  EXPECT_EQ(none.port(), 0);
  EXPECT_TRUE(none.record().empty());
  EXPECT_FALSE(SocketEndpoint::of(-1, false).ok);
  ::close(client);
  ::close(listener);
}
