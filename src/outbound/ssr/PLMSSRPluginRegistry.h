#pragma once
// The table of ShadowsocksR plugins, found by the names the configuration writes.
// One line per plugin: adding a plugin is adding a line.
#include <cstdint>
#include <memory>
#include <string_view>

#include "outbound/ssr/PLMSSRPluginInstance.h"
#include "outbound/ssr/PLMSSRSharedRecord.h"

enum class PLMSSRPluginKind { Protocol, Obfs };

struct PLMSSRPluginClass {
  std::string_view name;
  PLMSSRPluginKind kind;
  // Bytes the plugin adds per packet (the protocol's chunk sizing counts them).
  uint16_t overhead;
  // Whether the protocol also frames UDP relay datagrams.
  bool hasUDP;
  // The per-server shared record; nullptr when it cannot be made.
  std::shared_ptr<PLMSSRSharedRecord> (*initData)();
  // A fresh per-connection instance.
  std::unique_ptr<PLMSSRPluginInstance> (*newObfs)();
};

class PLMSSRPluginRegistry {
 public:
  // The plugin of that name; nullptr for no name, "origin", "plain" or an unknown
  // name (which all mean: no plugin of that kind).
  static const PLMSSRPluginClass* newObfsClass(std::string_view name);
};
