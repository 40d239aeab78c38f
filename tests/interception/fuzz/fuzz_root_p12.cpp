// The root the user configures for inspection: a PKCS#12 (base64 text in [mitm], as
// pasted or downloaded with a profile) and its pass phrase, read by the application's
// check and loaded by the engine, which signs every inspected server's leaf with it.
// Byte 0 is the pass phrase's length (its low five bits) and says whether the rest after
// the pass phrase is the PKCS#12 itself (bit 7 clear: base64-coded here) or the text as
// the configuration holds it.
//
// Invariants: the check takes a root exactly when its certificate can be read out of
// it, and that certificate's DER reads back as itself; a root the check takes in a text
// the page can hand over (UTF-8, one line without controls, as the configuration
// editor writes it) is one the engine loads from [mitm], and it signs a leaf that its
// own public key verifies, or no leaf at all.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "PLMTemporaryHome.h"
#include "config/PLMConfigurationManager.h"
#include "crypto/PLMOpenSSL.h"
#include "entries/PLMEntryText.h"
#include "interception/PLMCertificateManager.h"
#include "platform/PLMStrings.h"

namespace fuzz_root_p12 {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// The configuration of the test home with the root's lines in [mitm].
void configure(const std::string& passphrase, const std::string& p12) {
  auto& configuration = PLMConfigurationManager::sharedManager();
  const std::string path = *configuration.URLOfDefaultConfiguration();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "[general]\n[policy]\n[server_local]\n[filter_local]\n[rewrite_local]\n[mitm]\n"
                      << "hostname = *.test\npassphrase = " << passphrase << "\np12 = " << p12 << "\n";
  configuration.discardHeldValues();
}

}  // namespace fuzz_root_p12

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plm::test::TemporaryHome home("pellumo-fuzz-root");
  static const bool ready = [] {
    PLMOpenSSLInit();
    return true;
  }();
  (void)ready;
  if (size < 1 || size > (1 << 16)) return 0;
  const size_t length = std::min<size_t>(data[0] & 0x1F, size - 1);
  // A pass phrase the configuration can hold: one line, no blanks around it.
  std::string passphrase(reinterpret_cast<const char*>(data + 1), length);
  for (char& c : passphrase)
    if (c == '\n' || c == '\r' || c == '\0' || c == ' ' || c == '\t' || c == ',') c = 'x';
  const std::string rest(reinterpret_cast<const char*>(data + 1 + length), size - 1 - length);
  // Text as the page hands it over: UTF-8 (a broken sequence as U+FFFD).
  std::string text = plm_replacingBrokenUTF8((data[0] & 0x80) ? rest : plm_base64Encode(plm_data(rest)));
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';

  const auto p12 = PLMCertificateManager::p12DataFromBase64String(text);
  const bool valid = PLMCertificateManager::validRootCertificateWithBase64P12String(text, passphrase);
  const auto der = p12 ? PLMCertificateManager::rootCADataFromP12Data(*p12, passphrase) : std::nullopt;
  if (!passphrase.empty()) fuzz_root_p12::check(valid == der.has_value());
  if (der) {
    const unsigned char* p = der->data();
    X509* certificate = d2i_X509(nullptr, &p, long(der->size()));
    fuzz_root_p12::check(certificate != nullptr);
    unsigned char* again = nullptr;
    const int n = i2d_X509(certificate, &again);
    fuzz_root_p12::check(n == int(der->size()) && std::equal(der->begin(), der->end(), again));
    OPENSSL_free(again);
    X509_free(certificate);
  }
  // What the configuration editor writes into [mitm]: one line without controls.
  if (!valid || passphrase.empty() || plm_containsControlCharacter(text)) return 0;
  // The engine's load of the configured root, and a leaf signed with it.
  fuzz_root_p12::configure(passphrase, text);
  std::string name;
  bool expired = false;
  fuzz_root_p12::check(PLMCertificateManager::reloadRootCAWithCommonName(&name, &expired));
  const PLMX509Ptr root = PLMCertificateManager::rootCertificate();
  fuzz_root_p12::check(root != nullptr);
  if (const PLMX509Ptr leaf = PLMCertificateManager::generateX509CertificateForCommonName("leaf.fuzz.test")) {
    EVP_PKEY* key = X509_get0_pubkey(root.get());
    fuzz_root_p12::check(key != nullptr && X509_verify(leaf.get(), key) == 1);
  }
  PLMCertificateManager::resetForTesting();
  return 0;
}
