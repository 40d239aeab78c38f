#pragma once
// The engine process as the application sees it: one `pellumo-tunnel` per home, started
// as a child process, followed through its exit (pidfd) and its readiness report, and
// talked to over the control socket. Its connection status is the application's own
// state machine:
//
//   1 disconnected --start--> 2 connecting --"ready" on the report pipe--> 3 connected
//   2 or 3 --stop (SIGTERM)--> 5 disconnecting --exit--> 1
//   2 or 3 --exit nobody asked for--> 1 (then, while on-demand holds, a new start)
//
// An engine that outlives the application is found again by `probe`: one that answers
// a statistics request on the socket is adopted (its process id from SO_PEERCRED) as
// connected; without an answer the status stays 1. Status 0 (invalid) and 4
// (reasserting) are never entered here.
//
// Contract
// --------
// * Every method may be called from any thread; the state lives on the supervisor's
//   serial queue. status() reads a copy.
// * Status observers run on the queue they name, in order, once per change; the change
//   is also posted as PLMTunnelProviderSessionStatusDidChangeNotification with user
//   information {"status": n, "supervisor": identifier()}.
// * send() completes exactly once on the queue given: with the engine's answer (empty:
//   not handled), or nullopt when the engine cannot be reached, goes away before it
//   answers, or does not answer within the time limit. It does not look at the status;
//   callers do.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

inline constexpr const char* PLMTunnelProviderSessionStatusDidChangeNotification =
    "PLMTunnelProviderSessionStatusDidChangeNotification";

namespace PLMProviderMessageClient {
class Request;
}

class PLMTunnelEngineSupervisor : public std::enable_shared_from_this<PLMTunnelEngineSupervisor> {
 public:
  enum Status : int64_t {
    kInvalid = 0,
    kDisconnected = 1,
    kConnecting = 2,
    kConnected = 3,
    kReasserting = 4,
    kDisconnecting = 5,
  };

  struct Options {
    // Empty: the control socket of the current home.
    std::string socketPath;
    // Where the engine's standard output and error go (truncated at each start); empty:
    // "pellumo-tunnel.out" in the application's Library folder.
    std::string outputPath;
    std::chrono::milliseconds messageTimeLimit{20000};
    // A message the engine answers once a script ended (a task or a script run with its
    // log followed): as long as such a run may live there (300 s), and a little more.
    std::chrono::milliseconds scriptMessageTimeLimit{310000};
    // After SIGTERM, how long the engine may take before it is killed.
    std::chrono::milliseconds stopTimeLimit{15000};
    // First pause before an on-demand start after an unexpected exit; it doubles for
    // every exit that follows a short run, up to a minute.
    std::chrono::milliseconds restartDelay{1000};
  };

  using StatusObserver = std::function<void(int64_t status)>;
  // `error` says why when `answer` is nullopt.
  using SendCompletion = std::function<void(std::optional<PLMData> answer, const PLMError& error)>;

  static std::shared_ptr<PLMTunnelEngineSupervisor> create(Options options);
  ~PLMTunnelEngineSupervisor();

  int64_t status() const { return status_.load(); }
  // The engine's process id, 0 without an engine.
  pid_t processIdentifier() const { return pid_.load(); }
  uint64_t identifier() const { return identifier_; }
  // Why the last engine ended before its start completed (the last line it printed),
  // nullopt after a start that completed.
  std::optional<std::string> lastFailureText() const;

  // Starts `executable` with the start options (kPLMTunnelProviderStartedFromContainerApp,
  // "database-date"). False with the reason when an engine runs already, when the
  // engine could not have CAP_NET_ADMIN, or when the program cannot be started.
  bool start(const std::string& executable, const PLMDictionary& options, PLMError* error);
  // Asks a connecting or connected engine to stop (SIGTERM); it is killed when it has
  // not ended within the stop time limit.
  void stop();
  void send(const PLMData& message, PLMDispatchQueuePtr queue, SendCompletion completion, bool waitsForScript = false);
  // Looks for an engine that runs without us (after an application restart); `done`
  // runs on the supervisor's queue once the status is settled.
  void probe(std::function<void()> done = {});

  uint64_t addStatusObserver(PLMDispatchQueuePtr queue, StatusObserver observer);
  void removeStatusObserver(uint64_t token);
  // Asked after an exit nobody asked for, once when the exit is seen and again when the
  // pause before the new start is over; true starts the engine again with the options
  // of its last start.
  void setRestartPolicy(std::function<bool()> policy);

  // Whether `executable` will run with CAP_NET_ADMIN when we start it: we are root, we
  // hold the capability as an ambient one, or the file carries it. The reason when not.
  static bool engineCanAdministerNetwork(const std::string& executable, std::string* reason);

 private:
  explicit PLMTunnelEngineSupervisor(Options options);
  bool spawn(const std::string& executable, const PLMDictionary& options, PLMError* error);
  void follow(int pidfd, pid_t pid, bool child);
  void readyReadable();
  void exited();
  void setStatus(int64_t status);
  void scheduleRestart();
  void probeAnswered(std::optional<PLMData> answer, pid_t peer, std::function<void()> done);
  std::string tailOfOutput() const;

  Options options_;
  PLMDispatchQueuePtr queue_;
  const uint64_t identifier_;
  std::atomic<int64_t> status_{kDisconnected};
  std::atomic<pid_t> pid_{0};

  // Queue only.
  bool child_ = false;
  int pidfd_ = -1;
  int readyfd_ = -1;
  std::string readyInput_;
  std::shared_ptr<PLMDispatchSource> exitSource_, readySource_;
  std::shared_ptr<PLMDispatchTimer> exitPoll_;
  uint64_t generation_ = 0;  // one per engine followed
  std::string lastExecutable_;
  PLMDictionary lastOptions_;
  std::chrono::steady_clock::time_point readySince_{};
  std::chrono::milliseconds nextRestartDelay_{0};
  std::function<bool()> restartPolicy_;
  std::map<uint64_t, std::shared_ptr<PLMProviderMessageClient::Request>> requests_;
  uint64_t nextRequest_ = 1;

  mutable std::mutex lock_;  // observers and the failure text
  std::map<uint64_t, std::pair<PLMDispatchQueuePtr, StatusObserver>> observers_;
  uint64_t nextObserver_ = 1;
  std::optional<std::string> lastFailureText_;
};
