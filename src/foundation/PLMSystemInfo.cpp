#include "foundation/PLMSystemInfo.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMKeychain.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

#ifndef PELLUMO_VERSION
#define PELLUMO_VERSION "1.0.0"
#endif
#ifndef PELLUMO_BUILD_NUMBER
#define PELLUMO_BUILD_NUMBER "1"
#endif

namespace {

constexpr const char* kBuiltInBrowserUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/26.2 Mobile/15E148 Safari/604.1";
// The value the default sealing key had before it became a setting; sealed resources
// made with it must still open.
constexpr const char* kInitialSealKey = "net.vorlandquiet.bessamyr-tov";

struct utsname uname_() {
  struct utsname u;
  std::memset(&u, 0, sizeof u);
  ::uname(&u);
  return u;
}

std::string digestHex(const EVP_MD* md, const uint8_t* data, size_t size, bool upper) {
  if (size == 0) return "";
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data, size, out, &len, md, nullptr) != 1) return "";
  return plm_hexEncode(std::span<const uint8_t>(out, len), upper);
}

std::optional<PLMData> aes256cbc(const PLMData& input, const std::string& keyText, bool encrypt) {
  unsigned char key[32] = {0};
  std::memcpy(key, keyText.data(), std::min<size_t>(keyText.size(), sizeof key));
  unsigned char iv[16] = {0};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  PLMData out(input.size() + 16);
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, input.data(), static_cast<int>(input.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

std::optional<uint64_t> meminfoKiB(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t value;
  std::string unit;
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == key + ":") return value;
  }
  return std::nullopt;
}

std::optional<uint64_t> readNumberFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The memory limit of our cgroup (v2), when one is set.
std::optional<uint64_t> cgroupMemoryLimit() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) {
      std::string path = "/sys/fs/cgroup" + line.substr(3);
      return readNumberFile(path + "/memory.max");
    }
  }
  return std::nullopt;
}

std::string gigabytes(uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f GB", double(bytes) / 1e9);
  return buf;
}

bool isUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

std::string newUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::ifstream in("/proc/sys/kernel/random/uuid");
    std::string s;
    in >> s;
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string h = plm_hexEncode(std::span<const uint8_t>(b, 16), true);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::shared_ptr<PLMUserDefaults> group() {
  return PLMUserDefaults::group();
}

void storeSecret(const char* item, const std::optional<PLMData>& value) {
  if (value) {
    PLMKeychain::insert(*value, item, kPLMKeychainService);
  } else {
    PLMKeychain::remove(item, kPLMKeychainService);
  }
}

std::optional<std::string> secretText(const char* item) {
  auto d = PLMKeychain::select(item, kPLMKeychainService);
  if (!d) return std::nullopt;
  return plm_string(*d);
}

}  // namespace

// ---- versions

PLMAppVersion PLMAppVersion::fromString(const std::string& shortVersion) {
  PLMAppVersion v;
  int64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::stringstream ss(shortVersion);
  std::string component;
  for (int i = 0; i < 3 && std::getline(ss, component, '.'); i++)
    *parts[i] = std::strtoll(component.c_str(), nullptr, 10);
  return v;
}

PLMAppVersion PLMAppVersion::currentVersion() {
  return fromString(PELLUMO_VERSION);
}

// ---- process and device

bool PLMSystemInfo::isContainerApp() {
  return PLMProcessInfo::kind() == PLMProcessKind::App;
}
bool PLMSystemInfo::isPacketTunnelExtensionApp() {
  return PLMProcessInfo::kind() == PLMProcessKind::Tunnel;
}
bool PLMSystemInfo::isIntentsExtensionApp() {
  return PLMProcessInfo::kind() == PLMProcessKind::Intents;
}
namespace {
std::atomic<bool> gBigScreen{false};
std::atomic<double> gScreenWidth{390};
}  // namespace

bool PLMSystemInfo::hasBigScreen() {
  return gBigScreen.load();
}

void PLMSystemInfo::setHasBigScreen(bool big) {
  gBigScreen = big;
}

bool PLMSystemInfo::isSmallDevice() {
  return gScreenWidth.load() < 375;
}

