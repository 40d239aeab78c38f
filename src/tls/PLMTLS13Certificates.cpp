#include "tls/PLMTLS13Certificates.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <mutex>

#include "tls/PLMTLS13ClientHello.h"

namespace plm::tls13 {

std::optional<PLMData> decompressCertificate(const CompressedCertificate& message) {
  if (message.uncompressedLength == 0 || message.uncompressedLength > kMaxUncompressedCertificate) return std::nullopt;
  PLMData out(message.uncompressedLength);
  size_t produced = 0;
  switch (message.algorithm) {
    case 1: {
      uLongf length = out.size();
      if (uncompress(out.data(), &length, message.compressed.data(), message.compressed.size()) != Z_OK) {
        return std::nullopt;
      }
      produced = length;
      break;
    }
    case 2: {
      size_t length = out.size();
      if (BrotliDecoderDecompress(message.compressed.size(), message.compressed.data(), &length, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
      }
      produced = length;
      break;
    }
    case 3: {
      size_t length = ZSTD_decompress(out.data(), out.size(), message.compressed.data(), message.compressed.size());
      if (ZSTD_isError(length)) return std::nullopt;
      produced = length;
      break;
    }
    default:
      return std::nullopt;
  }
  if (produced != message.uncompressedLength) return std::nullopt;
  return out;
}

namespace {

struct SchemeInfo {
  uint16_t scheme;
  int keyType;        // EVP_PKEY_EC, EVP_PKEY_RSA, EVP_PKEY_RSA_PSS, EVP_PKEY_ED25519
  const char* curve;  // EC: the curve TLS 1.3 binds the scheme to
  const EVP_MD* (*digest)();
  int padding;  // RSA: RSA_PKCS1_PSS_PADDING or RSA_PKCS1_PADDING (TLS 1.2 only)
};

const SchemeInfo kSchemes[] = {
    {0x0403, EVP_PKEY_EC, "prime256v1", EVP_sha256, 0},
    {0x0503, EVP_PKEY_EC, "secp384r1", EVP_sha384, 0},
    {0x0603, EVP_PKEY_EC, "secp521r1", EVP_sha512, 0},
    {0x0804, EVP_PKEY_RSA, nullptr, EVP_sha256, RSA_PKCS1_PSS_PADDING},
    {0x0805, EVP_PKEY_RSA, nullptr, EVP_sha384, RSA_PKCS1_PSS_PADDING},
    {0x0806, EVP_PKEY_RSA, nullptr, EVP_sha512, RSA_PKCS1_PSS_PADDING},
    {0x0809, EVP_PKEY_RSA_PSS, nullptr, EVP_sha256, RSA_PKCS1_PSS_PADDING},
    {0x080a, EVP_PKEY_RSA_PSS, nullptr, EVP_sha384, RSA_PKCS1_PSS_PADDING},
    {0x080b, EVP_PKEY_RSA_PSS, nullptr, EVP_sha512, RSA_PKCS1_PSS_PADDING},
    {0x0807, EVP_PKEY_ED25519, nullptr, nullptr, 0},
    {0x0401, EVP_PKEY_RSA, nullptr, EVP_sha256, RSA_PKCS1_PADDING},
    {0x0501, EVP_PKEY_RSA, nullptr, EVP_sha384, RSA_PKCS1_PADDING},
    {0x0601, EVP_PKEY_RSA, nullptr, EVP_sha512, RSA_PKCS1_PADDING},
    {0x0201, EVP_PKEY_RSA, nullptr, EVP_sha1, RSA_PKCS1_PADDING},
};

bool offered(uint16_t scheme) {
  return std::find(kHelloSignatureSchemes.begin(), kHelloSignatureSchemes.end(), scheme) !=
         kHelloSignatureSchemes.end();
}

}  // namespace

bool verifySignature(uint16_t scheme, X509* leaf, std::span<const uint8_t> content, std::span<const uint8_t> signature,
                     SignatureRules rules) {
  const SchemeInfo* info = nullptr;
  for (const auto& s : kSchemes) {
    if (s.scheme == scheme) info = &s;
  }
  if (!info || !leaf) return false;
  if (scheme == 0x0807 ? !rules.allowEd25519 : !offered(scheme)) return false;
  // PKCS#1 v1.5 signs nothing in TLS 1.3 (RFC 8446 section 4.4.3).
  if (rules.tls13 && info->padding == RSA_PKCS1_PADDING) return false;
  EVP_PKEY* key = X509_get0_pubkey(leaf);
  if (!key || EVP_PKEY_get_base_id(key) != info->keyType) return false;
  if (info->curve && rules.tls13) {
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1 || std::string(group) != info->curve) {
      return false;
    }
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx, &pctx, info->digest ? info->digest() : nullptr, nullptr, key) == 1;
  if (ok && info->padding != 0) {
    ok =
        EVP_PKEY_CTX_set_rsa_padding(pctx, info->padding) == 1 &&
        (info->padding != RSA_PKCS1_PSS_PADDING || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1);
  }
  ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), content.data(), content.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

bool verifyCertificateSignature(uint16_t scheme, X509* leaf, std::span<const uint8_t> transcriptHash,
                                std::span<const uint8_t> signature, bool allowEd25519) {
  // The signed content: 64 spaces, the context string, a zero byte, the transcript hash.
  PLMData content(64, 0x20);
  const std::string context = "TLS 1.3, server CertificateVerify";
  content.insert(content.end(), context.begin(), context.end());
  content.push_back(0);
  content.insert(content.end(), transcriptHash.begin(), transcriptHash.end());
  return verifySignature(scheme, leaf, content, signature, {.tls13 = true, .allowEd25519 = allowEd25519});
}

namespace {

X509_STORE* systemStore() {
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    if (s) X509_STORE_set_default_paths(s);
    return s;
  }();
  return store;
}

}  // namespace

long verifyCertificateChain(STACK_OF(X509) * chain, const std::string& host) {
  if (!chain || sk_X509_num(chain) == 0) return X509_V_ERR_UNSPECIFIED;
  X509_STORE* store = systemStore();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  if (!store || !ctx || X509_STORE_CTX_init(ctx, store, sk_X509_value(chain, 0), chain) != 1) {
    X509_STORE_CTX_free(ctx);
    return X509_V_ERR_UNSPECIFIED;
  }
  X509_STORE_CTX_set_default(ctx, "ssl_server");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  if (!host.empty()) {
    if (isIPAddressLiteral(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
  }
  long result = X509_V_OK;
  if (X509_verify_cert(ctx) != 1) {
    result = X509_STORE_CTX_get_error(ctx);
    if (result == X509_V_OK) result = X509_V_ERR_UNSPECIFIED;
  }
  X509_STORE_CTX_free(ctx);
  return result;
}

}  // namespace plm::tls13
