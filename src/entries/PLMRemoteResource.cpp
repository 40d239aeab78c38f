#include "entries/PLMRemoteResource.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>

#include "entries/PLMEntryCache.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMLineRefusal.h"
#include "entries/PLMPolicyKindInfo.h"
#include "entries/PLMRewrite.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMURL.h"

namespace {

const std::vector<std::string_view>& kRemoteResourceKeys = *new std::vector<std::string_view>{
    "tag",     "force-policy", "as-policy",      "img-url", "require-devices", "inserted-resource",
    "enabled", "opt-parser",   "update-interval"};

std::optional<bool> switchValue(const std::optional<std::string>& value) {
  if (*value == "true") return true;
  if (*value == "false") return false;
  return std::nullopt;
}

// The kinds a server resource can be made into: groups of its servers.
bool isServerPolicyType(PLMPolicyType type) {
  const PLMPolicyKindInfo* kind = PLMPolicyKindInfo::of(type);
  return kind && kind->group;
}

const char* const kSectionNames[] = {"server_remote", "filter_remote", "rewrite_remote"};

}  // namespace

// ---- initialisers ----

std::shared_ptr<PLMRemoteResource> PLMRemoteResource::initWithURLString(const Text& URLString, const Text& tag) {
  return initWithURLString(URLString, tag, true, false, kDefaultUpdateInterval);
}

std::shared_ptr<PLMRemoteResource> PLMRemoteResource::initWithURLString(const Text& URLString, const Text& tag,
                                                                        bool enabled, bool optionalParser,
                                                                        int64_t updateInterval) {
  return initWithURLString(URLString, tag, Text(), enabled, optionalParser, updateInterval);
}

std::shared_ptr<PLMRemoteResource> PLMRemoteResource::initWithURLString(const Text& URLString, const Text& tag,
                                                                        const Text& policyName, bool enabled,
                                                                        bool optionalParser, int64_t updateInterval) {
  auto resource = std::make_shared<PLMRemoteResource>();
  resource->URLString_ = URLString;
  resource->tag_ = tag;
  if (policyName) resource->policyName_ = plm_normalizedPolicyName(*policyName);
  resource->enabled_ = enabled;
  resource->optionalParser_ = optionalParser;
  resource->updateInterval_ = updateInterval;
  return resource;
}

std::shared_ptr<PLMRemoteResource> PLMRemoteResource::initWithURLString(const Text& URLString, const Text& tag,
                                                                        PLMPolicyType policyType,
                                                                        const Text& policyImagePath, bool enabled,
                                                                        bool optionalParser, int64_t updateInterval) {
  if (policyType != kPLMPolicyTypeNone && !isServerPolicyType(policyType)) return nullptr;
  auto resource = initWithURLString(URLString, tag, Text(), enabled, optionalParser, updateInterval);
  resource->policyType_ = policyType;
  if (policyImagePath && !policyImagePath->empty()) resource->policyImagePath_ = policyImagePath;
  return resource;
}

bool PLMRemoteResource::isFetchableURLString(std::string_view URLString) {
  auto scheme = plm_URLSchemeOf(URLString);
  if (!scheme) return true;  // a name without a scheme is never sent anywhere
  return plm_equalsIgnoringCase(*scheme, "http") || plm_equalsIgnoringCase(*scheme, "https") ||
         plm_equalsIgnoringCase(*scheme, "file");
}

// ---- parser ----

