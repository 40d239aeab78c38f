#pragma once
// The script API's fetch, shared by its flavours: a request object from a script
// becomes a PLMScriptRequest (or the error object the script gets at once), and a
// request sent on a script's behalf settles the script's promise with
// {statusCode, headers, body} or {error}.
//
// Script library sources only (JavaScriptCore types).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "script/PLMJSBinding.h"
#include "script/PLMScriptRequest.h"

class PLMJSContext;
class PLMContextScriptRun;

struct PLMScriptFetchSettings {
  int64_t timeoutSeconds = int64_t(PLMTaskHTTPSessionTimeoutIntervalLong);
  // The web-view flavour also reads "policy" and "skip-cert-verify" from opts.
  bool readRoutingOptions = false;
};

class PLMScriptFetch {
 public:
  // The request, or the error text of the object the script's reject gets ("error
  // request." when it is no object, "bad url." for a URL that is not http or https).
  // Header pairs of the wrong type and a body that is no text are reported through
  // `log` with their fixed texts and left out.
  static std::variant<PLMScriptRequest, std::string> requestFromValue(
      const PLMValue& request, const PLMScriptFetchSettings& settings,
      const std::function<void(const std::string&)>& log);
  static std::variant<PLMScriptRequest, std::string> requestFromScript(
      JSContextRef ctx, JSValueRef request, const PLMScriptFetchSettings& settings,
      const std::function<void(const std::string&)>& log);

  // Calls `reject` at once for an error; otherwise hands the request to `send` (the
  // task manager's queue when empty) with closures that settle the promise once.
  // The run counts the request as pending work until then.
  static void sendWithPromise(const std::shared_ptr<PLMJSContext>& context,
                              const std::shared_ptr<PLMContextScriptRun>& run,
                              std::variant<PLMScriptRequest, std::string> request, JSValueRef resolve,
                              JSValueRef reject, const std::function<void(PLMScriptRequest)>& send);

  // The check of the task manager's queue and the client: a URL without a host or of
  // another scheme is refused with "Invalid HTTP request".
  static void sendHTTPRequest(PLMScriptRequest request);
};
