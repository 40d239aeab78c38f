// The shared TLS contexts of the OpenSSL sessions: the inspection client and the server.
#include "tls/PLMSSLContexts.h"

#include <openssl/err.h>

#include "platform/PLMLog.h"
#include "tls/PLMSSLClientHello.h"
#include "tls/PLMSSLObject.h"

namespace plm::tls {

const char* const kClientCipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-SHA:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA:AES256-GCM-SHA384:AES128-GCM-SHA256:"
    "AES256-SHA:AES128-SHA:ECDHE-ECDSA-DES-CBC3-SHA:ECDHE-RSA-DES-CBC3-SHA:DES-CBC3-SHA";
const char* const kClientTLS13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// OpenSSL 3.0 sends a key share for the first group only: X25519.
const char* const kClientGroups = "X25519:P-256:P-384:P-521";
// The browser's order; its repeated rsa_pss_rsae_sha384 cannot be expressed.
const char* const kClientSignatureAlgorithms =
    "ECDSA+SHA256:rsa_pss_rsae_sha256:RSA+SHA256:ECDSA+SHA384:rsa_pss_rsae_sha384:RSA+SHA384:rsa_pss_rsae_sha512:"
    "RSA+SHA512:RSA+SHA1";

namespace {

struct Shared {
  SSL_CTX* contexts[2] = {};
};

Shared& shared() {
  static auto* s = new Shared();
  return *s;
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

// The certificate-transparency request's check accepts every certificate.
int acceptAnySCTs(const CT_POLICY_EVAL_CTX*, const STACK_OF(SCT) *, void*) {
  return 1;
}

SSL_CTX* makeContext(ContextKind kind) {
  bool server = kind == ContextKind::Server;
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_max_send_fragment(ctx, 16384);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_quiet_shutdown(ctx, 1);
  uint64_t options = SSL_OP_ALL | SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_NO_TICKET;
  if (!server) {
    // The browser's hello carries no encrypt_then_mac.
    options |= SSL_OP_NO_ENCRYPT_THEN_MAC;
  }
  SSL_CTX_set_options(ctx, options);
  SSL_CTX_set_security_level(ctx, 0);
  if (server) {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_alpn_select_cb(ctx, selectALPN, nullptr);
    SSL_CTX_set_tlsext_servername_callback(ctx, acceptServerName);
    return ctx;
  }
  bool ok = SSL_CTX_set_cipher_list(ctx, kClientCipherList) == 1 &&
            SSL_CTX_set_ciphersuites(ctx, kClientTLS13Suites) == 1 &&
            SSL_CTX_set1_groups_list(ctx, kClientGroups) == 1 &&
            SSL_CTX_set1_sigalgs_list(ctx, kClientSignatureAlgorithms) == 1 && addGreaseExtensions(ctx);
  if (!ok) {
    ERR_print_errors_fp(stderr);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_set_ct_validation_callback(ctx, acceptAnySCTs, nullptr);
  // Trust: the system bundle (SSL_CERT_FILE / SSL_CERT_DIR when set). The handshake
  // itself never fails on it; the object checks the result afterwards.
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return ctx;
}

}  // namespace

void buildSharedContexts() {
  auto& s = shared();
  for (auto kind : {ContextKind::MitMClient, ContextKind::Server}) {
    s.contexts[static_cast<int>(kind)] = makeContext(kind);
    if (!s.contexts[static_cast<int>(kind)]) PLMLogError("[PLMSSLObject] Could not build a TLS context.");
  }
}

std::string connectionInfoFor(const std::string& address, uint16_t port, bool tickets, const std::string& host) {
  return "<" + address + ":" + std::to_string(port) + (tickets ? " * " : " - ") + "SNI:" + host + ">";
}

SSL_CTX* sharedContext(ContextKind kind) {
  return shared().contexts[static_cast<int>(kind)];
}

void attachObject(SSL* ssl, PLMSSLObject* object) {
  SSL_set_ex_data(ssl, objectIndex(), object);
}

PLMSSLObject* attachedObject(SSL* ssl) {
  return static_cast<PLMSSLObject*>(SSL_get_ex_data(ssl, objectIndex()));
}

}  // namespace plm::tls
