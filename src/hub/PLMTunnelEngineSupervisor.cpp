#include "hub/PLMTunnelEngineSupervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "platform/PLMByteOrder.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMProviderMessageChannel.h"
#include "platform/PLMStrings.h"

extern char** environ;

namespace {

constexpr int kCapabilityNetAdmin = 12;
constexpr auto kMaximumRestartDelay = std::chrono::seconds(60);
constexpr auto kProbeTimeLimit = std::chrono::milliseconds(3000);
constexpr auto kReadyRecheck = std::chrono::milliseconds(500);

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool sendSignal(int pidfd, pid_t pid, int signal) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#endif
  return pid > 0 && kill(pid, signal) == 0;
}

// The ambient capabilities of this process, which an unprivileged child keeps.
bool holdsAmbientNetAdmin() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapAmb:", 0) != 0) continue;
    return std::strtoull(line.c_str() + 7, nullptr, 16) & (1ull << kCapabilityNetAdmin);
  }
  return false;
}

// The statistics request: answered by an engine that completed its start, answered
// empty by one that has not.
PLMData probeMessage() {
  return PLMFoundation::archivedDataWithRootObject(PLMValue(std::make_shared<PLMGroupSuiteMessage>(
      PLMGroupSuiteMessageTypeRetrieveStatistics, PLMDictionary{{kPLMGroupSuiteMessageKeyTunnelInfo, "1"}})));
}

std::string statusName(int64_t status) {
  static const char* const kNames[] = {"invalid",   "disconnected", "connecting",
                                       "connected", "reasserting",  "disconnecting"};
  return status >= 0 && status <= 5 ? kNames[status] : std::to_string(status);
}

}  // namespace

std::shared_ptr<PLMTunnelEngineSupervisor> PLMTunnelEngineSupervisor::create(Options options) {
  return std::shared_ptr<PLMTunnelEngineSupervisor>(new PLMTunnelEngineSupervisor(std::move(options)));
}

PLMTunnelEngineSupervisor::PLMTunnelEngineSupervisor(Options options)
    : options_(std::move(options)),
      queue_(
          PLMDispatchQueue::serial("com.ambrelio.pellumo.tunnel-provider-manager.engine-queue", PLMQos::UserInitiated)),
      identifier_([] {
        static std::atomic<uint64_t> next{1};
        return next++;
      }()) {
  if (options_.socketPath.empty()) options_.socketPath = PLMProviderMessageServer::defaultSocketPath();
  if (options_.outputPath.empty())
    options_.outputPath = PLMFiles::joinPath(PLMProcessInfo::libraryDirectory(), "pellumo-tunnel.out");
  nextRestartDelay_ = options_.restartDelay;
}

PLMTunnelEngineSupervisor::~PLMTunnelEngineSupervisor() {
  // The engine outlives us, as it outlives the application. A descriptor closes once
  // its source let go of it.
  for (auto [source, fd] : {std::pair{exitSource_, pidfd_}, std::pair{readySource_, readyfd_}}) {
    if (source)
      source->cancel([fd = fd] { close(fd); });
    else if (fd >= 0)
      close(fd);
  }
  if (exitPoll_) exitPoll_->cancel();
  for (auto& [token, request] : requests_) request->cancel();
}

std::optional<std::string> PLMTunnelEngineSupervisor::lastFailureText() const {
  std::lock_guard guard(lock_);
  return lastFailureText_;
}

bool PLMTunnelEngineSupervisor::engineCanAdministerNetwork(const std::string& executable, std::string* reason) {
  if (geteuid() == 0 || holdsAmbientNetAdmin()) return true;
  uint8_t data[24] = {};
  const ssize_t n = getxattr(executable.c_str(), "security.capability", data, sizeof data);
  // vfs_cap_data: magic and flags, then the first 32 permitted capability bits.
  if (n >= 8 && (plm::readLE32(data + 4) & (1u << kCapabilityNetAdmin))) return true;
  if (reason)
    *reason =
        "the traffic engine needs CAP_NET_ADMIN to create its TUN device and routes: run pellumo as root, "
        "or give the engine the capability once: sudo setcap cap_net_admin+ep " +
        executable;
  return false;
}

