#pragma once
// A root certificate whose validity ended yesterday, as the configuration's [mitm]
// section would hold it: its passphrase and its PKCS#12 in base64.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <span>
#include <string>
#include <utility>

#include "platform/PLMStrings.h"

namespace plm::test {

inline std::pair<std::string, std::string> expiredRoot(const std::string& name) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -10 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate), -86400);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(certificate, subject);
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  PKCS12* p12 = PKCS12_create("PASS1234", nullptr, key, certificate, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(p12, &der);
  std::string base64 = plm_base64Encode(std::span<const uint8_t>(der, size_t(length)));
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return {"PASS1234", base64};
}

}  // namespace plm::test
