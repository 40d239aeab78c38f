#include "entries/PLMRewrite.h"

#include "entries/PLMEntryCache.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMLineRefusal.h"
#include "entries/PLMRegularExpression.h"
#include "foundation/PLMJQWrapper.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

namespace {

struct ActionName {
  const char* action;
  const char* shortType;
};
// Indexed by code; 0 has no name.
const ActionName kActions[] = {
    {nullptr, nullptr},
    {"reject", "reject"},
    {"reject-img", "reject-img"},
    {"reject-dict", "reject-dict"},
    {"reject-array", "reject-array"},
    {"reject-200", "reject-200"},
    {"302", "302"},
    {"307", "307"},
    {"request-header", "header"},
    {"request-body", "body"},
    {"jsonjq-request-body", "json"},
    {"response-header", "header"},
    {"response-body", "body"},
    {"jsonjq-response-body", "json"},
    {"echo-response", "echo"},
    {"script-request-header", "script"},
    {"script-request-body", "script"},
    {"script-response-header", "script"},
    {"script-response-body", "script"},
    {"script-echo-response", "script"},
    {"script-analyze-echo-response", "script"},
};
constexpr PLMRewriteAction kLastAction = kPLMRewriteActionScriptAnalyzeEchoResponse;

constexpr std::string_view kHeaderKeyword = "url-and-header";

// The header-and-body replacement actions carry "compare ACTION replacement".
bool isReplacementPairAction(PLMRewriteAction action) {
  return action == kPLMRewriteActionRequestHeader || action == kPLMRewriteActionRequestBody ||
         action == kPLMRewriteActionResponseHeader || action == kPLMRewriteActionResponseBody;
}

bool isJQAction(PLMRewriteAction action) {
  return action == kPLMRewriteActionJQRequestBody || action == kPLMRewriteActionJQResponseBody;
}

size_t skipBlanks(std::string_view line, size_t at) {
  while (at < line.size() && line[at] == ' ') at++;
  return at;
}

// `text` split at the first `separator`, both sides trimmed; nullopt without it.
std::optional<std::pair<std::string, std::string>> splitAround(std::string_view text, std::string_view separator) {
  size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(plm_trimBlanks(text.substr(0, at)), plm_trimBlanks(text.substr(at + separator.size())));
}

}  // namespace

PLMRewrite::PLMRewrite(const PLMRewrite& other) {
  *this = other;
}

PLMRewrite& PLMRewrite::operator=(const PLMRewrite& other) {
  if (this == &other) return *this;
  rowInConfiguration_ = other.rowInConfiguration_;
  action_ = other.action_;
  enabled_.store(other.enabled(), std::memory_order_relaxed);
  referenceURLRegx_ = other.referenceURLRegx_;
  referenceHeaderRegx_ = other.referenceHeaderRegx_;
  replacement_ = other.replacement_;
  compareRegx_ = other.compareRegx_;
  contentType_ = other.contentType_;
  scriptLocation_ = other.scriptLocation_;
  bodyLocation_ = other.bodyLocation_;
  remoteResourceURL_ = other.remoteResourceURL_;
  remoteResourceTag_ = other.remoteResourceTag_;
  return *this;
}

// ---- action names ----

std::optional<std::string> PLMRewrite::stringFromRewriteAction(PLMRewriteAction action) {
  if (action == 0 || action > kLastAction) return std::nullopt;
  return kActions[action].action;
}

std::optional<std::string> PLMRewrite::shortTypeStringFromRewriteAction(PLMRewriteAction action) {
  if (action == 0 || action > kLastAction) return std::nullopt;
  return kActions[action].shortType;
}

PLMRewriteAction PLMRewrite::rewriteActionFromString(std::string_view text) {
  std::string lower = plm_lowercase(text);
  for (PLMRewriteAction code = 1; code <= kLastAction; code++)
    if (lower == kActions[code].action) return code;
  return kPLMRewriteActionNone;
}

