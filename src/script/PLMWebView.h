#pragma once
// The stand-in for a hidden web view of the script machine: a JavaScriptCore global
// context plus our bridge in place of the web view's URL-scheme and script-message
// handlers. The page sees one native object, $$PLMNative:
//   schemeRequest(headers, body) -> {status, headers, body}   the URL-scheme bridge,
//                                                             answered synchronously
//   postMessage(name, body)       a script message; the host's handler is queued
//   md5(text), decodeText(bytes, charset)                     helpers of the bridge script
//
// Every call runs on the host's serial queue. Loading a blank page makes a fresh global
// context (nothing of the previous script survives) and reports the finished navigation
// from the queue, never inline. Evaluations run in the order issued; their completions
// are queued after them. Each evaluation runs under the host group's CPU-time limit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "script/PLMJSEngine.h"

typedef struct OpaqueJSContext* JSGlobalContextRef;

namespace plm::js {
class ContextGroup;
}

// The outcome of one evaluation, with the web framework's error codes.
struct PLMWebViewEvaluation {
  enum Code { None = 0, ExceptionOccurred = 4, ResultTypeUnsupported = 5, Invalidated = 3 };
  Code code = None;
  std::string message;      // the exception's message
  bool terminated = false;  // stopped by the time limit
  std::optional<PLMValue> result;
  bool failed() const { return code != None && code != ResultTypeUnsupported; }
};

class PLMWebView;

class PLMWebViewHost {
 public:
  virtual ~PLMWebViewHost() = default;
  virtual const PLMDispatchQueuePtr& webViewQueue() = 0;
  virtual plm::js::ContextGroup& webViewGroup() = 0;
  virtual void webViewDidFinishNavigation(const std::shared_ptr<PLMWebView>& view) = 0;
  virtual PLMBridgeResponse webViewSchemeRequest(const std::shared_ptr<PLMWebView>& view,
                                                 const PLMBridgeRequest& request) = 0;
  virtual void webViewDidReceiveScriptMessage(const std::shared_ptr<PLMWebView>& view, const std::string& name,
                                              const PLMValue& body) = 0;
};

class PLMWebView : public std::enable_shared_from_this<PLMWebView> {
 public:
  static std::shared_ptr<PLMWebView> create(PLMWebViewHost* host, bool reuseEnabled);
  ~PLMWebView();

  bool webViewReuseEnabled = true;
  std::optional<std::string> uniqueContentWorldName;
  uint64_t webViewReuseCount = 0;
  uint64_t webViewIndex = 0;

  // Drops the page and loads a blank one; the host hears of it from the queue.
  void loadBlankPage();
  // Forgets the host: nothing reaches it any more (the view is discarded).
  void detach();
  bool isAttached() const { return host_ != nullptr; }

  using Completion = std::function<void(const PLMWebViewEvaluation&)>;
  void evaluateJavaScript(const std::string& script, Completion completion);
  // Calls a function of the page's $$PLMBase with values given through the engine's
  // API: nothing is pasted into script text.
  void callBridgeFunction(const std::string& name, const std::vector<PLMValue>& arguments, Completion completion);
  // Sets a member of a global object (created when missing), or a global itself when
  // `object` is empty.
  void setGlobalMember(const std::string& object, const std::string& name, const PLMValue& value);

  JSGlobalContextRef context() const { return context_; }

 private:
  explicit PLMWebView(PLMWebViewHost* host);
  void complete(Completion completion, PLMWebViewEvaluation evaluation);
  PLMWebViewEvaluation run(const std::function<const void*(const void** exception)>& body);
  void installNatives();

  PLMWebViewHost* host_;
  JSGlobalContextRef context_ = nullptr;
};
