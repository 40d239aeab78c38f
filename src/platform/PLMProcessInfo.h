#pragma once
// Who this process is and where its files live.
//
// $PELLUMO_HOME (default $XDG_DATA_HOME/pellumo, i.e. ~/.local/share/pellumo) holds
// group/ (the container shared by all three programs) and one private container per
// program kind (app/, tunnel/, intents/), each with Documents, Library and tmp.
// Paths are read from the environment at every call, so a test can give each case
// its own home by setting PELLUMO_HOME.
#include <string>

enum class PLMProcessKind { Other, App, Tunnel, Intents };

inline constexpr const char* kPLMBundleIdentifierApp = "com.ambrelio.pellumo";
inline constexpr const char* kPLMBundleIdentifierTunnel = "com.ambrelio.pellumo.pellumo-tunnel";
inline constexpr const char* kPLMBundleIdentifierIntents = "com.ambrelio.pellumo.pellumo-intents";
inline constexpr const char* kPLMAppGroupIdentifier = "group.com.ambrelio.pellumo";

class PLMProcessInfo {
 public:
  // Set once by each program's main() before anything else runs; tests may set it
  // again to act as another program.
  static void setBundleIdentifier(const std::string& identifier);
  static std::string bundleIdentifier();
  static PLMProcessKind kind();

  static std::string homeDirectory();
  // The app group's container (created, mode 0700).
  static std::string groupContainerDirectory();
  // This program's private container and its three folders (created, mode 0700).
  static std::string containerDirectory();
  static std::string documentsDirectory();
  static std::string libraryDirectory();
  static std::string temporaryDirectory();
  // The bundle's resources: $PELLUMO_RESOURCE_DIR, else resources/ beside the binary.
  static std::string resourceDirectory();
  static std::string executableDirectory();
};
