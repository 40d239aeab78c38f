#pragma once
// The process-wide TLS contexts of the OpenSSL sessions (the inspection client and the
// server), the per-session data slot the callbacks reach the TLS object through, and
// the cache key of our own client's sessions.
#include <openssl/ssl.h>

#include <string>

class PLMSSLObject;

namespace plm::tls {

enum class ContextKind { MitMClient, Server };

// Built once by PLMSSLObjectInit; never freed.
void buildSharedContexts();
SSL_CTX* sharedContext(ContextKind kind);

// The TLS object attached to a session (for the callbacks), or null.
void attachObject(SSL* ssl, PLMSSLObject* object);
PLMSSLObject* attachedObject(SSL* ssl);

// The cache key of a target: "<addr:port * SNI:host>" with tickets, " - " without.
std::string connectionInfoFor(const std::string& address, uint16_t port, bool tickets, const std::string& host);

// What the inspection client's context offers: the TLS 1.2 cipher list, the TLS 1.3
// suites, the groups and the signature algorithms of the browser's hello.
extern const char* const kClientCipherList;
extern const char* const kClientTLS13Suites;
extern const char* const kClientGroups;
extern const char* const kClientSignatureAlgorithms;

}  // namespace plm::tls
