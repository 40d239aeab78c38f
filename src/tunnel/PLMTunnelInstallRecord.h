#pragma once
// What the engine has installed in the network namespace it runs in (the TUN link's
// name, its routing table, rule priority and mark, whether resolvectl was used), kept
// in a file of the tunnel's own Library while installed. A start finds the record a
// killed engine left behind and removes what it names; the file is per namespace, so
// an engine never touches another namespace's settings.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMError.h"

struct PLMTunnelInstallRecord {
  std::string interfaceName;
  uint32_t table = 0, rulePriority = 0, mark = 0;
  bool dnsConfigured = false;
  int64_t pid = 0;

  // "device:inode" of this process's network namespace.
  static std::string networkNamespaceID();
  // The record's file for this namespace under the tunnel's Library.
  static std::string pathForCurrentNamespace();

  bool write(const std::string& path, PLMError* error = nullptr) const;
  static std::optional<PLMTunnelInstallRecord> read(const std::string& path);
  static void remove(const std::string& path);

  bool operator==(const PLMTunnelInstallRecord&) const = default;
};
