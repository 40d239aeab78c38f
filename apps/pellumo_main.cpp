// pellumo: the application (control plane).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appnet/PLMTunnelMessaging.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationValidation.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMJQWrapper.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMSharedDefaults.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMTunnelProviderManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMProcessInfo.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMScripting.h"
#include "tls/PLMSSLObject.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMKitSampleViewController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIWebServer.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/shell/PLMAppDelegate.h"
#include "ui/shell/PLMAppInstance.h"
#include "ui/shell/PLMAppURLHandler.h"
#include "ui/shell/PLMApplicationScreens.h"
#include "ui/shell/PLMMainViewController.h"
#include "ui/shell/PLMOpenedFileHandler.h"
#include "ui/shell/PLMPageAddress.h"
#include "ui/shell/PLMSplashViewController.h"
#include "ui/shell/PLMUserNotificationPresenter.h"

namespace {

// How long a second `pellumo` waits for the running one to answer on its socket.
constexpr auto kInstanceWait = std::chrono::seconds(10);

void usage() {
  std::printf(
      "usage: pellumo [--help] [--once] [--connect] [--engine PATH] [--port N] [URL|FILE]\n"
      "Starts the pellumo application on $PELLUMO_HOME (default ~/.local/share/pellumo).\n"
      "A fresh home is seeded with the sample configuration. The application then keeps its\n"
      "state hub running (engine control, statistics, reload rounds) until SIGINT or SIGTERM;\n"
      "the traffic engine it started keeps running after it.\n"
      "  --once         run the launch steps, print what was loaded and exit: 0 when the\n"
      "                 configuration has no errors, else 1 with each error on stderr\n"
      "  --connect      switch the traffic engine on after the launch\n"
      "  --engine PATH  the traffic engine to start (default: pellumo-tunnel beside pellumo)\n"
      "  --port N       serve the page on this loopback port (default: the last start's when free)\n"
      "  --kit-sample   show the kit's sample screen instead of the application's\n"
      "  URL|FILE       a pellumo:// URL or a file to open: handed to the pellumo already\n"
      "                 running on this home, else opened once this one has started\n"
      "The page's address is printed at the start; open it in a browser. The traffic engine\n"
      "needs CAP_NET_ADMIN: run pellumo as root, or give pellumo-tunnel the capability\n"
      "(sudo setcap cap_net_admin+ep pellumo-tunnel); without it the switch cannot start it.\n");
}

// The application's checks and DNS client reach the engine through its provider
// manager, the only sender of messages.
class ProviderManagerMessenger : public PLMTunnelMessaging {
 public:
  bool isTunnelConnected() override {
    auto session = PLMTunnelProviderManager::sharedManager()->currentTunnelProviderSession();
    return session && session->status() == PLMTunnelEngineSupervisor::kConnected;
  }
  void sendMessage(const PLMGroupSuiteMessage& message, Reply reply) override {
    PLMTunnelProviderManager::sharedManager()->sendMessage(
        message, [reply = std::move(reply)](bool success, std::optional<PLMValue> answer) {
          auto decoded = answer ? answer->objectAs<PLMGroupSuiteMessage>() : nullptr;
          reply(success, decoded);
        });
  }
};

// Prints the engine's status changes while the application runs.
PLMConnection followEngine(const std::shared_ptr<PLMEngineControl>& engine) {
  return engine->statusChanged.connect([weak = std::weak_ptr<PLMEngineControl>(engine)](PLMEngineStatus status) {
    auto engine = weak.lock();
    if (!engine) return;
    std::printf("pellumo: traffic engine %s\n", engine->descriptionOfConnectionState().c_str());
    if (status == PLMEngineStatus::Disconnected)
      if (auto why = engine->lastFailureText()) std::printf("pellumo: the traffic engine ended: %s\n", why->c_str());
    std::fflush(stdout);
  });
}

// Why an argument cannot be opened, or none: a URL of the scheme and a link file by what
// the URL asks, any other file or folder by whether it can be read.
std::optional<std::string> refusalOfArgument(const std::string& argument) {
  std::string refusal;
  const bool link = argument.rfind("pellumo:", 0) == 0 ||
                    PLMOpenedFileHandler::recognise(argument).kind == PLMOpenedFileHandler::Kind::Link ||
                    argument.find("://") != std::string::npos;
  if (!link) return PLMOpenedFileHandler::refusalOfPath(argument);
  if (PLMAppURLHandler::URLOfArgument(argument, &refusal)) return std::nullopt;
  return refusal;
}

// A URL of the scheme goes to the URL handler; a file or folder to the file handler.
void openArgument(const std::string& argument, PLMUIWindow& window, PLMAppDelegate& delegate) {
  if (auto refusal = refusalOfArgument(argument)) {
    PLMLogWarning("[PLMAppDelegate] {} is not opened: {}", argument, *refusal);
    return;
  }
  delegate.openedFromOutside();
  if (argument.rfind("pellumo:", 0) == 0) {
    PLMAppURLHandler().openURL(argument, window);
    return;
  }
  PLMOpenedFileHandler().openFile(argument, window, ::access(argument.c_str(), W_OK) == 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so only the signal descriptor sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  PLMMEMHelperInit();  // before anything allocates through OpenSSL
  PLMOpenSSLInit();    // default and legacy providers
  PLMSSLObjectInit();  // shared TLS contexts
  PLMJQWrapperInit();
  PLMScripting::install();
  bool once = false, connect = false, kitSample = false;
  std::optional<std::string> toOpen;
  long port = 0;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage();
      return 0;
    }
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (!end || *end || port < 0 || port > 65535) {
        std::fprintf(stderr, "pellumo: --port needs a number from 0 to 65535\n");
        return 2;
      }
      continue;
    }
    if (!std::strcmp(argv[i], "--once")) {
      once = true;
      continue;
    }
    if (!std::strcmp(argv[i], "--kit-sample")) {
      kitSample = true;
      continue;
    }
    if (!std::strcmp(argv[i], "--connect")) {
      connect = true;
      continue;
    }
    if (!std::strcmp(argv[i], "--engine") && i + 1 < argc) {
      PLMTunnelProviderManager::setDefaultEngineExecutable(argv[++i]);
      continue;
    }
    if (argv[i][0] != '-' && !toOpen) {
      toOpen = argv[i];
      // A file is named by its full path for the application that takes it.
      if (std::strncmp(argv[i], "pellumo:", 8) != 0)
        if (char* full = realpath(argv[i], nullptr)) {
          toOpen = full;
          std::free(full);
        }
      continue;
    }
    std::fprintf(stderr, "pellumo: unknown argument %s\n", argv[i]);
    usage();
    return 2;
  }
  // What cannot be opened is refused here, with the reason, before anything starts.
  if (toOpen) {
    if (auto refusal = refusalOfArgument(*toOpen)) {
      std::fprintf(stderr, "pellumo: %s cannot be opened: %s\n", toOpen->c_str(), refusal->c_str());
      return 2;
    }
  }
  // One application per home: a second one hands its argument over, or refuses.
  PLMError claimError;
  auto instance = PLMAppInstance::claim(&claimError);
  if (!instance) {
    if (claimError.code != EWOULDBLOCK) {
      std::fprintf(stderr, "pellumo: %s\n", claimError.message.c_str());
      return 1;
    }
    if (toOpen) {
      std::string reason;
      if (!PLMAppInstance::handOver(*toOpen, kInstanceWait, &reason)) {
        std::fprintf(stderr, "pellumo: the running application did not take %s: %s\n", toOpen->c_str(), reason.c_str());
        return 1;
      }
      std::printf("pellumo: handed to the running application: %s\n", toOpen->c_str());
      return 0;
    }
    const auto running = PLMAppInstance::describeRunning(kInstanceWait);
    std::fprintf(stderr,
                 "pellumo: another pellumo runs on the home %s (%s). Open its page, or stop it (Ctrl-C, or kill "
                 "its process) before you start another.\n",
                 PLMProcessInfo::homeDirectory().c_str(), running.value_or("it does not answer yet").c_str());
    return 1;
  }

  // Launch steps, in order.
  PLMTunnelMessaging::setShared(std::make_shared<ProviderManagerMessenger>());
  PLMSharedDefaults::registerApplicationDefaults();
  PLMSystemInfo::JSContextPreferenceMigration();
  auto& log = PLMLogHelper::defaultHelper();
  PLMLogInfo("[PLMLogHelper] Log level - {}.", PLMLogHelper::levelName(log.currentLogLevel()));
  PLMLanguageManager::initializeForApplication();
  if (int64_t pending = PLMLanguageManager::pendingAppLanguage()) {
    PLMLanguageManager::setAppLanguage(pending);
    PLMLanguageManager::setPendingAppLanguage(0);
  }
  std::string shortID = PLMSystemInfo::shortDeviceID();
  PLMSystemInfo::removeUnusedKeyChainItems();
  auto& configurationManager = PLMConfigurationManager::sharedManager();
  std::string configuration = configurationManager.URLOfDefaultConfiguration().value_or("");
  bool existed = !configuration.empty() && PLMFiles::exists(configuration);
  bool seeded = configurationManager.environmentCheck() && !existed;
  PLMError error;
  // A configuration that does not load does not stop the start.
  bool loaded = configurationManager.resaveThenReloadDefaultConfigurationWithError(&error);
  // Every error of the file, as the check tool lists them: the screens show what the
  // reload could read, the switch refuses to start the engine on it.
  const auto errors =
      configurationManager.validation().defaultConfigurationErrors(loaded ? std::nullopt : std::optional(error));
  if (auto q = PLMFileManager::fileManagerQueue()) q->sync([] {});

  std::printf("pellumo %s\n", PLMSystemInfo::shortVersionString().c_str());
  std::printf("  home:          %s\n", PLMProcessInfo::homeDirectory().c_str());
  std::printf("  configuration: %s%s\n", configuration.c_str(), seeded ? " (seeded from the sample)" : "");
  // As the application's alert shows it: the localized title, then the error's
  // localized description (which names the line and what is wrong with it).
  for (const auto& failure : errors) {
    std::fprintf(stderr, "pellumo: %s: %s\n", PLMLanguageManager::text("TITLE_ERROR").c_str(),
                 failure.localizedDescription().c_str());
  }
  if (!errors.empty()) {
    std::printf("  errors:        %zu in the configuration (listed on stderr)\n", errors.size());
  }
  if (loaded) {
    auto count = [](const auto& list) { return list ? list->size() : size_t(0); };
    std::printf("  loaded:        %zu servers, %zu policies, %zu filters, %zu rewrites, %zu DNS servers\n",
                count(configurationManager.entries().servers()), count(configurationManager.entries().policies()),
                count(configurationManager.rules().filters()), count(configurationManager.rules().rewrites()),
                count(configurationManager.dns().DNSServers()));
  }
  std::printf("  device:        %s\n", shortID.c_str());
  std::fflush(stdout);
  // A check from a script or a shell: the status says whether the file is sound.
  if (once) return errors.empty() ? 0 : 1;

  auto hub = PLMDashboardManager::sharedManager();
  // Every screen one screen opens from another stands in this table, on the hub's stores.
  PLMApplicationScreens::fill(PLMScreenTable::application(), hub);
  const PLMConnection engineFollowed = followEngine(hub->engine());
  // An edit of the file beside the application that was not taken says why here too.
  const PLMConnection editsFollowed = hub->configurationEvents()->editRefused.connect([](const PLMError& error) {
    std::fprintf(stderr, "pellumo: %s: %s (the configuration in use is kept)\n",
                 PLMLanguageManager::text("TITLE_ERROR").c_str(), error.localizedDescription().c_str());
  });
  // The delegate's own launch steps; the first activation (a page connecting) runs the
  // checks.
  auto delegate = std::make_shared<PLMAppDelegate>(hub);
  delegate->applicationDidFinishLaunching();
  delegate->startHostLookups();
  delegate->captureBrowserUserAgent();
  // The switch's road: the same checks, the same refusals.
  if (connect)
    hub->engine()->startTunnelWithCompletionHandler({}, [](std::optional<PLMEngineRefusal> refusal) {
      if (refusal) std::fprintf(stderr, "pellumo: the traffic engine did not start: %s\n", refusal->message().c_str());
    });
  const int signalDescriptor = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  auto signalSource = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, signalDescriptor,
                                                PLMDispatchQueue::main(), [signalDescriptor] {
                                                  signalfd_siginfo info{};
                                                  while (read(signalDescriptor, &info, sizeof info) == sizeof info) {
                                                  }
                                                  PLMMainLoop::stop();
                                                });
  signalSource->resume();
  // The window and its first screen; the page draws them.
  auto window = std::make_shared<PLMUIWindow>();
  int64_t style = PLMColorPanel::interfaceStyleSetting();
  if (style == 1 || style == 2)
    window->setOverrideUserInterfaceStyle(style == 2 ? PLMUIUserInterfaceStyle::Dark : PLMUIUserInterfaceStyle::Light);
  // A fresh home shows the welcome; once passed, the main screen, under the start logo
  // only at launch.
  auto firstScreen = [kitSample](bool launching) -> std::shared_ptr<PLMUIViewController> {
    if (kitSample) return std::make_shared<PLMKitSampleViewController>();
    if (PLMSplashViewController::shouldShowWelcome()) return std::make_shared<PLMSplashViewController>();
    return std::make_shared<PLMMainViewController>(nullptr, launching);
  };
  window->setRootViewController(firstScreen(true));
  window->makeKeyAndVisible();
  // Links of the application's own scheme that a screen opens come back to its handler.
  PLMUIApplication::shared().openURLHandler = [weak = std::weak_ptr<PLMUIWindow>(window)](const std::string& url) {
    auto window = weak.lock();
    return window && PLMAppURLHandler().openURL(url, *window);
  };
  PLMAppDelegate::warmUpGeoIP();
  // Screens take their look from the idiom when built: a page of another width builds
  // them again.
  // The new root takes the width as a size change of its own (the interface size of a
  // big screen); the old root's sheets go with it.
  // A page resized past the idiom's width is no launch: the logo would cover the screen
  // again and take the touches while it leaves.
  window->rebuildRootOnIdiomChange([firstScreen] { return firstScreen(false); });
  // Notifications recorded from now on (by this process or the engine) are shown on the
  // desktop; a click on one is its response.
  PLMUserNotificationPresenter notifications([window](const PLMNotificationRecord& record) {
    PLMAppURLHandler().didReceiveNotificationResponse(record, *window);
  });
  notifications.markDeliveredAsSeen();
  auto notificationTimer = PLMDispatchTimer::create(PLMDispatchQueue::main(), [&notifications] {
    PLMNotificationManager::deliverDueNotifications(PLMDate::now());
    notifications.presentNewRecords();
  });
  notificationTimer->schedule(std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::milliseconds(100));
  notificationTimer->resume();
  if (toOpen) {
    const std::string argument = *toOpen;
    PLMDispatchQueue::main()->async([window, delegate, argument] { openArgument(argument, *window, *delegate); });
  }
  PLMUIWebServer page(PLMUIWebServer::defaultWebDirectory());
  PLMError pageError;
  // The address of the last start, so an open tab finds the application again: its
  // port when free (unless --port names another), and its token; any other port gets a
  // new token.
  PLMPageAddress address = PLMPageAddress::loadOrMake();
  const uint16_t wanted = port != 0 ? static_cast<uint16_t>(port) : address.port;
  bool served = wanted != 0 && wanted == address.port && page.start(wanted, address.token, &pageError);
  if (!served) {
    address = address.servedOn(static_cast<uint16_t>(port));
    if (!page.start(static_cast<uint16_t>(port), address.token, &pageError)) {
      std::fprintf(stderr, "pellumo: the page cannot be served: %s\n", pageError.message.c_str());
      return 1;
    }
  }
  address.port = page.port();
  if (!address.save(&pageError))
    PLMLogWarning("[PLMAppDelegate] The page's address is not kept for the next start: {}", pageError.message);
  // URLs and files a second `pellumo` hands over; it may also ask who runs here.
  PLMError openError;
  const std::string description = "process " + std::to_string(getpid()) + ", page " + page.address();
  if (!instance->serve([](const std::string& argument) { return refusalOfArgument(argument); },
                       [window, delegate](const std::string& argument) { openArgument(argument, *window, *delegate); },
                       [description] { return description; }, &openError))
    PLMLogWarning("[PLMAppDelegate] URLs cannot be handed over: {}", openError.message);
  // The address carries the page's token: it is printed for the user, never logged.
  std::printf("  page:          %s\n", page.address().c_str());
  std::printf("pellumo: running (stop with Ctrl-C or SIGTERM)\n");
  std::fflush(stdout);
  PLMMainLoop::run();
  delegate->applicationWillTerminate();
  notificationTimer->cancel();
  instance->close();
  page.stop();
  return 0;
}
