#pragma once
// One HTTP rewrite rule: a [rewrite_local] line or a line of a rewrite resource. The
// rule matches the request URL (and optionally the header block) with ICU patterns
// and names one of twenty actions with its arguments.
//
// An entry is built on one queue and then only read, except `enabled`: the rewrite
// pool switches a rule off at run time when its pattern runs too long, so that one
// flag is atomic and may be cleared on a published (const) entry.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMValue.h"

using PLMRewriteAction = uint64_t;
enum : uint64_t {
  kPLMRewriteActionNone = 0,
  kPLMRewriteActionReject = 1,
  kPLMRewriteActionRejectImage = 2,
  kPLMRewriteActionRejectDictionary = 3,
  kPLMRewriteActionRejectArray = 4,
  kPLMRewriteActionReject200 = 5,
  kPLMRewriteActionRedirect302 = 6,
  kPLMRewriteActionRedirect307 = 7,
  kPLMRewriteActionRequestHeader = 8,
  kPLMRewriteActionRequestBody = 9,
  kPLMRewriteActionJQRequestBody = 10,
  kPLMRewriteActionResponseHeader = 11,
  kPLMRewriteActionResponseBody = 12,
  kPLMRewriteActionJQResponseBody = 13,
  kPLMRewriteActionEchoResponse = 14,
  kPLMRewriteActionScriptRequestHeader = 15,
  kPLMRewriteActionScriptRequestBody = 16,
  kPLMRewriteActionScriptResponseHeader = 17,
  kPLMRewriteActionScriptResponseBody = 18,
  kPLMRewriteActionScriptEchoResponse = 19,
  kPLMRewriteActionScriptAnalyzeEchoResponse = 20,
};

class PLMRewrite {
 public:
  using Text = std::optional<std::string>;

  PLMRewrite() = default;
  PLMRewrite(const PLMRewrite& other);
  PLMRewrite& operator=(const PLMRewrite& other);

  // ---- parser and initialisers (nullptr when refused) ----
  static std::shared_ptr<PLMRewrite> rewriteWithConfigurationString(std::string_view line, int32_t row);
  static std::shared_ptr<PLMRewrite> initWithConfigurationString(std::string_view line, int32_t row) {
    return rewriteWithConfigurationString(line, row);
  }
  // Codes 1-13: rejects, redirects, header and body replacements, JSON-query filters.
  static std::shared_ptr<PLMRewrite> initWithAction(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                    const Text& referenceHeaderRegx, const Text& replacement,
                                                    const Text& compareRegx, bool enabled);
  static std::shared_ptr<PLMRewrite> rewriteWithAction(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                       const Text& referenceHeaderRegx, const Text& replacement,
                                                       const Text& compareRegx, bool enabled) {
    return initWithAction(action, referenceURLRegx, referenceHeaderRegx, replacement, compareRegx, enabled);
  }
  // Codes 15-20: script actions.
  static std::shared_ptr<PLMRewrite> initWithAction(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                    const Text& referenceHeaderRegx, const Text& scriptLocation,
                                                    bool enabled);
  // Code 14: echo-response with a content type and a body location (the selector's
  // first part is shared with the two above, so this one is named by its second).
  static std::shared_ptr<PLMRewrite> initWithContentType(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                         const Text& referenceHeaderRegx, const Text& contentType,
                                                         const Text& bodyLocation, bool enabled);

  // ---- writer ----
  // "" for action 0; nullopt for an action above 20 or a text that would break the line.
  std::optional<std::string> rewriteConfigurationString() const;
  std::string description() const { return rewriteConfigurationString().value_or(""); }
  // Same action, URL pattern and header pattern; the argument fields are compared
  // only where both entries have them. `enabled` and the row do not count.
  bool isEqualToRewrite(const PLMRewrite* other) const;

