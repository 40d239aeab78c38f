#include "interception/PLMCertificateManager.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "config/PLMConfigurationManager.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

namespace {

// The subject every certificate made here carries before its common name.
const char* const kSubjectPrefix[][2] = {
    {"C", "US"}, {"ST", "CA"}, {"L", "LA"}, {"O", "Pellumo"}, {"OU", "Pellumo Certificate"},
};
// Any public name serves: the trust checks verify the chain and purpose, not a host.
constexpr const char* kTestCommonName = "www.example.com";
// X.520 caps the common name at 64 characters; a longer server name goes only into
// the alternative name, which is what clients check.
constexpr size_t kCommonNameLimit = 64;

struct CAState {
  std::mutex mutex;
  bool initialized = false;
  int64_t startTime = 0;
  PLMPrivateKeyPtr leafKey;
  PLMX509Ptr rootCertificate;
  PLMPrivateKeyPtr rootKey;
  bool rootLoaded = false;
  std::unordered_map<std::string, PLMX509Ptr> cache;
};

CAState& caState() {
  static CAState& state = *new CAState();
  return state;
}

PLMX509Ptr ownCertificate(X509* certificate) {
  return certificate ? PLMX509Ptr(certificate, X509_free) : nullptr;
}

PLMPrivateKeyPtr ownKey(EVP_PKEY* key) {
  return key ? PLMPrivateKeyPtr(key, EVP_PKEY_free) : nullptr;
}

PLMPrivateKeyPtr newRSAKey() {
  return ownKey(EVP_RSA_gen(2048));
}

std::optional<PLMData> encodedKey(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PrivateKey(key, &der);
  if (length <= 0) return std::nullopt;
  PLMData data(der, der + length);
  OPENSSL_clear_free(der, size_t(length));
  return data;
}

PLMPrivateKeyPtr decodedKey(const PLMData& data) {
  const unsigned char* p = data.data();
  return ownKey(d2i_AutoPrivateKey(nullptr, &p, long(data.size())));
}

// The leaf key from the private store. An earlier version kept it in the shared
// defaults, readable by every process of the group: it moves to the store once and
// leaves the defaults.
// The stored leaf key (a key an earlier version kept in the shared defaults moves to
// the private store first); with `create`, a new one when none decodes.
PLMPrivateKeyPtr loadLeafKey(bool create) {
  auto stored = PLMSystemInfo::certificateEVP_PKEY();
  auto defaults = PLMUserDefaults::group();
  if (auto legacy = defaults->dataForKey(kCertificateEVP_PKEY)) {
    if (!stored && decodedKey(*legacy)) {
      PLMSystemInfo::setCertificateEVP_PKEY(legacy);
      stored = PLMSystemInfo::certificateEVP_PKEY();
    }
    if (stored) defaults->removeObjectForKey(kCertificateEVP_PKEY);
  }
  if (stored) {
    if (auto key = decodedKey(*stored)) return key;
    PLMLogError("[PLMCertificateManager] The stored leaf key does not decode; a new one is made.");
  }
  if (!create) return nullptr;
  auto key = newRSAKey();
  if (!key) return nullptr;
  auto encoded = encodedKey(key.get());
  if (!encoded) return nullptr;
  PLMSystemInfo::setCertificateEVP_PKEY(encoded);
  return key;
}

// Base64 with every character outside the alphabet ignored.
std::optional<PLMData> lenientBase64(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
      clean.push_back(c);
  }
  while (clean.size() % 4 != 0) clean.push_back('=');
  if (clean.empty()) return std::nullopt;
  return plm_base64Decode(clean);
}

struct Identity {
  PLMX509Ptr certificate;
  PLMPrivateKeyPtr key;
};

PKCS12* readP12(const PLMData& data) {
  const unsigned char* p = data.data();
  return d2i_PKCS12(nullptr, &p, long(data.size()));
}

