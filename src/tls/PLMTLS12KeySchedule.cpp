#include "tls/PLMTLS12KeySchedule.h"

#include <openssl/crypto.h>

#include <array>

#include "tls/PLMTLS13KeySchedule.h"

namespace plm::tls12 {

namespace {

using Layout = plm::tls::RecordCipher::Layout;

const std::array<Suite, 14> kSuites = {{
    {0xc02c, "ECDHE-ECDSA-AES256-GCM-SHA384", KeyExchange::ECDHE, EVP_PKEY_EC, EVP_sha384, EVP_aes_256_gcm,
     Layout::TLS12ExplicitNonce, 32, 4},
    {0xc02b, "ECDHE-ECDSA-AES128-GCM-SHA256", KeyExchange::ECDHE, EVP_PKEY_EC, EVP_sha256, EVP_aes_128_gcm,
     Layout::TLS12ExplicitNonce, 16, 4},
    {0xcca9, "ECDHE-ECDSA-CHACHA20-POLY1305", KeyExchange::ECDHE, EVP_PKEY_EC, EVP_sha256, EVP_chacha20_poly1305,
     Layout::TLS12XorNonce, 32, 12},
    {0xc030, "ECDHE-RSA-AES256-GCM-SHA384", KeyExchange::ECDHE, EVP_PKEY_RSA, EVP_sha384, EVP_aes_256_gcm,
     Layout::TLS12ExplicitNonce, 32, 4},
    {0xc02f, "ECDHE-RSA-AES128-GCM-SHA256", KeyExchange::ECDHE, EVP_PKEY_RSA, EVP_sha256, EVP_aes_128_gcm,
     Layout::TLS12ExplicitNonce, 16, 4},
    {0xcca8, "ECDHE-RSA-CHACHA20-POLY1305", KeyExchange::ECDHE, EVP_PKEY_RSA, EVP_sha256, EVP_chacha20_poly1305,
     Layout::TLS12XorNonce, 32, 12},
    {0x009d, "AES256-GCM-SHA384", KeyExchange::RSA, EVP_PKEY_RSA, EVP_sha384, EVP_aes_256_gcm,
     Layout::TLS12ExplicitNonce, 32, 4},
    {0x009c, "AES128-GCM-SHA256", KeyExchange::RSA, EVP_PKEY_RSA, EVP_sha256, EVP_aes_128_gcm,
     Layout::TLS12ExplicitNonce, 16, 4},
    {0xc00a, "ECDHE-ECDSA-AES256-SHA", KeyExchange::ECDHE, EVP_PKEY_EC, EVP_sha256, EVP_aes_256_cbc, Layout::TLS12CBC,
     32, 0, EVP_sha1},
    {0xc009, "ECDHE-ECDSA-AES128-SHA", KeyExchange::ECDHE, EVP_PKEY_EC, EVP_sha256, EVP_aes_128_cbc, Layout::TLS12CBC,
     16, 0, EVP_sha1},
    {0xc014, "ECDHE-RSA-AES256-SHA", KeyExchange::ECDHE, EVP_PKEY_RSA, EVP_sha256, EVP_aes_256_cbc, Layout::TLS12CBC,
     32, 0, EVP_sha1},
    {0xc013, "ECDHE-RSA-AES128-SHA", KeyExchange::ECDHE, EVP_PKEY_RSA, EVP_sha256, EVP_aes_128_cbc, Layout::TLS12CBC,
     16, 0, EVP_sha1},
    {0x0035, "AES256-SHA", KeyExchange::RSA, EVP_PKEY_RSA, EVP_sha256, EVP_aes_256_cbc, Layout::TLS12CBC, 32, 0,
     EVP_sha1},
    {0x002f, "AES128-SHA", KeyExchange::RSA, EVP_PKEY_RSA, EVP_sha256, EVP_aes_128_cbc, Layout::TLS12CBC, 16, 0,
     EVP_sha1},
}};

}  // namespace

const Suite* suiteInfo(uint16_t code) {
  for (const auto& s : kSuites) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

PLMData prf(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label, std::span<const uint8_t> seed,
            size_t length) {
  // A(0) = label ‖ seed; A(i) = HMAC(secret, A(i-1)); out = HMAC(secret, A(i) ‖ label ‖ seed) ...
  PLMData labelSeed(label.begin(), label.end());
  labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
  PLMData out;
  out.reserve(length + EVP_MAX_MD_SIZE);
  PLMData a = plm::tls13::hmacOf(md, secret, labelSeed);
  while (out.size() < length) {
    if (a.empty()) return {};
    PLMData input = a;
    input.insert(input.end(), labelSeed.begin(), labelSeed.end());
    PLMData block = plm::tls13::hmacOf(md, secret, input);
    if (block.empty()) return {};
    out.insert(out.end(), block.begin(), block.end());
    a = plm::tls13::hmacOf(md, secret, a);
  }
  out.resize(length);
  return out;
}

PLMData masterSecret(const EVP_MD* md, std::span<const uint8_t> premaster, std::span<const uint8_t> clientRandom,
                     std::span<const uint8_t> serverRandom) {
  PLMData seed(clientRandom.begin(), clientRandom.end());
  seed.insert(seed.end(), serverRandom.begin(), serverRandom.end());
  return prf(md, premaster, "master secret", seed, kMasterSecretLength);
}

PLMData extendedMasterSecret(const EVP_MD* md, std::span<const uint8_t> premaster,
                             std::span<const uint8_t> sessionHash) {
  return prf(md, premaster, "extended master secret", sessionHash, kMasterSecretLength);
}

KeyBlock keyBlock(const Suite& suite, std::span<const uint8_t> master, std::span<const uint8_t> clientRandom,
                  std::span<const uint8_t> serverRandom) {
  PLMData seed(serverRandom.begin(), serverRandom.end());
  seed.insert(seed.end(), clientRandom.begin(), clientRandom.end());
  const size_t macKeyLength = suite.mac ? static_cast<size_t>(EVP_MD_get_size(suite.mac())) : 0;
  PLMData block =
      prf(suite.prf(), master, "key expansion", seed, 2 * (macKeyLength + suite.keyLength + suite.ivLength));
  KeyBlock keys;
  if (block.empty()) return keys;
  auto at = block.begin();
  auto take = [&at](size_t n) {
    PLMData part(at, at + static_cast<long>(n));
    at += static_cast<long>(n);
    return part;
  };
  keys.clientMACKey = take(macKeyLength);
  keys.serverMACKey = take(macKeyLength);
  keys.clientKey = take(suite.keyLength);
  keys.serverKey = take(suite.keyLength);
  keys.clientIV = take(suite.ivLength);
  keys.serverIV = take(suite.ivLength);
  OPENSSL_cleanse(block.data(), block.size());
  return keys;
}

PLMData finishedVerifyData(const EVP_MD* md, std::span<const uint8_t> master, bool client,
                           std::span<const uint8_t> transcriptHash) {
  return prf(md, master, client ? "client finished" : "server finished", transcriptHash, kFinishedLength);
}

}  // namespace plm::tls12
