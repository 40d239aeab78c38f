// pellumo: the application (control plane).
#include <cstdio>
#include <cstring>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMJQWrapper.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMSharedDefaults.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"

namespace {

void usage() {
  std::printf(
      "usage: pellumo [--help]\n"
      "Starts the pellumo application on $PELLUMO_HOME (default ~/.local/share/pellumo).\n"
      "A fresh home is seeded with the sample configuration.\n");
}

// Copies the bundled sample configuration when default.conf cannot be read.
bool seedConfiguration(std::string* path) {
  auto target = PLMFileManager::configurationFileURLForName("default.conf");
  if (!target) return false;
  *path = *target;
  if (PLMFiles::readText(*target)) return false;
  PLMError error;
  auto sample = PLMFiles::readFile(PLMProcessInfo::resourceDirectory() + "/sample.conf", &error);
  if (!sample) {
    PLMLogError("[PLMConfigurationManager] Cannot read the sample configuration: {}", error.message);
    return false;
  }
  if (!PLMFiles::writeFileAtomically(*target, *sample, 0644, &error)) {
    PLMLogError("[PLMConfigurationManager] Cannot write {}: {}", *target, error.message);
    return false;
  }
  PLMFileManager::createSampleSnippet();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  PLMMEMHelperInit();  // before anything allocates through OpenSSL
  PLMJQWrapperInit();
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage();
      return 0;
    }
    std::fprintf(stderr, "pellumo: unknown argument %s\n", argv[i]);
    usage();
    return 2;
  }

  // Launch steps, in order.
  PLMSharedDefaults::registerApplicationDefaults();
  PLMSystemInfo::removeUnusedKeyChainItems();
  auto& log = PLMLogHelper::defaultHelper();
  PLMLogInfo("[PLMLogHelper] Log level - {}.", PLMLogHelper::levelName(log.currentLogLevel()));
  PLMLanguageManager::initializeForApplication();
  if (int64_t pending = PLMLanguageManager::pendingAppLanguage()) {
    PLMLanguageManager::setAppLanguage(pending);
    PLMLanguageManager::setPendingAppLanguage(0);
  }
  std::string shortID = PLMSystemInfo::shortDeviceID();
  PLMFileManager::removeOldAssetsResourceDirectory();
  PLMFileManager::asyncInitSharedResourceDrive();
  std::string configuration;
  bool seeded = seedConfiguration(&configuration);
  if (auto q = PLMFileManager::fileManagerQueue()) q->sync([] {});

  std::printf("pellumo %s\n", PLMSystemInfo::shortVersionString().c_str());
  std::printf("  home:          %s\n", PLMProcessInfo::homeDirectory().c_str());
  std::printf("  configuration: %s%s\n", configuration.c_str(), seeded ? " (seeded from the sample)" : "");
  std::printf("  device:        %s\n", shortID.c_str());
  return 0;
}