// Opens the PKCS#12 with the pass phrase. Old files use RC2 or 3DES, which the legacy
// provider (loaded by PLMOpenSSLInit) serves.
std::optional<Identity> openP12(PKCS12* p12, const std::string& passphrase) {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const bool opened = PKCS12_parse(p12, passphrase.c_str(), &key, &certificate, &chain) == 1;
  sk_X509_pop_free(chain, X509_free);
  Identity identity{ownCertificate(certificate), ownKey(key)};
  if (!opened || !identity.certificate || !identity.key) return std::nullopt;
  return identity;
}

std::optional<Identity> identityFromP12Data(const PLMData& data, const std::string& passphrase) {
  PKCS12* p12 = readP12(data);
  if (!p12) return std::nullopt;
  auto identity = openP12(p12, passphrase);
  PKCS12_free(p12);
  return identity;
}

bool addSubject(X509_NAME* name, const std::string& commonName) {
  for (const auto& [field, value] : kSubjectPrefix) {
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                   0) != 1)
      return false;
  }
  if (commonName.empty() || commonName.size() > kCommonNameLimit) return true;
  return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
}

bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// Basic constraints, key usage and extended key usage of every leaf, in this order.
bool addLeafUsage(X509* certificate, X509* issuer) {
  return addExtension(certificate, issuer, NID_basic_constraints, "CA:FALSE") &&
         addExtension(certificate, issuer, NID_key_usage, "critical, Digital Signature, Key Encipherment") &&
         addExtension(certificate, issuer, NID_ext_key_usage,
                      "TLS Web Server Authentication, TLS Web Client Authentication");
}

bool setValidity(X509* certificate, int64_t base, int64_t seconds) {
  return X509_time_adj_ex(X509_getm_notBefore(certificate), 0, -long(seconds), &base) &&
         X509_time_adj_ex(X509_getm_notAfter(certificate), 0, long(seconds), &base);
}

