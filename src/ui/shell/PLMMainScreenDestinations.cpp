#include "ui/shell/PLMMainScreenDestinations.h"

#include <array>

#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMDashboardManager.h"
#include "platform/PLMFiles.h"
#include "ui/screens/capture/PLMAnalyzerSettingViewController.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"
#include "ui/screens/details/PLMLogSelectionViewController.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/screens/rewrites/PLMHTTPBackendListViewController.h"
#include "ui/screens/rewrites/PLMHostnameSearchViewController.h"
#include "ui/screens/viewers/PLMRequestDetailViewController.h"

namespace {
using D = PLMMainScreenDestinations;
using Screen = D::Screen;

template <class Maker, class... Args>
Screen make(const Maker& maker, Args... args) {
  return maker ? maker(args...) : nullptr;
}

// One row per panel kind, in the kinds' order.
struct PanelScreen {
  PLMPanelKind kind;
  Screen (*open)(const D& d);
};
constexpr std::array kPanelScreens{
    PanelScreen{PLMPanelKind::Server,
                [](const D& d) { return make(d.remoteResourceSelection, int64_t(0), std::optional<int64_t>()); }},
    PanelScreen{PLMPanelKind::Filter,
                [](const D& d) { return make(d.remoteResourceSelection, int64_t(1), std::optional<int64_t>()); }},
    PanelScreen{PLMPanelKind::Rewrite,
                [](const D& d) { return make(d.remoteResourceSelection, int64_t(2), std::optional<int64_t>()); }},
    PanelScreen{PLMPanelKind::Activity, [](const D& d) { return make(d.analyzerSettings); }},
    PanelScreen{PLMPanelKind::Log, [](const D& d) { return make(d.logSelection); }},
};
static_assert([] {
  for (size_t i = 0; i < kPanelScreens.size(); i++)
    if (kPanelScreens[i].kind != kPLMPanelKinds[i]) return false;
  return true;
}());

// One row per target of a failed update.
using Target = PLMFailedUpdate::Target;
struct FailureScreen {
  Target target;
  Screen (*open)(const D& d, const PLMFailedUpdate& f);
};
constexpr std::array kFailureScreens{
    FailureScreen{Target::Nothing, [](const D&, const PLMFailedUpdate&) { return Screen(); }},
    FailureScreen{Target::RemoteResources,
                  [](const D& d, const PLMFailedUpdate& f) {
                    return make(d.remoteResourceSelection, f.type, std::optional<int64_t>(f.row));
                  }},
    FailureScreen{Target::RewriteSearch,
                  [](const D& d, const PLMFailedUpdate& f) { return make(d.rewriteSearch, f.row); }},
    FailureScreen{Target::TaskList, [](const D& d, const PLMFailedUpdate& f) { return make(d.taskList, f.row); }},
    FailureScreen{Target::BackendList, [](const D& d, const PLMFailedUpdate& f) { return make(d.backendList, f.row); }},
    FailureScreen{Target::ScriptRetry, [](const D&, const PLMFailedUpdate&) { return Screen(); }},
};
static_assert([] {
  for (size_t i = 0; i < kFailureScreens.size(); i++)
    if (size_t(kFailureScreens[i].target) != i) return false;
  return true;
}());
}  // namespace

Screen PLMMainScreenDestinations::forPanel(PLMPanelKind kind) const {
  return size_t(kind) < kPanelScreens.size() ? kPanelScreens[size_t(kind)].open(*this) : nullptr;
}

Screen PLMMainScreenDestinations::forFailure(const PLMFailedUpdate& failure) const {
  return kFailureScreens[size_t(failure.target)].open(*this, failure);
}

// A screen family adds its maker here when its screen lands.
PLMMainScreenDestinations PLMMainScreenDestinations::standard(const std::shared_ptr<PLMDashboardManager>& hub) {
  // The request detail opens the captured exchange of a request that has one.
  auto& openers = PLMRequestDetailOpeners::shared();
  if (!openers.httpRecord)
    openers.httpRecord = [](const PLMRequestDetailOpeners::HTTPRecord& r) -> PLMUIViewControllerPtr {
      if (!r.sessionDirectory || !PLMFiles::isDirectory(*r.sessionDirectory)) return nullptr;
      auto record = PLMRequestLogManager::sharedManager().getFullHTTPRecordOfSessionDirectory(*r.sessionDirectory);
      return std::make_shared<PLMHTTPSessionDetailViewController>(std::move(record), r.absoluteURL, r.modifiedURL);
    };
  // The openers outlive the main screen: they hold the hub weakly.
  if (!openers.hostnameSearch)
    openers.hostnameSearch = [weak = std::weak_ptr<PLMDashboardManager>(hub)]() -> PLMUIViewControllerPtr {
      auto hub = weak.lock();
      return std::make_shared<PLMHostnameSearchViewController>(hub ? hub->configurationEvents() : nullptr);
    };
  D d;
  d.analyzerSettings = [hub] { return std::make_shared<PLMAnalyzerSettingViewController>(hub); };
  d.logSelection = [] { return std::make_shared<PLMLogSelectionViewController>(); };
  d.remoteResourceSelection = [hub](int64_t type, std::optional<int64_t> row) -> Screen {
    return std::make_shared<PLMRemoteResourceSelectionViewController>(type, row.value_or(0), hub);
  };
  d.backendList = [hub](int64_t row) { return std::make_shared<PLMHTTPBackendListViewController>(row, hub); };
  return d;
}
