#pragma once
// The answers of the HTTP backend: the canned 404 and 500, and the response a backend
// script's result makes.
//
// From a result {status, headers, body}: the status line as given ("HTTP/1.1 200 OK"
// when absent), then one "name: value" line per header field (the name's blanks
// trimmed; a list value gives one line per element), then the length of the body the
// engine sends. Without header fields the head is "Content-Length: N" and
// "Connection: keep-alive". The framing is the engine's alone: a script's own
// Content-Length or Transfer-Encoding would stand beside it and is left out, and a
// response without body claims no content coding. The connection closes after the
// response.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/PLMValue.h"

struct PLMHTTPBackendResponse {
  PLMData head;
  // The body in the blocks the script gave (empty blocks left out).
  std::vector<PLMData> blocks;

  static const PLMData& notFound();
  static const PLMData& internalError();

  // The response, or the reason the result cannot make one (for the log, after the
  // class name).
  static std::variant<PLMHTTPBackendResponse, std::string> fromScriptResult(const std::optional<PLMDictionary>& result);
};
