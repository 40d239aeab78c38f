#pragma once
// What our TLS client keeps of a connection to resume a later one: a TLS 1.3 ticket
// (RFC 8446 section 4.6.1) or a TLS 1.2 session (its id or RFC 5077 ticket with the
// master secret), and the cache that holds them between connections.
//
// A cached session stands for a server that was checked under certain trust settings:
// a resumed connection sends no certificate and is not checked again. So an entry
// remembers the settings it was verified under (verification switch, both pins, server
// name, ALPN list) and is offered only to a connection with the very same settings; a
// line without verification never lends its session to a line with a pin.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/PLMValue.h"
#include "tls/PLMTLS13Messages.h"

namespace plm::tls {

// A TLS 1.3 ticket and the pre-shared key it stands for.
struct Ticket {
  plm::tls13::NewSessionTicket message;
  PLMData psk;
  uint16_t cipherSuite = 0;
  std::chrono::system_clock::time_point received;
  // Whether it may still be offered at `now` (its lifetime, at most 7 days).
  bool usable(std::chrono::system_clock::time_point now) const;
};

// A TLS 1.2 session. Only sessions with the extended master secret are kept (RFC 7627
// section 5.3), so a resumption never runs without it.
struct Session12 {
  uint16_t cipherSuite = 0;
  PLMData masterSecret;
  PLMData sessionID;  // as the server gave it; may be empty when it issued a ticket
  PLMData ticket;
  uint32_t lifetimeHint = 0;  // seconds; 0: none given
  std::chrono::system_clock::time_point received;
  // Within the ticket's lifetime hint and at most two hours, and resumable at all.
  bool usable(std::chrono::system_clock::time_point now) const;
};

struct SessionTrust {
  bool skipValidation = false;
  PLMData certificatePin;
  PLMData pubKeyPin;
  std::string serverName;
  PLMData alpn;
  bool operator==(const SessionTrust&) const = default;
};

struct CachedSession {
  SessionTrust trust;
  std::optional<Ticket> ticket13;
  std::optional<Session12> session12;
};

// The process-wide cache, keyed by connection info (address, port, tickets, SNI) and
// trust settings: at most 129 entries; a full cache drops one other entry first.
// Thread-safe: sockets on many queues use it at once.
class SessionCache {
 public:
  static SessionCache& shared();
  static constexpr size_t kMaxEntries = 128;

  // Replaces the entry of the same key and trust.
  void store(const std::string& connectionInfo, CachedSession session);
  // The entry for the key and trust, if any. A TLS 1.3 ticket is taken out (it is
  // offered once); a TLS 1.2 session stays for the next connection.
  std::optional<CachedSession> lookup(const std::string& connectionInfo, const SessionTrust& trust);
  // Every entry of the key, whatever its trust.
  void remove(const std::string& connectionInfo);
  size_t count();
  void clear();

 private:
  static std::string keyOf(const std::string& connectionInfo, const SessionTrust& trust);
  std::mutex lock_;
  std::unordered_map<std::string, CachedSession> entries_;
};

}  // namespace plm::tls
