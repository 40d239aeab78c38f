// pellumo-tunnel: the traffic engine, run in the foreground on the home's configuration.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMMEMHelper.h"
#include "interception/PLMInterception.h"
#include "paths/PLMTCPPath.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMDyingProcess.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMProviderMessageChannel.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMJSLeakSuppressions.h"
#include "script/PLMJSVirtualMachine.h"
#include "script/PLMScripting.h"
#include "script/PLMTaskManager.h"
#include "tunnel/PLMEngineReloadRound.h"
#include "tunnel/PLMLinuxTunnelPlatform.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMSleepWatcher.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/PLMTunnelScriptHooks.h"
#include "tunnel/api/PLMConfigurationAPI.h"
#include "tunnel/api/PLMHTTPBackendManager.h"
#include "tunnelhttp/PLMHTTPClient.h"
#include "tunnelhttp/PLMTunnelScriptHTTPClient.h"

namespace {

constexpr int kCapabilityNetAdmin = 12;
constexpr int64_t kStopReasonUserInitiated = 1;
constexpr int64_t kStopReasonProviderFailed = 2;
// The default shard count is the platform's (the local ports' benchmark takes it too).
constexpr size_t kDefaultMostShards = PLMLinuxTunnelPlatform::kDefaultMostQueues;
constexpr size_t kMostShards = PLMLinuxTunnelPlatform::kMostQueues;

void usage() {
  std::printf(
      "usage: pellumo-tunnel [--help] [--started-from-app] [--database-date SECONDS] [--ready-fd N]\n"
      "                      [--shards N]\n"
      "Runs the traffic engine in the foreground on the configuration of $PELLUMO_HOME\n"
      "(default ~/.local/share/pellumo): a TUN device named \"pellumo\" takes the machine's\n"
      "IPv4 traffic into the engine. Needs CAP_NET_ADMIN (root, or the capability on the\n"
      "binary). Stop it with Ctrl-C or SIGTERM (or any other signal that ends a program);\n"
      "everything it installed is removed. SIGHUP re-reads the configuration as the\n"
      "application's reload does: a new filter database, then the reload of every part;\n"
      "a configuration that cannot be used is not taken and the log says why.\n"
      "SIGUSR1 logs the counts of TCP flows and connection blocks, and of UDP datagrams\n"
      "(those the engine dropped among them).\n"
      "Messages of the application go to the socket tunnel-provider.socket in the app group.\n"
      "The application starts it with its start options: --started-from-app, and\n"
      "--database-date, the time stamp of the filter database to open (seconds since 1970;\n"
      "without it the engine builds its own). --ready-fd N: \"ready\" and a line break are\n"
      "written to descriptor N once the start completed and messages are answered.\n"
      "--shards N: TCP flows are spread over N threads, each with its own queue of the\n"
      "TUN device (the kernel keeps each flow on one); 0 takes one per core (at most\n"
      "%zu). Without it, $PELLUMO_TUNNEL_SHARDS if set, else one per core, at most %zu\n"
      "(%zu here).\n",
      kMostShards, kDefaultMostShards, PLMLinuxTunnelPlatform::defaultQueues());
}

struct StartArguments {
  bool startedFromApp = false;
  size_t shards = PLMLinuxTunnelPlatform::defaultQueues();
  std::optional<double> databaseDate;
  int readyDescriptor = -1;
};

// A shard count: 1 to kMostShards, or 0 for one per core.
bool parseShards(const char* text, size_t* out) {
  char* end = nullptr;
  errno = 0;
  const long count = std::strtol(text, &end, 10);
  if (errno || end == text || *end || count < 0 || count > long(kMostShards)) return false;
  *out = count == 0 ? std::min(PLMLinuxTunnelPlatform::usableCores(), kMostShards) : size_t(count);
  return true;
}

// Answers false for arguments that do not parse.
bool parseArguments(int argc, char** argv, StartArguments* out, bool* help) {
  if (const char* shards = std::getenv("PELLUMO_TUNNEL_SHARDS"); shards && !parseShards(shards, &out->shards)) {
    std::fprintf(stderr, "pellumo-tunnel: PELLUMO_TUNNEL_SHARDS is not a shard count (0 to %zu)\n", kMostShards);
    return false;
  }
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      *help = true;
      return true;
    }
    if (argument == "--started-from-app") {
      out->startedFromApp = true;
      continue;
    }
    if (argument == "--shards" && i + 1 < argc) {
      if (!parseShards(argv[++i], &out->shards)) return false;
      continue;
    }
    if ((argument == "--database-date" || argument == "--ready-fd") && i + 1 < argc) {
      const char* text = argv[++i];
      char* end = nullptr;
      errno = 0;
      if (argument == "--database-date") {
        const double date = std::strtod(text, &end);
        if (errno || *end || !std::isfinite(date) || date < 0) return false;
        out->databaseDate = date;
      } else {
        const long fd = std::strtol(text, &end, 10);
        if (errno || *end || fd < 3 || fd > 1024 || fcntl(int(fd), F_GETFD) < 0) return false;
        out->readyDescriptor = int(fd);
        fcntl(int(fd), F_SETFD, FD_CLOEXEC);
      }
      continue;
    }
    std::fprintf(stderr, "pellumo-tunnel: unknown or incomplete argument %s\n", argument.c_str());
    return false;
  }
  return true;
}

