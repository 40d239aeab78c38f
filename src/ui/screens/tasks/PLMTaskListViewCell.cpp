#include "ui/screens/tasks/PLMTaskListViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUILayoutConstraint.h"

namespace {

using W = PLMWireframePanel;

std::shared_ptr<PLMUILabel> taskLabel(PLMUIView& parent, PLMUIFontPtr font, PLMUIColorPtr color) {
  auto l = std::make_shared<PLMUILabel>();
  l->setFont(std::move(font));
  l->setTextColor(std::move(color));
  l->setNumberOfLines(1);
  l->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(l);
  return l;
}

std::shared_ptr<PLMUIImageView> taskImageViewIn(PLMUIView& parent) {
  auto v = std::make_shared<PLMUIImageView>();
  v->setContentMode(PLMUIViewContentMode::ScaleAspectFit);
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(v);
  return v;
}

void fillView(PLMUIView& view, PLMUIView& in) {
  PLMUILayoutConstraint::activate(
      {view.leftAnchor().constraintEqualTo(in.leftAnchor()), view.rightAnchor().constraintEqualTo(in.rightAnchor()),
       view.topAnchor().constraintEqualTo(in.topAnchor()), view.bottomAnchor().constraintEqualTo(in.bottomAnchor())});
}

}  // namespace

PLMUIImagePtr PLMTaskListViewCell::image(const std::string& name) {
  if (auto named = PLMImage::imageNamed(name)) return named;
  return PLMUIImage::named(name);
}

