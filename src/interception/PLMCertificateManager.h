#pragma once
// The inspection certificate authority: the root the user configured in [mitm] (a
// base64 PKCS#12 and its pass phrase), one RSA key that every leaf carries, and a
// cache of leaf certificates. It issues a leaf for a server name, or a leaf that
// mirrors a real server's certificate, for the client-facing TLS server of an
// inspected connection; it creates new roots for the application, checks pasted ones
// and answers whether the machine trusts the configured root.
//
// Keys. The leaf key lives in the app group's private store (mode 0600), never in the
// shared defaults; a key an earlier version left there is moved once. A root created
// here has its own key, which exists only inside the PKCS#12 handed out: a leaked leaf
// key cannot sign for the root.
//
// Trust. "installed": a test certificate the root signs verifies against the default
// store (SSL_CERT_FILE and SSL_CERT_DIR honoured); "trusted": the same for the TLS
// server purpose. On this platform both need the root in the store.
//
// Threads. Every operation may run on any thread: the state sits under one lock, and
// certificates and keys are handed out as counted references, so emptying the cache or
// reloading the root never frees one in use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/PLMValue.h"

struct x509_st;
struct evp_pkey_st;
struct asn1_string_st;

using PLMX509Ptr = std::shared_ptr<x509_st>;
using PLMPrivateKeyPtr = std::shared_ptr<evp_pkey_st>;

class PLMCertificateManager {
 public:
  static constexpr size_t kLeafCacheCapacity = 1000;
  static constexpr int64_t kLeafValiditySeconds = 31536000;   // 365 days either side
  static constexpr int64_t kRootValiditySeconds = 252288000;  // 2,920 days either side

  // Sets up the state once per process (start time, leaf key, root from the
  // configuration); later calls do nothing.
  static void initialize();

  // A leaf for the server name, from the cache when one is there. Names of three or
  // more labels take a wildcard for their parent ("a.b.c" -> "*.b.c") unless the parent
  // is a public suffix; an IP literal gets an exact leaf with its address as iPAddress
  // alternative name. nullptr without a root, a leaf key or on failure.
  static PLMX509Ptr generateX509CertificateForCommonName(const std::string& name);
  // A leaf carrying the server certificate's version, serial, subject and its first
  // subject alternative name extension, signed by the root. Not cached here. nullptr
  // when the server certificate has neither a common name nor alternative names.
  static PLMX509Ptr getX509CertificateWithOriginalCertificate(x509_st* serverCertificate);
  // False when either is missing or the key is already cached (it is never replaced).
  static bool cacheX509Certificate(const PLMX509Ptr& certificate, const std::string& target);
  static PLMX509Ptr getCachedX509CertificateForTarget(const std::string& target);
  static PLMPrivateKeyPtr leafCertificatePrivateKey();
  // The wildcard rule alone: the name a leaf for `name` is made and cached under.
  static std::string leafNameForServerName(const std::string& name);

  // Serial numbers: the MD5 of the text, or 16 random bytes without one; the top bit
  // cleared and a first byte of 0 made 0x40; read big-endian.
  static bool randomGenerateSerialNumber(asn1_string_st* serial, const std::optional<std::string>& text);

  // A new root as base64 PKCS#12 (no line breaks) protected by the pass phrase.
  static std::optional<std::string> generateP12StringOfRootCAWithPassphrase(const std::string& passphrase);
  // The pass phrase (8 upper-case hexadecimal characters) and the PKCS#12 text.
  static std::optional<std::pair<std::string, std::string>> generateP12StringOfRootCAWithRandomPassphrase();
  // 32 lower-case hexadecimal digits of 16 secure random bytes; nullopt when the
  // random source fails (never a fixed fallback).
  static std::optional<std::string> randomMD5String();
  // Whether the PKCS#12 text opens with the pass phrase. Nothing is stored.
  static bool validRootCertificateWithBase64P12String(const std::string& base64, const std::string& passphrase);
  // Loads the configured root again. True also when none is configured (the root is
  // then marked not loaded and the previous objects stay); false when the stored text
  // is no PKCS#12 or does not open. The common name is given when not empty.
  static bool reloadRootCAWithCommonName(std::string* commonName, bool* expired);
  // The PKCS#12 bytes of its text as the configuration holds it: characters outside the
  // base64 alphabet (line breaks, blanks, "=") are skipped and the padding restored.
  static std::optional<PLMData> p12DataFromBase64String(const std::string& text);
  // The DER of the root certificate inside a PKCS#12, or nullopt.
  static std::optional<PLMData> rootCADataFromP12Data(const PLMData& p12, const std::string& passphrase);
  // With a root loaded: installed, and trusted only when installed (left untouched
  // otherwise). Without one: installed false.
  static void checkRootCertificateValidityTrusted(bool* trusted, bool* installed);
  static bool checkCertificateInstalled(x509_st* certificate);
  static bool checkCertificateTrusted(x509_st* certificate);
  // Serial 1, the fixed test subject, signed by the root, no extensions; nullptr
  // without a root.
  static PLMX509Ptr testCertificateForTestDomain();
  // "d MMM y" in en_GB, e.g. "13 Dec 2026".
  static std::string tagDateText(PLMDate date);

  // Tests: the root currently loaded (nullptr when none), the leaf-cache size, and a
  // fresh state for the next initialize (each test case has its own home).
  static PLMX509Ptr rootCertificate();
  static size_t cachedLeafCount();
  static void resetForTesting();
};

// One-time set-up of the certificate authority (PLMCertificateManager::initialize).
void PLMCertificateManagerInit();