// Tells whoever started us that the start completed and messages are answered (the
// network settings are applied a moment after the start completes); the descriptor is
// closed after.
void reportReadyOnceServing(std::weak_ptr<PLMPacketTunnelProvider> weakProvider, int fd) {
  if (fd < 0) return;
  auto provider = weakProvider.lock();
  if (!provider) return;
  if (!provider->tunnelStartCompletion()) {
    PLMDispatchQueue::main()->after(std::chrono::milliseconds(20),
                                    [weakProvider, fd] { reportReadyOnceServing(weakProvider, fd); });
    return;
  }
  static const char kReady[] = "ready\n";
  PLMFiles::writeAll(fd, kReady, sizeof kReady - 1);
  close(fd);
}

bool hasNetAdmin() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
    return caps & (1ull << kCapabilityNetAdmin);
  }
  return false;
}

// One engine per home: the lock lives as long as the process. An engine that holds it
// while it is ending (killed a moment ago, its memory still being let go) lets go of it
// in a moment: the start waits for that one to be gone.
bool lockHome() {
  const std::string path = PLMFiles::joinPath(PLMProcessInfo::libraryDirectory(), "engine.lock");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const pid_t holder = PLMDyingProcess::flockHolder(fd);
  if (holder <= 0 || holder == getpid() || !PLMDyingProcess::isEnding(holder) ||
      !PLMDyingProcess::waitUntilGone(holder, std::chrono::seconds(10)))
    return false;
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The signals whose default action ends a program, all but SIGKILL (and SIGHUP, which
// reloads): each makes the engine stop and remove what it installed.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT,  SIGQUIT, SIGUSR2,   SIGALRM, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR,  SIGIO};

// Set once a stop is asked for: the stop then ends the process, whatever the start says.
std::atomic<bool> gStopping{false};

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  _exit(status);
}

// The flows' payload buffers come and go in the loop's own heap, which keeps what they
// freed: after a burst of busy flows it held 65 MiB free of 80. Past this much free
// memory, the pages of the free chunks go back to the system (a second's check).
constexpr size_t kFreeHeapKept = 8 << 20;

void returnFreeHeap() {
  if (mallinfo2().fordblks > kFreeHeapKept) malloc_trim(0);
}

// The engine's tasks: checkout every second once the settings are in place, network
// events, reloads, the reminder before sleep and the application's script messages.
// Scripts' requests ride the engine's own TCP path through its HTTP client; their
// notifications' media come through the task manager's downloads.
void installScriptHooks(std::weak_ptr<PLMPacketTunnelProvider> weakProvider) {
  PLMTunnelScriptHooks hooks;
  hooks.started = [weakProvider] {
    auto provider = weakProvider.lock();
    auto stack = provider ? provider->tcpStack() : nullptr;
    if (auto path = stack ? std::dynamic_pointer_cast<PLMTCPPath>(stack->getCurrentOutboundPath()) : nullptr)
      PLMTunnelScriptHTTPClient::install(path);
    PLMTaskManager::sharedManager();  // loads its pools from the configuration
    PLMHTTPBackendManager::sharedManager()->startBackend();
    // The checkout starts 3 seconds after the network settings are applied.
    PLMDispatchQueue::global()->after(std::chrono::seconds(3), [] { PLMTaskManager::sharedManager().prepare(); });
  };
  hooks.everySecond = [] {
    PLMTaskManager::sharedManager().checkoutAllTasks();
    returnFreeHeap();
    // Only the TCP stack's queue runs this.
    static int seconds = 0;
    if (++seconds % 5 == 0) PLMHTTPClient::defaultClient()->checkAndDiscardReuseSessions();
  };
  hooks.networkChanged = [](std::optional<std::string> SSID) {
    PLMDictionary info;
    if (SSID) info["kCNNetworkInfoKeySSID"] = PLMValue(*SSID);
    PLMTaskManager::sharedManager().fireAllEventNetworkTasksWithNetworkInfo(std::move(info));
  };
  hooks.beforeSleep = [](std::function<void()> done) {
    PLMTaskManager::sharedManager().scheduleFireDateWithCompletionHandler([done](bool) { done(); });
  };
  hooks.reloadTasks = [](std::function<void()> done) {
    PLMTaskManager::sharedManager().reloadTasksWithCompletionHandler([done](bool) { done(); });
  };
  hooks.reloadBackends = [](std::function<void()> done) {
    PLMHTTPBackendManager::sharedManager()->reloadBackendsWithCompletionHandler([done](bool) { done(); });
  };
  hooks.endConnectionsForStop = [](const std::string& reason, std::function<void()> done) {
    PLMHTTPBackendManager::sharedManager()->endConnectionsForStop(reason, std::move(done));
  };
  hooks.message = [](uint64_t type, const PLMDictionary& message, PLMTunnelScriptHooks::Reply reply) {
    PLMTaskManager::sharedManager().handleAppMessage(type, message, std::move(reply));
  };
  hooks.activeEngines = [](std::function<void(PLMValue::Array)> done) {
    PLMJSVirtualMachine::defaultMachine().getActiveEngineWithCompletionHandler(
        [done](bool, std::vector<std::shared_ptr<PLMJSEngineInfo>> engines) {
          PLMValue::Array records;
          for (auto& engine : engines) records.emplace_back(std::move(engine));
          done(std::move(records));
        });
  };
  PLMTunnelScriptHooks::install(std::move(hooks));
  PLMTaskManager::installNotificationMediaDownloader();
}

}  // namespace