void PLMSystemInfo::setScreenWidth(double width) {
  gScreenWidth = width;
}

std::string PLMSystemInfo::systemName() {
  return uname_().sysname;
}
std::string PLMSystemInfo::systemVersion() {
  return uname_().release;
}
std::string PLMSystemInfo::model() {
  return uname_().machine;
}
std::string PLMSystemInfo::deviceName() {
  return uname_().machine;
}

std::optional<std::string> PLMSystemInfo::systemVersionBuild() {
  std::string v = uname_().version;
  if (v.size() < 2) return std::nullopt;
  return v;
}

std::string PLMSystemInfo::shortVersionString() {
  return PELLUMO_VERSION;
}
std::string PLMSystemInfo::bundleVersion() {
  return PELLUMO_BUILD_NUMBER;
}

std::string PLMSystemInfo::scriptLogHeader(const std::string& program) {
  const auto build = systemVersionBuild();
  return program + " " + shortVersionString() + " (build " + bundleVersion() + ") on " + systemName() + " " +
         systemVersion() + (build && !build->empty() ? " (" + *build + ")" : std::string());
}

std::string PLMSystemInfo::versionDescription() {
  return systemName() + " " + systemVersion() + " v" + shortVersionString() + "-build" + bundleVersion();
}

std::string PLMSystemInfo::HTTPUserAgent() {
  return "Pellumo/" + shortVersionString() + " (" + deviceName() + "; " + systemName() + " " + systemVersion() + ")";
}

std::string PLMSystemInfo::safariUserAgent() {
  static const std::string& cached = *new std::string([] {
    auto v = group()->stringForKey(kPLMSafariUserAgent);
    return (v && !v->empty()) ? *v : std::string(kBuiltInBrowserUserAgent);
  }());
  return cached;
}

PLMAppVersion PLMSystemInfo::appVersion() {
  return PLMAppVersion::currentVersion();
}

// ---- memory and storage

uint64_t PLMSystemInfo::memoryUsedBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

float PLMSystemInfo::memoryUsage() {
  return static_cast<float>(memoryUsedBytes()) / 1048576.0f;
}

float PLMSystemInfo::memoryLeft() {
  return static_cast<float>(limitBytesRemaining()) / 1048576.0f;
}

uint64_t PLMSystemInfo::limitBytesRemaining() {
  uint64_t used = memoryUsedBytes();
  if (auto limit = cgroupMemoryLimit()) return *limit > used ? *limit - used : 0;
  if (auto avail = meminfoKiB("MemAvailable")) return *avail * 1024;
  return 0;
}

uint64_t PLMSystemInfo::memoryBytesLimitation() {
  if (auto limit = cgroupMemoryLimit()) return *limit;
  uint64_t remaining = limitBytesRemaining();
  return remaining ? memoryUsedBytes() + remaining : 0;
}