bool isIPLiteral(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool isPublicSuffix(const std::string& name) {
  static const psl_ctx_t* list = psl_builtin() ? psl_builtin() : psl_latest(nullptr);
  if (!list) return false;
  return psl_is_public_suffix(list, plm_lowercase(name).c_str()) != 0;
}

std::string commonNameOf(X509* certificate) {
  char text[256] = {};
  const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
  if (length <= 0) return {};
  return std::string(text, size_t(length));
}

struct Signer {
  PLMX509Ptr rootCertificate;
  PLMPrivateKeyPtr rootKey;
  PLMPrivateKeyPtr leafKey;
  int64_t startTime = 0;
  bool usable() const { return rootCertificate && rootKey && leafKey; }
};

// Made when the first leaf needs it, not at start: an engine that inspects nothing
// never waits for a key.
const PLMPrivateKeyPtr& leafKeyLocked(CAState& state) {
  if (!state.leafKey) {
    state.leafKey = loadLeafKey(true);
    if (!state.leafKey) PLMLogError("[PLMCertificateManager] No leaf key could be made: nothing can be inspected.");
  }
  return state.leafKey;
}

Signer currentSigner() {
  auto& state = caState();
  std::lock_guard lock(state.mutex);
  leafKeyLocked(state);
  return Signer{state.rootCertificate, state.rootKey, state.leafKey, state.startTime};
}

PLMX509Ptr makeLeaf(const Signer& signer, const std::string& name) {
  PLMX509Ptr certificate = ownCertificate(X509_new());
  X509* x = certificate.get();
  if (!x || X509_set_version(x, 2) != 1) return nullptr;
  if (!PLMCertificateManager::randomGenerateSerialNumber(X509_get_serialNumber(x), name)) return nullptr;
  if (!addSubject(X509_get_subject_name(x), name)) return nullptr;
  if (X509_set_issuer_name(x, X509_get_subject_name(signer.rootCertificate.get())) != 1) return nullptr;
  if (X509_set_pubkey(x, signer.leafKey.get()) != 1) return nullptr;
  if (!setValidity(x, signer.startTime, PLMCertificateManager::kLeafValiditySeconds)) return nullptr;
  const std::string alternative = (isIPLiteral(name) ? "IP:" : "DNS:") + name;
  if (!addExtension(x, signer.rootCertificate.get(), NID_basic_constraints, "CA:FALSE") ||
      !addExtension(x, signer.rootCertificate.get(), NID_subject_alt_name, alternative) ||
      !addExtension(x, signer.rootCertificate.get(), NID_key_usage, "critical, Digital Signature, Key Encipherment") ||
      !addExtension(x, signer.rootCertificate.get(), NID_ext_key_usage,
                    "TLS Web Server Authentication, TLS Web Client Authentication"))
    return nullptr;
  if (X509_sign(x, signer.rootKey.get(), EVP_sha256()) <= 0) return nullptr;
  return certificate;
}

PLMX509Ptr makeRoot(EVP_PKEY* key, const std::string& commonName) {
  PLMX509Ptr certificate = ownCertificate(X509_new());
  X509* x = certificate.get();
  if (!x || X509_set_version(x, 2) != 1) return nullptr;
  if (!PLMCertificateManager::randomGenerateSerialNumber(X509_get_serialNumber(x), std::nullopt)) return nullptr;
  if (!addSubject(X509_get_subject_name(x), commonName)) return nullptr;
  if (X509_set_issuer_name(x, X509_get_subject_name(x)) != 1) return nullptr;
  if (X509_set_pubkey(x, key) != 1) return nullptr;
  if (!setValidity(x, int64_t(std::time(nullptr)), PLMCertificateManager::kRootValiditySeconds)) return nullptr;
  if (!addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(x, x, NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign") ||
      !addExtension(x, x, NID_subject_key_identifier, "hash") ||
      !addExtension(x, x, NID_authority_key_identifier, "keyid:always,issuer:always"))
    return nullptr;
  if (X509_sign(x, key, EVP_sha256()) <= 0) return nullptr;
  return certificate;
}

// Verifies the certificate against the default store (the system bundle, or
// SSL_CERT_FILE / SSL_CERT_DIR when set), optionally for a purpose.
bool verifiesAgainstDefaultStore(X509* certificate, int purpose) {
  if (!certificate) return false;
  X509_STORE* store = X509_STORE_new();
  if (!store) return false;
  bool verified = false;
  if (X509_STORE_set_default_paths(store) == 1) {
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (context && X509_STORE_CTX_init(context, store, certificate, nullptr) == 1) {
      if (purpose != 0) X509_STORE_CTX_set_purpose(context, purpose);
      verified = X509_verify_cert(context) == 1;
    }
    X509_STORE_CTX_free(context);
  }
  X509_STORE_free(store);
  return verified;
}

void loadConfiguredRoot(CAState& state) {
  auto& configuration = PLMConfigurationManager::sharedManager();
  const auto text = configuration.mitm().mitmP12();
  const auto passphrase = configuration.mitm().mitmPassphrase();
  if (!text || !passphrase) return;
  const auto data = lenientBase64(*text);
  if (!data) return;
  auto identity = identityFromP12Data(*data, *passphrase);
  std::lock_guard lock(state.mutex);
  state.rootLoaded = identity.has_value();
  if (!identity) return;
  state.rootCertificate = identity->certificate;
  state.rootKey = identity->key;
}

}  // namespace

void PLMCertificateManagerInit() {
  PLMCertificateManager::initialize();
}

void PLMCertificateManager::initialize() {
  PLMOpenSSLInit();
  auto& state = caState();
  {
    std::lock_guard lock(state.mutex);
    if (state.initialized) return;
    state.initialized = true;
    state.startTime = int64_t(std::time(nullptr));
    state.leafKey = loadLeafKey(false);
  }
  loadConfiguredRoot(state);
}

std::string PLMCertificateManager::leafNameForServerName(const std::string& name) {
  if (isIPLiteral(name)) return name;
  const size_t firstDot = name.find('.');
  if (firstDot == std::string::npos || name.find('.', firstDot + 1) == std::string::npos) return name;
  const std::string parent = name.substr(firstDot + 1);
  // Clients refuse a wildcard over a public suffix (*.co.uk): such names get their own.
  if (isPublicSuffix(parent)) return name;
  return "*." + parent;
}

PLMX509Ptr PLMCertificateManager::generateX509CertificateForCommonName(const std::string& serverName) {
  initialize();
  if (serverName.empty()) return nullptr;
  const std::string name = leafNameForServerName(serverName);
  if (auto cached = getCachedX509CertificateForTarget(name)) return cached;
  const Signer signer = currentSigner();
  if (!signer.usable()) return nullptr;
  auto leaf = makeLeaf(signer, name);
  if (!leaf) return nullptr;
  cacheX509Certificate(leaf, name);
  return leaf;
}

PLMX509Ptr PLMCertificateManager::getX509CertificateWithOriginalCertificate(x509_st* server) {
  initialize();
  if (!server) return nullptr;
  const int alternativeAt = X509_get_ext_by_NID(server, NID_subject_alt_name, -1);
  // A server certificate with alternative names and an empty subject is common today:
  // either identity is enough to mirror.
  if (commonNameOf(server).empty() && alternativeAt < 0) return nullptr;
  const Signer signer = currentSigner();
  if (!signer.usable()) return nullptr;
  PLMX509Ptr certificate = ownCertificate(X509_new());
  X509* x = certificate.get();
  if (!x || X509_set_version(x, X509_get_version(server)) != 1) return nullptr;
  if (X509_set_serialNumber(x, X509_get_serialNumber(server)) != 1) return nullptr;
  if (X509_set_subject_name(x, X509_get_subject_name(server)) != 1) return nullptr;
  if (X509_set_issuer_name(x, X509_get_subject_name(signer.rootCertificate.get())) != 1) return nullptr;
  if (X509_set_pubkey(x, signer.leafKey.get()) != 1) return nullptr;
  if (!setValidity(x, signer.startTime, kLeafValiditySeconds)) return nullptr;
  if (alternativeAt >= 0 && X509_add_ext(x, X509_get_ext(server, alternativeAt), -1) != 1) return nullptr;
  if (!addLeafUsage(x, signer.rootCertificate.get())) return nullptr;
  if (X509_sign(x, signer.rootKey.get(), EVP_sha256()) <= 0) return nullptr;
  return certificate;
}

bool PLMCertificateManager::cacheX509Certificate(const PLMX509Ptr& certificate, const std::string& target) {
  if (!certificate || target.empty()) return false;
  auto& state = caState();
  std::lock_guard lock(state.mutex);
  if (state.cache.count(target)) return false;
  // Emptied as a whole when full; references handed out stay valid on their own.
  if (state.cache.size() >= kLeafCacheCapacity) state.cache.clear();
  state.cache.emplace(target, certificate);
  return true;
}

PLMX509Ptr PLMCertificateManager::getCachedX509CertificateForTarget(const std::string& target) {
  auto& state = caState();
  std::lock_guard lock(state.mutex);
  auto found = state.cache.find(target);
  return found == state.cache.end() ? nullptr : found->second;
}

PLMPrivateKeyPtr PLMCertificateManager::leafCertificatePrivateKey() {
  initialize();
  auto& state = caState();
  std::lock_guard lock(state.mutex);
  return leafKeyLocked(state);
}

bool PLMCertificateManager::randomGenerateSerialNumber(asn1_string_st* serial, const std::optional<std::string>& text) {
  PLMOpenSSLInit();
  if (!serial) return false;
  unsigned char bytes[16];
  if (text && !text->empty()) {
    unsigned int length = 0;
    if (EVP_Digest(text->data(), text->size(), bytes, &length, EVP_md5(), nullptr) != 1 || length != 16) return false;
  } else if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return false;
  }
  bytes[0] &= 0x7F;
  if (bytes[0] == 0) bytes[0] = 0x40;
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  const bool stored = number && BN_to_ASN1_INTEGER(number, serial) != nullptr;
  BN_free(number);
  return stored;
}