int main(int argc, char** argv) {
  // The engine runs itself so on SIGHUP: the application's part of a reload.
  if (argc == 2 && !std::strcmp(argv[1], PLMEngineReloadRound::kBuildSwitch)) {
    PLMMEMHelperInit();
    PLMScripting::install();  // task lines are read as at start
    return PLMEngineReloadRound::buildFilterDatabaseAsApplication();
  }
  StartArguments arguments;
  bool help = false;
  if (!parseArguments(argc, argv, &arguments, &help)) {
    usage();
    return 2;
  }
  if (help) {
    usage();
    return 0;
  }
  // Before any thread starts, so only the signal descriptor sees them: every signal
  // whose default ends the program (then the engine removes what it installed), SIGHUP
  // (reload) and SIGUSR1 (counts). SIGKILL cannot be caught: the next start cleans up.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : kEndingSignals) sigaddset(&signals, s);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMPacketTunnelProvider::configureSQLitePageCache();  // before any database opens
  PLMMEMHelperInit();
  // Payload buffers of up to 64 KiB are made on one queue and freed on another: with
  // the C library's default, each free at the top of a worker's heap gave its pages
  // back (madvise and a TLB shoot-down on every core) and the next buffer faulted them
  // in again. A heap keeps up to 1 MiB free at its top instead. Setting it also fixes
  // the threshold above which a block is mapped of its own at 128 KiB, where a read
  // buffer's size class of 128 KiB would be mapped, faulted in and unmapped (with
  // shoot-downs) for every read: blocks up to 1 MiB come from the heaps.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  PLMScripting::install();
  setenv("PELLUMO_LOG_STDERR", "1", 0);  // a foreground program shows its log
  PLMLogHelper::defaultHelper();

  if (!hasNetAdmin()) {
    std::fprintf(stderr,
                 "pellumo-tunnel: the engine needs CAP_NET_ADMIN to create its TUN device and routes.\n"
                 "  Run it as root, or give the binary the capability once:\n"
                 "    sudo setcap cap_net_admin+ep %s\n",
                 (PLMProcessInfo::executableDirectory() + "/pellumo-tunnel").c_str());
    return 1;
  }
  if (!lockHome()) {
    std::fprintf(stderr, "pellumo-tunnel: another engine runs on %s\n", PLMProcessInfo::homeDirectory().c_str());
    return 1;
  }
  auto& configuration = PLMConfigurationManager::sharedManager();
  if (!configuration.canLoadDefaultConfiguration()) {
    std::fprintf(stderr, "pellumo-tunnel: no readable configuration at %s (run pellumo once to seed the home)\n",
                 configuration.URLOfDefaultConfiguration().value_or("?").c_str());
    return 1;
  }
  double databaseDate = 0;
  if (arguments.databaseDate) {
    databaseDate = *arguments.databaseDate;
    std::fprintf(stderr, "pellumo-tunnel: started%s with the filter database of %.6f\n",
                 arguments.startedFromApp ? " by the application" : "", databaseDate);
  } else {
    // What the application does before it starts the tunnel, reading the rules as the
    // application does: the engine's own reading leaves the rules the database holds out.
    // A configuration that gives no database is refused with its reason: the rules of an
    // older database, lines no longer in the file, are never run silently.
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
    configuration.discardHeldValues();
    PLMError configurationError;
    databaseDate = PLMRoutingServices::prepareFilterDatabase(&configurationError);
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
    configuration.discardHeldValues();
    if (databaseDate <= 0) {
      std::fprintf(stderr, "pellumo-tunnel: the configuration cannot be used: %s\n",
                   configurationError.localizedDescription().c_str());
      return 1;
    }
  }
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 0);

  PLMLinuxTunnelPlatform::Options options;
  options.queues = arguments.shards;
  PLMLinuxTunnelPlatform::cleanUpAfterCrash(options.recordPath);
  PLMError error;
  auto platform = PLMLinuxTunnelPlatform::create(options, &error);
  if (!platform) {
    std::fprintf(stderr, "pellumo-tunnel: %s\n", error.message.c_str());
    return 1;
  }
  PLMPacketTunnelProvider::Services services;
  services.inspection = std::make_shared<PLMInterception>();
  PLMInterception::installScriptRunner();
  auto provider = PLMPacketTunnelProvider::create(platform, std::move(services));
  PLMJSVirtualMachine::setConfigurationAPIHandler(PLMConfigurationAPI::handler(
      std::make_shared<PLMConfigurationAPI>(PLMConfigurationAPI::Services::engine(provider))));
  installScriptHooks(provider);

  struct stat home {};
  PLMProviderMessageServer::Options channel;
  channel.path = PLMProviderMessageServer::defaultSocketPath();
  if (stat(PLMProcessInfo::homeDirectory().c_str(), &home) == 0) {
    channel.allowedUsers.push_back(home.st_uid);
    channel.socketOwner = home.st_uid;
  }
  std::weak_ptr<PLMPacketTunnelProvider> weakProvider = provider;
  auto server = PLMProviderMessageServer::listen(
      channel,
      [weakProvider](PLMData request, PLMProviderMessageServer::Reply reply) {
        auto provider = weakProvider.lock();
        if (!provider) return reply(std::nullopt);
        provider->handleAppMessage(request, std::move(reply));
      },
      &error);
  if (!server) {
    std::fprintf(stderr, "pellumo-tunnel: %s\n", error.message.c_str());
    platform->teardown();
    return 1;
  }
  auto sleepWatcher = PLMSleepWatcher::start(
      [weakProvider](std::function<void()> done) {
        if (auto provider = weakProvider.lock()) return provider->sleepWithCompletionHandler(std::move(done));
        done();
      },
      [weakProvider] {
        if (auto provider = weakProvider.lock()) provider->wake();
      });

  platform->setCancelHandler([weakProvider](const PLMError& error) {
    std::fprintf(stderr, "pellumo-tunnel: the tunnel failed: %s\n", error.message.c_str());
    gStopping = true;
    if (auto provider = weakProvider.lock()) provider->stopTunnelWithReason(kStopReasonProviderFailed, nullptr);
  });
  platform->setEndHandler([platform, server](int status) {
    server->close();
    platform->teardown();
    finish(status);
  });

  const int signalDescriptor = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  auto signalSource = PLMDispatchSource::create(
      PLMDispatchSource::Kind::Read, signalDescriptor, PLMDispatchQueue::main(),
      [signalDescriptor, weakProvider, platform] {
        signalfd_siginfo info{};
        bool stop = false, counts = false, reload = false;
        while (read(signalDescriptor, &info, sizeof info) == sizeof info) {
          (info.ssi_signo == SIGUSR1 ? counts : info.ssi_signo == SIGHUP ? reload : stop) = true;
        }
        auto provider = weakProvider.lock();
        if (auto stack = counts && provider ? provider->tcpStack() : nullptr) stack->logCounts();
        if (auto stack = counts && provider ? provider->udpStack() : nullptr) stack->logCounts();
        if (reload && !stop && !gStopping) PLMEngineReloadRound::start(weakProvider);
        if (!stop) return;
        if (!provider) finish(0);
        if (gStopping.exchange(true)) return;
        provider->stopTunnelWithReason(kStopReasonUserInitiated, nullptr);
        // A stop that does not finish still leaves nothing installed behind.
        PLMDispatchQueue::global()->after(std::chrono::seconds(10), [platform] {
          platform->teardown();
          finish(1);
        });
      });
  signalSource->resume();

  PLMDictionary startOptions{{kPLMGroupSuiteMessageKeyDatabaseDate, databaseDate}};
  if (arguments.startedFromApp) startOptions[kPLMTunnelProviderStartedFromContainerApp] = 1;
  provider->startTunnelWithOptions(
      startOptions, [platform, server, weakProvider, ready = arguments.readyDescriptor](std::optional<PLMError> error) {
        if (gStopping) return;
        if (!error) {
          std::fprintf(stderr, "pellumo-tunnel: running on %s (stop with Ctrl-C or SIGTERM)\n",
                       platform->interfaceName().c_str());
          reportReadyOnceServing(weakProvider, ready);
          return;
        }
        std::fprintf(stderr, "pellumo-tunnel: the tunnel did not start: %s\n",
                     PLMPacketTunnelProvider::startFailureText(*error).c_str());
        PLMDispatchQueue::main()->async([platform, server] {
          server->close();
          platform->teardown();
          finish(1);
        });
      });
  PLMMainLoop::run();
  return 0;
}
