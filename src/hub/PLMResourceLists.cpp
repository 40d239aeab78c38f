#include "hub/PLMResourceLists.h"

#include <cctype>
#include <set>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMConfiguredResources.h"
#include "hub/PLMHistories.h"
#include "hub/PLMRelativeDate.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"

namespace {

using Kind = PLMResourceLists::Kind;
using Resource = PLMResourceLists::Resource;

bool listsIsRemote(const std::string& location) {
  auto url = PLMURL::URLWithString(PLMResourceInput::splitLocation(location).first);
  return url && url->scheme();
}

}  // namespace

PLMResourceLists::PLMResourceLists(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceInput> input,
                                   std::shared_ptr<PLMResourceUpdater> updater, std::shared_ptr<PLMHistories> histories)
    : configuration_(std::move(configuration)),
      input_(std::move(input)),
      updater_(std::move(updater)),
      histories_(std::move(histories)) {}

void PLMResourceLists::saved(bool concernsEngine) const {
  configuration_.reloadAndAnnounce(concernsEngine ? PLMConfigurationEdit::Saved : PLMConfigurationEdit::BesideEngine,
                                   true);
}

bool PLMResourceLists::isUpdating(const Resource& resource) const {
  return updater_->updatingRemoteResourceURLMutableSet().count(resource.URLString) > 0;
}