bool PLMTunnelEngineSupervisor::start(const std::string& executable, const PLMDictionary& options, PLMError* error) {
  bool started = false;
  queue_->sync([&] {
    const int64_t status = status_.load();
    if (status != kDisconnected && status != kInvalid) {
      plm_setError(
          error, kPLMPOSIXErrorDomain, EALREADY,
          "the traffic engine is " + statusName(status) + " already (process " + std::to_string(pid_.load()) + ")");
      return;
    }
    generation_++;  // a pending on-demand start is void now
    nextRestartDelay_ = options_.restartDelay;
    started = spawn(executable, options, error);
  });
  return started;
}

namespace {

std::vector<std::string> engineArguments(const std::string& executable, const PLMDictionary& options) {
  std::vector<std::string> arguments{executable};
  if (plm_value(options, kPLMTunnelProviderStartedFromContainerApp).integerValue() != 0)
    arguments.push_back("--started-from-app");
  if (const auto& date = plm_value(options, kPLMGroupSuiteMessageKeyDatabaseDate); !date.isNull()) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", std::max(0.0, date.doubleValue()));
    arguments.insert(arguments.end(), {"--database-date", text});
  }
  arguments.insert(arguments.end(), {"--ready-fd", "3"});
  return arguments;
}

// The engine's process: input from /dev/null, output and errors to `output` (or
// /dev/null), the report pipe as descriptor 3, a session and signal state of its own,
// and this home. Answers posix_spawn's code.
int spawnEngineProcess(const std::string& executable, std::vector<std::string>& arguments, int reportEnd, int output,
                       pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, reportEnd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the engine outlives the application and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);

  std::vector<std::string> environment;
  for (char** e = environ; e && *e; e++)
    if (std::strncmp(*e, "PELLUMO_HOME=", 13) != 0) environment.emplace_back(*e);
  environment.push_back("PELLUMO_HOME=" + PLMProcessInfo::homeDirectory());
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int spawned = posix_spawn(pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

}  // namespace

bool PLMTunnelEngineSupervisor::spawn(const std::string& executable, const PLMDictionary& options, PLMError* error) {
  std::string reason;
  if (!engineCanAdministerNetwork(executable, &reason)) {
    PLMLogError("[PLMTunnelProviderManager] {}", reason);
    plm_setError(error, kPLMPOSIXErrorDomain, EPERM, reason);
    return false;
  }
  if (access(executable.c_str(), X_OK) != 0) {
    const int code = errno;
    plm_setError(error, kPLMPOSIXErrorDomain, code,
                 "the traffic engine " + executable + " cannot be started: " + std::strerror(code));
    return false;
  }
  std::vector<std::string> arguments = engineArguments(executable, options);

  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    plm_setError(error, kPLMPOSIXErrorDomain, errno, std::string("report pipe: ") + std::strerror(errno));
    return false;
  }
  // Descriptors above the three standard ones and the report descriptor, so that no
  // dup2 of the child lands on itself (which would keep close-on-exec).
  const int reportEnd = fcntl(pipeEnds[1], F_DUPFD_CLOEXEC, 10);
  close(pipeEnds[1]);
  fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(options_.outputPath), 0700);
  const int outputFile = open(options_.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int output = outputFile >= 0 ? fcntl(outputFile, F_DUPFD_CLOEXEC, 10) : -1;
  if (outputFile >= 0) close(outputFile);

  pid_t pid = 0;
  const int spawned = spawnEngineProcess(executable, arguments, reportEnd, output, &pid);
  close(reportEnd);
  if (output >= 0) close(output);
  if (spawned != 0) {
    close(pipeEnds[0]);
    plm_setError(error, kPLMPOSIXErrorDomain, spawned,
                 "the traffic engine " + executable + " cannot be started: " + std::strerror(spawned));
    return false;
  }
  PLMLogInfo("[PLMTunnelProviderManager] Started the traffic engine (process {}): {}", pid, plm_join(arguments, " "));
  lastExecutable_ = executable;
  lastOptions_ = options;
  {
    std::lock_guard guard(lock_);
    lastFailureText_.reset();
  }
  readyfd_ = pipeEnds[0];
  readyInput_.clear();
  std::weak_ptr<PLMTunnelEngineSupervisor> weak = shared_from_this();
  readySource_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, readyfd_, queue_, [weak] {
    if (auto self = weak.lock()) self->readyReadable();
  });
  readySource_->resume();
  follow(pidfdOpen(pid), pid, true);
  setStatus(kConnecting);
  return true;
}

