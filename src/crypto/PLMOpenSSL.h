#pragma once
// One-time set-up of the crypto libraries the proxy protocols and TLS stand on.
//
// OpenSSL 3 gets both its "default" and "legacy" providers loaded explicitly:
// loading "legacy" alone would make every default algorithm (AES above all)
// unfetchable, and "legacy" is what serves RC4, Blowfish, CAST5, DES and RC2 for
// the old stream ciphers. libsodium is initialised at the same time so that it
// picks its vectorised ChaCha20/Poly1305 code.
//
// Callers: the cipher toolbox (PLMEncryptor) on first use, the TLS layer, the
// certificate authority and each program at start-up. Any thread may call it any
// number of times; only the first call does the work, the others wait for it to
// finish and then return at once.

class PLMOpenSSL {
 public:
  static void initialize();
  // Whether the legacy provider loaded; without it the ciphers of RC4, Blowfish,
  // CAST5, DES and RC2 answer nothing.
  static bool isLegacyProviderLoaded();
};

// The C-style entry point the other layers call; the same as PLMOpenSSL::initialize().
void PLMOpenSSLInit();
