#pragma once
// The server facts one plugin instance is given when its connection is bound.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMSSRSharedRecord;

struct PLMSSRServerInfo {
  // The server address (shorter than 256 bytes) and port.
  std::string host;
  uint16_t port = 0;
  // obfs plugins: the obfs host; protocol plugins: the protocol parameter.
  std::optional<std::string> param;
  // What every connection to this server shares with this plugin.
  std::shared_ptr<PLMSSRSharedRecord> shared;
  // TCP: the connection's first Shadowsocks salt or vector. UDP: empty.
  PLMData iv;
  // The connection's Shadowsocks key.
  PLMData key;
  // TCP: bytes of the address header at the start of the first payload.
  int32_t headLength = 0;
  // auth_chain replaces it with the value the server announces.
  uint16_t tcpMss = 1452;
  // Protocol record: the protocol's and the obfs plugin's per-packet overhead.
  uint16_t overhead = 0;
  uint32_t bufferSize = 2048;
};