const std::vector<std::string>& PLMRewrite::supportedTypeStringArray() {
  static const std::vector<std::string>& list = *new std::vector<std::string>([] {
    std::vector<std::string> names;
    for (PLMRewriteAction code = 1; code <= kLastAction; code++) names.emplace_back(kActions[code].action);
    return names;
  }());
  return list;
}

bool PLMRewrite::isScriptAction(PLMRewriteAction action) {
  return action >= kPLMRewriteActionScriptRequestHeader && action <= kLastAction;
}

bool PLMRewrite::isForwardAction(PLMRewriteAction action) {
  switch (action) {
    case kPLMRewriteActionResponseHeader:
    case kPLMRewriteActionResponseBody:
    case kPLMRewriteActionJQResponseBody:
    case kPLMRewriteActionScriptResponseHeader:
    case kPLMRewriteActionScriptResponseBody:
      return false;
    default:
      return true;
  }
}

// ---- initialisers ----

std::shared_ptr<PLMRewrite> PLMRewrite::withPatterns(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                     const Text& referenceHeaderRegx, bool enabled) {
  if (action == kPLMRewriteActionNone) return nullptr;
  // An empty URL pattern would be written as a line beginning with a blank, which the
  // configuration reader trims away: the saved rule could never be read again.
  if (referenceURLRegx.empty() || !plm_isASCII(referenceURLRegx) ||
      !PLMRegularExpression::isValidPattern(referenceURLRegx))
    return nullptr;
  auto rewrite = std::make_shared<PLMRewrite>();
  rewrite->action_ = action;
  rewrite->enabled_.store(enabled, std::memory_order_relaxed);
  rewrite->referenceURLRegx_ = referenceURLRegx;
  if (referenceHeaderRegx && !referenceHeaderRegx->empty()) {
    if (!plm_isASCII(*referenceHeaderRegx) || !PLMRegularExpression::isValidPattern(*referenceHeaderRegx))
      return nullptr;
    rewrite->referenceHeaderRegx_ = referenceHeaderRegx;
  }
  return rewrite;
}

std::shared_ptr<PLMRewrite> PLMRewrite::initWithAction(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                       const Text& referenceHeaderRegx, const Text& replacement,
                                                       const Text& compareRegx, bool enabled) {
  // Codes 14-20 need a body or a script, which only their own initialisers take.
  if (action > kPLMRewriteActionJQResponseBody) return nullptr;
  auto rewrite = withPatterns(action, referenceURLRegx, referenceHeaderRegx, enabled);
  if (!rewrite) return nullptr;
  if (action < kPLMRewriteActionRedirect302) {
    // The rejects take no argument at all, not even an empty one.
    if (replacement) return nullptr;
    return rewrite;
  }
  if (!replacement) return nullptr;
  std::string trimmed = plm_trimBlanks(*replacement);
  if (trimmed.empty()) return nullptr;
  // The filter is compiled here only in the application, where the user edits it; the
  // tunnel reads the same file and reports a bad filter when it runs it.
  if (isJQAction(action) && PLMProcessInfo::kind() == PLMProcessKind::App && !PLMJQWrapper::isValidJQFilter(trimmed))
    return nullptr;
  rewrite->replacement_ = trimmed;
  if (isReplacementPairAction(action)) {
    if (!compareRegx || !PLMRegularExpression::isValidPattern(*compareRegx)) return nullptr;
    rewrite->compareRegx_ = compareRegx;
  }
  return rewrite;
}

std::shared_ptr<PLMRewrite> PLMRewrite::initWithAction(PLMRewriteAction action, const std::string& referenceURLRegx,
                                                       const Text& referenceHeaderRegx, const Text& scriptLocation,
                                                       bool enabled) {
  if (!isScriptAction(action)) return nullptr;
  auto rewrite = withPatterns(action, referenceURLRegx, referenceHeaderRegx, enabled);
  if (!rewrite || !scriptLocation || !plm_isFetchableScriptLocation(*scriptLocation)) return nullptr;
  rewrite->scriptLocation_ = scriptLocation;
  return rewrite;
}

