#include "tls/PLMTLSSession.h"

#include <algorithm>

#include "platform/PLMStrings.h"

namespace plm::tls {

namespace {

// A TLS 1.2 session is resumed for at most this long, as OpenSSL's default.
constexpr int64_t kMaxSession12Age = 2 * 3600;

int64_t ageSeconds(std::chrono::system_clock::time_point received, std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - received).count();
}

}  // namespace

bool Ticket::usable(std::chrono::system_clock::time_point now) const {
  const int64_t age = ageSeconds(received, now);
  return age >= 0 && age < std::min<int64_t>(message.lifetime, 7 * 24 * 3600) && !psk.empty();
}

bool Session12::usable(std::chrono::system_clock::time_point now) const {
  const int64_t age = ageSeconds(received, now);
  const int64_t limit = lifetimeHint ? std::min<int64_t>(lifetimeHint, kMaxSession12Age) : kMaxSession12Age;
  return age >= 0 && age < limit && masterSecret.size() == 48 && (!sessionID.empty() || !ticket.empty());
}

SessionCache& SessionCache::shared() {
  static auto* cache = new SessionCache();
  return *cache;
}

// The connection info, then the trust settings; a line break never occurs in the
// connection info, so the key's first line is it.
std::string SessionCache::keyOf(const std::string& connectionInfo, const SessionTrust& trust) {
  return connectionInfo + "\n" + (trust.skipValidation ? "1" : "0") + " " + plm_hexEncode(trust.certificatePin) + " " +
         plm_hexEncode(trust.pubKeyPin) + " " + plm_hexEncode(trust.alpn) + " " + trust.serverName;
}

void SessionCache::store(const std::string& connectionInfo, CachedSession session) {
  const std::string key = keyOf(connectionInfo, session.trust);
  std::lock_guard<std::mutex> l(lock_);
  entries_.erase(key);
  if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
  entries_.emplace(key, std::move(session));
}

std::optional<CachedSession> SessionCache::lookup(const std::string& connectionInfo, const SessionTrust& trust) {
  const std::string key = keyOf(connectionInfo, trust);
  std::lock_guard<std::mutex> l(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !(it->second.trust == trust)) return std::nullopt;
  CachedSession found = it->second;
  if (found.ticket13) entries_.erase(it);
  return found;
}

void SessionCache::remove(const std::string& connectionInfo) {
  const std::string prefix = connectionInfo + "\n";
  std::lock_guard<std::mutex> l(lock_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.compare(0, prefix.size(), prefix) == 0; });
}

size_t SessionCache::count() {
  std::lock_guard<std::mutex> l(lock_);
  return entries_.size();
}

void SessionCache::clear() {
  std::lock_guard<std::mutex> l(lock_);
  entries_.clear();
}

}  // namespace plm::tls
