#include "tls/PLMTLS13KeyShare.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tls/PLMTLS13ClientHello.h"

namespace plm::tls13 {

namespace {

const char* curveName(uint16_t group) {
  switch (group) {
    case kGroupP256:
      return "P-256";
    case kGroupP384:
      return "P-384";
    case kGroupP521:
      return "P-521";
    default:
      return nullptr;
  }
}

PLMData rawPublicKey(EVP_PKEY* key) {
  PLMData out(32);
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &length) != 1 || length != 32) return {};
  return out;
}

std::optional<PLMData> derive(EVP_PKEY* ours, EVP_PKEY* theirs) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, ours, nullptr);
  size_t length = 0;
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs) == 1 &&
            EVP_PKEY_derive(ctx, nullptr, &length) == 1;
  PLMData out(length);
  ok = ok && EVP_PKEY_derive(ctx, out.data(), &length) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(length);
  return out;
}

std::optional<PLMData> x25519(EVP_PKEY* ours, std::span<const uint8_t> peer) {
  if (peer.size() != 32) return std::nullopt;
  EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size());
  if (!theirs) return std::nullopt;
  auto secret = derive(ours, theirs);
  EVP_PKEY_free(theirs);
  // A small-order server key gives zeros: refused (RFC 8446 section 7.4.2).
  if (!secret || secret->size() != 32) return std::nullopt;
  uint8_t any = 0;
  for (uint8_t b : *secret) any |= b;
  if (!any) return std::nullopt;
  return secret;
}

}  // namespace

KeyShare::~KeyShare() {
  EVP_PKEY_free(key_);
  if (!mlkem_.decapsulationKey.empty()) OPENSSL_cleanse(mlkem_.decapsulationKey.data(), mlkem_.decapsulationKey.size());
}

evp_pkey_st* KeyShare::newX25519Key() {
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
}

std::unique_ptr<KeyShare> KeyShare::withX25519(EVP_PKEY* key) {
  if (!key || EVP_PKEY_up_ref(key) != 1) return nullptr;
  std::unique_ptr<KeyShare> share(new KeyShare());
  share->group_ = kGroupX25519;
  share->key_ = key;
  share->public_ = rawPublicKey(key);
  if (share->public_.empty()) return nullptr;
  return share;
}

std::unique_ptr<KeyShare> KeyShare::withHybrid(EVP_PKEY* x25519Key, const PLMMLKEM768::KeyPair& mlkem) {
  auto share = withX25519(x25519Key);
  if (!share || mlkem.encapsulationKey.size() != PLMMLKEM768::kEncapsulationKeyLength) return nullptr;
  share->group_ = kGroupX25519MLKEM768;
  share->mlkem_ = mlkem;
  PLMData pub = mlkem.encapsulationKey;
  pub.insert(pub.end(), share->public_.begin(), share->public_.end());
  share->public_ = std::move(pub);
  return share;
}

std::unique_ptr<KeyShare> KeyShare::generate(uint16_t group) {
  if (group == kGroupX25519 || group == kGroupX25519MLKEM768) {
    EVP_PKEY* key = newX25519Key();
    std::unique_ptr<KeyShare> share;
    if (group == kGroupX25519) {
      share = withX25519(key);
    } else if (auto pair = PLMMLKEM768::generateKeyPair()) {
      share = withHybrid(key, *pair);
    }
    EVP_PKEY_free(key);
    return share;
  }
  const char* curve = curveName(group);
  if (!curve) return nullptr;
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  if (!key) return nullptr;
  std::unique_ptr<KeyShare> share(new KeyShare());
  share->group_ = group;
  share->key_ = key;
  // Uncompressed point, as TLS 1.3 requires.
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &length) != 1)
    return nullptr;
  share->public_.resize(length);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, share->public_.data(), length,
                                      &length) != 1) {
    return nullptr;
  }
  return share;
}

std::optional<PLMData> KeyShare::sharedSecret(std::span<const uint8_t> serverShare) const {
  switch (group_) {
    case kGroupX25519:
      return x25519(key_, serverShare);
    case kGroupX25519MLKEM768: {
      if (serverShare.size() != PLMMLKEM768::kCiphertextLength + 32) return std::nullopt;
      auto kem = PLMMLKEM768::decapsulate(mlkem_.decapsulationKey, serverShare.first(PLMMLKEM768::kCiphertextLength));
      auto ecdh = x25519(key_, serverShare.subspan(PLMMLKEM768::kCiphertextLength));
      if (!kem || !ecdh) return std::nullopt;
      kem->insert(kem->end(), ecdh->begin(), ecdh->end());
      return kem;
    }
    default: {
      // An uncompressed point of the same curve; the point is checked when it is set.
      if (serverShare.empty() || serverShare[0] != 0x04 || serverShare.size() != public_.size()) return std::nullopt;
      EVP_PKEY* theirs = EVP_PKEY_new();
      bool ok = theirs && EVP_PKEY_copy_parameters(theirs, key_) == 1 &&
                EVP_PKEY_set1_encoded_public_key(theirs, serverShare.data(), serverShare.size()) == 1;
      std::optional<PLMData> secret;
      if (ok) secret = derive(key_, theirs);
      EVP_PKEY_free(theirs);
      return secret;
    }
  }
}

}  // namespace plm::tls13
