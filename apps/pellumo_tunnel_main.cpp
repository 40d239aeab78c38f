// pellumo-tunnel: the traffic engine, run in the foreground on the home's configuration.
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMMEMHelper.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMProviderMessageChannel.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMLinuxTunnelPlatform.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMSleepWatcher.h"
#include "tunnel/PLMTCPStack.h"

namespace {

constexpr int kCapabilityNetAdmin = 12;
constexpr int64_t kStopReasonUserInitiated = 1;
constexpr int64_t kStopReasonProviderFailed = 2;

void usage() {
  std::printf(
      "usage: pellumo-tunnel [--help]\n"
      "Runs the traffic engine in the foreground on the configuration of $PELLUMO_HOME\n"
      "(default ~/.local/share/pellumo): a TUN device named \"pellumo\" takes the machine's\n"
      "IPv4 traffic into the engine. Needs CAP_NET_ADMIN (root, or the capability on the\n"
      "binary). Stop it with Ctrl-C or SIGTERM; everything it installed is removed.\n"
      "SIGUSR1 logs the counts of TCP flows and connection blocks.\n"
      "Messages of the application go to the socket tunnel-provider.socket in the app group.\n");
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

// One engine per home: the lock lives as long as the process.
bool lockHome() {
  const std::string path = PLMFiles::joinPath(PLMProcessInfo::libraryDirectory(), "engine.lock");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Set once a stop is asked for: the stop then ends the process, whatever the start says.
std::atomic<bool> gStopping{false};

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage();
      return 0;
    }
    std::fprintf(stderr, "pellumo-tunnel: unknown argument %s\n", argv[i]);
    usage();
    return 2;
  }
  // Before any thread starts, so only the signal descriptor sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMPacketTunnelProvider::configureSQLitePageCache();  // before any database opens
  PLMMEMHelperInit();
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
  // What the application does before it starts the tunnel, reading the rules as the
  // application does: the engine's own reading leaves the rules the database holds out.
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  configuration.discardHeldValues();
  const double databaseDate = PLMRoutingServices::prepareFilterDatabase();
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  configuration.discardHeldValues();
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, 0);

  PLMLinuxTunnelPlatform::Options options;
  PLMLinuxTunnelPlatform::cleanUpAfterCrash(options.recordPath);
  PLMError error;
  auto platform = PLMLinuxTunnelPlatform::create(options, &error);
  if (!platform) {
    std::fprintf(stderr, "pellumo-tunnel: %s\n", error.message.c_str());
    return 1;
  }
  auto provider = PLMPacketTunnelProvider::create(platform);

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
  auto signalSource =
      PLMDispatchSource::create(PLMDispatchSource::Kind::Read, signalDescriptor, PLMDispatchQueue::main(),
                                [signalDescriptor, weakProvider, platform] {
                                  signalfd_siginfo info{};
                                  bool stop = false, counts = false;
                                  while (read(signalDescriptor, &info, sizeof info) == sizeof info) {
                                    (info.ssi_signo == SIGUSR1 ? counts : stop) = true;
                                  }
                                  auto provider = weakProvider.lock();
                                  if (auto stack = counts && provider ? provider->tcpStack() : nullptr)
                                    stack->logCounts();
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

  provider->startTunnelWithOptions(
      PLMDictionary{{kPLMGroupSuiteMessageKeyDatabaseDate, databaseDate},
                    {kPLMTunnelProviderStartedFromContainerApp, 1}},
      [platform, server](std::optional<PLMError> error) {
        if (gStopping) return;
        if (!error) {
          std::fprintf(stderr, "pellumo-tunnel: running on %s (stop with Ctrl-C or SIGTERM)\n",
                       platform->interfaceName().c_str());
          return;
        }
        std::fprintf(stderr, "pellumo-tunnel: the tunnel did not start: %s (%s %lld)\n", error->message.c_str(),
                     error->domain.c_str(), static_cast<long long>(error->code));
        PLMDispatchQueue::main()->async([platform, server] {
          server->close();
          platform->teardown();
          finish(1);
        });
      });
  PLMMainLoop::run();
  return 0;
}
