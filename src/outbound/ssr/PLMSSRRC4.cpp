#include "outbound/ssr/PLMSSRRC4.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "crypto/PLMOpenSSL.h"

namespace {

// RC4 lives in OpenSSL's legacy provider, which PLMOpenSSLInit loads.
const EVP_CIPHER* rc4Cipher() {
  static EVP_CIPHER* cipher = [] {
    PLMOpenSSLInit();
    return EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  }();
  return cipher;
}

}  // namespace

PLMSSRRC4::~PLMSSRRC4() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
}

bool PLMSSRRC4::setKey(std::span<const uint8_t> key) {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
  const EVP_CIPHER* cipher = rc4Cipher();
  if (!cipher || key.empty() || key.size() > INT_MAX) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) != 1 ||
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return false;
  }
  ctx_ = ctx;
  return true;
}

bool PLMSSRRC4::update(std::span<const uint8_t> data, uint8_t* out) {
  if (!ctx_) return false;
  if (data.empty()) return true;
  size_t done = 0;
  while (done < data.size()) {
    const int chunk = int(std::min<size_t>(data.size() - done, INT_MAX / 2));
    int written = 0;
    if (EVP_EncryptUpdate(ctx_, out + done, &written, data.data() + done, chunk) != 1 || written != chunk) return false;
    done += size_t(chunk);
  }
  return true;
}
