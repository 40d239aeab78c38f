#include "ui/shell/PLMMainScreenDestinations.h"

#include <array>

namespace PLMMainScreenDestinations {

namespace {
using To = std::optional<PLMDestination>;

// One row per panel kind, in the kinds' order.
struct PanelScreen {
  PLMPanelKind kind;
  To (*open)();
};
constexpr std::array kPanelScreens{
    PanelScreen{PLMPanelKind::Server,
                [] { return To(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Server}); }},
    PanelScreen{PLMPanelKind::Filter,
                [] { return To(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Filter}); }},
    PanelScreen{PLMPanelKind::Rewrite,
                [] { return To(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Rewrite}); }},
    PanelScreen{PLMPanelKind::Activity, [] { return To(PLMTo::Analyzer{}); }},
    PanelScreen{PLMPanelKind::Log, [] { return To(PLMTo::LogFiles{}); }},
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
  To (*open)(const PLMFailedUpdate& f);
};
constexpr std::array kFailureScreens{
    FailureScreen{Target::Nothing, [](const PLMFailedUpdate&) { return To(); }},
    FailureScreen{Target::RemoteResources,
                  [](const PLMFailedUpdate& f) {
                    return To(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind(f.type), .targetRow = f.row});
                  }},
    FailureScreen{Target::RewriteSearch,
                  [](const PLMFailedUpdate& f) { return To(PLMTo::RewriteBrowser{.targetRow = f.row}); }},
    FailureScreen{Target::TaskList, [](const PLMFailedUpdate& f) { return To(PLMTo::TaskList{.targetRow = f.row}); }},
    FailureScreen{Target::BackendList,
                  [](const PLMFailedUpdate& f) { return To(PLMTo::BackendList{.targetRow = f.row}); }},
    FailureScreen{Target::ScriptRetry, [](const PLMFailedUpdate&) { return To(); }},
};
static_assert([] {
  for (size_t i = 0; i < kFailureScreens.size(); i++)
    if (size_t(kFailureScreens[i].target) != i) return false;
  return true;
}());
}  // namespace

std::optional<PLMDestination> forPanel(PLMPanelKind kind) {
  return size_t(kind) < kPanelScreens.size() ? kPanelScreens[size_t(kind)].open() : std::nullopt;
}

std::optional<PLMDestination> forFailure(const PLMFailedUpdate& failure) {
  return kFailureScreens[size_t(failure.target)].open(failure);
}

}  // namespace PLMMainScreenDestinations
