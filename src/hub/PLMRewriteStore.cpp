#include "hub/PLMRewriteStore.h"

#include <algorithm>
#include <cctype>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationRuleSections.h"
#include "entries/PLMEntryCache.h"
#include "entries/PLMRegularExpression.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMJQWrapper.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfiguredResources.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr uint64_t kRewriteStoreResourceType = 2;
constexpr size_t kLargestRewriteCountShown = 999;

PLMRewriteRecord rewriteRecordOf(const PLMRewrite& r) {
  std::string enabledLine = r.rewriteConfigurationString().value_or("");
  if (!r.enabled()) {
    PLMRewrite copy(r);
    copy.setEnabled(true);
    enabledLine = copy.rewriteConfigurationString().value_or("");
  }
  std::string type = r.shortTypeString().value_or("");
  for (auto& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
  return PLMRewriteRecord{.line = r.rewriteConfigurationString().value_or(""),
                          .row = r.rowInConfiguration(),
                          .action = r.action(),
                          .enabled = r.enabled(),
                          .forward = r.isForwardRewrite(),
                          .urlPattern = r.referenceURLRegx(),
                          .header = r.referenceHeaderRegx().value_or(""),
                          .replacement = r.replacement().value_or(""),
                          .compare = r.compareRegx().value_or(""),
                          .contentType = r.contentType().value_or(""),
                          .scriptLocation = r.scriptLocation().value_or(""),
                          .bodyLocation = r.bodyLocation().value_or(""),
                          .resourceURL = r.remoteResourceURL().value_or(""),
                          .resourceTag = r.remoteResourceTag().value_or(""),
                          .shortType = type,
                          .enabledLine = enabledLine};
}

// The configuration's own entry of a record: read again from its line and row, which is
// what the editor's line edits go by.
std::shared_ptr<PLMRewrite> rewriteEntryOf(const PLMRewriteRecord& rule) {
  return PLMRewrite::rewriteWithConfigurationString(rule.line, rule.row);
}

}  // namespace

PLMRewriteStore::PLMRewriteStore(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> resources)
    : configuration_(std::move(configuration)), resources_(std::move(resources)) {}

std::shared_ptr<const PLMRemoteResource> PLMRewriteStore::findRewriteResource(const std::string& URLString) const {
  return PLMConfiguredResources::find(configuration_.manager(), PLMConfiguredResources::Kind::Rewrite, URLString);
}

std::vector<PLMRewriteSection> PLMRewriteStore::sections() const {
  std::vector<PLMRewriteSection> out;
  auto contents = configuration_.manager().rules().separatedRewrites();
  if (!contents) return out;
  for (const auto& content : *contents) {
    PLMRewriteSection section;
    if (const auto& resource = content->remoteResource()) {
      section.key = resource->URLString().value_or("");
      section.tag = resource->tag().value_or("");
      section.hash = resource->resourceHash().value_or("");
      section.imagePath = resource->policyImagePath().value_or("");
      section.snippet = isLocalLocation(section.key);
    }
    for (const auto& rule : content->rewriteContents()) section.rules.push_back(rewriteRecordOf(*rule));
    out.push_back(std::move(section));
  }
  return out;
}

std::vector<PLMRewriteRecord> PLMRewriteStore::rewrites() const {
  std::vector<PLMRewriteRecord> out;
  if (auto rules = configuration_.manager().rules().rewrites())
    for (const auto& rule : *rules) out.push_back(rewriteRecordOf(*rule));
  return out;
}

std::vector<PLMRewriteRecord> PLMRewriteStore::search(const std::vector<PLMRewriteRecord>& rules,
                                                      const std::string& text) {
  if (text.empty()) return rules;
  const std::string needle = plm_lowercase(text);
  auto holds = [&needle](const std::string& value) { return plm_lowercase(value).find(needle) != std::string::npos; };
  std::vector<PLMRewriteRecord> out;
  for (const auto& rule : rules) {
    const std::string action =
        PLMRewrite::stringFromRewriteAction(static_cast<PLMRewriteAction>(rule.action)).value_or("");
    if (holds(rule.urlPattern) || holds(action) || holds(rule.scriptLocation) || holds(rule.bodyLocation))
      out.push_back(rule);
  }
  return out;
}

