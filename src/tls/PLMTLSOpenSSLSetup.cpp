#include "tls/PLMTLSOpenSSLSetup.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <mutex>

#include "platform/PLMLog.h"

namespace plm::tls {
namespace {

// Adapters dropping OpenSSL's file and line arguments. They call the system allocator
// until the foundation's pools (plm_mem_malloc and kin) are on main.
void* memMalloc(size_t size, const char*, int) { return std::malloc(size); }
void* memRealloc(void* block, size_t size, const char*, int) { return std::realloc(block, size); }
void memFree(void* block, const char*, int) { std::free(block); }

}  // namespace

bool installOpenSSLMemoryFunctions() {
  static const bool installed = CRYPTO_set_mem_functions(memMalloc, memRealloc, memFree) == 1;
  return installed;
}

void openSSLInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!installOpenSSLMemoryFunctions()) {
      PLMLogWarning("[PLMOpenSSL] Memory functions not installed: OpenSSL had already allocated.");
    }
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (!OSSL_PROVIDER_load(nullptr, "default")) PLMLogError("[PLMOpenSSL] Could not load the default provider.");
    if (!OSSL_PROVIDER_load(nullptr, "legacy")) PLMLogError("[PLMOpenSSL] Could not load the legacy provider.");
  });
}

}  // namespace plm::tls
