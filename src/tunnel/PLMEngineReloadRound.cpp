#include "tunnel/PLMEngineReloadRound.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"

extern char** environ;

namespace {

std::atomic<bool> gRoundRunning{false};

struct ChildResult {
  int status = -1;
  std::string out, err;
};

// Runs this very program in its building mode and collects both of its outputs. The
// child starts with no signal blocked (the engine blocks the ones it reads itself).
ChildResult runBuilder() {
  ChildResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::string self = "/proc/self/exe";
  std::string mode = PLMEngineReloadRound::kBuildSwitch;
  char* argv[] = {self.data(), mode.data(), nullptr};
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, self.c_str(), &actions, &attributes, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (spawned) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; i++) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          into[i]->append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
        }
      }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  close(err[0]);
  return result;
}

}  // namespace

int PLMEngineReloadRound::buildFilterDatabaseAsApplication() {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  PLMConfigurationManager::sharedManager().discardHeldValues();
  PLMError error;
  int64_t duplicated = 0;
  const double stamp = PLMRoutingServices::prepareFilterDatabase(&error, &duplicated);
  if (stamp <= 0) {
    std::fprintf(stderr, "%s\n", error.localizedDescription().c_str());
    return 1;
  }
  // Exactly the stamp: the engine opens the newest database created at or before it.
  std::printf("%.17g %lld\n", stamp, static_cast<long long>(duplicated));
  return 0;
}

void PLMEngineReloadRound::start(std::weak_ptr<PLMPacketTunnelProvider> provider,
                                 std::function<void(std::optional<std::string>)> done) {
  if (gRoundRunning.exchange(true)) {
    PLMLogWarning("[PLMPacketTunnelProvider] A configuration reload is still running; this one is dropped.");
    if (done) done("a configuration reload is still running");
    return;
  }
  PLMLogConsole("[PLMPacketTunnelProvider] Reloading the configuration (SIGHUP).");
  auto finish = [done](std::optional<std::string> failure) {
    gRoundRunning = false;
    if (failure) {
      PLMLogError("[PLMPacketTunnelProvider] The configuration was not reloaded: {}", *failure);
    } else {
      PLMLogConsole("[PLMPacketTunnelProvider] The configuration was reloaded.");
    }
    if (done) done(std::move(failure));
  };
  PLMDispatchQueue::global()->async([provider, finish] {
    ChildResult built = runBuilder();
    PLMDispatchQueue::main()->async([provider, finish, built] {
      double stamp = 0;
      long long duplicated = 0;
      if (built.status != 0 || std::sscanf(built.out.c_str(), "%lf %lld", &stamp, &duplicated) != 2 || stamp <= 0) {
        // The child's last line is its reason (its log may come before).
        std::string reason = built.err;
        while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
        if (const size_t line = reason.rfind('\n'); line != std::string::npos) reason.erase(0, line + 1);
        return finish(reason.empty() ? "no filter database could be built" : reason);
      }
      auto engine = provider.lock();
      if (!engine) return finish("the engine is stopping");
      const PLMData message = PLMFoundation::archivedDataWithRootObject(PLMValue(std::make_shared<PLMGroupSuiteMessage>(
          2, PLMDictionary{{kPLMGroupSuiteMessageKeyDatabaseDate, stamp},
                           {kPLMGroupSuiteMessageKeyNumberOfDuplicatedFilter, static_cast<int64_t>(duplicated)}})));
      engine->handleAppMessage(message, [finish](std::optional<PLMData> reply) {
        PLMDispatchQueue::main()->async([finish, answered = reply.has_value()] {
          finish(answered ? std::nullopt : std::optional<std::string>("the engine does not take messages yet"));
        });
      });
    });
  });
}
