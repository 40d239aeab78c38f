#include "crypto/PLMOpenSSL.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <atomic>
#include <mutex>

#include "platform/PLMLog.h"

namespace {
std::once_flag gOnce;
std::atomic<bool> gLegacyLoaded{false};

void setUp() {
  // No atexit handler: threads of the tunnel may still run ciphers while the
  // process exits, and the library's clean-up would pull the providers from
  // under them.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (!OSSL_PROVIDER_load(nullptr, "default")) {
    PLMLogError("[PLMOpenSSL] Failed to load the default provider");
  }
  if (OSSL_PROVIDER_load(nullptr, "legacy")) {
    gLegacyLoaded.store(true);
  } else {
    PLMLogError("[PLMOpenSSL] Failed to load the legacy provider; RC4, Blowfish, CAST5, DES and RC2 are unavailable");
  }
  if (sodium_init() < 0) {
    PLMLogError("[PLMOpenSSL] libsodium failed to initialise");
  }
}
}  // namespace

void PLMOpenSSL::initialize() {
  std::call_once(gOnce, setUp);
}

bool PLMOpenSSL::isLegacyProviderLoaded() {
  initialize();
  return gLegacyLoaded.load();
}

void PLMOpenSSLInit() {
  PLMOpenSSL::initialize();
}
