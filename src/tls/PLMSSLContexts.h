#pragma once
// The process-wide TLS contexts, the cache of resumable client sessions, and the
// per-session data slots the callbacks reach the TLS object through.
#include <openssl/ssl.h>

#include <string>

class PLMSSLObject;

namespace plm::tls {

enum class ContextKind { ProxyClient, ProxyClientTickets, HTTPSClient, MitMClient, Server };

// Built once by PLMSSLObjectInit (which also empties the cache); never freed.
void buildSharedContexts();
SSL_CTX* sharedContext(ContextKind kind);

// The TLS object attached to a session (for the callbacks), or null.
void attachObject(SSL* ssl, PLMSSLObject* object);
PLMSSLObject* attachedObject(SSL* ssl);

// The cache key of a target: "<addr:port * SNI:host>" with tickets, " - " without.
std::string connectionInfoFor(const std::string& address, uint16_t port, bool tickets, const std::string& host);

// Session cache keyed by connection info: at most 129 sessions.
bool resumeCachedSession(SSL* ssl, const std::string& connectionInfo);
void removeCachedSession(const std::string& connectionInfo);
size_t cachedSessionCount();

// The TLS 1.2 cipher list of the client contexts.
extern const char* const kClientCipherList;
extern const char* const kClientTLS13Suites;
extern const char* const kClientGroups;
extern const char* const kClientSignatureAlgorithms;

}  // namespace plm::tls
