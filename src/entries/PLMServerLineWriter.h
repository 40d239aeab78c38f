#pragma once
// A server line being written in its canonical form: "name=host:port", then
// ", key=value" items in the order they are added.
#include <string>
#include <string_view>

#include "entries/PLMServer.h"

class PLMServerLineWriter {
 public:
  // The head of the server's line under the protocol's name.
  PLMServerLineWriter(std::string_view protocolName, const PLMServer& server);

  void add(std::string_view key, std::string_view value);
  void addSwitch(std::string_view key, bool value) { add(key, value ? "true" : "false"); }
  // Only a switch that is on.
  void addFlag(std::string_view key, bool value) {
    if (value) add(key, "true");
  }
  // Absent and empty differ: an empty value is written.
  void addPresent(std::string_view key, const PLMServer::Text& value) {
    if (value) add(key, *value);
  }
  void addNonEmpty(std::string_view key, const PLMServer::Text& value) {
    if (value && !value->empty()) add(key, *value);
  }
  // The TLS and Reality items of a server over TLS; "vless-flow" only when withFlow.
  void addTLSItems(const PLMServer& server, bool withFlow);

  // The line; "" when a value holds a line break.
  std::string finish() const;

 private:
  std::string line_;
};
