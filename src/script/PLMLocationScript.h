#pragma once
// Runs a location checker's script: the location service's answer goes in as
// $response ("statusCode", "headers", "body"), and what the script's last statement
// evaluates to - usually its final $done(...) - comes out. The script has console.log,
// $notify and $done; an exception is logged with the script's location.
//
// run() evaluates on the calling thread in a fresh default context, released when it
// returns; callers that must not wait put it on a queue of their own.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMLocationScript {
 public:
  struct Response {
    int64_t statusCode = 0;
    PLMDictionary headers;
    std::string body;
  };
  // The script's value when it is an object; nullopt when no context can be had, the
  // script throws or is stopped, or its value is anything else.
  static std::optional<PLMDictionary> run(const std::string& script, const Response& response,
                                          const std::string& scriptLocation);
};
