#include "ui/shell/PLMDataContentViewController.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMDashboardManager.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using W = PLMWireframePanel;
const char* const kTitleKeys[] = {"PELLUMO_0025", "PELLUMO_0071", "PELLUMO_0304", "PELLUMO_0101", "PELLUMO_0104"};

std::shared_ptr<PLMUILabel> label(PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  return l;
}
}  // namespace

PLMPanelContentViewController::PLMPanelContentViewController(int64_t kind, std::shared_ptr<PLMToolBar> toolbar,
                                                             std::shared_ptr<PLMDashboardManager> hub)
    : kind_(kind), toolbar_(std::move(toolbar)), hub_(hub) {}

void PLMPanelContentViewController::loadView() {
  auto view = std::make_shared<PLMUIView>();
  view->setBackgroundColor(PLMUIColor::clearColor());
  title_ = label(PLMFontPanel::miniHeadlineFont(), PLMColorPanel::textColor());
  upload_ = label(PLMFontPanel::monoDigitCellTitleTextFont(), PLMColorPanel::uploadTextColor());
  download_ = label(PLMFontPanel::monoDigitCellTitleTextFont(), PLMColorPanel::downloadTextColor());
  speed_ = label(PLMFontPanel::monoDigitDetailTextFont(), PLMColorPanel::detailTextColor());
  sessions_ = label(PLMFontPanel::monoDigitDetailTextFont(), PLMColorPanel::detailTextColor());
  std::shared_ptr<PLMUIView> previous;
  for (auto& l : {title_, upload_, download_, speed_, sessions_}) {
    view->addSubview(l);
    PLMUILayoutConstraint::activate({
        l->leftAnchor().constraintEqualTo(view->readableContentGuide().leftAnchor(), W::marginLeft()),
        l->rightAnchor().constraintLessThanOrEqualTo(view->readableContentGuide().rightAnchor(), -W::marginRight()),
        previous ? l->topAnchor().constraintEqualTo(previous->bottomAnchor(), l == upload_ ? 14 : 6)
                 : l->topAnchor().constraintEqualTo(view->topAnchor(), W::marginTop()),
    });
    previous = l;
  }
  setView(view);
}

void PLMPanelContentViewController::viewDidLoad() {
  if (kind_ >= 0 && kind_ < 5) title_->setText(PLMLanguageManager::text(kTitleKeys[kind_]));
  refreshInfo();
}

void PLMPanelContentViewController::refreshInfo() {
  if (!isViewLoaded()) return;
  uint64_t up = 0, down = 0, upSpeed = 0, downSpeed = 0, count = 0;
  auto hub = hub_.lock();
  if (const auto list = hub ? hub->trafficInfoArray() : std::nullopt) {
    for (const auto& value : *list) {
      auto info = value.objectAs<PLMTrafficInfo>();
      if (!info) continue;
      up += info->upload;
      down += info->download;
      upSpeed += info->uploadSpeed;
      downSpeed += info->downloadSpeed;
      count++;
    }
  }
  upload_->setText("↑ " + plm_stringFromByteCount(int64_t(up)));
  download_->setText("↓ " + plm_stringFromByteCount(int64_t(down)));
  speed_->setText(plm_stringFromByteCount(int64_t(upSpeed)) + "/s ↑   " + plm_stringFromByteCount(int64_t(downSpeed)) +
                  "/s ↓");
  sessions_->setText(std::to_string(count) + " " + PLMLanguageManager::text("PELLUMO_0296"));
}
