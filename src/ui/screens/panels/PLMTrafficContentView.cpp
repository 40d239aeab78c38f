#include "ui/screens/panels/PLMTrafficContentView.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMByteText.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMSheetChrome.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/screens/panels/PLMPanelLabel.h"

namespace {

using W = PLMWireframePanel;

std::shared_ptr<PLMUIView> clearView(PLMUIView& parent) {
  auto v = std::make_shared<PLMUIView>();
  v->setBackgroundColor(PLMUIColor::clearColor());
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(v);
  return v;
}

// A caption at the top of its half and a large figure at the bottom.
std::shared_ptr<PLMUILabel> headerFigure(PLMUIView& half, const std::string& caption) {
  auto title = plm::panel::label(half, PLMUIFont::boldSystemFont(13), PLMColorPanel::detailTextColor(),
                                 PLMUITextAlignment::Center);
  title->setText(plm_uppercase(caption));
  auto value = plm::panel::label(half, PLMUIFont::monospacedDigitSystemFont(34), PLMColorPanel::textColor(),
                                 PLMUITextAlignment::Center);
  PLMUILayoutConstraint::activate({
      title->topAnchor().constraintEqualTo(half.topAnchor(), W::marginTop()),
      title->centerXAnchor().constraintEqualTo(half.centerXAnchor()),
      value->bottomAnchor().constraintEqualTo(half.bottomAnchor(), -W::marginBottomMini()),
      value->centerXAnchor().constraintEqualTo(half.centerXAnchor()),
  });
  return value;
}

// A figure's mark at the start of its half.
std::shared_ptr<PLMUIImageView> mark(PLMUIView& half, const char* image) {
  auto v = std::make_shared<PLMUIImageView>(PLMUIImage::named(image));
  v->setContentMode(PLMUIViewContentMode::Center);
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  half.addSubview(v);
  return v;
}

}  // namespace

