#pragma once
// The machine's interface addresses, listed once and listed again only after the kernel
// told of a change. Listing them (getifaddrs: a netlink socket, a dump of links and
// addresses, its parse) cost a connection of a local port more than the rest of its
// start; the question is asked for every connection.
//
// A netlink socket subscribed to link and address news (RTMGRP_LINK, RTMGRP_IPV4_IFADDR,
// RTMGRP_IPV6_IFADDR) exists before the first listing. Each question first reads what
// the socket holds, without waiting: any message (or a lost one, ENOBUFS) makes the list
// stale, and it is listed again before the answer. The kernel sends its news while it
// makes the change, so a question asked after a change has finished (an address added,
// then a socket bound to it) is answered with it. Without the socket every question
// lists.
//
// Callable from any thread; one lock guards the socket and the list, and the list
// handed out is an immutable snapshot. The watch belongs to the network namespace of
// the thread that made the object (the process's, for `shared()`).
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PLMInterfaceAddresses {
 public:
  struct Entry {
    std::string name;                   // the interface's
    unsigned flags = 0;                 // IFF_UP, IFF_LOOPBACK, ...
    int family = 0;                     // AF_INET or AF_INET6
    std::array<uint8_t, 16> address{};  // network byte order; 4 bytes for AF_INET
    unsigned prefix = 0;                // from the netmask
    std::string text;                   // as inet_ntop writes it, without a scope
  };
  using List = std::shared_ptr<const std::vector<Entry>>;

  static PLMInterfaceAddresses& shared();

  PLMInterfaceAddresses();
  ~PLMInterfaceAddresses();
  PLMInterfaceAddresses(const PLMInterfaceAddresses&) = delete;
  PLMInterfaceAddresses& operator=(const PLMInterfaceAddresses&) = delete;

  // Every IPv4 and IPv6 address, in the system's order.
  List current();
  // The interface carrying the address (its text, as inet_ntop writes it).
  std::optional<std::string> interfaceNameOf(const std::string& address);

  // How many times the system was asked for its list, and whether news is followed.
  uint64_t listings() const;
  bool following() const { return fd_ >= 0; }

 private:
  void refreshLocked();

  mutable std::mutex lock_;
  int fd_ = -1;
  bool stale_ = true;
  uint64_t listings_ = 0;
  List list_;
};
