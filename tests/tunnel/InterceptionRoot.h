#pragma once
// A root certificate authority as the application makes it, for the engine's
// end-to-end tests: what [mitm] names and the root's certificate as PEM, which the
// test's clients trust. The program links the inspection library.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <optional>
#include <string>

#include "interception/PLMCertificateManager.h"
#include "platform/PLMStrings.h"

namespace plm::test {

struct InterceptionRoot {
  std::string passphrase;
  std::string p12;  // Base64
  // The [mitm] lines that configure it.
  std::string mitmLines() const { return "passphrase = " + passphrase + "\np12 = " + p12 + "\n"; }
};

// A new root, its certificate written to `pemPath`; nullopt when either step fails.
inline std::optional<InterceptionRoot> makeInterceptionRoot(const std::string& pemPath) {
  auto root = PLMCertificateManager::generateP12StringOfRootCAWithRandomPassphrase();
  if (!root) return std::nullopt;
  const auto p12 = plm_base64Decode(root->second);
  const auto der = p12 ? PLMCertificateManager::rootCADataFromP12Data(*p12, root->first) : std::nullopt;
  if (!der) return std::nullopt;
  const unsigned char* p = der->data();
  X509* certificate = d2i_X509(nullptr, &p, long(der->size()));
  FILE* out = certificate ? std::fopen(pemPath.c_str(), "w") : nullptr;
  const bool written = out && PEM_write_X509(out, certificate) == 1;
  if (out) std::fclose(out);
  X509_free(certificate);
  if (!written) return std::nullopt;
  return InterceptionRoot{root->first, root->second};
}

}  // namespace plm::test
