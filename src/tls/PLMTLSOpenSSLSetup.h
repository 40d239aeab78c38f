#pragma once
// One-time set-up of the TLS library for the tls layer.
//
// Stand-in: the crypto layer (cipher toolbox) and the foundation (memory pools) each
// bring their own version of these steps. Until they land, the tls layer carries the
// least it needs under its own names; merge into the owners' initialisers then.
namespace plm::tls {

// Hands OpenSSL the program's allocator. Must run before anything allocates in
// OpenSSL; answers false when OpenSSL had already allocated (the hook is then ignored).
bool installOpenSSLMemoryFunctions();

// Memory functions first, then OPENSSL_init_crypto (no at-exit clean-up) and the
// "default" and "legacy" providers. Once per process; later calls return at once.
void openSSLInitOnce();

}  // namespace plm::tls
