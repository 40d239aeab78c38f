#pragma once
// How the application's network services reach the running engine: whether its session
// is connected, and one message with its reply. The state hub's tunnel controller is the
// application's only sender once it installs itself (setShared); until then, and in
// tools, the engine's control socket in the app group stands in: the engine counts as
// connected while it answers there.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/PLMDispatch.h"

class PLMGroupSuiteMessage;

class PLMTunnelMessaging {
 public:
  // replied false: not sent, not answered or not handled; else the unarchived reply
  // (nullptr for the one-byte acknowledgement of a command).
  using Reply = std::function<void(bool replied, std::shared_ptr<const PLMGroupSuiteMessage> reply)>;

  virtual ~PLMTunnelMessaging() = default;
  // Whether the engine's session is connected now; may be called from any thread.
  virtual bool isTunnelConnected() = 0;
  // Sends the message; `reply` runs exactly once, on a queue of the messenger's.
  virtual void sendMessage(const PLMGroupSuiteMessage& message, Reply reply) = 0;

  // The process's messenger: the one set, else the control socket of the current home.
  static std::shared_ptr<PLMTunnelMessaging> shared();
  static void setShared(std::shared_ptr<PLMTunnelMessaging> messenger);
};

// The engine's control socket at a path (PLMProviderMessageChannel.h).
class PLMControlSocketMessenger : public PLMTunnelMessaging {
 public:
  static constexpr std::chrono::seconds kReplyTimeout{5};

  explicit PLMControlSocketMessenger(std::string path);
  const std::string& path() const { return path_; }
  bool isTunnelConnected() override;
  void sendMessage(const PLMGroupSuiteMessage& message, Reply reply) override;

 private:
  std::string path_;
  PLMDispatchQueuePtr queue_;  // where replies arrive
};
