#pragma once
// Which program is running, device and system facts, versions and user agents,
// memory figures, digests, sealing, the device identifier, the keychain wrapper, the
// sync-folder state and a few shared-defaults switches. Class operations only; all
// callable from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMAppVersion {
 public:
  int64_t major = 0, minor = 0, patch = 0;
  // Splits a short version string at "."; missing components are 0.
  static PLMAppVersion fromString(const std::string& shortVersion);
  static PLMAppVersion currentVersion();
};

class PLMSystemInfo {
 public:
  // Process and device.
  static bool isContainerApp();
  static bool isPacketTunnelExtensionApp();
  static bool isIntentsExtensionApp();
  static bool isRunningOnMac() { return false; }
  static bool isDeviceMac() { return false; }
  static bool isDeviceMobile() { return true; }
  // The large-screen idiom and a small screen (narrower than 375 points) follow the
  // page that shows the application; the view layer reports them.
  static bool hasBigScreen();
  static void setHasBigScreen(bool big);
  static bool isSmallDevice();
  static void setScreenWidth(double width);
  static bool isCustomizedDragDismissEnabled() { return !hasBigScreen(); }
  static bool isJSBridgeAvailable() { return true; }
  static bool isCronTaskGalleryAvailable() { return true; }
  static std::string systemName();
  static std::string systemVersion();
  static std::string model();
  static std::string deviceName();  // machine identifier
  static std::optional<std::string> systemVersionBuild();
  static std::string shortVersionString();
  static std::string bundleVersion();
  static std::string versionDescription();
  // What a script log begins with: the program that runs the script, its version and
  // build, and the system ("pellumo-tunnel 1.0.0 (build 1) on Linux 6.1.0 (#1 SMP ...)").
  static std::string scriptLogHeader(const std::string& program);
  static std::string HTTPUserAgent();
  static std::string safariUserAgent();
  static PLMAppVersion appVersion();

  // Memory and storage of the calling process.
  static uint64_t memoryUsedBytes();
  static float memoryUsage();
  static float memoryLeft();
  static uint64_t limitBytesRemaining();
  static uint64_t memoryBytesLimitation();
  static uint64_t freeStorage();
  static std::string freeStorageDescription();
  static std::string physicalMemoryDescription();
  static bool getSystemWideNetworkUsage(uint64_t* received, uint64_t* transmitted);

  // Shared-defaults switches.
  static bool isConcurrentConnectForDNSResults();
  static bool isVPNAlwaysOn();
  static std::string miniHTTPBackendAddress();
  static uint16_t miniHTTPBackendPort();
  static int64_t codeEditorStyle();
  static void setCodeEditorStyle(int64_t style);
  static bool asyncUpdateResource() { return true; }
  static void setAsyncUpdateResource(bool value);
  // Secrets live in the keychain stand-in, never in the shared defaults.
  static std::optional<PLMData> certificateEVP_PKEY();
  static void setCertificateEVP_PKEY(const std::optional<PLMData>& key);
  static std::optional<std::string> ssProxyPassword();
  static void setSSProxyPassword(const std::optional<std::string>& password);
  static std::optional<std::string> mmdbLicenseKey();
  static void setMMDBLicenseKey(const std::optional<std::string>& key);

  // Digests as hexadecimal text; empty text for empty input.
  static std::string sha256HexUppercaseForData(const PLMData& data);
  static std::string sha256HexUppercaseForString(const std::string& text);
  static std::string md5HexLowercaseForData(const PLMData& data);
  static std::string md5HexLowercaseForString(const std::string& text);

  // AES-256-CBC, PKCS#7, zero IV; the key is the text's UTF-8 bytes in a zero-filled
  // 32-byte buffer (longer keys use their first 32 bytes). nullopt on any failure.
  static std::optional<PLMData> sealData(const PLMData& data, const std::string& key);
  static std::optional<PLMData> unsealData(const PLMData& data, const std::string& key);
  static std::optional<PLMData> sealData(const PLMData& data) { return sealData(data, defaultSealKey()); }
  static std::optional<PLMData> unsealData(const PLMData& data) { return unsealData(data, defaultSealKey()); }
  // The default sealing key: a keychain setting, seeded with the historical value.
  static std::string defaultSealKey();

  // A new random UUID string in upper case (names of temporary files and requests).
  static std::string UUIDString();

  // Device identifiers.
  static std::string deviceID();
  static std::string shortDeviceID();
  static std::string prefShortDeviceID();

  // The sync folder (stand-in for the cloud container).
  static bool isiCloudEnabled();
  static bool isiCloudFolderEnabled();
  static std::optional<std::string> defaultUbiquityContainerURL();

  // Keychain wrapper (generic passwords).
  static std::optional<PLMData> selectKeychainItem(const std::string& identifier, const std::string& serviceName);
  static bool insertKeychainItem(const std::string& value, const std::string& identifier,
                                 const std::string& serviceName);
  static bool updateKeychainItem(const std::string& value, const std::string& identifier,
                                 const std::string& serviceName);
  static bool deleteKeychainItem(const std::string& identifier, const std::string& serviceName);
  static void removeUnusedKeyChainItems();

  // Raises the soft limit on open files; true when a new limit was set.
  static bool maximizeFileDescriptorLimit();

  // Legacy script preferences move into persistent script storage at app start. The
  // store is supplied by the layer that owns it.
  static void JSContextPreferenceMigration(const std::function<void(const std::string&, const std::string&)>& store);
  // The same, into the file store of persistent script storage.
  static void JSContextPreferenceMigration();
};
