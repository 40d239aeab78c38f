#pragma once
// The process-wide TLS context of the OpenSSL sessions (the server side of inspection
// and of the HTTP backend), the per-session data slot its callbacks reach the TLS
// object through, and the cache key of our own client's sessions.
#include <openssl/ssl.h>

#include <string>

class PLMSSLObject;

namespace plm::tls {

// Built once by PLMSSLObjectInit; never freed.
void buildSharedContexts();
SSL_CTX* serverContext();

// The TLS object attached to a session (for the callbacks), or null.
void attachObject(SSL* ssl, PLMSSLObject* object);
PLMSSLObject* attachedObject(SSL* ssl);

// The cache key of a target: "<addr:port * SNI:host>" with tickets, " - " without.
std::string connectionInfoFor(const std::string& address, uint16_t port, bool tickets, const std::string& host);

}  // namespace plm::tls
