#pragma once
// The connection of one saved tunnel configuration: its status, start, stop and
// messages. There is one engine per home, so every session shares the provider
// manager's engine supervisor; a session names the configuration that started it.
#include <memory>
#include <optional>

#include "hub/PLMTunnelEngineSupervisor.h"
#include "hub/PLMTunnelProviderConfiguration.h"

class PLMTunnelProviderSession {
 public:
  PLMTunnelProviderSession(std::shared_ptr<PLMTunnelEngineSupervisor> engine,
                           PLMTunnelProviderConfiguration configuration)
      : engine_(std::move(engine)), configuration_(std::move(configuration)) {}

  // 0 invalid, 1 disconnected, 2 connecting, 3 connected, 4 reasserting, 5 disconnecting.
  int64_t status() const { return engine_->status(); }
  const PLMTunnelProviderConfiguration& configuration() const { return configuration_; }
  pid_t processIdentifier() const { return engine_->processIdentifier(); }

  // Starts the configuration's engine with the start options; false with the reason.
  bool startTunnelWithOptions(const PLMDictionary& options, PLMError* error) {
    return engine_->start(configuration_.executablePath, options, error);
  }
  void stopTunnel() { engine_->stop(); }
  // `waitsForScript`: the engine answers once a script ended (the longer time limit).
  void sendProviderMessage(const PLMData& message, PLMDispatchQueuePtr queue,
                           PLMTunnelEngineSupervisor::SendCompletion completion, bool waitsForScript = false) {
    engine_->send(message, std::move(queue), std::move(completion), waitsForScript);
  }

 private:
  std::shared_ptr<PLMTunnelEngineSupervisor> engine_;
  PLMTunnelProviderConfiguration configuration_;
};
