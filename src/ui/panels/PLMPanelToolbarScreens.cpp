#include "ui/panels/PLMPanelToolbarScreens.h"

#include "hub/PLMStatisticsStore.h"
#include "ui/panels/PLMTrafficContentViewController.h"
#include "ui/screens/details/PLMDNSSearchViewController.h"
#include "ui/screens/details/PLMRejectInfoViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/screens/tasks/PLMTaskListViewController.h"
#include "ui/screens/viewers/PLMEventViewController.h"

namespace PLMPanelToolbar {

PLMUIViewControllerPtr sharedScreen(const std::string& name, std::optional<int64_t> resourceType,
                                    const std::shared_ptr<PLMStatisticsStore>& statistics,
                                    const std::shared_ptr<PLMEngineControl>& engine) {
  if (resourceType && name == "list") return std::make_shared<PLMRemoteResourceSelectionViewController>(*resourceType);
  if (resourceType && name == "edit") {
    auto editor = std::make_shared<PLMConfigurationEditViewController>();
    editor->setQuickJumpEnabled(true);
    return editor;
  }
  if (name == "dns") {
    auto rows = statistics
                    ? PLMDNSSearchViewController::rowsOfSnapshot(statistics->DNS4Cache(), statistics->DNS6Cache())
                    : PLMDNSSearchViewController::Rows{};
    return std::make_shared<PLMDNSSearchViewController>(std::move(rows),
                                                        statistics ? statistics->DNSCacheName() : std::nullopt);
  }
  if (name == "reject") return std::make_shared<PLMRejectInfoViewController>();
  if (name == "event") return std::make_shared<PLMEventViewController>();
  if (name == "task") return std::make_shared<PLMTaskListViewController>();
  if (name == "traffic" || name == "speed") {
    auto sheet = std::make_shared<PLMTrafficContentViewController>(
        name == "speed" ? PLMTrafficContentViewController::Mode::Speed : PLMTrafficContentViewController::Mode::Traffic,
        statistics, true, engine);
    return sheet->forPresentation();
  }
  return nullptr;
}

}  // namespace PLMPanelToolbar
