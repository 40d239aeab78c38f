#include "ui/kit/PLMSheetOutcomes.h"

#include "ui/kit/PLMListSheetViewController.h"

PLMCloseAndSave PLMSetCloseAndSave(PLMListSheetViewController& sheet, std::function<void()> save,
                                   std::function<void()> close) {
  if (!close) close = [&sheet] { sheet.closeAskingFirst(); };
  PLMCloseAndSave buttons;
  buttons.close = sheet.setBarButton(PLMListBarSlot::kLeft, "close-button", std::move(close));
  buttons.save = sheet.setBarButton(PLMListBarSlot::kRight, "save-button", std::move(save));
  return buttons;
}

PLMAlert PLMSuccessAlert(const std::string& line, std::function<void()> done) {
  return {.title = "TITLE_SUCCESS",
          .message = PLMText::verbatim(line),
          .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true, [done = std::move(done)] {
                         if (done) done();
                       }}}};
}

void PLMTellSuccessBelow(PLMLeftToRightTransitioningController& sheet, const std::string& line) {
  PLMTellBelow(sheet, PLMSuccessAlert(line));
}

void PLMTellBelow(PLMLeftToRightTransitioningController& sheet, PLMAlert alert) {
  // The whole screen that presented it (a child presents through it).
  std::weak_ptr<PLMUIViewController> below;
  if (PLMUIViewController* presenting = sheet.presentingViewController()) below = presenting->weak_from_this();
  sheet.dismissNonInteractively([below, alert = std::move(alert)] {
    if (auto screen = below.lock()) alert.present(*screen);
  });
}
