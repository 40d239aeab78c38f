#pragma once
// The application's saved tunnel configurations: what the provider manager installs
// before every start (the engine to run, its server address, the on-demand rule), kept
// as one property-list file in the app group. Loading reads the file; saving and
// removing rewrite it atomically under a lock, so two processes never lose each
// other's change.
//
// File: group/Library/Preferences/tunnel-providers.plist, a dictionary whose key
// "configurations" holds an array of dictionaries, oldest first, with the keys of
// dictionaryRepresentation().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMPlistFileStore;

inline constexpr const char* kPLMTunnelProviderBundleIdentifier = "com.ambrelio.pellumo.pellumo-tunnel";

// One on-demand rule; only connect rules exist here.
struct PLMOnDemandRule {
  enum Action : int64_t { kConnect = 1, kDisconnect = 2 };
  // The interface types a rule matches; the platform's "any interface" value.
  enum InterfaceType : int64_t { kAny = 0, kEthernet = 1, kWiFi = 2, kCellular = 3 };
  int64_t action = kConnect;
  int64_t interfaceTypeMatch = kAny;
  bool operator==(const PLMOnDemandRule&) const = default;
};

class PLMTunnelProviderConfiguration {
 public:
  std::string identifier;  // a UUID, fixed at creation
  std::string providerBundleIdentifier;
  std::string executablePath;  // the engine the start runs
  std::string serverAddress;
  bool disconnectOnSleep = false;
  std::string localizedDescription;
  bool enabled = false;
  bool onDemandEnabled = false;
  std::vector<PLMOnDemandRule> onDemandRules;

  PLMDictionary dictionaryRepresentation() const;
  // nullopt for a dictionary without an identifier.
  static std::optional<PLMTunnelProviderConfiguration> fromDictionary(const PLMDictionary& dictionary);
  bool operator==(const PLMTunnelProviderConfiguration&) const = default;
};

class PLMTunnelProviderPreferences {
 public:
  static std::string defaultPath();
  explicit PLMTunnelProviderPreferences(std::string path = defaultPath());
  ~PLMTunnelProviderPreferences();

  // Every saved configuration, oldest first. A file that cannot be parsed is moved
  // aside (".unreadable") with an error in the log, and counts as empty; nullopt with
  // the reason when the file exists but cannot be read at all.
  std::optional<std::vector<PLMTunnelProviderConfiguration>> loadAll(PLMError* error = nullptr);
  // Replaces the configuration with the same identifier, or appends it.
  bool save(const PLMTunnelProviderConfiguration& configuration, PLMError* error = nullptr);
  // Removing a configuration that is not saved is no error.
  bool remove(const std::string& identifier, PLMError* error = nullptr);

  const std::string& path() const { return path_; }

 private:
  bool setAside(PLMError* error);
  std::string path_;
  std::unique_ptr<PLMPlistFileStore> store_;
};
