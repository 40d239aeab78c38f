#include "ui/screens/servers/PLMPolicyStatusViewController.h"

#include <algorithm>

#include "hub/PLMImageCache.h"
#include "hub/PLMPolicyEntries.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMServerEntries.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/servers/PLMPolicyStatusListViewHeaderView.h"
#include "ui/screens/servers/PLMServerListViewController.h"

namespace {
constexpr const char* kProxy = "proxy";
const PLMListCellKind kRouteRow =
    PLMListCellKind::plain("PLMPolicyStatusListViewCellReuseIdentifier", PLMUITableViewCellStyle::Value1);
// How a route's last row tells what serves it, by resultOf: its mark and the colour of
// its name.
struct RouteEnd {
  const char* image;
  PLMUIColorPtr (*color)();
};
constexpr RouteEnd kRouteEnds[] = {
    {"final-route-dot", &PLMColorPanel::serverColor},
    {"final-direct-route-dot", &PLMColorPanel::directColor},
    {"final-reject-route-dot", &PLMColorPanel::rejectColor},
    {"mid-route-dot", &PLMColorPanel::policyColor},
};
}  // namespace

PLMPolicyStatusViewController::PLMPolicyStatusViewController(PLMServerListViewController::Stores stores,
                                                             ListingSource source, RoutesSource routes)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped}),
      stores_(std::move(stores)),
      statistics_(stores_.statistics),
      selections_(stores_.selections),
      policies_(stores_.policies),
      source_(source ? std::move(source)
                     : ListingSource([servers = stores_.servers] { return servers->listing(true); })),
      routesSource_(std::move(routes)) {
  if (!routesSource_)
    routesSource_ = [statistics = statistics_] {
      return statistics && statistics->policyRoutes() ? *statistics->policyRoutes() : Routes{};
    };
  updatePolicyInfo();
}

PLMPolicyStatusViewController::~PLMPolicyStatusViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

int PLMPolicyStatusViewController::resultOf(const std::string& last, const std::vector<std::string>& names) {
  if (last == "direct") return 1;
  if (last == "reject") return 2;
  return std::find(names.begin(), names.end(), last) != names.end() ? 3 : 0;
}

bool PLMPolicyStatusViewController::updatePolicyInfo() {
  Routes fresh = routesSource_();
  std::vector<std::string> names{kProxy};
  const PLMServerListing listing = source_();
  typeKeywords_.clear();
  imagePaths_.clear();
  for (const auto& policy : listing.policies) {
    typeKeywords_.emplace(policy.name, PLMServerListing::typeKeyword(policy.type));
    imagePaths_.emplace(policy.name, policy.imagePath);
  }
  for (const auto& policy : listing.policies)
    if (policy.name != kProxy && fresh.contains(policy.name) &&
        std::find(names.begin(), names.end(), policy.name) == names.end())
      names.push_back(policy.name);
  // The engine is down: the chosen server is the proxy's route.
  if (fresh.empty() && selections_)
    if (auto chosen = selections_->selectedTargetForProxy()) fresh[kProxy] = {kProxy, *chosen};
  const bool changed = names != names_ || fresh != routes_;
  names_ = std::move(names);
  routes_ = std::move(fresh);
  return changed;
}

void PLMPolicyStatusViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0012");
  if (statistics_)
    statisticsChanged_ = statistics_->statisticsChanged.connect(guarded([this](const PLMStatisticsStore::Snapshot&) {
      // A drag keeps its rows; the next reply brings the change.
      if (tableView().isDragging() || tableView().isDecelerating()) return;
      if (updatePolicyInfo()) reload();
    }));
}

std::vector<PLMListSection> PLMPolicyStatusViewController::sections() {
  std::vector<PLMListSection> out;
  for (const auto& name : names_) {
    PLMListSection section{.kind = &kRouteRow};
    if (out.empty())
      section.header = {.kind = &PLMPolicyStatusListViewHeaderView::kind(),
                        .title = "PELLUMO_0019",
                        .detail = PLMText::verbatim(std::to_string(names_.size())),
                        .height = PLMWireframePanel::policyStatusListViewHeaderViewHeight()};
    auto route = routes_.find(name);
    if (route == routes_.end()) {
      out.push_back(std::move(section));
      continue;
    }
    const auto& elements = route->second;
    // A policy of the configuration opens its own screen; "proxy" opens nothing.
    std::function<void()> open;
    if (name != kProxy && typeKeywords_.contains(name))
      open = [this, name] {
        if (policies_->policy(name)) presentViewController(PLMServerListViewController::ofPolicy(name, stores_), true);
      };
    for (size_t i = 0; i < elements.size(); i++) {
      PLMListRow row{.text = PLMText::verbatim(plm_uppercase(elements[i])), .enabled = bool(open), .onSelect = open};
      // The last name in the colour of what serves the route; the others plain.
      PLMUIColorPtr color = PLMColorPanel::textColor();
      if (i == 0) {
        std::string type;
        if (name == kProxy) {
          type = "BUILT-IN";
        } else if (auto t = typeKeywords_.find(name); t != typeKeywords_.end()) {
          type = t->second;
        }
        row.detail = PLMText::verbatim(type);
        // The first row shows the policy's own picture; the last what serves it.
        row.image = policyImage(name);
      } else if (i + 1 == elements.size()) {
        const auto& end = kRouteEnds[size_t(resultOf(elements[i], names_))];
        row.image = PLMUIImage::named(end.image);
        color = end.color();
      }
      row.configure = [color](PLMUITableViewCell& cell) {
        if (cell.textLabel()) cell.textLabel()->setTextColor(color);
      };
      section.rows.push_back(std::move(row));
    }
    out.push_back(std::move(section));
  }
  return out;
}

PLMUIImagePtr PLMPolicyStatusViewController::policyImage(const std::string& name) {
  auto& images = *stores_.images;
  if (name == kProxy) {
    auto icon = images.imageForPolicyName(kProxy);
    auto image = icon ? plm_imageFromIconImage(*icon) : nullptr;
    return image ? image : PLMUIImage::named("policy-proxy-image");
  }
  // Only a policy of the configuration has a picture of its own.
  auto path = imagePaths_.find(name);
  if (path != imagePaths_.end() && !path->second.empty()) {
    if (auto icon = images.imageForPolicyImagePath(path->second)) {
      if (auto image = plm_imageFromIconImage(*icon)) return image;
    } else {
      // Drawn again once it came; a picture that does not come leaves the default.
      images.getImageFromCacheForPolicyImagePath(path->second, guarded([this](PLMImageCache::Image loaded) {
                                                   if (loaded) reload();
                                                 }));
    }
  }
  return PLMUIImage::named("policy-image");
}
