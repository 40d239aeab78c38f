#include "entries/PLMHTTPBackend.h"

#include "entries/PLMEntryCache.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMRegularExpression.h"
#include "entries/PLMSameText.h"
#include "platform/PLMLog.h"

namespace {

const std::vector<std::string_view>& kHTTPBackendKeys =
    *new std::vector<std::string_view>{"enabled", "tag", "host", "path", "img-url", "require-devices"};

}  // namespace

PLMHTTPBackend::~PLMHTTPBackend() {
  PLMLogVerbose("[PLMHTTPBackend] Dealloc.");
}

std::shared_ptr<PLMHTTPBackend> PLMHTTPBackend::initWithTag(const Text& tag, const Text& host, const Text& path,
                                                            const Text& scriptLocation, const Text& imageLocation,
                                                            bool enabled) {
  if (!path || path->empty() || !PLMRegularExpression::isValidPattern(*path)) return nullptr;
  if (!scriptLocation || !plm_isFetchableScriptLocation(*scriptLocation)) return nullptr;
  auto backend = std::make_shared<PLMHTTPBackend>();
  backend->enabled_ = enabled;
  backend->pathRegexString_ = path;
  backend->scriptLocation_ = scriptLocation;
  if (host && !host->empty()) backend->host_ = host;
  if (tag && !tag->empty()) backend->tag_ = tag;
  if (imageLocation && !imageLocation->empty()) backend->imageLocation_ = imageLocation;
  return backend;
}

std::shared_ptr<PLMHTTPBackend> PLMHTTPBackend::backendWithConfigurationString(std::string_view line, int32_t row) {
  if (line.empty() || !plm_isAcceptableLine(line)) return nullptr;
  auto scan = PLMOptionScan::scan(line, kHTTPBackendKeys);
  if (!scan) return nullptr;
  std::optional<std::string> values[6];
  for (size_t i = 0; i < kHTTPBackendKeys.size(); i++) {
    values[i] = scan->value(kHTTPBackendKeys[i]);
    if (values[i] && values[i]->empty()) return nullptr;
  }
  const auto& [enabledText, tag, host, path, image, devicesText] = values;

  bool enabled = true;
  if (enabledText) {
    if (*enabledText != "true" && *enabledText != "false") return nullptr;
    enabled = *enabledText == "true";
  }
  std::vector<std::string> devices;
  if (devicesText) {
    auto list = plm_deviceListFromString(*devicesText);
    if (!list) return nullptr;
    devices = std::move(*list);
  }
  std::string scriptLocation = plm_trimBlanks(line.substr(0, scan->firstPlace()));

  auto backend = initWithTag(tag, host, path, scriptLocation, image, enabled);
  if (!backend) return nullptr;
  if (!devices.empty()) backend->requireDevices_ = std::move(devices);
  backend->rowInConfiguration_ = row;
  return backend;
}

std::string PLMHTTPBackend::backendConfigurationString() const {
  std::vector<std::string> fields{scriptLocation_.value_or("")};
  if (host_ && !host_->empty()) fields.push_back("host=" + *host_);
  if (tag_ && !tag_->empty()) fields.push_back("tag=" + *tag_);
  fields.push_back("path=" + pathRegexString_.value_or(""));
  if (imageLocation_ && !imageLocation_->empty()) fields.push_back("img-url=" + *imageLocation_);
  if (requireDevices_ && !requireDevices_->empty())
    fields.push_back("require-devices=" + plm_join(*requireDevices_, ", "));
  fields.push_back(enabled_ ? "enabled=true" : "enabled=false");
  std::string line = plm_join(fields, ", ");
  if (plm_containsLineBreak(line)) return "";
  return line;
}

bool PLMHTTPBackend::isEqualToBackend(const PLMHTTPBackend* other) const {
  return other && plm_sameText(tag_, other->tag_) && plm_sameText(host_, other->host_) &&
         plm_sameText(pathRegexString_, other->pathRegexString_) &&
         plm_sameText(scriptLocation_, other->scriptLocation_) && plm_sameText(imageLocation_, other->imageLocation_);
}

bool PLMHTTPBackend::isContentEqualToBackend(const PLMHTTPBackend* other) const {
  return other && plm_sameText(host_, other->host_) && pathRegexString_ == other->pathRegexString_ &&
         scriptLocation_ == other->scriptLocation_;
}

std::optional<std::string> PLMHTTPBackend::javascriptCacheURL() const {
  return plm_cachedScriptFile(scriptLocation_);
}

std::optional<std::string> PLMHTTPBackend::javascriptFromScriptLocation(const Text& location) {
  return plm_cachedScriptOfLocation(location);
}

std::optional<std::string> PLMHTTPBackend::javascriptFromCachedDirectoryWithMD5String(const Text& name) {
  return plm_cachedScriptWithMD5Name(name);
}

std::optional<std::string> PLMHTTPBackend::MD5FromString(const Text& text) {
  return plm_entryMD5Name(text);
}
