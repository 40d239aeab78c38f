#include "ui/kit/PLMStatusRowCell.h"

#include "ui/kit/PLMCardParts.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
using W = PLMWireframePanel;
}  // namespace

std::shared_ptr<PLMUIButton> plm_makeSourceMark(PLMUIView& parent) {
  auto mark = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  mark->setTranslatesAutoresizingMaskIntoConstraints(false);
  mark->setTintColor(PLMColorPanel::detailTextColor());
  mark->setAccessibilityLabel(PLMText("PELLUMO_0137").resolved());
  parent.addSubview(mark);
  PLMUILayoutConstraint::activate({
      mark->rightAnchor().constraintEqualTo(parent.rightAnchor(), -W::marginRightMini()),
      mark->widthAnchor().constraintEqualToConstant(W::iconWidth()),
      mark->topAnchor().constraintEqualTo(parent.topAnchor()),
      mark->bottomAnchor().constraintEqualTo(parent.bottomAnchor()),
  });
  plm_showSourceMark(*mark, false);
  return mark;
}

void plm_showSourceMark(PLMUIButton& mark, bool remote) {
  auto image = PLMUIImage::named(remote ? "link-accessory" : "more-accessory");
  for (unsigned s : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) mark.setImage(image, s);
}

std::shared_ptr<PLMUIView> plm_badgeBehind(PLMUILabel& label, PLMUIColorPtr color, const PLMBadgeShape& shape) {
  auto badge = std::make_shared<PLMUIView>();
  badge->setTranslatesAutoresizingMaskIntoConstraints(false);
  badge->setBackgroundColor(std::move(color));
  badge->layer().setCornerRadius(shape.radius);
  if (shape.continuous) badge->layer().setCornerCurve(PLMUICornerCurve::Continuous);
  badge->setClipsToBounds(true);
  label.superview()->insertSubviewAtIndex(badge, 0);
  PLMUILayoutConstraint::activate({
      badge->leftAnchor().constraintEqualTo(label.leftAnchor(), -shape.padX),
      badge->rightAnchor().constraintEqualTo(label.rightAnchor(), shape.padX),
      badge->topAnchor().constraintEqualTo(label.topAnchor(), -shape.padY),
      badge->bottomAnchor().constraintEqualTo(label.bottomAnchor(), shape.padY),
  });
  return badge;
}

std::shared_ptr<PLMUILabel> PLMStatusRowCell::label(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  return plm_cardLabel(parent, std::move(font), std::move(color));
}

