#include "hub/PLMFilterEntries.h"

#include <algorithm>
#include <map>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfiguredResources.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr uint64_t kFilterResource = 1, kRewriteResource = 2;
constexpr PLMRewriteAction kEchoResponseAction = 14;
constexpr size_t kLargestCountShown = 999;

PLMFilterRecord recordOf(const PLMFilter& f) {
  PLMFilterRecord r;
  r.line = f.filterConfigurationString();
  r.row = f.rowInConfiguration();
  r.type = f.type();
  r.keyword = f.typeString().value_or("");
  r.param = f.param().value_or("");
  r.policy = f.policy().value_or("");
  r.disabled = f.disabled();
  r.forcedPolicy = f.forcedPolicy();
  r.resourceURL = f.remoteResourceURL().value_or("");
  r.resourceTag = f.remoteResourceTag().value_or("");
  r.boundInterface = f.boundInterface();
  r.interfaceName = f.interfaceName().value_or("");
  r.enabledLine = r.line;
  if (r.disabled) {
    PLMFilter on = f;
    on.setDisabled(false);
    r.enabledLine = on.filterConfigurationString();
  }
  return r;
}

// The configuration's own rule behind a record, parsed again from its line and row;
// none when the rule at that row is another one now (the file changed since it was
// read): the line edits find a rule by its row alone.
std::shared_ptr<PLMFilter> filterOf(PLMConfigurationManager& m, const PLMFilterRecord& r) {
  if (r.remote() || r.row <= 0) return nullptr;
  bool current = false;
  if (auto list = m.rules().filters())
    for (const auto& f : *list)
      if (f->rowInConfiguration() == r.row && f->remoteResourceURL().value_or("").empty() &&
          f->filterConfigurationString() == r.line)
        current = true;
  if (!current) return nullptr;
  return PLMFilter::filterWithConfigurationString(r.line, r.row);
}

bool isLocalFileAddress(const std::string& address) {
  auto url = PLMURL::URLWithString(plm_stringToHashTag(address));
  return !(url && url->scheme().has_value());
}

// A filter resource of that address, else a rewrite resource's (both carry filters).
std::shared_ptr<const PLMRemoteResource> findResource(PLMConfigurationManager& m, const std::string& key,
                                                      uint64_t* type = nullptr) {
  using Kind = PLMConfiguredResources::Kind;
  for (auto [kind, code] : {std::pair{Kind::Filter, kFilterResource}, std::pair{Kind::Rewrite, kRewriteResource}})
    if (auto resource = PLMConfiguredResources::find(m, kind, key)) {
      if (type) *type = code;
      return resource;
    }
  return nullptr;
}

}  // namespace

PLMFilterEntries::PLMFilterEntries(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> resources)
    : configuration_(std::move(configuration)), resources_(std::move(resources)) {}

PLMConfigurationManager& PLMFilterEntries::manager() const {
  return configuration_.manager();
}

std::vector<PLMFilterRecord> PLMFilterEntries::filters() const {
  std::vector<PLMFilterRecord> out;
  if (auto list = manager().rules().filters())
    for (const auto& f : *list) out.push_back(recordOf(*f));
  return out;
}

