#include "ui/screens/resources/PLMResourceSharing.h"

#include "hub/PLMResourceLists.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/platform/PLMUIActivityViewController.h"

void PLMResourceSharing::shareQRCode(PLMListSheetViewController& from, const std::optional<std::string>& link,
                                     PLMUIView* source) {
  if (!link) return;
  if (auto image = PLMQRCode::imageOf(*link, PLMQRCode::kResourceLinkScale)) from.presentShareSheet({image}, source);
}

void PLMResourceSharing::shareLinkFile(PLMListSheetViewController& from, const std::optional<std::string>& link,
                                       PLMUIView* source) {
  if (!link) return;
  auto file = PLMResourceLists::exportAppLink(*link);
  if (!file) return;
  auto sheet = from.presentShareSheet({PLMUIActivityFile::atPath(*file)}, source);
  sheet->setCompletionWithItemsHandler([path = *file](const std::string&, bool) {
    plm_async(PLMDispatchQueue::global(PLMQos::Utility), [path] { PLMFiles::removeItem(path); });
  });
}

void PLMResourceSharing::offer(PLMListSheetViewController& from, const std::optional<std::string>& link,
                               const std::string& location, PLMUIView* source) {
  std::vector<PLMAlert::Action> actions;
  if (link) {
    if (auto image = PLMQRCode::imageOf(*link, PLMQRCode::kResourceLinkScale))
      actions.push_back({"PELLUMO_0146", PLMUIAlertActionStyle::Default, false,
                         [&from, image, source] { from.presentShareSheet({image}, source); }});
    actions.push_back({"PELLUMO_0756", PLMUIAlertActionStyle::Default, false,
                       [&from, link, source] { shareLinkFile(from, link, source); }});
  }
  if (!location.empty())
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false,
                       [&from, location, source] { from.presentShareSheet({location}, source); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = "ACTION_SHARE", .style = PLMUIAlertControllerStyle::ActionSheet, .actions = std::move(actions)}
      .present(from);
}