  // ---- action names ----
  std::optional<std::string> actionString() const { return stringFromRewriteAction(action_); }
  std::optional<std::string> shortTypeString() const { return shortTypeStringFromRewriteAction(action_); }
  static std::optional<std::string> stringFromRewriteAction(PLMRewriteAction action);
  static std::optional<std::string> shortTypeStringFromRewriteAction(PLMRewriteAction action);
  // Compared after lower-casing; 0 for any other text.
  static PLMRewriteAction rewriteActionFromString(std::string_view text);
  static const std::vector<std::string>& supportedTypeStringArray();
  // Request side: every code but 11, 12, 13, 17 and 18.
  bool isForwardRewrite() const { return isForwardAction(action_); }
  bool isBackwardRewrite() const { return !isForwardRewrite(); }
  static bool isForwardAction(PLMRewriteAction action);
  // The script actions: codes 15 to 20.
  static bool isScriptAction(PLMRewriteAction action);

  // ---- cached script and body ----
  std::optional<std::string> javascript() const { return javascriptFromScriptLocation(scriptLocation_); }
  std::optional<std::string> javascriptCacheURL() const;
  std::optional<PLMData> echoResponseData() const { return dataFromDataLocation(bodyLocation_); }
  // The MD5 name of the script location, else of the body location.
  std::optional<std::string> MD5URLString() const;
  static std::optional<std::string> javascriptFromScriptLocation(const Text& location);
  static std::optional<PLMData> dataFromDataLocation(const Text& location);
  static std::optional<std::string> javascriptFromCachedDirectoryWithMD5String(const Text& name);
  static std::optional<PLMData> dataFromCachedDirectoryWithMD5String(const Text& name);
  static std::optional<std::string> MD5FromString(const Text& text);

  // ---- fields ----
  int32_t rowInConfiguration() const { return rowInConfiguration_; }
  void setRowInConfiguration(int32_t v) { rowInConfiguration_ = v; }
  PLMRewriteAction action() const { return action_; }
  void setAction(PLMRewriteAction v) { action_ = v; }
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Const on purpose: the one field changed on a published entry (see above).
  void setEnabled(bool v) const { enabled_.store(v, std::memory_order_relaxed); }
  const std::string& referenceURLRegx() const { return referenceURLRegx_; }
  void setReferenceURLRegx(std::string v) { referenceURLRegx_ = std::move(v); }
  const Text& referenceHeaderRegx() const { return referenceHeaderRegx_; }
  void setReferenceHeaderRegx(Text v) { referenceHeaderRegx_ = std::move(v); }
  const Text& replacement() const { return replacement_; }
  void setReplacement(Text v) { replacement_ = std::move(v); }
  const Text& compareRegx() const { return compareRegx_; }
  void setCompareRegx(Text v) { compareRegx_ = std::move(v); }
  const Text& contentType() const { return contentType_; }
  void setContentType(Text v) { contentType_ = std::move(v); }
  const Text& scriptLocation() const { return scriptLocation_; }
  void setScriptLocation(Text v) { scriptLocation_ = std::move(v); }
  const Text& bodyLocation() const { return bodyLocation_; }
  void setBodyLocation(Text v) { bodyLocation_ = std::move(v); }
  const Text& remoteResourceURL() const { return remoteResourceURL_; }
  void setRemoteResourceURL(Text v) { remoteResourceURL_ = std::move(v); }
  const Text& remoteResourceTag() const { return remoteResourceTag_; }
  void setRemoteResourceTag(Text v) { remoteResourceTag_ = std::move(v); }

 private:
  // The checks every initialiser shares; nullptr when a pattern is refused.
  static std::shared_ptr<PLMRewrite> withPatterns(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                  const Text& referenceHeaderRegx, bool enabled);

  int32_t rowInConfiguration_ = 0;
  PLMRewriteAction action_ = kPLMRewriteActionNone;
  mutable std::atomic<bool> enabled_{false};
  std::string referenceURLRegx_;
  Text referenceHeaderRegx_, replacement_, compareRegx_, contentType_, scriptLocation_, bodyLocation_;
  Text remoteResourceURL_, remoteResourceTag_;
};
