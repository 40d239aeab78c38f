#include "hub/PLMFilterLookup.h"

#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "entries/PLMRemoteResource.h"

PLMConfigurationManager& PLMFilterLookup::manager() const {
  return manager_;
}

std::optional<PLMFilterLookup::Filter> PLMFilterLookup::matchedFilter(const std::string& recordedLine) const {
  PLMConfigurationManager& m = manager();
  auto recorded = PLMFilter::filterWithConfigurationString(recordedLine, 0);
  if (!recorded) return std::nullopt;
  auto filters = m.rules().filters();
  if (!filters) return std::nullopt;
  for (const auto& f : *filters) {
    if (!f || f->disabled() || f->type() != recorded->type()) continue;
    if (f->param() != recorded->param() || f->policy() != recorded->policy()) continue;
    return Filter{f->description(), f->remoteResourceURL().has_value()};
  }
  return std::nullopt;
}

std::optional<PLMFilterLookup::Resource> PLMFilterLookup::resourceOfTag(const std::string& tag) const {
  PLMConfigurationManager& m = manager();
  const std::pair<ResourceKind, PLMEntryList<PLMRemoteResource>> lists[] = {
      {ResourceKind::Filters, m.entries().remoteFilters()}, {ResourceKind::Rewrites, m.entries().remoteRewrites()}};
  for (const auto& [kind, list] : lists) {
    if (!list) continue;
    for (size_t i = 0; i < list->size(); i++) {
      const auto& r = (*list)[i];
      if (r && r->tag() == tag) return Resource{kind, static_cast<int64_t>(i)};
    }
  }
  return std::nullopt;
}