std::string PLMCertificateManager::tagDateText(PLMDate date) {
  static const PLMDateFormatter formatter("d MMM y", "en_GB");
  return formatter.stringFromDate(date);
}

std::optional<std::string> PLMCertificateManager::generateP12StringOfRootCAWithPassphrase(
    const std::string& passphrase) {
  initialize();
  const auto groups = plm_split(PLMSystemInfo::UUIDString(), "-");
  if (groups.size() < 3) return std::nullopt;
  const std::string commonName = "Pellumo CA " + groups[1] + groups[2] + " (" + tagDateText(PLMDate::now()) + ")";
  // The root's own key: it lives only inside the PKCS#12 handed out.
  auto key = newRSAKey();
  if (!key) return std::nullopt;
  auto certificate = makeRoot(key.get(), commonName);
  if (!certificate) return std::nullopt;
  PKCS12* p12 =
      PKCS12_create(passphrase.c_str(), commonName.c_str(), key.get(), certificate.get(), nullptr, 0, 0, 0, 0, 0);
  if (!p12) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  if (length <= 0) return std::nullopt;
  std::string text = plm_base64Encode(std::span<const uint8_t>(der, size_t(length)));
  OPENSSL_free(der);
  return text;
}

std::optional<std::string> PLMCertificateManager::randomMD5String() {
  // Before any other call into the library, so it sets itself up without its exit
  // handler (see PLMOpenSSLInit).
  PLMOpenSSLInit();
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return plm_hexEncode(std::span<const uint8_t>(bytes, sizeof bytes));
}

