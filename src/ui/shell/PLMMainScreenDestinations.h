#pragma once
// The screens the main screen opens from its panels and its failed-updates button, as
// makers: a panel's long press (the remote-resource selection of a list type, the
// analyzer settings, the log selection) and a failed download's list at its row. A
// maker that is empty stands for a screen this build does not have yet; then nothing
// opens (the main screen shows the press was taken).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hub/PLMDashboardKinds.h"
#include "hub/PLMFailedUpdates.h"

class PLMUIViewController;
class PLMDashboardManager;

struct PLMMainScreenDestinations {
  using Screen = std::shared_ptr<PLMUIViewController>;
  // type: 0 server, 1 filter, 2 rewrite lists; row: the list to aim at.
  std::function<Screen(int64_t type, std::optional<int64_t> row)> remoteResourceSelection;
  std::function<Screen()> analyzerSettings, logSelection;
  std::function<Screen(int64_t row)> rewriteSearch, taskList, backendList;

  // The screen of a panel's long press; none without its maker.
  Screen forPanel(PLMPanelKind kind) const;
  // The list a failed update leads to; none for the alert and for nothing.
  Screen forFailure(const PLMFailedUpdate& failure) const;

  // The screens of this build, on the hub (none: the shared one).
  static PLMMainScreenDestinations standard(const std::shared_ptr<PLMDashboardManager>& hub);
};