void PLMTunnelEngineSupervisor::follow(int pidfd, pid_t pid, bool child) {
  pidfd_ = pidfd;
  pid_ = pid;
  child_ = child;
  std::weak_ptr<PLMTunnelEngineSupervisor> weak = shared_from_this();
  const uint64_t generation = ++generation_;
  auto ended = [weak, generation] {
    auto self = weak.lock();
    if (self && self->generation_ == generation) self->exited();
  };
  if (pidfd >= 0) {
    exitSource_ = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, pidfd, queue_, ended);
    exitSource_->resume();
    return;
  }
  // Without pidfds (kernels before 5.3) the process is looked at five times a second.
  exitPoll_ = PLMDispatchTimer::create(queue_, [weak, generation, ended] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    const pid_t pid = self->pid_.load();
    const bool gone = self->child_ ? waitpid(pid, nullptr, WNOHANG) == pid : (kill(pid, 0) != 0 && errno == ESRCH);
    if (gone) {
      self->child_ = false;  // reaped above
      ended();
    }
  });
  exitPoll_->schedule(std::chrono::milliseconds(200), std::chrono::milliseconds(200));
  exitPoll_->resume();
}

void PLMTunnelEngineSupervisor::readyReadable() {
  char buffer[64];
  for (;;) {
    const ssize_t n = read(readyfd_, buffer, sizeof buffer);
    if (n > 0) {
      readyInput_.append(buffer, size_t(n));
      if (readyInput_.size() > 256) readyInput_.erase(0, readyInput_.size() - 256);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    if (readyInput_.find("ready\n") != std::string::npos && status_ == kConnecting) {
      readySince_ = std::chrono::steady_clock::now();
      setStatus(kConnected);
    }
    if (ended || status_ != kConnecting) {
      const int fd = readyfd_;
      readyfd_ = -1;
      readySource_->cancel([fd] { close(fd); });
      readySource_.reset();
    }
    return;
  }
}

void PLMTunnelEngineSupervisor::exited() {
  generation_++;
  if (exitSource_) {
    const int fd = pidfd_;
    exitSource_->cancel([fd] { close(fd); });
    exitSource_.reset();
  } else if (pidfd_ >= 0) {
    close(pidfd_);
  }
  pidfd_ = -1;
  if (exitPoll_) exitPoll_->cancel(), exitPoll_.reset();
  if (readySource_) {
    const int fd = readyfd_;
    readySource_->cancel([fd] { close(fd); });
    readySource_.reset();
    readyfd_ = -1;
  }
  const pid_t pid = pid_.exchange(0);
  int exitStatus = 0;
  if (child_ && waitpid(pid, &exitStatus, 0) == pid) {
    if (WIFEXITED(exitStatus))
      PLMLogInfo("[PLMTunnelProviderManager] The traffic engine (process {}) ended with status {}.", pid,
                 WEXITSTATUS(exitStatus));
    else if (WIFSIGNALED(exitStatus))
      PLMLogInfo("[PLMTunnelProviderManager] The traffic engine (process {}) ended by signal {}.", pid,
                 WTERMSIG(exitStatus));
  }
  child_ = false;
  const int64_t before = status_.load();
  if (before == kConnecting) {
    std::string text = tailOfOutput();
    if (text.empty()) text = "the traffic engine ended before its start completed";
    PLMLogError("[PLMTunnelProviderManager] The traffic engine ended before its start completed: {}", text);
    std::lock_guard guard(lock_);
    lastFailureText_ = text;
  }
  auto requests = std::move(requests_);
  requests_.clear();
  for (auto& [token, request] : requests) request->cancel();
  setStatus(kDisconnected);
  if (before == kDisconnecting || !restartPolicy_ || !restartPolicy_()) return;
  // A short run doubles the pause before the next start; a long one resets it.
  if (before == kConnected && std::chrono::steady_clock::now() - readySince_ > kMaximumRestartDelay)
    nextRestartDelay_ = options_.restartDelay;
  scheduleRestart();
}

void PLMTunnelEngineSupervisor::scheduleRestart() {
  const auto delay = nextRestartDelay_;
  nextRestartDelay_ = std::min<std::chrono::milliseconds>(delay * 2, kMaximumRestartDelay);
  const uint64_t generation = generation_;
  PLMLogInfo("[PLMTunnelProviderManager] On-demand is on: the traffic engine starts again in {} ms.", delay.count());
  std::weak_ptr<PLMTunnelEngineSupervisor> weak = shared_from_this();
  queue_->after(delay, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || self->status_ != kDisconnected) return;
    if (!self->restartPolicy_ || !self->restartPolicy_()) return;
    PLMError error;
    if (!self->spawn(self->lastExecutable_, self->lastOptions_, &error)) {
      PLMLogError("[PLMTunnelProviderManager] The on-demand start failed: {}", error.message);
      self->scheduleRestart();
    }
  });
}