PLMStatusRowCell::PLMStatusRowCell(PLMUITableViewCellStyle style, std::string reuseIdentifier, const Shape& shape)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)), shape_(shape) {
  if (shape.listBackground) setBackgroundColor(PLMUIColor::clearColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  container_ = std::make_shared<PLMUIView>();
  container_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(container_);
  lines_ = plm_makeCellHairlines(*this, nullptr, shape.separatorIndent);
  if (shape.listBackground) backgroundView()->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  // The source mark lies under everything else of the row.
  if (shape.sourceMark) sourceMark_ = plm_makeSourceMark(*container_);
  text_ = std::make_shared<PLMUIView>();
  text_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->addSubview(text_);
  title_ = label(*text_, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  title_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  time_ = label(*text_, PLMFontPanel::timeLabelFont(), PLMColorPanel::timeTextColor());
  time_->setTextAlignment(PLMUITextAlignment::Right);
  time_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  error_ =
      label(*container_, shape.monospacedError ? PLMUIFont::monospacedDigitSystemFont(9) : PLMUIFont::systemFont(9),
            PLMColorPanel::rejectColor());
  arc_ = std::make_shared<PLMActivityIndicator>();
  arc_->setColor(PLMColorPanel::secondaryTintColor());
  arc_->setTranslatesAutoresizingMaskIntoConstraints(false);
  container_->addSubview(arc_);
  PLMUILayoutConstraint::activate({
      content.heightAnchor().constraintGreaterThanOrEqualToConstant(W::cellHeightNormal()),
      container_->leftAnchor().constraintEqualTo(content.leftAnchor()),
      container_->rightAnchor().constraintEqualTo(content.rightAnchor()),
      container_->topAnchor().constraintEqualTo(content.topAnchor()),
      container_->bottomAnchor().constraintEqualTo(content.bottomAnchor()),
  });
  if (shape.longPress) {
    longPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
    longPress_->setMinimumPressDuration(PLMTimingPanel::reorderLongPressMinimumPressDuration());
    content.addGestureRecognizer(longPress_);
  }
}

void PLMStatusRowCell::placeText(PLMUILayoutAnchor left, double inset, PLMUIView* titleEnd, double timeGap,
                                 const std::vector<Line>& lines, double titleInset) {
  PLMUIView& box = *container_;
  const double side = PLMActivityIndicator::indicatorSideLength();
  std::vector<std::shared_ptr<PLMUILayoutConstraint>> c{
      text_->leftAnchor().constraintEqualTo(left, inset),
      sourceMark_ ? text_->rightAnchor().constraintEqualTo(sourceMark_->leftAnchor(), -W::safeDistanceX())
                  : text_->rightAnchor().constraintEqualTo(box.rightAnchor(), -W::marginRight()),
      text_->centerYAnchor().constraintEqualTo(box.centerYAnchor()),
      text_->topAnchor().constraintGreaterThanOrEqualTo(box.topAnchor(), shape_.textMargin),
      box.bottomAnchor().constraintGreaterThanOrEqualTo(text_->bottomAnchor(), shape_.textMargin),
      title_->topAnchor().constraintEqualTo(text_->topAnchor()),
      title_->leftAnchor().constraintEqualTo(text_->leftAnchor(), titleInset),
      time_->rightAnchor().constraintEqualTo(text_->rightAnchor()),
      time_->centerYAnchor().constraintEqualTo(title_->centerYAnchor()),
      time_->leftAnchor().constraintGreaterThanOrEqualTo((titleEnd ? titleEnd : title_.get())->rightAnchor(), timeGap),
      error_->leftAnchor().constraintEqualTo(text_->leftAnchor()),
      error_->rightAnchor().constraintLessThanOrEqualTo(text_->rightAnchor()),
      error_->bottomAnchor().constraintEqualTo(box.bottomAnchor(), -2),
      arc_->widthAnchor().constraintEqualToConstant(side),
      arc_->heightAnchor().constraintEqualToConstant(side),
      arc_->centerYAnchor().constraintEqualTo(shape_.arcOnTitle ? title_->centerYAnchor() : box.centerYAnchor()),
      arc_->centerXAnchor().constraintEqualTo(box.rightAnchor(), -29),
  };
  PLMUIView* above = title_.get();
  for (const Line& line : lines) {
    c.push_back(line.view->topAnchor().constraintEqualTo(above->bottomAnchor(), line.gap));
    c.push_back(line.view->leftAnchor().constraintEqualTo(text_->leftAnchor(), line.inset));
    c.push_back(line.view->rightAnchor().constraintEqualTo(text_->rightAnchor()));
    above = line.view;
  }
  c.push_back(above->bottomAnchor().constraintEqualTo(text_->bottomAnchor()));
  PLMUILayoutConstraint::activate(c);
}

void PLMStatusRowCell::setUpdatingResource(bool updating) {
  if (shape_.updatingHidesTime) time_->setHidden(updating);
  if (sourceMark_) sourceMark_->setHidden(updating);
  if (updating)
    arc_->startAnimating();
  else
    arc_->stopAnimating();
}

void PLMStatusRowCell::setLoadFromRemote(bool remote) {
  remote_ = remote;
  if (sourceMark_) plm_showSourceMark(*sourceMark_, remote);
}

void PLMStatusRowCell::showStatus(const std::string& time, const std::string& error) {
  time_->setText(time);
  error_->setText(error);
}
