#include "tunnel/PLMTunnelScriptHooks.h"

namespace {

PLMTunnelScriptHooks& slot() {
  static auto* hooks = new PLMTunnelScriptHooks();
  return *hooks;
}

}  // namespace

// Installed once at start, before any queue of the engine runs.
void PLMTunnelScriptHooks::install(PLMTunnelScriptHooks hooks) {
  slot() = std::move(hooks);
}

const PLMTunnelScriptHooks& PLMTunnelScriptHooks::hooks() {
  return slot();
}