PLMTrafficListViewCell::PLMTrafficListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  const bool udp = this->reuseIdentifier() == kPLMTrafficListViewCellUDPCellReuseIdentifier;
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  setBackgroundColor(PLMColorPanel::secondaryGroupedBackgroundColor());
  auto& c = *contentView();
  // Only the UDP row draws a line, under itself, between the two rows of a name.
  auto line = clearView(c);
  line->setBackgroundColor(PLMColorPanel::separatorColor());
  line->setHidden(!udp);
  auto type = plm::panel::label(c, PLMFontPanel::trafficCellTextFont(), PLMColorPanel::textColor());
  type->setText(udp ? "UDP" : "TCP");
  auto figures = clearView(c);
  maxima_ = clearView(c);
  auto down = clearView(*figures), up = clearView(*figures);
  auto maxUp = clearView(*maxima_), maxDown = clearView(*maxima_);
  downloadLabel =
      plm::panel::label(*down, PLMFontPanel::trafficCellDetailTextFont(), PLMColorPanel::downloadTextColor());
  uploadLabel = plm::panel::label(*up, PLMFontPanel::trafficCellDetailTextFont(), PLMColorPanel::uploadTextColor());
  maxUploadLabel = plm::panel::label(*maxUp, PLMFontPanel::speedCellMiniDetailTextFont(),
                                     PLMColorPanel::downloadTextColor(), PLMUITextAlignment::Right);
  maxDownloadLabel = plm::panel::label(*maxDown, PLMFontPanel::speedCellMiniDetailTextFont(),
                                       PLMColorPanel::downloadTextColor(), PLMUITextAlignment::Right);
  downloadImageView = mark(*down, "traffic-download-colorful");
  uploadImageView = mark(*up, "traffic-upload-colorful");
  maxUploadImageView = mark(*maxUp, "max-upload-speed-colorful");
  maxDownloadImageView = mark(*maxDown, "max-download-speed-colorful");
  std::vector<PLMUILayoutConstraintPtr> k{
      line->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      line->rightAnchor().constraintEqualTo(c.rightAnchor()),
      line->bottomAnchor().constraintEqualTo(c.bottomAnchor()),
      line->heightAnchor().constraintEqualToConstant(W::cellSeparatorHeight()),
      type->leftAnchor().constraintEqualTo(c.leftAnchor(), W::marginLeft()),
      type->widthAnchor().constraintEqualToConstant(42),
      type->centerYAnchor().constraintEqualTo(c.centerYAnchor()),
      figures->leftAnchor().constraintEqualTo(type->rightAnchor()),
      figures->rightAnchor().constraintEqualTo(maxima_->leftAnchor()),
      figures->topAnchor().constraintEqualTo(c.topAnchor()),
      figures->bottomAnchor().constraintEqualTo(c.bottomAnchor()),
      maxima_->rightAnchor().constraintEqualTo(c.rightAnchor(), -W::marginRight()),
      maxima_->topAnchor().constraintEqualTo(c.topAnchor(), 5),
      maxima_->bottomAnchor().constraintEqualTo(c.bottomAnchor(), -5),
      maxUp->topAnchor().constraintEqualTo(maxima_->topAnchor()),
      maxDown->bottomAnchor().constraintEqualTo(maxima_->bottomAnchor()),
      down->leftAnchor().constraintEqualTo(figures->leftAnchor()),
      up->rightAnchor().constraintEqualTo(figures->rightAnchor()),
  };
  for (auto& half : {down, up}) {
    k.push_back(half->topAnchor().constraintEqualTo(figures->topAnchor()));
    k.push_back(half->bottomAnchor().constraintEqualTo(figures->bottomAnchor()));
    k.push_back(half->widthAnchor().constraintEqualTo(figures->widthAnchor(), 0.5, 0));
  }
  for (auto& half : {maxUp, maxDown}) {
    k.push_back(half->leftAnchor().constraintEqualTo(maxima_->leftAnchor()));
    k.push_back(half->rightAnchor().constraintEqualTo(maxima_->rightAnchor()));
    k.push_back(half->heightAnchor().constraintEqualTo(maxima_->heightAnchor(), 0.5, 0));
  }
  // Each figure stands after its mark, so the mark says what the figure is.
  const std::pair<std::shared_ptr<PLMUIView>, std::shared_ptr<PLMUILabel>> marked[] = {
      {downloadImageView, downloadLabel},
      {uploadImageView, uploadLabel},
      {maxUploadImageView, maxUploadLabel},
      {maxDownloadImageView, maxDownloadLabel},
  };
  for (const auto& [image, label] : marked) {
    PLMUIView& half = *image->superview();
    k.push_back(image->leftAnchor().constraintEqualTo(half.leftAnchor()));
    k.push_back(image->centerYAnchor().constraintEqualTo(half.centerYAnchor()));
    k.push_back(image->widthAnchor().constraintEqualToConstant(W::iconWidth()));
    k.push_back(image->heightAnchor().constraintEqualToConstant(W::iconWidth()));
    k.push_back(label->leftAnchor().constraintEqualTo(image->rightAnchor()));
    k.push_back(label->rightAnchor().constraintEqualTo(half.rightAnchor()));
    k.push_back(label->centerYAnchor().constraintEqualTo(half.centerYAnchor()));
  }
  maxWidth_ = maxima_->widthAnchor().constraintEqualToConstant(0);
  k.push_back(maxWidth_);
  PLMUILayoutConstraint::activate(k);
  setShowsMaxima(false);
}

void PLMTrafficListViewCell::setShowsMaxima(bool shows) {
  maxima_->setHidden(!shows);
  maxWidth_->setConstant(shows ? 88 : 0);
}

