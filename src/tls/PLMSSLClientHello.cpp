#include "tls/PLMSSLClientHello.h"

#include <mutex>
#include <vector>

namespace {

struct HelloSettings {
  int fingerprint = 0;
  std::vector<uint8_t> greaseSeed;
  std::array<uint16_t, 5> grease{};
  bool greaseReady = false;
};

void freeSettings(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<HelloSettings*>(ptr);
}

int settingsIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSettings);
  return index;
}

HelloSettings* settingsOf(SSL* ssl, bool create) {
  if (!ssl) return nullptr;
  auto* s = static_cast<HelloSettings*>(SSL_get_ex_data(ssl, settingsIndex()));
  if (!s && create) {
    s = new HelloSettings();
    if (!SSL_set_ex_data(ssl, settingsIndex(), s)) {
      delete s;
      return nullptr;
    }
  }
  return s;
}

int addGrease(SSL* ssl, unsigned int type, unsigned int, const unsigned char** out, size_t* outlen, X509*, size_t, int*,
              void*) {
  HelloSettings* s = settingsOf(ssl, false);
  if (!s || s->fingerprint != 1) return 0;
  if (!s->greaseReady) {
    // No usable seed: the client random seeds the choice.
    unsigned char random[32];
    SSL_get_client_random(ssl, random, sizeof random);
    plm_ssl_init_grease_values(ssl, random, sizeof random);
  }
  if (type != s->grease[1]) return 0;
  *out = nullptr;
  *outlen = 0;
  return 1;
}

int parseGrease(SSL*, unsigned int, unsigned int, const unsigned char*, size_t, X509*, size_t, int*, void*) {
  return 1;
}

}  // namespace

namespace plm::tls {

std::array<uint16_t, 5> greaseValuesFromSeed(const uint8_t* seed, size_t length) {
  uint16_t values[16];
  for (int i = 0; i < 16; i++) values[i] = static_cast<uint16_t>(0x0A0A + 0x1010 * i);
  for (uint32_t n = 16; n >= 2; n--) {
    size_t base = 4 * (n - 1);
    uint32_t r = (uint32_t(seed[base % length]) << 24) | (uint32_t(seed[(base + 1) % length]) << 16) |
                 (uint32_t(seed[(base + 2) % length]) << 8) | uint32_t(seed[(base + 3) % length]);
    uint32_t j = r % n;
    std::swap(values[n - 1], values[j]);
  }
  return {values[0], values[1], values[2], values[3], values[4]};
}

bool addGreaseExtensions(SSL_CTX* ctx) {
  for (unsigned i = 0; i < 16; i++) {
    unsigned type = 0x0A0A + 0x1010 * i;
    if (!SSL_CTX_add_custom_ext(ctx, type, SSL_EXT_CLIENT_HELLO, addGrease, nullptr, nullptr, parseGrease, nullptr)) {
      return false;
    }
  }
  return true;
}

}  // namespace plm::tls

int SSL_set_forced_client_fingerprint(SSL* ssl, int mode) {
  HelloSettings* s = settingsOf(ssl, true);
  if (!s) return 0;
  s->fingerprint = mode;
  return 1;
}

int SSL_set_forced_client_grease_random(SSL* ssl, const uint8_t* bytes, size_t length) {
  HelloSettings* s = settingsOf(ssl, true);
  if (!s) return 0;
  s->greaseSeed.assign(bytes, bytes + (bytes ? length : 0));
  if (s->greaseSeed.size() == 32) plm_ssl_init_grease_values(ssl, s->greaseSeed.data(), 32);
  return 1;
}

int plm_ssl_init_grease_values(SSL* ssl, const uint8_t* bytes, size_t length) {
  HelloSettings* s = settingsOf(ssl, true);
  if (!s || !bytes || length < 1) return 0;
  s->grease = plm::tls::greaseValuesFromSeed(bytes, length);
  s->greaseReady = true;
  return 1;
}

std::array<uint16_t, 5> plm_ssl_grease_values(SSL* ssl) {
  HelloSettings* s = settingsOf(ssl, false);
  return s ? s->grease : std::array<uint16_t, 5>{};
}