std::optional<std::pair<std::string, std::string>>
PLMCertificateManager::generateP12StringOfRootCAWithRandomPassphrase() {
  // No random source, no pass phrase: a fixed fallback would protect nothing.
  const auto digest = randomMD5String();
  if (!digest || digest->size() < 8) return std::nullopt;
  std::string passphrase = digest->substr(0, 8);
  std::transform(passphrase.begin(), passphrase.end(), passphrase.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  auto p12 = generateP12StringOfRootCAWithPassphrase(passphrase);
  if (!p12) return std::nullopt;
  return std::make_pair(passphrase, *p12);
}

std::optional<PLMData> PLMCertificateManager::p12DataFromBase64String(const std::string& text) {
  return lenientBase64(text);
}

bool PLMCertificateManager::validRootCertificateWithBase64P12String(const std::string& base64,
                                                                    const std::string& passphrase) {
  PLMOpenSSLInit();
  const auto data = lenientBase64(base64);
  return data && identityFromP12Data(*data, passphrase).has_value();
}

bool PLMCertificateManager::reloadRootCAWithCommonName(std::string* commonName, bool* expired) {
  initialize();
  if (expired) *expired = false;
  auto& state = caState();
  auto& configuration = PLMConfigurationManager::sharedManager();
  const auto text = configuration.mitm().mitmP12();
  const auto passphrase = configuration.mitm().mitmPassphrase();
  const auto data = text ? lenientBase64(*text) : std::nullopt;
  if (!data || !passphrase) {
    std::lock_guard lock(state.mutex);
    state.rootLoaded = false;
    return true;
  }
  PKCS12* p12 = readP12(*data);
  if (!p12) return false;
  auto identity = openP12(p12, *passphrase);
  PKCS12_free(p12);
  {
    std::lock_guard lock(state.mutex);
    state.rootLoaded = identity.has_value();
    if (!identity) return false;
    // Leaves another root signed would be refused by clients that trust this one.
    if (state.rootCertificate && X509_cmp(state.rootCertificate.get(), identity->certificate.get()) != 0)
      state.cache.clear();
    state.rootCertificate = identity->certificate;
    state.rootKey = identity->key;
  }
  const std::string name = commonNameOf(identity->certificate.get());
  if (commonName && !name.empty()) *commonName = name;
  if (expired) *expired = X509_cmp_current_time(X509_get0_notAfter(identity->certificate.get())) <= 0;
  return true;
}

std::optional<PLMData> PLMCertificateManager::rootCADataFromP12Data(const PLMData& p12, const std::string& passphrase) {
  PLMOpenSSLInit();
  if (p12.empty() || passphrase.empty()) return std::nullopt;
  auto identity = identityFromP12Data(p12, passphrase);
  if (!identity) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_X509(identity->certificate.get(), &der);
  if (length <= 0) return std::nullopt;
  PLMData data(der, der + length);
  OPENSSL_free(der);
  return data;
}

bool PLMCertificateManager::checkCertificateInstalled(x509_st* certificate) {
  PLMOpenSSLInit();
  return verifiesAgainstDefaultStore(certificate, 0);
}

bool PLMCertificateManager::checkCertificateTrusted(x509_st* certificate) {
  PLMOpenSSLInit();
  return verifiesAgainstDefaultStore(certificate, X509_PURPOSE_SSL_SERVER);
}

PLMX509Ptr PLMCertificateManager::testCertificateForTestDomain() {
  initialize();
  const Signer signer = currentSigner();
  if (!signer.usable()) return nullptr;
  PLMX509Ptr certificate = ownCertificate(X509_new());
  X509* x = certificate.get();
  if (!x || X509_set_version(x, 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(x), 1) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(x);
  const char* const fields[][2] = {{"C", "US"},      {"ST", "CA"},      {"L", "LA"},
                                   {"O", "OpenSSL"}, {"OU", "OpenSSL"}, {"CN", kTestCommonName}};
  for (const auto& [field, value] : fields) {
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                   0) != 1)
      return nullptr;
  }
  if (X509_set_issuer_name(x, X509_get_subject_name(signer.rootCertificate.get())) != 1) return nullptr;
  if (X509_set_pubkey(x, signer.leafKey.get()) != 1) return nullptr;
  if (!setValidity(x, int64_t(std::time(nullptr)), kLeafValiditySeconds)) return nullptr;
  if (X509_sign(x, signer.rootKey.get(), EVP_sha256()) <= 0) return nullptr;
  return certificate;
}

void PLMCertificateManager::checkRootCertificateValidityTrusted(bool* trusted, bool* installed) {
  initialize();
  bool loaded = false;
  {
    auto& state = caState();
    std::lock_guard lock(state.mutex);
    loaded = state.rootLoaded;
  }
  auto test = loaded ? testCertificateForTestDomain() : nullptr;
  const bool isInstalled = test && checkCertificateInstalled(test.get());
  if (installed) *installed = isInstalled;
  if (isInstalled && trusted) *trusted = checkCertificateTrusted(test.get());
}

PLMX509Ptr PLMCertificateManager::rootCertificate() {
  auto& state = caState();
  std::lock_guard lock(state.mutex);
  return state.rootLoaded ? state.rootCertificate : nullptr;
}

size_t PLMCertificateManager::cachedLeafCount() {
  auto& state = caState();
  std::lock_guard lock(state.mutex);
  return state.cache.size();
}

void PLMCertificateManager::resetForTesting() {
  auto& state = caState();
  std::lock_guard lock(state.mutex);
  state.initialized = false;
  state.leafKey.reset();
  state.rootCertificate.reset();
  state.rootKey.reset();
  state.rootLoaded = false;
  state.cache.clear();
}