std::shared_ptr<PLMRewrite> PLMRewrite::initWithContentType(PLMRewriteAction action,
                                                            const std::string& referenceURLRegx,
                                                            const Text& referenceHeaderRegx, const Text& contentType,
                                                            const Text& bodyLocation, bool enabled) {
  if (action != kPLMRewriteActionEchoResponse) return nullptr;
  auto rewrite = withPatterns(action, referenceURLRegx, referenceHeaderRegx, enabled);
  if (!rewrite || !contentType || !bodyLocation || !plm_isFetchableLocation(*bodyLocation)) return nullptr;
  rewrite->contentType_ = contentType;
  rewrite->bodyLocation_ = bodyLocation;
  return rewrite;
}

// ---- parser ----

// PATTERN KEYWORD ACTION [ARGUMENTS], fields separated by " " only. In the
// url-and-header form PATTERN is "URL-REGEX HEADER-REGEX" and the header pattern runs
// up to the keyword, blanks included.
std::shared_ptr<PLMRewrite> PLMRewrite::rewriteWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty()) return nullptr;
  if (!plm_isAcceptableLine(line)) return plm_refused(kPLMRefusalUnreadableText);

  size_t split;
  size_t headerKeyword = line.find(kHeaderKeyword);
  bool headerForm = headerKeyword != std::string_view::npos && headerKeyword >= 2;
  if (headerForm) {
    // The blank before "url-and-header" or "-url-and-header".
    split = line.find(' ', headerKeyword - 2);
    if (split != headerKeyword - 1 && split != headerKeyword - 2) return plm_refused(kPLMRefusalRewriteShape);
  } else {
    split = line.find(' ');
    if (split == std::string_view::npos) return plm_refused(kPLMRefusalRewriteShape);
  }

  size_t keywordStart = skipBlanks(line, split + 1);
  size_t keywordEnd = line.find(' ', keywordStart);
  if (keywordEnd == std::string_view::npos) return plm_refused(kPLMRefusalRewriteShape);
  std::string_view keyword = line.substr(keywordStart, keywordEnd - keywordStart);
  size_t actionStart = skipBlanks(line, keywordEnd);
  size_t actionEnd = line.find(' ', actionStart);
  std::string_view actionToken =
      line.substr(actionStart, actionEnd == std::string_view::npos ? std::string_view::npos : actionEnd - actionStart);
  std::optional<std::string_view> arguments;
  if (actionEnd != std::string_view::npos) arguments = line.substr(skipBlanks(line, actionEnd));

  std::string_view pattern = line.substr(0, split);
  // Blanks before the keyword separate it; kept in the header pattern they would be
  // lost when the rule is written with one blank and read again.
  if (headerForm)
    while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
  std::string urlRegex;
  Text headerRegex;
  if (headerForm) {
    size_t blank = pattern.find(' ');
    if (blank == std::string_view::npos) return plm_refused(kPLMRefusalRewriteShape);
    urlRegex = std::string(pattern.substr(0, blank));
    headerRegex = std::string(pattern.substr(blank + 1));
  } else {
    urlRegex = plm_trimBlanks(pattern);
  }

  PLMRewriteAction action = rewriteActionFromString(plm_trimBlanks(actionToken));
  if (action == kPLMRewriteActionNone) return plm_refused(kPLMRefusalRewriteAction, plm_trimBlanks(actionToken));
  bool enabled;
  if (keyword == "url" || keyword == "_" || keyword == "url-and-header") {
    enabled = true;
  } else if (keyword == "-" || keyword == "-url" || keyword == "-url-and-header") {
    enabled = false;
  } else {
    return plm_refused(kPLMRefusalRewriteShape);
  }

  Text first, second;
  if (arguments) {
    if (isReplacementPairAction(action) || action == kPLMRewriteActionEchoResponse) {
      auto pair = splitAround(*arguments, kActions[action].action);
      if (!pair) return plm_refused(kPLMRefusalRewriteShape);
      first = pair->first;
      second = pair->second;
    } else {
      first = plm_trimBlanks(*arguments);
    }
  }

  std::shared_ptr<PLMRewrite> rewrite;
  if (action == kPLMRewriteActionEchoResponse) {
    rewrite = initWithContentType(action, urlRegex, headerRegex, first, second, enabled);
  } else if (isScriptAction(action)) {
    rewrite = initWithAction(action, urlRegex, headerRegex, first, enabled);
  } else if (isReplacementPairAction(action)) {
    rewrite = initWithAction(action, urlRegex, headerRegex, second, first, enabled);
  } else {
    rewrite = initWithAction(action, urlRegex, headerRegex, first, std::nullopt, enabled);
  }
  if (!rewrite) return nullptr;
  rewrite->rowInConfiguration_ = row;
  return rewrite;
}

