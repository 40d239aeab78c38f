// The certificate authority against the openssl tool: roots made here read and verify
// as the application hands them out, leaves follow the wildcard rules, trust follows
// SSL_CERT_FILE, keys stay where they belong.
#include "interception/PLMCertificateManager.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

class CertificateManagerTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMCertificateManager::resetForTesting();
    unsetenv("SSL_CERT_FILE");
  }
  void TearDown() override {
    PLMCertificateManager::resetForTesting();
    unsetenv("SSL_CERT_FILE");
    HomeTest::TearDown();
  }
  std::string file(const std::string& name) const { return home_->path() + "/" + name; }

  // Makes a root with the application's code and configures it in [mitm].
  std::pair<std::string, std::string> configureNewRoot() {
    auto root = PLMCertificateManager::generateP12StringOfRootCAWithRandomPassphrase();
    EXPECT_TRUE(root);
    writeConfiguration("[mitm]\nhostname = *.test\npassphrase = " + root->first + "\np12 = " + root->second + "\n");
    std::string name;
    bool expired = true;
    EXPECT_TRUE(PLMCertificateManager::reloadRootCAWithCommonName(&name, &expired));
    EXPECT_EQ(name.rfind("Pellumo CA ", 0), 0u) << name;
    EXPECT_FALSE(expired);
    return *root;
  }
  void writeConfiguration(const std::string& mitm) {
    auto& configuration = PLMConfigurationManager::sharedManager();
    const std::string path = *configuration.URLOfDefaultConfiguration();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "[general]\n[policy]\n[server_local]\n[filter_local]\n[rewrite_local]\n" << mitm;
    configuration.discardHeldValues();
  }
  // The root of the configured PKCS#12 as a PEM file for the openssl tool.
  std::string rootPEM(const std::pair<std::string, std::string>& root) {
    const auto der = PLMCertificateManager::rootCADataFromP12Data(*plm_base64Decode(root.second), root.first);
    EXPECT_TRUE(der);
    const unsigned char* p = der->data();
    X509* certificate = d2i_X509(nullptr, &p, long(der->size()));
    FILE* out = fopen(file("root.pem").c_str(), "w");
    PEM_write_X509(out, certificate);
    fclose(out);
    X509_free(certificate);
    return file("root.pem");
  }
  std::string pem(x509_st* certificate, const std::string& name) {
    FILE* out = fopen(file(name).c_str(), "w");
    PEM_write_X509(out, certificate);
    fclose(out);
    return file(name);
  }
  static std::vector<std::string> alternativeNames(x509_st* certificate) {
    std::vector<std::string> names;
    auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list); i++) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
      if (name->type == GEN_DNS)
        names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
      if (name->type == GEN_IPADD) {
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        names.push_back("IP:" + hexFromBytes(PLMData(ip->data, ip->data + ip->length)));
      }
    }
    GENERAL_NAMES_free(list);
    return names;
  }
};

TEST_F(CertificateManagerTest, ARootReadsAndVerifiesWithTheOpensslTool) {
  PLM_REQUIRE_PROGRAM("openssl");
  const auto root = configureNewRoot();
  EXPECT_TRUE(std::regex_match(root.first, std::regex("[0-9A-F]{8}")));
  const std::string rootFile = rootPEM(root);
  std::string out;
  ASSERT_EQ(runCommand("openssl x509 -in " + rootFile + " -noout -text", &out), 0);
  EXPECT_TRUE(std::regex_search(
      out, std::regex("Subject: C ?= ?US, ST ?= ?CA, L ?= ?LA, O ?= ?Pellumo, OU ?= ?Pellumo Certificate, CN ?= ?"
                      "Pellumo CA [0-9A-F]{8} \\([0-9]{1,2} [A-Z][a-z]{2} [0-9]{4}\\)")))
      << out;
  // The extensions in their order, SKID and AKID among them.
  const size_t basic = out.find("X509v3 Basic Constraints: critical");
  const size_t usage = out.find("X509v3 Key Usage: critical");
  const size_t skid = out.find("X509v3 Subject Key Identifier");
  const size_t akid = out.find("X509v3 Authority Key Identifier");
  ASSERT_NE(basic, std::string::npos);
  EXPECT_TRUE(basic < usage && usage < skid && skid < akid) << out;
  EXPECT_NE(out.find("CA:TRUE"), std::string::npos);
  EXPECT_NE(out.find("Digital Signature, Certificate Sign, CRL Sign"), std::string::npos);
  // The PKCS#12 opens with its pass phrase, and its friendly name is the root's name.
  const PLMData p12 = *plm_base64Decode(root.second);
  std::ofstream(file("root.p12"), std::ios::binary) << std::string(p12.begin(), p12.end());
  ASSERT_EQ(
      runCommand("openssl pkcs12 -info -in " + file("root.p12") + " -passin pass:" + root.first + " -nodes 2>&1", &out),
      0)
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("friendlyName: Pellumo CA [0-9A-F]{8}"))) << out;
  EXPECT_NE(runCommand("openssl pkcs12 -info -in " + file("root.p12") + " -passin pass:WRONG -nodes 2>&1"), 0);

  // A leaf for a name verifies for TLS servers under the root.
  PLMCertificateManager::initialize();
  auto leaf = PLMCertificateManager::generateX509CertificateForCommonName("www.local.test");
  ASSERT_TRUE(leaf);
  ASSERT_EQ(
      runCommand("openssl verify -purpose sslserver -CAfile " + rootFile + " " + pem(leaf.get(), "leaf.pem") + " 2>&1",
                 &out),
      0)
      << out;
  ASSERT_EQ(runCommand("openssl x509 -in " + file("leaf.pem") + " -noout -text", &out), 0);
  EXPECT_NE(out.find("Subject: C = US, ST = CA, L = LA, O = Pellumo, OU = Pellumo Certificate, CN = *.local.test"),
            std::string::npos)
      << out;
  const size_t leafBasic = out.find("CA:FALSE");
  const size_t leafAlternative = out.find("DNS:*.local.test");
  const size_t leafUsage = out.find("Digital Signature, Key Encipherment");
  const size_t leafExtended = out.find("TLS Web Server Authentication, TLS Web Client Authentication");
  EXPECT_TRUE(leafBasic < leafAlternative && leafAlternative < leafUsage && leafUsage < leafExtended) << out;
}