PLMTrafficContentView::PLMTrafficContentView(bool twoFigures)
    : PLMTableViewContainerView(false, false, PLMUITableViewStyle::InsetGrouped) {
  const PLMRect screen{{0, 0}, PLMUIApplication::shared().screenSize()};
  titleBarButton()->setTitle(PLMLanguageManager::text(twoFigures ? "PELLUMO_0778" : "PELLUMO_0779"));
  auto& list = *tableView();
  list.setRowHeight(W::iOS26CellHeightSettings());
  list.setSectionHeaderHeight(W::simpleHeaderViewDefaultSectionHeaderHeight());
  list.setContentInset({W::searchTitleBarHeight(), 0, W::marginBottom() + W::switchBarHeight(), 0});
  list.setAllowsSelection(false);
  auto header = std::make_shared<PLMUIView>(PLMRect{0, 0, screen.width(), W::trafficListViewHeaderViewHeight()});
  header->setBackgroundColor(PLMUIColor::clearColor());
  auto left = clearView(*header), right = clearView(*header);
  PLMUILayoutConstraint::activate({
      left->leftAnchor().constraintEqualTo(header->leftAnchor()),
      left->topAnchor().constraintEqualTo(header->topAnchor()),
      left->bottomAnchor().constraintEqualTo(header->bottomAnchor()),
      left->widthAnchor().constraintEqualTo(header->widthAnchor(), twoFigures ? 0.5 : 1, 0),
      right->rightAnchor().constraintEqualTo(header->rightAnchor()),
      right->topAnchor().constraintEqualTo(header->topAnchor()),
      right->bottomAnchor().constraintEqualTo(header->bottomAnchor()),
      right->widthAnchor().constraintEqualTo(header->widthAnchor(), 0.5, 0),
  });
  leftFigure_ = headerFigure(*left, PLMLanguageManager::text(twoFigures ? "PELLUMO_0004" : "PELLUMO_0007"));
  if (twoFigures) rightFigure_ = headerFigure(*right, PLMLanguageManager::text("PELLUMO_0003"));
  right->setHidden(!twoFigures);
  list.setTableHeaderView(header);

  auto edge = plm::sheet::addBottomEdge(*this);
  auto pill = std::make_shared<PLMBarEffectView>(0, PLMUIVisualEffect::blur(PLMColorPanel::toolBarBlurEffectStyle()));
  pill->setEffectMasksToBounds(true);
  pill->setEffectBorderWidth(0.5);
  pill->setEffectBorderColor(PLMColorPanel::bottomBarBorderColor());
  pill->setEffectShadowHidden(false);
  pill->setEffectCornerRadius(W::switchToolbarCornerRadius());
  pill->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(pill);
  toolBar_ = std::make_shared<PLMToolBar>();
  toolBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  pill->contentView()->addSubview(toolBar_);
  const double c = W::circleButtonCenterBottomConstant() > 30 ? W::circleButtonCenterBottomConstant()
                                                              : W::fixedCircleButtonCenterBottomConstant();
  auto k = plm::sheet::bottomEdgeConstraints(*this, *edge, c + W::switchBarHeight());
  k.insert(k.end(),
           {
               pill->centerXAnchor().constraintEqualTo(centerXAnchor()),
               pill->widthAnchor().constraintEqualToConstant(W::switchToolbarWidth2()),
               pill->heightAnchor().constraintEqualToConstant(W::switchBarHeight()),
               pill->centerYAnchor().constraintEqualTo(bottomAnchor(), -c),
               toolBar_->centerXAnchor().constraintEqualTo(pill->centerXAnchor()),
               toolBar_->centerYAnchor().constraintEqualTo(pill->centerYAnchor()),
               toolBar_->heightAnchor().constraintEqualTo(pill->heightAnchor()),
               toolBar_->widthAnchor().constraintEqualTo(pill->widthAnchor(), 1, W::switchToolbarHorizontalMargin()),
           });
  PLMUILayoutConstraint::activate(k);
}

void PLMTrafficListViewCell::show(const PLMTrafficInfo* info, bool rates) {
  downloadImageView->setImage(PLMUIImage::named(rates ? "download-speed-colorful" : "traffic-download-colorful"));
  uploadImageView->setImage(PLMUIImage::named(rates ? "upload-speed-colorful" : "traffic-upload-colorful"));
  if (!rates) {
    downloadLabel->setText(plm_byteText(info ? info->download : 0, PLMByteTextStyle::Compact));
    uploadLabel->setText(plm_byteText(info ? info->upload : 0, PLMByteTextStyle::Compact));
    setShowsMaxima(false);
    return;
  }
  downloadLabel->setText(plm_byteText(info ? info->downloadSpeed : 0, PLMByteTextStyle::Rate));
  uploadLabel->setText(plm_byteText(info ? info->uploadSpeed : 0, PLMByteTextStyle::Rate));
  maxDownloadLabel->setText(plm_byteText(info ? info->maxDownloadSpeed : 0, PLMByteTextStyle::Rate));
  maxUploadLabel->setText(plm_byteText(info ? info->maxUploadSpeed : 0, PLMByteTextStyle::Rate));
  setShowsMaxima(!PLMSystemInfo::isSmallDevice());
}