uint64_t PLMSystemInfo::freeStorage() {
  struct statvfs st;
  if (::statvfs(PLMProcessInfo::temporaryDirectory().c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string PLMSystemInfo::freeStorageDescription() {
  return gigabytes(freeStorage());
}

std::string PLMSystemInfo::physicalMemoryDescription() {
  auto total = meminfoKiB("MemTotal");
  return gigabytes(total ? *total * 1024 : 0);
}

bool PLMSystemInfo::getSystemWideNetworkUsage(uint64_t* received, uint64_t* transmitted) {
  uint64_t rx = 0, tx = 0;
  // Physical links only (those backed by a device), the counterpart of the
  // phone's Wi-Fi and cellular interfaces.
  if (auto names = PLMFiles::listDirectory("/sys/class/net")) {
    for (auto& n : *names) {
      std::string base = "/sys/class/net/" + n;
      if (!PLMFiles::exists(base + "/device")) continue;
      rx += readNumberFile(base + "/statistics/rx_bytes").value_or(0);
      tx += readNumberFile(base + "/statistics/tx_bytes").value_or(0);
    }
  }
  if (received) *received = rx;
  if (transmitted) *transmitted = tx;
  return true;
}

// ---- shared-defaults switches

bool PLMSystemInfo::isConcurrentConnectForDNSResults() {
  return group()->boolForKey(kPLMConcurrentConnectForDNSResults);
}
bool PLMSystemInfo::isVPNAlwaysOn() {
  return group()->boolForKey(kPLMVPNAlwaysOn);
}

std::string PLMSystemInfo::miniHTTPBackendAddress() {
  auto v = group()->stringForKey(kPLMHTTPBackendAddress);
  return (v && !v->empty()) ? *v : std::string("127.0.0.1");
}

uint16_t PLMSystemInfo::miniHTTPBackendPort() {
  auto port = static_cast<uint16_t>(group()->integerForKey(kPLMHTTPBackendPort));
  return port < 9999 ? 9999 : port;
}

int64_t PLMSystemInfo::codeEditorStyle() {
  return group()->integerForKey(kPLMCodeEditorStyle);
}
void PLMSystemInfo::setCodeEditorStyle(int64_t style) {
  group()->setInteger(kPLMCodeEditorStyle, style);
}
void PLMSystemInfo::setAsyncUpdateResource(bool value) {
  PLMUserDefaults::standard()->setBool(kPLMAsyncUpdateResource, value);
}

std::optional<PLMData> PLMSystemInfo::certificateEVP_PKEY() {
  return PLMKeychain::select(kPLMKeychainItemCertificateKey, kPLMKeychainService);
}

void PLMSystemInfo::setCertificateEVP_PKEY(const std::optional<PLMData>& key) {
  storeSecret(kPLMKeychainItemCertificateKey, key);
}

std::optional<std::string> PLMSystemInfo::ssProxyPassword() {
  return secretText(kPLMKeychainItemSSProxyPassword);
}

void PLMSystemInfo::setSSProxyPassword(const std::optional<std::string>& password) {
  storeSecret(kPLMKeychainItemSSProxyPassword, password ? std::optional<PLMData>(plm_data(*password)) : std::nullopt);
}

std::optional<std::string> PLMSystemInfo::mmdbLicenseKey() {
  return secretText(kPLMKeychainItemMMDBLicenseKey);
}

void PLMSystemInfo::setMMDBLicenseKey(const std::optional<std::string>& key) {
  storeSecret(kPLMKeychainItemMMDBLicenseKey, key ? std::optional<PLMData>(plm_data(*key)) : std::nullopt);
}

// ---- digests and sealing

std::string PLMSystemInfo::sha256HexUppercaseForData(const PLMData& data) {
  return digestHex(EVP_sha256(), data.data(), data.size(), true);
}
std::string PLMSystemInfo::sha256HexUppercaseForString(const std::string& text) {
  return digestHex(EVP_sha256(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
}
std::string PLMSystemInfo::md5HexLowercaseForData(const PLMData& data) {
  return digestHex(EVP_md5(), data.data(), data.size(), false);
}
std::string PLMSystemInfo::md5HexLowercaseForString(const std::string& text) {
  return digestHex(EVP_md5(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

std::optional<PLMData> PLMSystemInfo::sealData(const PLMData& data, const std::string& key) {
  return aes256cbc(data, key, true);
}
std::optional<PLMData> PLMSystemInfo::unsealData(const PLMData& data, const std::string& key) {
  return aes256cbc(data, key, false);
}

std::string PLMSystemInfo::defaultSealKey() {
  if (auto stored = secretText(kPLMKeychainItemSealKey); stored && !stored->empty()) return *stored;
  return kInitialSealKey;
}

// ---- device identifiers

std::string PLMSystemInfo::deviceID() {
  static std::mutex m;
  static std::string& cached = *new std::string();
  static std::string& cachedHome = *new std::string();
  std::lock_guard<std::mutex> l(m);
  // Cached per home: tests give each case its own.
  std::string home = PLMProcessInfo::homeDirectory();
  if (!cached.empty() && cachedHome == home) return cached;
  std::string id;
  if (auto item = PLMKeychain::select(kPLMKeychainItemDeviceID, kPLMKeychainService); item && !item->empty()) {
    id = plm_string(*item);
  } else {
    id = newUUID();
    if (!PLMKeychain::insert(plm_data(id), kPLMKeychainItemDeviceID, kPLMKeychainService)) {
      auto temp = group()->stringForKey(kPLMTemporaryDeviceID);
      if (temp && isUUID(*temp)) {
        id = *temp;
      } else {
        group()->setObject(kPLMTemporaryDeviceID, PLMValue(id));
      }
    }
  }
  cached = id;
  cachedHome = home;
  return id;
}

std::string PLMSystemInfo::shortDeviceID() {
  if (!isContainerApp()) return "";
  std::string id = deviceID();
  for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> groups;
  std::stringstream ss(id);
  std::string part;
  while (std::getline(ss, part, '-')) groups.push_back(part);
  if (!id.empty() && id.back() == '-') groups.emplace_back();
  if (groups.size() != 5) return "";
  std::string shortID = groups[0] + groups[1];
  auto stored = group()->stringForKey(kPLMShortDeviceID);
  if (!stored || *stored != shortID) group()->setObject(kPLMShortDeviceID, PLMValue(shortID));
  return shortID;
}

std::string PLMSystemInfo::prefShortDeviceID() {
  return group()->stringForKey(kPLMShortDeviceID).value_or("");
}

// ---- sync folder

std::string PLMSystemInfo::UUIDString() {
  return newUUID();
}

std::optional<std::string> PLMSystemInfo::defaultUbiquityContainerURL() {
  auto path = group()->stringForKey(kPLMSyncFolderPath);
  if (!path || path->empty() || !PLMFiles::isDirectory(*path)) return std::nullopt;
  return *path;
}

bool PLMSystemInfo::isiCloudEnabled() {
  return defaultUbiquityContainerURL().has_value();
}

bool PLMSystemInfo::isiCloudFolderEnabled() {
  return isiCloudEnabled() && group()->boolForKey(kPLMPreferiCloudDrive);
}

// ---- keychain wrapper

std::optional<PLMData> PLMSystemInfo::selectKeychainItem(const std::string& identifier,
                                                         const std::string& serviceName) {
  return PLMKeychain::select(identifier, serviceName);
}

bool PLMSystemInfo::insertKeychainItem(const std::string& value, const std::string& identifier,
                                       const std::string& serviceName) {
  return PLMKeychain::insert(plm_data(value), identifier, serviceName);
}

bool PLMSystemInfo::updateKeychainItem(const std::string& value, const std::string& identifier,
                                       const std::string& serviceName) {
  return PLMKeychain::update(plm_data(value), identifier, serviceName);
}

bool PLMSystemInfo::deleteKeychainItem(const std::string& identifier, const std::string& serviceName) {
  return PLMKeychain::remove(identifier, serviceName);
}

void PLMSystemInfo::removeUnusedKeyChainItems() {
  PLMKeychain::remove(kPLMKeychainItemTunnelRunning, kPLMKeychainService);
}

// ---- open files

bool PLMSystemInfo::maximizeFileDescriptorLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  uint64_t perProcess = readNumberFile("/proc/sys/fs/nr_open").value_or(0);
  std::vector<uint64_t> candidates = {static_cast<uint64_t>(rl.rlim_max), perProcess, 10240};
  std::sort(candidates.rbegin(), candidates.rend());
  for (uint64_t c : candidates) {
    if (c == 0 || c <= rl.rlim_cur) continue;
    struct rlimit next = rl;
    next.rlim_cur = static_cast<rlim_t>(c);
    if (::setrlimit(RLIMIT_NOFILE, &next) == 0) return true;
  }
  return false;
}

void PLMSystemInfo::JSContextPreferenceMigration(
    const std::function<void(const std::string&, const std::string&)>& store) {
  auto prefs = group()->dictionaryForKey(kPLMContextPreference);
  if (!prefs) return;
  for (auto& [k, v] : *prefs) {
    if (v.string()) store(*v.string(), k);
  }
  group()->removeObjectForKey(kPLMContextPreference);
}

void PLMSystemInfo::JSContextPreferenceMigration() {
  JSContextPreferenceMigration(
      [](const std::string& value, const std::string& key) { PLMFileManager::persistentStorageSetValue(value, key); });
}