TEST_F(CertificateManagerTest, TrustAnswersFollowSSLCertFile) {
  const auto root = configureNewRoot();
  PLMCertificateManager::initialize();
  std::ofstream(file("empty.pem")) << "";
  setenv("SSL_CERT_FILE", file("empty.pem").c_str(), 1);
  bool trusted = true, installed = true;
  PLMCertificateManager::checkRootCertificateValidityTrusted(&trusted, &installed);
  EXPECT_FALSE(installed);
  EXPECT_TRUE(trusted);  // left as it was when not installed
  setenv("SSL_CERT_FILE", rootPEM(root).c_str(), 1);
  trusted = false;
  PLMCertificateManager::checkRootCertificateValidityTrusted(&trusted, &installed);
  EXPECT_TRUE(installed);
  EXPECT_TRUE(trusted);
  // No root configured: reload answers yes, and nothing is installed.
  writeConfiguration("[mitm]\n");
  EXPECT_TRUE(PLMCertificateManager::reloadRootCAWithCommonName(nullptr, nullptr));
  PLMCertificateManager::checkRootCertificateValidityTrusted(&trusted, &installed);
  EXPECT_FALSE(installed);
  // A p12 text that is no PKCS#12: reload fails.
  writeConfiguration("[mitm]\npassphrase = X\np12 = bm90IGEgcGtjczEy\n");
  EXPECT_FALSE(PLMCertificateManager::reloadRootCAWithCommonName(nullptr, nullptr));
}