void PLMTunnelEngineSupervisor::stop() {
  std::weak_ptr<PLMTunnelEngineSupervisor> weak = shared_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    const int64_t before = self->status_.load();
    if (before != kConnecting && before != kConnected && before != kReasserting) return;
    const pid_t pid = self->pid_.load();
    self->setStatus(kDisconnecting);
    if (!sendSignal(self->pidfd_, pid, SIGTERM)) {
      const int code = errno;
      if (code == ESRCH) return;  // ending already; the exit follows
      PLMLogError("[PLMTunnelProviderManager] The traffic engine (process {}) cannot be stopped: {}", pid,
                  std::strerror(code));
      self->setStatus(before);
      return;
    }
    const uint64_t generation = self->generation_;
    self->queue_->after(self->options_.stopTimeLimit, [weak, generation] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation || self->status_ != kDisconnecting) return;
      PLMLogError("[PLMTunnelProviderManager] The traffic engine (process {}) did not stop in time; killing it.",
                  self->pid_.load());
      sendSignal(self->pidfd_, self->pid_, SIGKILL);
    });
  });
}

void PLMTunnelEngineSupervisor::send(const PLMData& message, PLMDispatchQueuePtr queue, SendCompletion completion,
                                     bool waitsForScript) {
  std::weak_ptr<PLMTunnelEngineSupervisor> weak = shared_from_this();
  const auto limit = waitsForScript ? options_.scriptMessageTimeLimit : options_.messageTimeLimit;
  queue_->async([weak, message, limit, queue = std::move(queue), completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self)
      return queue->async([completion] {
        completion(std::nullopt, PLMError(kPLMPOSIXErrorDomain, ECANCELED, "no engine supervisor"));
      });
    const uint64_t token = self->nextRequest_++;
    self->requests_[token] = PLMProviderMessageClient::sendMessageAsync(
        self->options_.socketPath, message, limit, self->queue_,
        [weak, token, queue, completion](std::optional<PLMData> answer, pid_t, const PLMError& error) {
          if (auto self = weak.lock()) self->requests_.erase(token);
          queue->async([completion, answer = std::move(answer), error] { completion(answer, error); });
        });
  });
}