// ---- writer and comparison ----

std::optional<std::string> PLMRewrite::rewriteConfigurationString() const {
  if (action_ == kPLMRewriteActionNone) return "";
  if (action_ > kLastAction) return std::nullopt;
  bool headerForm = referenceHeaderRegx_ && !referenceHeaderRegx_->empty();
  bool on = enabled();
  std::vector<std::string> fields{referenceURLRegx_};
  if (headerForm) {
    fields.push_back(*referenceHeaderRegx_);
    fields.push_back(on ? "url-and-header" : "-url-and-header");
  } else {
    fields.push_back(on ? "url" : "-url");
  }
  std::string actionName = kActions[action_].action;
  fields.push_back(actionName);
  if (action_ == kPLMRewriteActionEchoResponse) {
    fields.push_back(contentType_.value_or(""));
    fields.push_back(actionName);
    fields.push_back(bodyLocation_.value_or(""));
  } else if (isScriptAction(action_)) {
    fields.push_back(scriptLocation_.value_or(""));
  } else if (isReplacementPairAction(action_)) {
    fields.push_back(compareRegx_.value_or(""));
    fields.push_back(actionName);
    fields.push_back(replacement_.value_or(""));
  } else if (action_ >= kPLMRewriteActionRedirect302) {
    fields.push_back(replacement_.value_or(""));
  }
  std::string line = plm_join(fields, " ");
  if (plm_containsLineBreak(line)) return std::nullopt;
  return line;
}

bool PLMRewrite::isEqualToRewrite(const PLMRewrite* other) const {
  if (!other || other->action_ == kPLMRewriteActionNone) return false;
  if (action_ != other->action_ || referenceURLRegx_ != other->referenceURLRegx_) return false;
  std::string header = referenceHeaderRegx_.value_or(""), otherHeader = other->referenceHeaderRegx_.value_or("");
  if (header != otherHeader) return false;
  // A field present on one side only does not make the entries differ.
  auto sameWhereBoth = [](const Text& a, const Text& b) { return !a || !b || *a == *b; };
  return sameWhereBoth(replacement_, other->replacement_) && sameWhereBoth(compareRegx_, other->compareRegx_) &&
         sameWhereBoth(contentType_, other->contentType_) && sameWhereBoth(scriptLocation_, other->scriptLocation_) &&
         sameWhereBoth(bodyLocation_, other->bodyLocation_);
}

// ---- cached script and body ----

std::optional<std::string> PLMRewrite::javascriptCacheURL() const {
  return plm_cachedScriptFile(scriptLocation_);
}

std::optional<std::string> PLMRewrite::MD5URLString() const {
  if (scriptLocation_) return MD5FromString(scriptLocation_);
  if (bodyLocation_) return MD5FromString(bodyLocation_);
  return std::nullopt;
}

std::optional<std::string> PLMRewrite::javascriptFromScriptLocation(const Text& location) {
  return plm_cachedScriptOfLocation(location);
}

std::optional<PLMData> PLMRewrite::dataFromDataLocation(const Text& location) {
  return plm_cachedDataOfLocation(location);
}

std::optional<std::string> PLMRewrite::javascriptFromCachedDirectoryWithMD5String(const Text& name) {
  return plm_cachedScriptWithMD5Name(name);
}

std::optional<PLMData> PLMRewrite::dataFromCachedDirectoryWithMD5String(const Text& name) {
  return plm_cachedDataWithMD5Name(name);
}

std::optional<std::string> PLMRewrite::MD5FromString(const Text& text) {
  return plm_entryMD5Name(text);
}
