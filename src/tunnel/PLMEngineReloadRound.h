#pragma once
// The configuration reload of an engine started by hand (SIGHUP), as the application's
// reload round does it: a new filter database, built by a child process that reads
// the configuration as the application reads it (every rule; the engine's own reading
// leaves the database's rules out), then the reload message (type 2) with that
// database's time stamp and duplicate count, through the provider's own handler.
//
// Building runs in another process because the configuration manager's reading
// follows the process kind and holds the engine's configuration; switching the engine
// to the application's reading while its queues run would change it under them.
//
// A configuration that gives no database (a rule naming an unknown policy, say) is not
// reloaded: the reason is logged and the engine goes on with what it runs; it never
// falls back on an older database's rules. One round at a time: a SIGHUP during a
// round is logged and dropped. Called on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PLMPacketTunnelProvider;

class PLMEngineReloadRound {
 public:
  // The child's command line switch, and what it prints: "<time stamp> <duplicates>".
  static constexpr const char* kBuildSwitch = "--build-filter-database";

  // What the child does (in pellumo-tunnel's main): builds as the application would
  // and prints the result; the exit status (0, or 1 with the reason on standard error).
  static int buildFilterDatabaseAsApplication();

  // Starts a round; `done` gets the reason when nothing was reloaded, nullopt after
  // the reload message's steps (on the main queue).
  static void start(std::weak_ptr<PLMPacketTunnelProvider> provider,
                    std::function<void(std::optional<std::string> failure)> done = nullptr);
};