std::vector<PLMResourceLists::Row> PLMResourceLists::rows(Kind kind) const {
  std::set<std::string> serverTags, policyNames;
  if (kind == Kind::Filter) {
    if (auto servers = configuration_.manager().entries().servers())
      for (const auto& s : *servers) serverTags.insert(s->tag().value_or(""));
    if (auto policies = configuration_.manager().entries().policies())
      for (const auto& p : *policies) policyNames.insert(p->policyName().value_or(""));
  }
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  auto& errors = kind == Kind::Server   ? updater_->serverResourceErrorMutableDictionary()
                 : kind == Kind::Filter ? updater_->filterResourceErrorMutableDictionary()
                                        : updater_->rewriteResourceErrorMutableDictionary();
  std::vector<Row> rows;
  for (auto& resource : input_->resources(kind)) {
    Row row{.resource = resource, .remote = listsIsRemote(resource.URLString), .updating = isUpdating(resource)};
    if (!row.updating) {
      if (row.remote) {
        const auto date = kind == Kind::Server   ? updater_->lastUpdatedDateForServerRemoteResource(resource.hash)
                          : kind == Kind::Filter ? updater_->lastUpdatedDateForFilterRemoteResource(resource.hash)
                                                 : updater_->lastUpdatedDateForRewriteRemoteResource(resource.hash);
        row.time = date ? plm_relativeDateText(date).value_or("") : PLMLanguageManager::text("PELLUMO_0208");
      } else if (PLMFiles::isDirectory(folder)) {
        auto path = PLMFiles::safeChildPath(folder, resource.URLString);
        if (!path || !PLMFiles::exists(*path)) row.time = PLMLanguageManager::text("PELLUMO_0207");
      }
    }
    if (auto error = errors.find(resource.URLString); error != errors.end()) row.error = error->second;
    if (kind == Kind::Filter && !resource.policyName.empty()) {
      const std::string name = plm_asciiLowercased(resource.policyName);
      row.badge = resource.policyName;
      if (name == "proxy" || name == "direct" || name == "reject") {
        for (char& c : row.badge) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        row.badgeCode = name == "proxy" ? 2 : name == "direct" ? 1 : 3;
      } else {
        row.badgeCode = serverTags.count(resource.policyName) ? 4 : policyNames.count(resource.policyName) ? 5 : 0;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool PLMResourceLists::isConfigurationCanBeChanged() const {
  const PLMValue linked = histories_ ? histories_->profileLinkedURLString() : PLMValue();
  const std::string source = plm_asciiLowercased(linked.isString() ? linked.stringValue() : "");
  return !(source.starts_with("http://") || source.starts_with("https://"));
}

bool PLMResourceLists::setEnabled(const Resource& resource, bool enabled) {
  auto found = PLMConfiguredResources::find(configuration_.manager(), resource);
  if (!found) return false;
  auto copy = std::make_shared<PLMRemoteResource>(*found);
  copy->setEnabled(enabled);
  if (!configuration_.manager().editor().updateDefaultConfigurationByReplacingOriginalRemoteResource(found, copy))
    return false;
  if (!enabled) {
    updater_->serverResourceErrorMutableDictionary().erase(resource.URLString);
    updater_->filterResourceErrorMutableDictionary().erase(resource.URLString);
    updater_->rewriteResourceErrorMutableDictionary().erase(resource.URLString);
    updater_->setUpdatingCount(updater_->updatingCount());
  }
  saved(true);
  // A local file switched on is read at once when it never was; a URL waits for its turn.
  if (enabled && !listsIsRemote(resource.URLString) && !resource.hash.empty() && !isUpdating(resource)) {
    const PLMResourceUpdater::Resources one{copy};
    switch (resource.kind) {
      case Kind::Server:
        if (!updater_->lastUpdatedDateForServerRemoteResource(resource.hash))
          updater_->updateRemoteServerResources(one, true);
        break;
      case Kind::Filter:
        if (!updater_->lastUpdatedDateForFilterRemoteResource(resource.hash))
          updater_->updateRemoteFilterResources(one, true);
        break;
      case Kind::Rewrite:
        if (!updater_->lastUpdatedDateForRewriteRemoteResource(resource.hash))
          updater_->updateRemoteRewriteResources(one, true);
        break;
    }
  }
  return true;
}

bool PLMResourceLists::remove(const Resource& resource) {
  auto found = PLMConfiguredResources::find(configuration_.manager(), resource);
  if (!found || !configuration_.manager().editor().updateDefaultConfigurationByDeletingRemoteResource(found))
    return false;
  if (found->enabled()) {
    updater_->serverResourceErrorMutableDictionary().erase(resource.URLString);
    updater_->filterResourceErrorMutableDictionary().erase(resource.URLString);
    updater_->rewriteResourceErrorMutableDictionary().erase(resource.URLString);
    updater_->setUpdatingCount(updater_->updatingCount());
  }
  saved(found->enabled());
  return true;
}

bool PLMResourceLists::move(const Resource& moved, const Resource& target) {
  auto found = PLMConfiguredResources::find(configuration_.manager(), moved);
  auto to = PLMConfiguredResources::find(configuration_.manager(), target);
  if (!found || !to || found == to) return false;
  const int32_t pace = to->rowInConfiguration() - found->rowInConfiguration();
  if (!configuration_.manager().editor().updateDefaultConfigurationByMovingRemoteResource(found, pace)) return false;
  saved(found->enabled());
  return true;
}

void PLMResourceLists::update(const Resource& resource) {
  auto found = PLMConfiguredResources::find(configuration_.manager(), resource);
  if (!found || isUpdating(resource)) return;
  const PLMResourceUpdater::Resources one{found};
  switch (resource.kind) {
    case Kind::Server:
      return updater_->updateRemoteServerResources(one);
    case Kind::Filter:
      return updater_->updateRemoteFilterResources(one);
    case Kind::Rewrite:
      return updater_->updateRemoteRewriteResources(one);
  }
}

bool PLMResourceLists::updateAll(Kind kind) {
  PLMResourceUpdater::Resources taken;
  if (auto list = PLMConfiguredResources::listOf(configuration_.manager(), kind))
    for (const auto& resource : *list)
      if (resource->enabled() &&
          !updater_->updatingRemoteResourceURLMutableSet().count(resource->URLString().value_or("")))
        taken.push_back(resource);
  if (taken.empty()) return false;
  switch (kind) {
    case Kind::Server:
      updater_->updateRemoteServerResources(taken);
      break;
    case Kind::Filter:
      updater_->updateRemoteFilterResources(taken);
      break;
    case Kind::Rewrite:
      updater_->updateRemoteRewriteResources(taken);
      break;
  }
  return true;
}

std::optional<std::string> PLMResourceLists::shareLink(const Resource& resource) const {
  auto found = PLMConfiguredResources::find(configuration_.manager(), resource);
  if (!found) return std::nullopt;
  return PLMRemoteResource::remoteResourceURIStringFromConfiguration(found->remoteResourceConfigurationString(),
                                                                     uint64_t(resource.kind));
}

std::optional<std::string> PLMResourceLists::exportAppLink(const std::string& link) {
  return PLMRemoteResource::exportAsaAppLinkFileFromURIString(link);
}
