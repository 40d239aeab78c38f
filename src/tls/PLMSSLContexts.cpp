// The shared TLS context of the OpenSSL sessions: the server.
#include "tls/PLMSSLContexts.h"

#include <openssl/err.h>

#include "platform/PLMLog.h"
#include "tls/PLMSSLObject.h"

namespace plm::tls {

namespace {

SSL_CTX*& sharedServerContext() {
  static SSL_CTX* context = nullptr;
  return context;
}

int objectIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int selectALPN(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  PLMSSLObject* object = attachedObject(ssl);
  if (!object || object->serverALPNData().empty() || inlen == 0) return SSL_TLSEXT_ERR_NOACK;
  unsigned char* selected = nullptr;
  const auto& server = object->serverALPNData();
  if (SSL_select_next_proto(&selected, outlen, server.data(), static_cast<unsigned>(server.size()), in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Every server name is accepted.
int acceptServerName(SSL*, int*, void*) {
  return SSL_TLSEXT_ERR_OK;
}

SSL_CTX* makeServerContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_max_send_fragment(ctx, 16384);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_quiet_shutdown(ctx, 1);
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_alpn_select_cb(ctx, selectALPN, nullptr);
  SSL_CTX_set_tlsext_servername_callback(ctx, acceptServerName);
  return ctx;
}

}  // namespace

void buildSharedContexts() {
  sharedServerContext() = makeServerContext();
  if (!sharedServerContext()) PLMLogError("[PLMSSLObject] Could not build a TLS context.");
}

std::string connectionInfoFor(const std::string& address, uint16_t port, bool tickets, const std::string& host) {
  return "<" + address + ":" + std::to_string(port) + (tickets ? " * " : " - ") + "SNI:" + host + ">";
}

SSL_CTX* serverContext() {
  return sharedServerContext();
}

void attachObject(SSL* ssl, PLMSSLObject* object) {
  SSL_set_ex_data(ssl, objectIndex(), object);
}

PLMSSLObject* attachedObject(SSL* ssl) {
  return static_cast<PLMSSLObject*>(SSL_get_ex_data(ssl, objectIndex()));
}

}  // namespace plm::tls