void PLMTunnelEngineSupervisor::probe(std::function<void()> done) {
  std::weak_ptr<PLMTunnelEngineSupervisor> weak = shared_from_this();
  queue_->async([weak, done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    if (self->status_ != kDisconnected || self->pid_ || !PLMFiles::exists(self->options_.socketPath)) {
      if (done) done();
      return;
    }
    PLMProviderMessageClient::sendMessageAsync(
        self->options_.socketPath, probeMessage(), kProbeTimeLimit, self->queue_,
        [weak, done](std::optional<PLMData> answer, pid_t peer, const PLMError&) {
          if (auto self = weak.lock()) self->probeAnswered(std::move(answer), peer, done);
        });
  });
}

void PLMTunnelEngineSupervisor::probeAnswered(std::optional<PLMData> answer, pid_t peer, std::function<void()> done) {
  std::weak_ptr<PLMTunnelEngineSupervisor> weak = shared_from_this();
  if (status_ == kDisconnected && !pid_ && answer && peer > 0) {
    PLMLogInfo("[PLMTunnelProviderManager] Found the traffic engine running (process {}).", peer);
    follow(pidfdOpen(peer), peer, false);
    setStatus(answer->empty() ? kConnecting : kConnected);
    if (status_ == kConnected) readySince_ = std::chrono::steady_clock::now();
  }
  // An engine found before its start completed is asked again until it answers.
  if (status_ == kConnecting && !child_ && pid_) {
    queue_->after(kReadyRecheck, [weak] {
      auto self = weak.lock();
      if (!self || self->status_ != kConnecting || self->child_) return;
      PLMProviderMessageClient::sendMessageAsync(self->options_.socketPath, probeMessage(), kProbeTimeLimit,
                                                 self->queue_,
                                                 [weak](std::optional<PLMData> answer, pid_t peer, const PLMError&) {
                                                   auto self = weak.lock();
                                                   if (!self || self->status_ != kConnecting || peer != self->pid_)
                                                     return;
                                                   if (answer && !answer->empty()) {
                                                     self->readySince_ = std::chrono::steady_clock::now();
                                                     self->setStatus(kConnected);
                                                   } else {
                                                     self->probeAnswered(std::nullopt, 0, {});
                                                   }
                                                 });
    });
  }
  if (done) done();
}

uint64_t PLMTunnelEngineSupervisor::addStatusObserver(PLMDispatchQueuePtr queue, StatusObserver observer) {
  std::lock_guard guard(lock_);
  const uint64_t token = nextObserver_++;
  observers_[token] = {std::move(queue), std::move(observer)};
  return token;
}

void PLMTunnelEngineSupervisor::removeStatusObserver(uint64_t token) {
  std::lock_guard guard(lock_);
  observers_.erase(token);
}

void PLMTunnelEngineSupervisor::setRestartPolicy(std::function<bool()> policy) {
  queue_->sync([&] { restartPolicy_ = std::move(policy); });
}

void PLMTunnelEngineSupervisor::setStatus(int64_t status) {
  if (status_.exchange(status) == status) return;
  PLMLogInfo("[PLMTunnelProviderManager] Tunnel status {}.", statusName(status));
  std::vector<std::pair<PLMDispatchQueuePtr, StatusObserver>> observers;
  {
    std::lock_guard guard(lock_);
    for (const auto& [token, entry] : observers_) observers.push_back(entry);
  }
  for (auto& [queue, observer] : observers) queue->async([observer = observer, status] { observer(status); });
  PLMNotificationCenter::defaultCenter().post(PLMTunnelProviderSessionStatusDidChangeNotification,
                                              PLMDictionary{{"status", status}, {"supervisor", identifier_}});
}

std::string PLMTunnelEngineSupervisor::tailOfOutput() const {
  auto text = PLMFiles::readText(options_.outputPath);
  if (!text) return "";
  // The engine's own explanation is its last line that names it; else its last line.
  std::string last, named;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty()) {
      last = line;
      if (line.rfind("pellumo-tunnel: ", 0) == 0) named = line.substr(16);
    }
    start = end + 1;
  }
  return named.empty() ? last : named;
}
