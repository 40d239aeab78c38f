#include "rewrite/PLMConfigurationEntryAdapters.h"

#include "config/PLMConfigurationManager.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"

// ---- rewrite ----

int32_t PLMRewriteLineEntry::rowInConfiguration() const {
  return rewrite_->rowInConfiguration();
}
std::string PLMRewriteLineEntry::configurationString() const {
  return rewrite_->description();
}
bool PLMRewriteLineEntry::enabled() const {
  return rewrite_->enabled();
}
uint64_t PLMRewriteLineEntry::action() const {
  return rewrite_->action();
}
bool PLMRewriteLineEntry::isForwardRewrite() const {
  return rewrite_->isForwardRewrite();
}
std::string PLMRewriteLineEntry::referenceURLRegx() const {
  return rewrite_->referenceURLRegx();
}
std::string PLMRewriteLineEntry::referenceHeaderRegx() const {
  return rewrite_->referenceHeaderRegx().value_or("");
}
void PLMRewriteLineEntry::setRemoteResourceURL(std::optional<std::string> url) {
  rewrite_->setRemoteResourceURL(std::move(url));
}
void PLMRewriteLineEntry::setRemoteResourceTag(std::optional<std::string> tag) {
  rewrite_->setRemoteResourceTag(std::move(tag));
}

// ---- HTTP backend ----

int32_t PLMHTTPBackendLineEntry::rowInConfiguration() const {
  return backend_->rowInConfiguration();
}
std::vector<std::string> PLMHTTPBackendLineEntry::requireDevices() const {
  return backend_->requireDevices().value_or(std::vector<std::string>());
}
std::string PLMHTTPBackendLineEntry::configurationString() const {
  return backend_->backendConfigurationString();
}

// ---- remote resource ----

int32_t PLMRemoteResourceLineEntry::rowInConfiguration() const {
  return resource_->rowInConfiguration();
}
std::vector<std::string> PLMRemoteResourceLineEntry::requireDevices() const {
  return resource_->requireDevices();
}
std::string PLMRemoteResourceLineEntry::configurationString() const {
  return resource_->remoteResourceConfigurationString();
}
std::string PLMRemoteResourceLineEntry::URLString() const {
  return resource_->URLString().value_or("");
}
std::string PLMRemoteResourceLineEntry::tag() const {
  return resource_->tag().value_or("");
}
bool PLMRemoteResourceLineEntry::enabled() const {
  return resource_->enabled();
}
bool PLMRemoteResourceLineEntry::isInsertedResource() const {
  return resource_->isInsertedResource();
}
std::optional<std::string> PLMRemoteResourceLineEntry::policyName() const {
  return resource_->policyName();
}
uint64_t PLMRemoteResourceLineEntry::policyType() const {
  return resource_->policyType();
}
std::optional<std::string> PLMRemoteResourceLineEntry::policyImagePath() const {
  return resource_->policyImagePath();
}

// ---- parsers ----

PLMConfigurationEntryParsers PLMConfigurationEntryAdapters::parsersWithLineKinds(PLMConfigurationEntryParsers parsers) {
  parsers.rewrite = [](std::string_view line, int32_t row) -> std::shared_ptr<PLMRewriteEntry> {
    auto rewrite = PLMRewrite::rewriteWithConfigurationString(line, row);
    return rewrite ? std::make_shared<PLMRewriteLineEntry>(std::move(rewrite)) : nullptr;
  };
  parsers.backend = [](std::string_view line, int32_t row) -> std::shared_ptr<PLMHTTPBackendEntry> {
    auto backend = PLMHTTPBackend::backendWithConfigurationString(line, row);
    return backend ? std::make_shared<PLMHTTPBackendLineEntry>(std::move(backend)) : nullptr;
  };
  parsers.remoteResource = [](std::string_view line, int32_t row) -> std::shared_ptr<PLMRemoteResourceEntry> {
    auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(line, row);
    return resource ? std::make_shared<PLMRemoteResourceLineEntry>(std::move(resource)) : nullptr;
  };
  return parsers;
}

void PLMConfigurationEntryAdapters::install() {
  PLMConfigurationManager::setEntryParsers(parsersWithLineKinds(PLMConfigurationManager::entryParsers()));
}

std::shared_ptr<const PLMRewrite> PLMConfigurationEntryAdapters::rewriteOfEntry(
    const std::shared_ptr<const PLMRewriteEntry>& entry) {
  auto line = std::dynamic_pointer_cast<const PLMRewriteLineEntry>(entry);
  return line ? line->rewrite() : nullptr;
}

std::shared_ptr<const PLMHTTPBackend> PLMConfigurationEntryAdapters::backendOfEntry(
    const std::shared_ptr<const PLMHTTPBackendEntry>& entry) {
  auto line = std::dynamic_pointer_cast<const PLMHTTPBackendLineEntry>(entry);
  return line ? line->backend() : nullptr;
}

std::shared_ptr<const PLMRemoteResource> PLMConfigurationEntryAdapters::remoteResourceOfEntry(
    const std::shared_ptr<const PLMRemoteResourceEntry>& entry) {
  auto line = std::dynamic_pointer_cast<const PLMRemoteResourceLineEntry>(entry);
  return line ? line->resource() : nullptr;
}