TEST_F(CertificateManagerTest, LeafNamesAvoidWildcardsClientsRefuse) {
  struct Case {
    const char* server;
    const char* leaf;
  };
  const Case cases[] = {
      {"a.b.c", "*.b.c"},
      {"b.c", "b.c"},
      {"localhost", "localhost"},
      {"shop.example.co.uk", "*.example.co.uk"},
      {"example.co.uk", "example.co.uk"},  // *.co.uk would cover a public suffix
      {"foo.github.io", "foo.github.io"},  // private suffixes count too
      {"1.2.3.4", "1.2.3.4"},
      {"2001:db8::1", "2001:db8::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(PLMCertificateManager::leafNameForServerName(c.server), c.leaf) << c.server;

  configureNewRoot();
  PLMCertificateManager::initialize();
  auto ip = PLMCertificateManager::generateX509CertificateForCommonName("1.2.3.4");
  ASSERT_TRUE(ip);
  EXPECT_EQ(alternativeNames(ip.get()), std::vector<std::string>{"IP:01020304"});
  auto exact = PLMCertificateManager::generateX509CertificateForCommonName("example.co.uk");
  ASSERT_TRUE(exact);
  EXPECT_EQ(alternativeNames(exact.get()), std::vector<std::string>{"DNS:example.co.uk"});
  // A name too long for a common name still gets a leaf; the alternative name carries it.
  const std::string longName = std::string(70, 'a') + ".local.test";
  auto longLeaf = PLMCertificateManager::generateX509CertificateForCommonName(longName);
  ASSERT_TRUE(longLeaf);
  EXPECT_EQ(alternativeNames(longLeaf.get()), std::vector<std::string>{"DNS:*.local.test"});
}

TEST_F(CertificateManagerTest, TheCacheSharesLeavesAndEmptyingItFreesNothingInUse) {
  configureNewRoot();
  PLMCertificateManager::initialize();
  auto first = PLMCertificateManager::generateX509CertificateForCommonName("a.site.test");
  auto sibling = PLMCertificateManager::generateX509CertificateForCommonName("b.site.test");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), sibling.get());  // one wildcard leaf, one serial number
  // Fill the cache past its capacity from several threads while the leaf is held.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 260; i++) {
        auto leaf = PLMCertificateManager::getCachedX509CertificateForTarget("x");
        PLMCertificateManager::cacheX509Certificate(
            PLMCertificateManager::generateX509CertificateForCommonName("h" + std::to_string(t * 1000 + i) + ".test"),
            "10.0." + std::to_string(t) + "." + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(PLMCertificateManager::cachedLeafCount(), PLMCertificateManager::kLeafCacheCapacity);
  // The held leaf is still a whole certificate.
  EXPECT_NE(X509_get_subject_name(first.get()), nullptr);
  EXPECT_EQ(alternativeNames(first.get()), std::vector<std::string>{"DNS:*.site.test"});
  // A key already cached is never replaced.
  EXPECT_TRUE(PLMCertificateManager::cacheX509Certificate(first, "192.0.2.1"));
  EXPECT_FALSE(PLMCertificateManager::cacheX509Certificate(sibling, "192.0.2.1"));
}

// A reload that brings another root hands out leaves it signs: a leaf the earlier
// root signed would be refused by every client that trusts the new one. Reading the
// same root again keeps the leaves made.
TEST_F(CertificateManagerTest, AReloadWithAnotherRootMakesItsLeavesAfresh) {
  configureNewRoot();
  PLMCertificateManager::initialize();
  auto before = PLMCertificateManager::generateX509CertificateForCommonName("a.site.test");
  ASSERT_TRUE(before);
  ASSERT_TRUE(PLMCertificateManager::reloadRootCAWithCommonName(nullptr, nullptr));
  EXPECT_EQ(PLMCertificateManager::generateX509CertificateForCommonName("a.site.test").get(), before.get());

  configureNewRoot();
  auto root = PLMCertificateManager::rootCertificate();
  ASSERT_TRUE(root);
  auto after = PLMCertificateManager::generateX509CertificateForCommonName("a.site.test");
  ASSERT_TRUE(after);
  EXPECT_NE(after.get(), before.get());
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(after.get()), X509_get_subject_name(root.get())), 0);
  EXPECT_EQ(X509_verify(after.get(), X509_get0_pubkey(root.get())), 1) << "the leaf is not the new root's";
}

TEST_F(CertificateManagerTest, TheLeafKeyMovesOutOfTheSharedDefaultsAndRootsHaveTheirOwn) {
  PLMOpenSSLInit();  // before the first call into the library, as the programs do
  // A key an earlier version left in the shared defaults.
  EVP_PKEY* legacy = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(legacy, &der);
  const PLMData legacyBytes(der, der + length);
  OPENSSL_free(der);
  PLMUserDefaults::group()->setObject(kCertificateEVP_PKEY, PLMValue(legacyBytes));
  const auto root = configureNewRoot();
  PLMCertificateManager::initialize();
  EXPECT_FALSE(PLMUserDefaults::group()->dataForKey(kCertificateEVP_PKEY));
  EXPECT_EQ(PLMSystemInfo::certificateEVP_PKEY(), legacyBytes);
  EXPECT_EQ(EVP_PKEY_eq(PLMCertificateManager::leafCertificatePrivateKey().get(), legacy), 1);
  EVP_PKEY_free(legacy);
  // The root made for the configuration carries a key of its own.
  auto rootCertificate = PLMCertificateManager::rootCertificate();
  ASSERT_TRUE(rootCertificate);
  EXPECT_NE(
      EVP_PKEY_eq(X509_get0_pubkey(rootCertificate.get()), PLMCertificateManager::leafCertificatePrivateKey().get()),
      1);
  // Leaves carry the leaf key.
  auto leaf = PLMCertificateManager::generateX509CertificateForCommonName("a.key.test");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(leaf.get()), PLMCertificateManager::leafCertificatePrivateKey().get()), 1);
  // The pasted-root check and the random pass phrases.
  EXPECT_TRUE(PLMCertificateManager::validRootCertificateWithBase64P12String(root.second, root.first));
  EXPECT_FALSE(PLMCertificateManager::validRootCertificateWithBase64P12String(root.second, "wrong"));
  auto one = PLMCertificateManager::randomMD5String();
  auto two = PLMCertificateManager::randomMD5String();
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(std::regex_match(*one, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(*one, *two);
}

}  // namespace
}  // namespace plm::test
