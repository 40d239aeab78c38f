#pragma once
// What the engine asks of the scripting layer, which sits above this library: the
// program installs the hooks before it starts the engine. Without them the engine
// runs no tasks and answers no script message.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

struct PLMTunnelScriptHooks {
  // The engine started and its network settings are in place.
  std::function<void()> started;
  // Once a second on the TCP stack's queue (the task checkout).
  std::function<void()> everySecond;
  // The network changed: the Wi-Fi name when on Wi-Fi.
  std::function<void(std::optional<std::string> SSID)> networkChanged;
  // The configuration reload's steps after the policies: the tasks, then the HTTP
  // backend's table; `done` runs when the step is complete.
  std::function<void(std::function<void()> done)> reloadTasks;
  std::function<void(std::function<void()> done)> reloadBackends;
  // App messages 14, 22, 24 and 26: the reply's type and dictionary, or the
  // acknowledgement (nullopt), through `reply`, exactly once.
  using Reply = std::function<void(std::optional<std::pair<uint64_t, PLMDictionary>>)>;
  std::function<void(uint64_t type, const PLMDictionary& message, Reply reply)> message;
  // The device is about to sleep: the reminder at the tasks' next fire date is
  // scheduled; `done` runs exactly once, when it is (the sleep waits for it).
  std::function<void(std::function<void()> done)> beforeSleep;
  // The script engines running now, as archivable records, for the statistics reply;
  // `done` runs exactly once.
  std::function<void(std::function<void(PLMValue::Array records)> done)> activeEngines;

  // The engine's stop: the services above the engine end their connections' rows with
  // `reason`; `done` runs exactly once, when they are written.
  std::function<void(const std::string& reason, std::function<void()> done)> endConnectionsForStop;

  static void install(PLMTunnelScriptHooks hooks);
  static const PLMTunnelScriptHooks& hooks();
};