std::vector<PLMFilterSection> PLMFilterEntries::sections() const {
  std::vector<PLMFilterSection> out;
  auto list = manager().rules().separatedFilters();
  if (!list) return out;
  for (const auto& content : *list) {
    PLMFilterSection s;
    s.resourceType = content->resourceType();
    if (const auto& r = content->remoteResource()) {
      s.key = r->URLString().value_or("");
      s.tag = r->tag().value_or("");
      s.policyName = r->policyName().value_or("");
      s.imagePath = r->policyImagePath().value_or("");
      s.hash = r->resourceHash().value_or("");
      s.enabled = r->enabled();
      s.localFile = isLocalFileAddress(s.key);
    }
    for (const auto& f : content->filterContents()) s.rules.push_back(recordOf(*f));
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<PLMFilterRecord> PLMFilterEntries::parse(const std::string& line, int32_t row) {
  auto f = PLMFilter::filterWithConfigurationString(line, row);
  if (!f) return std::nullopt;
  return recordOf(*f);
}

PLMFilterEntries::Names PLMFilterEntries::names() const {
  Names n;
  if (auto list = manager().entries().servers())
    for (const auto& s : *list)
      if (s->tag()) n.servers.insert(*s->tag());
  if (auto list = manager().entries().policies())
    for (const auto& p : *list)
      if (p->policyName()) n.policies.insert(*p->policyName());
  return n;
}

int PLMFilterEntries::policyKind(const std::string& name, const Names& names, Order order) {
  if (name.empty()) return 0;
  const std::string lower = plm_lowercase(name);
  if (lower == "direct") return 1;
  if (lower == "proxy") return 2;
  if (lower == "reject") return 3;
  const bool server = names.servers.contains(name), policy = names.policies.contains(name);
  if (order == Order::PoliciesFirst) {
    if (policy) return 5;
    if (server) return 4;
  } else {
    if (server) return 4;
    if (policy) return 5;
  }
  return 0;
}

std::string PLMFilterEntries::shownPolicy(const std::string& name) {
  const std::string lower = plm_lowercase(name);
  return lower == "proxy" || lower == "direct" || lower == "reject" ? plm_uppercase(name) : name;
}

std::string PLMFilterEntries::shownParam(const PLMFilterRecord& rule) {
  if (rule.type == PLMFilterRecord::kGeoIP) return plm_uppercase(rule.param);
  if (rule.final()) return plm_uppercase(rule.keyword);
  return rule.param;
}

std::string PLMFilterEntries::countText(size_t count) {
  return count > kLargestCountShown ? PLMLanguageManager::text("PELLUMO_0732") : std::to_string(count);
}

bool PLMFilterEntries::isUnfolded(const std::string& key) const {
  auto it = folds_.find(key);
  return it != folds_.end() && it->second;
}

void PLMFilterEntries::setUnfolded(const std::string& key, bool unfolded) {
  folds_[key] = unfolded;
}

std::vector<PLMFilterRecord> PLMFilterEntries::search(const std::vector<PLMFilterRecord>& rules,
                                                      const std::string& text) {
  if (text.empty()) return rules;
  const std::string needle = plm_lowercase(text);
  auto has = [&](const std::string& s) { return plm_lowercase(s).find(needle) != std::string::npos; };
  std::vector<PLMFilterRecord> out;
  for (const auto& r : rules)
    if (has(r.param) || has(r.keyword) || has(r.policy)) out.push_back(r);
  return out;
}

PLMFilterEntries::Cached PLMFilterEntries::cachedRules(const std::string& key) const {
  Cached out;
  uint64_t type = 0;
  auto resource = findResource(manager(), key, &type);
  if (!resource || !resource->resourceHash()) return out;
  const bool rewrite = type == kRewriteResource;
  const std::string forced = resource->policyName().value_or("");
  for (auto& f : manager().caches().remoteCachedFiltersWithHashString(resource->resourceHash(), rewrite)) {
    f->setRemoteResourceURL(key);
    f->setRemoteResourceTag(resource->tag());
    f->setForcedPolicy(!forced.empty());
    if (!forced.empty()) f->setPolicy(forced);
    out.rules.push_back(recordOf(*f));
  }
  if (!out.rules.empty())
    out.file = manager().caches().remoteCachedFiltersFileURLWithHashString(resource->resourceHash(), rewrite);
  return out;
}

std::optional<std::string> PLMFilterEntries::exportSnippet(const std::string& file, const std::string& stamp) const {
  auto bytes = PLMFiles::readFile(file);
  if (!bytes) return std::nullopt;
  const std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), stamp + ".snippet");
  if (PLMFiles::exists(path)) return std::nullopt;
  PLMFiles::createDirectories(PLMProcessInfo::temporaryDirectory(), 0700);
  if (!PLMFiles::writeFileAtomically(path, *bytes, 0600)) return std::nullopt;
  return path;
}