PLMRewriteStore::Cached PLMRewriteStore::cachedContent(const std::string& URLString) const {
  Cached out;
  auto resource = findRewriteResource(URLString);
  if (!resource || !resource->resourceHash()) return out;
  auto& caches = configuration_.manager().caches();
  const std::string tag = resource->tag().value_or("");
  for (const auto& rule : caches.remoteCachedRewritesWithHashString(resource->resourceHash())) {
    rule->setRemoteResourceURL(URLString);
    rule->setRemoteResourceTag(tag);
    out.rules.push_back(rewriteRecordOf(*rule));
  }
  for (const auto& name :
       caches.remoteCachedMitMHostNamesWithHashString(resource->resourceHash()).value_or(std::vector<std::string>{}))
    out.hosts.push_back({.hostname = name, .resourceURL = URLString, .resourceTag = tag});
  if (!out.rules.empty() || !out.hosts.empty())
    out.file = caches.remoteCachedRewritesFileURLWithHashString(resource->resourceHash());
  return out;
}

std::optional<std::string> PLMRewriteStore::exportSnippet(const std::string& file,
                                                          const std::optional<std::string>& filterFile,
                                                          const std::string& stamp) const {
  auto bytes = PLMFiles::readFile(file);
  if (!bytes) return std::nullopt;
  if (filterFile)
    if (auto filters = PLMFiles::readFile(*filterFile)) bytes->insert(bytes->end(), filters->begin(), filters->end());
  const std::string folder = PLMProcessInfo::temporaryDirectory();
  PLMFiles::createDirectories(folder, 0700);
  for (int n = 1; n < 1000; n++) {
    const std::string path = PLMFiles::joinPath(folder, stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".snippet");
    if (PLMFiles::exists(path)) continue;
    if (!PLMFiles::writeFileAtomically(path, *bytes, 0600)) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::optional<PLMRewriteRecord> PLMRewriteStore::parse(std::string_view line, int32_t row) {
  auto rule = PLMRewrite::rewriteWithConfigurationString(line, row);
  if (!rule) return std::nullopt;
  return rewriteRecordOf(*rule);
}

std::optional<PLMRewriteRecord> PLMRewriteStore::make(const Fields& f) {
  const std::string url{plm_trimASCIIWhitespace(f.url)}, header{plm_trimASCIIWhitespace(f.header)},
      param{plm_trimASCIIWhitespace(f.param)}, alternate{plm_trimASCIIWhitespace(f.alternate)},
      location{plm_trimASCIIWhitespace(f.location)};
  const uint64_t a = f.action;
  std::shared_ptr<PLMRewrite> rule;
  if (url.empty() || a == kPLMRewriteActionNone || a > kPLMRewriteActionScriptAnalyzeEchoResponse) return std::nullopt;
  if (a <= kPLMRewriteActionReject200) {
    rule = PLMRewrite::initWithAction(a, url, header, std::nullopt, std::nullopt, true);
  } else if (a == kPLMRewriteActionRedirect302 || a == kPLMRewriteActionRedirect307 ||
             a == kPLMRewriteActionJQRequestBody || a == kPLMRewriteActionJQResponseBody) {
    if (param.empty()) return std::nullopt;
    rule = PLMRewrite::initWithAction(a, url, header, param, std::nullopt, true);
  } else if (a <= kPLMRewriteActionJQResponseBody) {
    if (param.empty() || alternate.empty()) return std::nullopt;
    rule = PLMRewrite::initWithAction(a, url, header, alternate, param, true);
  } else if (a == kPLMRewriteActionEchoResponse) {
    if (param.empty() || location.empty()) return std::nullopt;
    rule = PLMRewrite::initWithContentType(a, url, header, param, location, true);
  } else {
    if (location.empty()) return std::nullopt;
    rule = PLMRewrite::initWithAction(a, url, header, location, true);
  }
  if (!rule) return std::nullopt;
  const auto line = rule->rewriteConfigurationString();
  if (!line || line->empty()) return std::nullopt;
  auto reread = PLMRewrite::rewriteWithConfigurationString(*line, 0);
  if (!reread) return std::nullopt;
  return rewriteRecordOf(*reread);
}

std::optional<PLMRewriteStore::Refusal> PLMRewriteStore::refusalOf(const Fields& f) {
  using P = Problem;
  const uint64_t a = f.action;
  if (a == kPLMRewriteActionNone || a > kPLMRewriteActionScriptAnalyzeEchoResponse)
    return Refusal{nullptr, P::kNoAction};
  auto blank = [](const std::string& text) { return plm_trimASCIIWhitespace(text).empty(); };
  // A pattern: what make's rule takes (ASCII, a valid expression); an empty header
  // pattern is no pattern at all.
  auto pattern = [&](std::string Fields::*field, bool needed) -> std::optional<Refusal> {
    const std::string text{plm_trimASCIIWhitespace(f.*field)};
    if (text.empty()) return needed ? std::optional(Refusal{field, P::kEmpty}) : std::nullopt;
    if (!plm_isASCII(text)) return Refusal{field, P::kNotASCII};
    if (!PLMRegularExpression::isValidPattern(text)) return Refusal{field, P::kNoExpression};
    return std::nullopt;
  };
  auto filled = [&](std::string Fields::*field) -> std::optional<Refusal> {
    return blank(f.*field) ? std::optional(Refusal{field, P::kEmpty}) : std::nullopt;
  };
  if (auto r = pattern(&Fields::url, true)) return r;
  if (auto r = pattern(&Fields::header, false)) return r;
  std::optional<Refusal> r;
  if (a == kPLMRewriteActionRedirect302 || a == kPLMRewriteActionRedirect307) {
    r = filled(&Fields::param);
  } else if (a == kPLMRewriteActionJQRequestBody || a == kPLMRewriteActionJQResponseBody) {
    r = filled(&Fields::param);
    if (!r && PLMProcessInfo::kind() == PLMProcessKind::App &&
        !PLMJQWrapper::isValidJQFilter(plm_trimASCIIWhitespace(f.param)))
      r = Refusal{&Fields::param, P::kNoFilter};
  } else if (a > kPLMRewriteActionReject200 && a <= kPLMRewriteActionJQResponseBody) {
    r = pattern(&Fields::param, true);
    if (!r) r = filled(&Fields::alternate);
  } else if (a == kPLMRewriteActionEchoResponse) {
    r = filled(&Fields::param);
    if (!r) r = filled(&Fields::location);
    if (!r && !plm_isFetchableLocation(plm_trimASCIIWhitespace(f.location)))
      r = Refusal{&Fields::location, P::kNoLocation};
  } else if (a > kPLMRewriteActionReject200) {
    r = filled(&Fields::location);
    if (!r && !plm_isFetchableScriptLocation(plm_trimASCIIWhitespace(f.location)))
      r = Refusal{&Fields::location, P::kNoLocation};
  }
  if (r) return r;
  if (!make(f)) return Refusal{nullptr, P::kUnreadLine};
  return std::nullopt;
}

PLMRewriteStore::Fields PLMRewriteStore::fieldsOf(const PLMRewriteRecord& r) {
  Fields f{.action = r.action, .url = r.urlPattern, .header = r.header};
  const uint64_t a = r.action;
  if (a == kPLMRewriteActionRedirect302 || a == kPLMRewriteActionRedirect307 || a == kPLMRewriteActionJQRequestBody ||
      a == kPLMRewriteActionJQResponseBody) {
    f.param = r.replacement;
  } else if (a >= kPLMRewriteActionRequestHeader && a <= kPLMRewriteActionResponseBody) {
    f.param = r.compare;
    f.alternate = r.replacement;
  } else if (a == kPLMRewriteActionEchoResponse) {
    f.param = r.contentType;
    f.location = r.bodyLocation;
  } else if (PLMRewrite::isScriptAction(a)) {
    f.location = r.scriptLocation;
  }
  return f;
}

bool PLMRewriteStore::isEqual(const PLMRewriteRecord& a, const PLMRewriteRecord& b) {
  auto x = rewriteEntryOf(a), y = rewriteEntryOf(b);
  return x && y && x->isEqualToRewrite(y.get());
}

std::optional<PLMRewriteRecord> PLMRewriteStore::toggled(const PLMRewriteRecord& rule) {
  auto copy = rewriteEntryOf(rule);
  if (!copy) return std::nullopt;
  copy->setEnabled(!rule.enabled);
  auto record = rewriteRecordOf(*copy);
  record.resourceURL = rule.resourceURL;
  record.resourceTag = rule.resourceTag;
  return record;
}

const std::vector<std::string>& PLMRewriteStore::actionNames() {
  return PLMRewrite::supportedTypeStringArray();
}

uint64_t PLMRewriteStore::actionOfName(const std::string& name) {
  return PLMRewrite::rewriteActionFromString(name);
}

bool PLMRewriteStore::isLocalLocation(const std::string& location) {
  auto url = PLMURL::URLWithString(plm_stringToHashTag(location));
  return !(url && url->scheme().has_value());
}

std::vector<std::string> PLMRewriteStore::snippetDestinations() const {
  std::vector<std::string> out;
  if (auto resources = configuration_.manager().entries().remoteRewrites())
    for (const auto& resource : *resources) {
      const std::string address = resource->URLString().value_or("");
      if (resource->enabled() && !address.empty() && isLocalLocation(address)) out.push_back(address);
    }
  std::sort(out.begin(), out.end());
  return out;
}

bool PLMRewriteStore::saved(bool ok, PLMConfigurationEdit edit, bool resave) {
  if (!ok) return false;
  configuration_.reloadAndAnnounce(edit, resave);
  rulesChanged.emit();
  return true;
}

bool PLMRewriteStore::prepend(const PLMRewriteRecord& rule) {
  auto entry = rewriteEntryOf(rule);
  return saved(entry && configuration_.manager().editor().updateDefaultConfigurationByPrependingRewrite(entry),
               PLMConfigurationEdit::RewriteAdded);
}

bool PLMRewriteStore::prependToSnippet(const PLMRewriteRecord& rule, const std::string& snippet) {
  auto entry = rewriteEntryOf(rule);
  if (!entry || !configuration_.manager().editor().updateDefaultConfigurationByPrependingRewrite(entry, snippet))
    return false;
  updateResource(snippet);
  return true;
}

bool PLMRewriteStore::replace(const PLMRewriteRecord& original, const PLMRewriteRecord& replacement) {
  if (!original.local()) return false;
  auto a = rewriteEntryOf(original), b = rewriteEntryOf(replacement);
  return saved(a && b && configuration_.manager().editor().updateDefaultConfigurationByReplacingOriginalRewrite(a, b),
               PLMConfigurationEdit::RewriteAdded);
}

bool PLMRewriteStore::toggle(const PLMRewriteRecord& rule) {
  if (!rule.local()) return false;
  auto flipped = toggled(rule);
  auto a = rewriteEntryOf(rule), b = flipped ? rewriteEntryOf(*flipped) : nullptr;
  if (!a || !b || !configuration_.manager().editor().updateDefaultConfigurationByReplacingOriginalRewrite(a, b))
    return false;
  if (auto* u = resources_.get()) {
    // A rule switched on shows its file as it is now; one switched off keeps no error.
    if (flipped->enabled) {
      if (!flipped->scriptLocation.empty())
        u->updateScriptResources({flipped->scriptLocation}, PLMResourceUpdater::kRewriteScript, true);
      else if (!flipped->bodyLocation.empty())
        u->updateDataResources({flipped->bodyLocation}, true);
    } else {
      if (!flipped->scriptLocation.empty())
        u->scriptResourceErrorMutableDictionary().erase(flipped->scriptLocation);
      else if (!flipped->bodyLocation.empty())
        u->dataResourceErrorMutableDictionary().erase(flipped->bodyLocation);
      u->setUpdatingCount(u->updatingCount());
    }
  }
  return saved(true, PLMConfigurationEdit::RewriteDeleted);
}

bool PLMRewriteStore::remove(const PLMRewriteRecord& rule, Removal how) {
  if (!rule.local()) return false;
  auto entry = rewriteEntryOf(rule);
  if (!entry || !configuration_.manager().editor().updateDefaultConfigurationByDeletingRewrite(entry)) return false;
  if (how.forgetFileError && rule.enabled && resources_) {
    if (!rule.scriptLocation.empty())
      resources_->scriptResourceErrorMutableDictionary().erase(rule.scriptLocation);
    else if (!rule.bodyLocation.empty())
      resources_->dataResourceErrorMutableDictionary().erase(rule.bodyLocation);
  }
  return saved(true, PLMConfigurationEdit::RewriteDeleted, how.resave);
}

std::optional<PLMResourceInput::Resource> PLMRewriteStore::resourceRecord(const std::string& URLString) const {
  return PLMConfiguredResources::recordOf(configuration_.manager(), PLMResourceInput::Kind::Rewrite, URLString);
}

std::optional<std::string> PLMRewriteStore::shareLink(const std::string& URLString) const {
  auto resource = findRewriteResource(URLString);
  if (!resource) return std::nullopt;
  return PLMRemoteResource::remoteResourceURIStringFromConfiguration(resource->remoteResourceConfigurationString(),
                                                                     kRewriteStoreResourceType);
}

bool PLMRewriteStore::deleteResource(const std::string& URLString) {
  auto resource = findRewriteResource(URLString);
  if (!resource) return false;
  if (!configuration_.manager().editor().updateDefaultConfigurationByDeletingRemoteResource(resource)) return false;
  if (auto* u = resources_.get()) {
    u->rewriteResourceErrorMutableDictionary().erase(URLString);
    u->setUpdatingCount(u->updatingCount());
  }
  configuration_.reloadAndAnnounce(
      resource->enabled() ? PLMConfigurationEdit::Saved : PLMConfigurationEdit::BesideEngine, true);
  resourceChanged.emit(URLString);
  return true;
}

bool PLMRewriteStore::updateResource(const std::string& URLString) {
  auto resource = findRewriteResource(URLString);
  if (!resource || !resources_) return false;
  resources_->updateRemoteRewriteResources({resource});
  return true;
}

bool PLMRewriteStore::setImagePath(const std::string& URLString, const std::string& imagePath) {
  auto resource = findRewriteResource(URLString);
  if (!resource || resource->policyImagePath().value_or("") == imagePath) return false;
  auto copy = std::make_shared<PLMRemoteResource>(*resource);
  if (!configuration_.manager().editor().updateDefaultConfigurationByUpdatingImagePath(imagePath, copy)) return false;
  PLMError error;
  configuration_.manager().resaveThenReloadDefaultConfigurationWithError(&error);
  resourceChanged.emit(URLString);
  return true;
}

std::string PLMRewriteStore::countText(size_t count) {
  return count > kLargestRewriteCountShown ? PLMLanguageManager::text("PELLUMO_0732") : std::to_string(count);
}
