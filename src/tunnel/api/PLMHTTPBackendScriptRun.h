#pragma once
// One run of a backend entry's script on a complete request: an engine of type 2
// (HTTP backend), internal type 9 ("http-backend", 30 seconds). The script sees the
// request as $request {scheme, method, url, path, headers, charset} with its body in
// blocks of 32,768 bytes, and answers with $done({status, headers, body}).
//
// `done` gets the $done object (nullopt for none, or a run stopped from the
// application), `failed` the error text of an exception or the time-out; only the
// first of the two is ever called, on the script machine's queue.
#include <functional>
#include <optional>
#include <string>

#include "platform/PLMValue.h"
#include "tunnel/api/PLMHTTPBackendRequest.h"

class PLMHTTPBackend;

class PLMHTTPBackendScriptRun {
 public:
  // A script text shorter than this counts as missing.
  static constexpr size_t kMinimumScriptLength = 7;

  // What the script sees as $request.
  static PLMDictionary requestRecord(const PLMHTTPBackendRequest& request);
  // Starts the run; answers the engine's identifier.
  static std::string start(const PLMHTTPBackendRequest& request, const PLMHTTPBackend& backend, PLMData body,
                           std::function<void(std::optional<PLMDictionary> result)> done,
                           std::function<void(std::string error)> failed);
};