bool PLMFilterEntries::setEnabled(const PLMFilterRecord& rule, bool enabled) {
  if (rule.remote() || rule.final()) return false;
  auto original = filterOf(manager(), rule);
  auto replacement = PLMFilter::filterWithConfigurationString(rule.line, rule.row);
  if (!original || !replacement) return false;
  replacement->setDisabled(!enabled);
  if (!manager().editor().updateDefaultConfigurationByReplacingOriginalFilter(original, replacement)) return false;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::FilterDeleted, false);
  rulesChanged.emit();
  return true;
}

bool PLMFilterEntries::remove(const PLMFilterRecord& rule) {
  if (rule.remote() || rule.final()) return false;
  auto original = filterOf(manager(), rule);
  if (!original || !manager().editor().updateDefaultConfigurationByDeletingFilter(original)) return false;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::FilterDeleted, true);
  rulesChanged.emit();
  return true;
}

std::vector<std::string> PLMFilterEntries::typeOptions() {
  std::vector<std::string> out;
  for (const auto& k : PLMFilter::supportedTypeStringArray()) out.push_back(plm_uppercase(k));
  return out;
}

std::optional<std::string> PLMFilterEntries::example(const std::string& keyword) {
  static const std::map<std::string, std::string> kExamples = {{"host", "example.com"},
                                                               {"host-suffix", "example.com"},
                                                               {"host-wildcard", "example.com"},
                                                               {"host-keyword", "example.com"},
                                                               {"user-agent", "*abc?"},
                                                               {"ip-cidr", "192.168.0.1/24"},
                                                               {"ip6-cidr", "2001:4860:4860::8888/32"},
                                                               {"geoip", "US"},
                                                               {"ip-asn", "6185"}};
  auto it = kExamples.find(plm_lowercase(keyword));
  if (it == kExamples.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> PLMFilterEntries::policyOptions() const {
  std::vector<std::string> out;
  if (auto list = manager().entries().policies())
    for (const auto& p : *list)
      if (p->policyName()) out.push_back(*p->policyName());
  for (const char* builtIn : {"PROXY", "DIRECT", "REJECT"}) out.push_back(builtIn);
  return out;
}

std::vector<std::string> PLMFilterEntries::snippetOptions() const {
  std::vector<std::string> out;
  if (auto list = manager().entries().remoteFilters())
    for (const auto& r : *list)
      if (r->enabled() && r->URLString() && isLocalFileAddress(*r->URLString())) out.push_back(*r->URLString());
  std::sort(out.begin(), out.end());
  return out;
}

const char* PLMFilterEntries::valueExpectation(uint64_t type) {
  static constexpr std::pair<uint64_t, const char*> kExpectations[] = {
      {kPLMFilterTypeHost, "MESSAGE_FILTER_HOST"},
      {kPLMFilterTypeHostSuffix, "MESSAGE_FILTER_HOST_SUFFIX"},
      {kPLMFilterTypeHostWildcard, "MESSAGE_FILTER_HOST_WILDCARD"},
      {kPLMFilterTypeHostKeyword, "MESSAGE_FILTER_HOST_KEYWORD"},
      {kPLMFilterTypeUserAgent, "MESSAGE_FILTER_USER_AGENT"},
      {kPLMFilterTypeIPCIDR, "MESSAGE_FILTER_IP_CIDR"},
      {kPLMFilterTypeIP6CIDR, "MESSAGE_FILTER_IP_CIDR6"},
      {kPLMFilterTypeGeoIP, "MESSAGE_FILTER_GEOIP"},
      {kPLMFilterTypeIPASN, "MESSAGE_FILTER_IP_ASN"},
  };
  for (const auto& [known, key] : kExpectations)
    if (known == type) return key;
  return "MESSAGE_FILTER_OTHER";
}

PLMFilterEntries::Saved PLMFilterEntries::save(const std::optional<PLMFilterRecord>& original, Draft d) {
  auto refused = [](const char* key) { return Saved{.kind = Saved::Refused, .message = key}; };
  // A value the type does not take: the screen says what it takes.
  auto refusedValue = [](uint64_t type) {
    return Saved{.kind = Saved::Refused, .message = "PELLUMO_0063", .expectation = valueExpectation(type)};
  };
  d.type = std::string(plm_trimSpacesAndTabs(d.type));
  d.param = std::string(plm_trimSpacesAndTabs(d.param));
  d.policy = std::string(plm_trimSpacesAndTabs(d.policy));
  if (d.type.empty()) return refused("PELLUMO_0062");
  const uint64_t type = PLMFilter::typeFromString(plm_lowercase(d.type));
  if (d.param.empty()) return refusedValue(type);
  if (d.policy.empty()) return refused("PELLUMO_0064");
  if (type == 0) return refused("PELLUMO_0062");
  // A value no host name could match; a pasted page of text would also cost every list
  // that shows the rule.
  if ((type == kPLMFilterTypeHost || type == kPLMFilterTypeHostSuffix || type == kPLMFilterTypeHostWildcard ||
       type == kPLMFilterTypeHostKeyword) &&
      d.param.size() > kLongestHostValue) {
    Saved tooLong = refusedValue(type);
    tooLong.length = d.param.size();
    return tooLong;
  }
  // A final rule keeps its keyword and shows "-" as its value; only its policy counts.
  auto rule = PLMFilter::filterWithType(type, type == PLMFilterRecord::kFinal ? std::nullopt : std::optional(d.param),
                                        d.policy);
  if (!rule) return refusedValue(type);
  if (original) {
    rule->setBoundInterface(original->boundInterface);
    if (!original->interfaceName.empty()) rule->setInterfaceName(original->interfaceName);
    rule->setDisabled(original->disabled);
  }
  // The line must read back as the same rule: a value holding "," would otherwise end
  // early and leave the rest as the policy and its options.
  const std::string line = rule->filterConfigurationString();
  auto back = PLMFilter::filterWithConfigurationString(line, 0);
  if (line.empty() || !back || back->type() != rule->type() || back->param() != rule->param() ||
      back->policy() != rule->policy() || back->boundInterface() != rule->boundInterface())
    return refusedValue(type);

  if (original) {
    const bool same = original->final() ? rule->policy().value_or("") == original->policy
                                        : type == original->type && rule->param().value_or("") == original->param &&
                                              rule->policy().value_or("") == original->policy;
    if (same) return {.kind = Saved::Unchanged, .line = original->line};
    auto old = filterOf(manager(), *original);
    if (!old || original->remote() ||
        !manager().editor().updateDefaultConfigurationByReplacingOriginalFilter(old, rule))
      return {.kind = Saved::Failed, .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
    configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved, true);
    rulesChanged.emit();
    return {.kind = Saved::Replaced, .line = line};
  }
  if (!d.snippet.empty()) {
    if (!manager().editor().updateDefaultConfigurationByPrependingFilter(rule, d.snippet))
      return {.kind = Saved::Failed, .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
    uint64_t resourceType = 0;
    if (auto resource = findResource(manager(), d.snippet, &resourceType); resource && resourceType == kFilterResource)
      if (resources_) resources_->updateRemoteFilterResources({resource});
    return {.kind = Saved::Added, .line = line};
  }
  if (!manager().editor().updateDefaultConfigurationByPrependingFilter(rule))
    return {.kind = Saved::Failed, .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::FilterAdded, true);
  rulesChanged.emit();
  return {.kind = Saved::Added, .line = line};
}

std::optional<PLMResourceInput::Resource> PLMFilterEntries::resourceRecord(const std::string& key, bool rewrite) const {
  return PLMConfiguredResources::recordOf(
      manager(), rewrite ? PLMResourceInput::Kind::Rewrite : PLMResourceInput::Kind::Filter, key);
}

std::optional<std::string> PLMFilterEntries::shareLink(const std::string& key) const {
  uint64_t type = 0;
  auto resource = findResource(manager(), key, &type);
  if (!resource) return std::nullopt;
  return PLMRemoteResource::remoteResourceURIStringFromConfiguration(resource->remoteResourceConfigurationString(),
                                                                     type);
}

std::optional<std::string> PLMFilterEntries::linkFile(const std::string& link) {
  return PLMRemoteResource::exportAsaAppLinkFileFromURIString(link);
}

std::optional<std::pair<std::string, std::string>> PLMFilterEntries::snippetFile(const std::string& key) {
  if (key.empty() || !isLocalFileAddress(key)) return std::nullopt;
  auto path = PLMFiles::safeChildPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), key);
  if (!path) return std::nullopt;
  auto text = PLMFiles::readText(*path);
  if (!text || !plm_isValidUTF8(*text)) return std::nullopt;
  return std::pair(*path, *text);
}

std::optional<std::string> PLMFilterEntries::lastError(const std::string& key) const {
  uint64_t type = 0;
  if (!findResource(manager(), key, &type)) return std::nullopt;
  auto* u = resources_.get();
  if (!u) return std::nullopt;
  auto& errors =
      type == kRewriteResource ? u->rewriteResourceErrorMutableDictionary() : u->filterResourceErrorMutableDictionary();
  auto it = errors.find(key);
  if (it == errors.end()) return std::nullopt;
  return it->second;
}

bool PLMFilterEntries::isUpdating(const std::string& key) const {
  auto* u = resources_.get();
  return u && u->updatingRemoteResourceURLMutableSet().contains(key);
}

void PLMFilterEntries::update(const std::string& key) {
  uint64_t type = 0;
  auto resource = findResource(manager(), key, &type);
  auto* u = resources_.get();
  if (!resource || !u) return;
  if (type != kRewriteResource) return u->updateRemoteFilterResources({resource});
  // The scripts and bodies the list named before this update are fetched again as well.
  const auto before = manager().caches().remoteCachedRewritesWithHashString(resource->resourceHash());
  u->updateRemoteRewriteResources({resource});
  for (const auto& rewrite : before) {
    if (!rewrite) continue;
    const std::string script = rewrite->scriptLocation().value_or("");
    const std::string body = rewrite->bodyLocation().value_or("");
    if (PLMRewrite::isScriptAction(rewrite->action()) && !script.empty())
      u->updateScriptResources({script}, PLMResourceUpdater::kRewriteScript);
    else if (rewrite->action() == kEchoResponseAction && !body.empty())
      u->updateDataResources({body});
  }
}

bool PLMFilterEntries::deleteResource(const std::string& key) {
  uint64_t type = 0;
  auto resource = findResource(manager(), key, &type);
  if (!resource || !manager().editor().updateDefaultConfigurationByDeletingRemoteResource(resource)) return false;
  if (auto* u = resources_.get()) {
    (type == kRewriteResource ? u->rewriteResourceErrorMutableDictionary() : u->filterResourceErrorMutableDictionary())
        .erase(key);
    u->setUpdatingCount(u->updatingCount());
  }
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved, true);
  resourceChanged.emit(key);
  return true;
}

bool PLMFilterEntries::setImagePath(const std::string& key, const std::string& path) {
  auto resource = findResource(manager(), key);
  if (!resource || resource->policyImagePath().value_or("") == path) return false;
  auto copy = std::make_shared<PLMRemoteResource>(*resource);
  if (!manager().editor().updateDefaultConfigurationByUpdatingImagePath(path, copy)) return false;
  PLMError error;
  manager().resaveThenReloadDefaultConfigurationWithError(&error);
  resourceChanged.emit(key);
  return true;
}
