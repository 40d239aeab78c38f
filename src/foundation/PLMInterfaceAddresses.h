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
// A loop queue that asks for every connection it makes (a path's) watches the socket
// instead (watchOn): the loop reads the news in the turn whose wait found the socket
// readable, and the interface questions asked on that loop read none themselves. Such a
// question knows every change whose news the loop has read; one that runs in that turn
// ahead of the news's handler does not, and a wait hands out at most 64 ready
// descriptors (the others in the waits after it, in turn). An address the list lacks
// sends the question to the news at once. So a new address is known at once, as
// anywhere; one removed or moved to another interface from the loop's next turn after
// its news (a few turns later while more than 64 descriptors are ready at once). The
// whole list (current(), a port's admission of its clients) always reads the news first.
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
#include <thread>
#include <vector>

#include "platform/PLMDispatch.h"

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

  // The news socket watched by a loop queue for as long as this is held (let go of it
  // anywhere, before the addresses object goes).
  class Watch {
   public:
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    friend class PLMInterfaceAddresses;
    Watch() = default;
    PLMInterfaceAddresses* owner_ = nullptr;
    std::shared_ptr<PLMDispatchSource> source_;
    // Set on the loop's thread once its questions rely on the watch.
    std::shared_ptr<bool> relied_;
  };
  // nullptr for a queue that is not a loop, or without the news socket.
  std::unique_ptr<Watch> watchOn(const PLMDispatchQueuePtr& loop);

  // How many times the system was asked for its list, and whether news is followed.
  uint64_t listings() const;
  bool following() const { return fd_ >= 0; }
  // How many times the news socket was read (each read drains it).
  uint64_t newsReads() const;

 private:
  void readNewsLocked();
  void listIfStaleLocked();
  bool watchedHereLocked() const;
  static const Entry* find(const std::vector<Entry>& list, const std::string& address);

  mutable std::mutex lock_;
  int fd_ = -1;
  bool stale_ = true;
  uint64_t listings_ = 0;
  uint64_t newsReads_ = 0;
  List list_;
  // The loop threads whose watch is in force (one entry per watch).
  std::vector<std::thread::id> watchers_;
};
