// pellumo: the application (control plane).
#include <cstdio>
#include <cstring>

#include "config/PLMConfigurationManager.h"
#include "crypto/PLMOpenSSL.h"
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
#include "tls/PLMSSLObject.h"

namespace {

void usage() {
  std::printf(
      "usage: pellumo [--help]\n"
      "Starts the pellumo application on $PELLUMO_HOME (default ~/.local/share/pellumo).\n"
      "A fresh home is seeded with the sample configuration.\n");
}

}  // namespace

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  PLMMEMHelperInit();  // before anything allocates through OpenSSL
  PLMOpenSSLInit();    // default and legacy providers
  PLMSSLObjectInit();  // shared TLS contexts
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
  PLMSystemInfo::JSContextPreferenceMigration();
  auto& configurationManager = PLMConfigurationManager::sharedManager();
  std::string configuration = configurationManager.URLOfDefaultConfiguration().value_or("");
  bool existed = !configuration.empty() && PLMFiles::exists(configuration);
  bool seeded = configurationManager.environmentCheck() && !existed;
  PLMError error;
  // A configuration that does not load does not stop the start.
  bool loaded = configurationManager.resaveThenReloadDefaultConfigurationWithError(&error);
  if (auto q = PLMFileManager::fileManagerQueue()) q->sync([] {});

  std::printf("pellumo %s\n", PLMSystemInfo::shortVersionString().c_str());
  std::printf("  home:          %s\n", PLMProcessInfo::homeDirectory().c_str());
  std::printf("  configuration: %s%s\n", configuration.c_str(), seeded ? " (seeded from the sample)" : "");
  if (!loaded)
    std::printf("  configuration error %lld: %s\n", static_cast<long long>(error.code), error.message.c_str());
  if (loaded) {
    auto count = [](const auto& list) { return list ? list->size() : size_t(0); };
    std::printf("  loaded:        %zu servers, %zu policies, %zu filters, %zu rewrites, %zu DNS servers\n",
                count(configurationManager.servers()), count(configurationManager.policies()),
                count(configurationManager.filters()), count(configurationManager.rewrites()),
                count(configurationManager.DNSServers()));
  }
  std::printf("  device:        %s\n", shortID.c_str());
  return 0;
}