PLMTaskListViewCell::PLMTaskListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::clearColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  PLMUIView& content = *contentView();
  lines_ = plm_makeCellHairlines(*this, nullptr, W::marginLeft() + W::taskIconWidth() + W::marginLeft());
  backgroundView()->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  lines_.top->setHidden(true);
  lines_.bottom->setHidden(true);
  lines_.separator->setHidden(true);

  picture_ = std::make_shared<PLMUIView>();
  picture_->setTranslatesAutoresizingMaskIntoConstraints(false);
  picture_->setClipsToBounds(true);
  picture_->layer().setCornerRadius(W::taskImageRoundedRadius());
  content.addSubview(picture_);
  taskBackgroundImageView_ = taskImageViewIn(*picture_);
  taskBackgroundImageView_->setBackgroundColor(PLMColorPanel::primaryTintColor());
  taskImageView_ = taskImageViewIn(*picture_);
  taskImageView_->setTintColor(PLMUIColor::whiteColor());
  taskImageLabel_ =
      taskLabel(*picture_, PLMUIFont::systemFont(23, PLMUIFontWeight::Semibold), PLMUIColor::whiteColor());
  taskImageLabel_->setTextAlignment(PLMUITextAlignment::Center);
  taskImageLabel_->setHidden(true);
  cronMark_ = taskImageViewIn(*picture_);
  cronMark_->setContentMode(PLMUIViewContentMode::Center);
  cronMark_->setImage(image("cron-mark-off"));
  cronMark_->setTintColor(PLMUIColor::whiteColor());
  cronMark_->setBackgroundColor(PLMUIColor::white(0, 0.45));
  for (auto* v : std::initializer_list<PLMUIView*>{taskBackgroundImageView_.get(), taskImageView_.get(),
                                                   taskImageLabel_.get(), cronMark_.get()})
    fillView(*v, *picture_);
  // A tile's background has no artwork here: the tile's colour shows.
  taskBackgroundImageView_->setImage(nullptr);

  checkmarkButton_ = std::make_shared<PLMUIButton>(PLMUIButtonType::Custom);
  checkmarkButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(checkmarkButton_);

  auto text = std::make_shared<PLMUIView>();
  text->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(text);
  primaryLabel_ = taskLabel(*text, PLMFontPanel::cellTitleTextFont(), PLMColorPanel::textColor());
  primaryLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  cronExpressionImageView_ = taskImageViewIn(*text);
  cronExpressionImageView_->setTintColor(PLMColorPanel::detailTextColor());
  cronLabel_ = taskLabel(*text, PLMFontPanel::cronTextFont(), PLMColorPanel::detailTextColor());
  cronLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  secondaryLabel_ = taskLabel(*text, PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  secondaryLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateMiddle);
  timeLabel_ = taskLabel(*text, PLMFontPanel::timeLabelFont(), PLMColorPanel::timeTextColor());
  timeLabel_->setTextAlignment(PLMUITextAlignment::Right);
  timeLabel_->setContentCompressionResistancePriority(1000, PLMUILayoutAxis::Horizontal);
  errorLabel_ = taskLabel(content, PLMUIFont::systemFont(9), PLMColorPanel::rejectColor());
  spinner_ = std::make_shared<PLMActivityIndicator>();
  spinner_->setColor(PLMColorPanel::secondaryTintColor());
  spinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(spinner_);

  const double icon = W::taskIconWidth(), mark = W::markIconWidth();
  PLMUILayoutConstraint::activate({
      content.heightAnchor().constraintGreaterThanOrEqualToConstant(W::cellHeightNormal()),
      picture_->widthAnchor().constraintEqualToConstant(icon),
      picture_->heightAnchor().constraintEqualToConstant(icon),
      picture_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::marginLeft()),
      picture_->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      checkmarkButton_->widthAnchor().constraintEqualToConstant(60),
      checkmarkButton_->heightAnchor().constraintEqualToConstant(60),
      checkmarkButton_->centerXAnchor().constraintEqualTo(picture_->centerXAnchor()),
      checkmarkButton_->centerYAnchor().constraintEqualTo(picture_->centerYAnchor()),
      text->leftAnchor().constraintEqualTo(picture_->rightAnchor(), W::marginLeft()),
      text->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      text->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      text->topAnchor().constraintGreaterThanOrEqualTo(content.topAnchor(), 14),
      content.bottomAnchor().constraintGreaterThanOrEqualTo(text->bottomAnchor(), 14),
      primaryLabel_->topAnchor().constraintEqualTo(text->topAnchor()),
      primaryLabel_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      timeLabel_->leftAnchor().constraintGreaterThanOrEqualTo(primaryLabel_->rightAnchor(), W::safeDistanceXMini()),
      timeLabel_->rightAnchor().constraintEqualTo(text->rightAnchor()),
      timeLabel_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
      cronExpressionImageView_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      cronExpressionImageView_->widthAnchor().constraintEqualToConstant(mark),
      cronExpressionImageView_->heightAnchor().constraintEqualToConstant(mark),
      cronExpressionImageView_->centerYAnchor().constraintEqualTo(cronLabel_->centerYAnchor()),
      cronLabel_->leftAnchor().constraintEqualTo(text->leftAnchor(), mark + W::safeDistanceXMini()),
      cronLabel_->rightAnchor().constraintLessThanOrEqualTo(text->rightAnchor()),
      cronLabel_->topAnchor().constraintEqualTo(primaryLabel_->bottomAnchor(), W::paragraphDistance()),
      secondaryLabel_->leftAnchor().constraintEqualTo(text->leftAnchor()),
      secondaryLabel_->rightAnchor().constraintLessThanOrEqualTo(text->rightAnchor()),
      secondaryLabel_->topAnchor().constraintEqualTo(cronLabel_->bottomAnchor(), W::paragraphDistance()),
      secondaryLabel_->bottomAnchor().constraintEqualTo(text->bottomAnchor()),
      spinner_->widthAnchor().constraintEqualToConstant(PLMActivityIndicator::indicatorSideLength()),
      spinner_->heightAnchor().constraintEqualToConstant(PLMActivityIndicator::indicatorSideLength()),
      spinner_->centerYAnchor().constraintEqualTo(primaryLabel_->centerYAnchor()),
      spinner_->centerXAnchor().constraintEqualTo(content.rightAnchor(), -29),
      errorLabel_->leftAnchor().constraintEqualTo(picture_->rightAnchor(), W::marginLeft()),
      errorLabel_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::marginRight()),
      errorLabel_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -2),
  });
  longPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
  longPress_->setMinimumPressDuration(PLMTimingPanel::reorderLongPressMinimumPressDuration());
  content.addGestureRecognizer(longPress_);
  setTaskType(0);
}

void PLMTaskListViewCell::setTaskType(uint32_t type) {
  taskType_ = type;
  static const char* const marks[] = {"cron-expression", "event-network", "event-interaction"};
  cronExpressionImageView_->setImage(image(type < 3 ? marks[type] : marks[0]));
}

void PLMTaskListViewCell::setTaskEnabled(bool enabled, bool animated, double duration) {
  if (!animated) {
    cronMark_->setHidden(enabled);
    return;
  }
  cronMark_->setHidden(false);
  const auto grown = PLMAffineTransform::scale(1.5, 1.5);
  cronMark_->setAlpha(enabled ? 1 : 0);
  cronMark_->setTransform(enabled ? PLMAffineTransform::identity() : grown);
  std::weak_ptr<PLMUIImageView> mark = cronMark_;
  PLMUIView::animate(
      duration,
      [mark, enabled, grown] {
        if (auto m = mark.lock()) {
          m->setAlpha(enabled ? 0 : 1);
          m->setTransform(enabled ? grown : PLMAffineTransform::identity());
        }
      },
      [mark, enabled](bool) {
        auto m = mark.lock();
        if (!m) return;
        m->setHidden(enabled);
        m->setAlpha(1);
        m->setTransform(PLMAffineTransform::identity());
      });
}

void PLMTaskListViewCell::setUpdatingResource(bool updating) {
  if (updating)
    spinner_->startAnimating();
  else
    spinner_->stopAnimating();
}