std::shared_ptr<PLMRemoteResource> PLMRemoteResource::remoteResourceWithConfigurationString(std::string_view line,
                                                                                            int32_t row) {
  if (line.empty()) return nullptr;
  if (!plm_isAcceptableLine(line)) return plm_refused(kPLMRefusalUnreadableText);
  size_t comma = line.find(',');
  std::string url = plm_trimBlanks(line.substr(0, comma));
  if (url.empty() || url.find(' ') != std::string::npos || !isFetchableURLString(url))
    return plm_refused(kPLMRefusalURL, url);
  if (comma == std::string_view::npos) {
    auto resource = initWithURLString(url, Text());
    resource->rowInConfiguration_ = row;
    return resource;
  }

  // Text between the first comma and the first key is ignored.
  auto scan = PLMOptionScan::scan(line.substr(comma), kRemoteResourceKeys);
  if (!scan) return plm_refused(kPLMRefusalRepeatedOption);
  if (scan->firstPlace() == PLMOptionScan::npos) return plm_refused(kPLMRefusalResourceShape);
  auto tag = scan->value("tag"), forcePolicy = scan->value("force-policy"), asPolicy = scan->value("as-policy"),
       image = scan->value("img-url"), devicesText = scan->value("require-devices"),
       insertedText = scan->value("inserted-resource"), enabledText = scan->value("enabled"),
       parserText = scan->value("opt-parser"), intervalText = scan->value("update-interval");

  for (auto [text, key] :
       {std::pair{&tag, "tag"}, std::pair{&forcePolicy, "force-policy"}, std::pair{&image, "img-url"},
        std::pair{&asPolicy, "as-policy"}, std::pair{&devicesText, "require-devices"}})
    if (*text && (*text)->empty()) return plm_refused(kPLMRefusalOptionValue, key);
  PLMPolicyType type = kPLMPolicyTypeNone;
  if (asPolicy) {
    type = PLMPolicy::typeFromString(*asPolicy);
    if (!isServerPolicyType(type)) return plm_refused(kPLMRefusalOptionValue, "as-policy");
  }
  std::vector<std::string> devices;
  if (devicesText) {
    auto list = plm_deviceListFromString(*devicesText);
    if (!list) return plm_refused(kPLMRefusalOptionValue, "require-devices");
    devices = std::move(*list);
  }
  bool inserted = false, enabled = true, optionalParser = false;
  for (auto [text, slot, key] :
       {std::tuple{&insertedText, &inserted, "inserted-resource"}, std::tuple{&enabledText, &enabled, "enabled"},
        std::tuple{&parserText, &optionalParser, "opt-parser"}}) {
    if (!*text) continue;
    auto value = switchValue(*text);
    if (!value) return plm_refused(kPLMRefusalOptionValue, key);
    *slot = *value;
  }
  int64_t interval = kDefaultUpdateInterval;
  if (intervalText) {
    interval = plm_leadingInteger(*intervalText);
    // No digits reads as 0. A negative interval is "never": the periodic update skips it.
    if (interval == 0) return plm_refused(kPLMRefusalOptionValue, "update-interval");
  }

  std::shared_ptr<PLMRemoteResource> resource;
  if (asPolicy) {
    // The policy is named after the resource and cannot also be forced on it.
    if (!tag) return plm_refused(kPLMRefusalMissingOption, "tag");
    if (forcePolicy) return plm_refused(kPLMRefusalOptionNotAllowed, "force-policy");
    resource = initWithURLString(url, tag, type, image, enabled, optionalParser, interval);
    if (!resource) return nullptr;
  } else {
    resource = initWithURLString(url, tag, forcePolicy, enabled, optionalParser, interval);
    if (image) resource->policyImagePath_ = image;
  }
  if (!devices.empty()) resource->requireDevices_ = std::move(devices);
  resource->insertedResource_ = inserted;
  resource->rowInConfiguration_ = row;
  return resource;
}

// ---- writer ----

std::string PLMRemoteResource::remoteResourceConfigurationString() const {
  auto nonEmpty = [](const Text& t) { return t && !t->empty(); };
  std::string line = URLString_.value_or("");
  if (nonEmpty(tag_)) line += ", tag=" + *tag_;
  if (nonEmpty(policyName_)) {
    line += ", force-policy=" + *policyName_;
  } else if (nonEmpty(tag_) && policyType_ != kPLMPolicyTypeNone) {
    line += ", as-policy=" + PLMPolicy::stringFromType(policyType_).value_or("");
  }
  if (nonEmpty(policyImagePath_)) line += ", img-url=" + *policyImagePath_;
  if (updateInterval_ != 0) line += ", update-interval=" + std::to_string(updateInterval_);
  line += optionalParser_ ? ", opt-parser=true" : ", opt-parser=false";
  line += ", ";
  if (insertedResource_) line += "inserted-resource=true, ";
  if (!requireDevices_.empty()) line += "require-devices=" + plm_join(requireDevices_, ", ") + ", ";
  line += enabled_ ? "enabled=true" : "enabled=false";
  if (plm_containsLineBreak(line)) return "";
  return line;
}

std::optional<std::string> PLMRemoteResource::MD5FromString(const Text& text) {
  return plm_entryMD5Name(text);
}

// ---- share link ----

std::optional<std::string> PLMRemoteResource::remoteResourceURIStringFromConfiguration(std::string_view configuration,
                                                                                       uint64_t resourceType) {
  if (resourceType > kPLMRemoteResourceTypeRewrite) return std::nullopt;
  nlohmann::json object = {{kSectionNames[resourceType], nlohmann::json::array({std::string(configuration)})}};
  // Pretty-printed with "/" unescaped (the library never escapes it); broken UTF-8 is
  // replaced rather than thrown on.
  std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Letters, digits and -_.!~*'() stay: the set the link's receivers have always decoded.
  return "pellumo:///add-resource?remote-resource=" + plm_percentEncode(text, PLMPercentSet::URIComponent);
}

std::optional<std::string> PLMRemoteResource::exportAsaAppLinkFileFromURIString(std::string_view URIString,
                                                                                PLMError* error) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d.applink", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // The program's own tmp folder (mode 0700): the file is made under a fresh name
  // there and renamed over an earlier link of the same second.
  std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), name);
  if (!PLMFiles::writeFileAtomically(path, URIString, 0600, error, false)) return std::nullopt;
  return path;
}

// ---- content holder ----

std::shared_ptr<PLMRemoteResourceContent> PLMRemoteResourceContent::initWithRemoteResource(
    const PLMRemoteResource* resource) {
  auto content = std::make_shared<PLMRemoteResourceContent>();
  content->setRemoteResource(resource);
  return content;
}

void PLMRemoteResourceContent::setRemoteResource(const PLMRemoteResource* resource) {
  remoteResource_ = resource ? std::make_shared<const PLMRemoteResource>(*resource) : nullptr;
}
