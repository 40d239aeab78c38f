#include "tls/PLMReality.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "tls/PLMTLS13ClientHello.h"
#include "tls/PLMTLS13KeySchedule.h"

namespace {
// Offsets in the handshake message: the random follows the header and the version.
constexpr size_t kRandomOffset = 6;
constexpr size_t kHelloMinimum = plm::tls13::kHelloSessionIDOffset + 32;
}  // namespace

std::optional<PLMData> PLMReality::authKey(std::span<const uint8_t> sharedSecret,
                                           std::span<const uint8_t> clientHello) {
  if (sharedSecret.size() != 32 || clientHello.size() < kHelloMinimum) return std::nullopt;
  // HKDF (RFC 5869): one block of output is enough for 32 bytes.
  const EVP_MD* md = EVP_sha256();
  PLMData prk = plm::tls13::hmacOf(md, clientHello.subspan(kRandomOffset, 20), sharedSecret);
  const std::string info = "REALITY";
  PLMData input(info.begin(), info.end());
  input.push_back(1);
  PLMData key = plm::tls13::hmacOf(md, prk, input);
  OPENSSL_cleanse(prk.data(), prk.size());
  if (key.size() != 32) return std::nullopt;
  return key;
}

std::array<uint8_t, 16> PLMReality::sessionIDPlaintext(uint8_t major, uint8_t minor, uint8_t patch, uint32_t unixTime,
                                                       std::span<const uint8_t> shortID) {
  std::array<uint8_t, 16> out{};
  out[0] = major;
  out[1] = minor;
  out[2] = patch;
  out[3] = 0;
  for (int i = 0; i < 4; i++) out[4 + i] = static_cast<uint8_t>(unixTime >> (24 - 8 * i));
  std::copy_n(shortID.begin(), std::min<size_t>(shortID.size(), 8), out.begin() + 8);
  return out;
}

std::optional<std::array<uint8_t, 32>> PLMReality::sealSessionID(std::span<const uint8_t> authKey,
                                                                 std::span<const uint8_t> clientHello,
                                                                 const std::array<uint8_t, 16>& plaintext) {
  if (authKey.size() != 32 || clientHello.size() < kHelloMinimum) return std::nullopt;
  std::array<uint8_t, 32> out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, authKey.data(), clientHello.data() + kRandomOffset + 20) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &n, clientHello.data(), static_cast<int>(clientHello.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), 16) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + n, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 16) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

namespace {

// The ALPN list of every Reality hello: "h2", "http/1.1".
const PLMData& kRealityALPN = *new PLMData{2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

std::optional<PLMData> x25519Secret(EVP_PKEY* ours, const PLMData& theirs) {
  if (theirs.size() != 32) return std::nullopt;
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, theirs.data(), theirs.size());
  EVP_PKEY_CTX* ctx = peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, ours, nullptr) : nullptr;
  PLMData secret(32);
  size_t length = secret.size();
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, secret.data(), &length) == 1 && length == 32;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  if (!ok) return std::nullopt;
  return secret;
}

}  // namespace

std::optional<PLMReality::Prepared> PLMReality::prepare(const Inputs& in) {
  using plm::tls::Client;
  using plm::tls13::KeyShare;
  if (!in.x25519 || !in.hybridX25519) return std::nullopt;
  auto secret = x25519Secret(in.x25519, in.serverPublicKey);
  if (!secret) return std::nullopt;
  Client::Settings settings;
  settings.profile = &plm::tls13::realityHelloProfile();
  settings.serverName = in.host;
  settings.alpn = kRealityALPN;
  settings.sessionID = std::array<uint8_t, 32>{};
  settings.greaseSeed = in.greaseSeed;
  settings.random = in.random;
  settings.acceptEd25519 = true;
  settings.requireTLS13 = true;
  auto hybrid = KeyShare::withHybrid(in.hybridX25519, in.mlkem);
  auto plain = KeyShare::withX25519(in.x25519);
  if (!hybrid || !plain) return std::nullopt;
  settings.keyShares.push_back(std::move(hybrid));
  settings.keyShares.push_back(std::move(plain));

  Prepared out;
  out.client = std::make_unique<Client>(std::move(settings));
  out.templateHello = out.client->clientHello();
  auto key = authKey(*secret, out.templateHello);
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!key) return std::nullopt;
  auto plaintext = sessionIDPlaintext(in.version[0], in.version[1], in.version[2], in.unixTime, in.shortID);
  auto sealed = sealSessionID(*key, out.templateHello, plaintext);
  if (!sealed || !out.client->setSessionID(*sealed)) return std::nullopt;
  out.authKey = std::move(*key);
  return out;
}

bool PLMReality::certificateAuthenticates(X509* leaf, std::span<const uint8_t> authKey) {
  if (!leaf || authKey.size() != 32) return false;
  EVP_PKEY* key = X509_get0_pubkey(leaf);
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) return false;
  uint8_t raw[32];
  size_t rawLength = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &rawLength) != 1 || rawLength != 32) return false;
  PLMData expected = plm::tls13::hmacOf(EVP_sha512(), authKey, std::span<const uint8_t>(raw, 32));
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, leaf);
  if (!signature || expected.size() != 64 || ASN1_STRING_length(signature) != 64) return false;
  return CRYPTO_memcmp(ASN1_STRING_get0_data(signature), expected.data(), 64) == 0;
}
