#include "ui/screens/tasks/PLMTaskListViewCell.h"

#include <unicode/uchar.h>

#include "hub/PLMTaskStore.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

using W = PLMWireframePanel;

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
    : PLMStatusRowCell(style, std::move(reuseIdentifier),
                       {.separatorIndent = W::marginLeft() + W::taskIconWidth() + W::marginLeft(),
                        .updatingHidesTime = false,
                        .monospacedError = false,
                        .longPress = true}) {
  setTopSeparatorHidden(true);
  setBottomSeparatorHidden(true);
  setSeparatorHidden(true);
  PLMUIView& box = *contentContainer();
  picture_ = std::make_shared<PLMUIView>();
  picture_->setTranslatesAutoresizingMaskIntoConstraints(false);
  picture_->setClipsToBounds(true);
  picture_->layer().setCornerRadius(W::taskImageRoundedRadius());
  box.insertSubviewAtIndex(picture_, 0);
  taskBackgroundImageView_ = taskImageViewIn(*picture_);
  taskBackgroundImageView_->setBackgroundColor(PLMColorPanel::primaryTintColor());
  taskImageView_ = taskImageViewIn(*picture_);
  taskImageView_->setTintColor(PLMUIColor::whiteColor());
  taskImageLabel_ = label(*picture_, PLMUIFont::systemFont(23, PLMUIFontWeight::Semibold), PLMUIColor::whiteColor());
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
  box.insertSubviewAtIndex(checkmarkButton_, 1);

  PLMUIView& text = *textColumn();
  cronExpressionImageView_ = taskImageViewIn(text);
  cronExpressionImageView_->setTintColor(PLMColorPanel::detailTextColor());
  cronLabel_ = label(text, PLMFontPanel::cronTextFont(), PLMColorPanel::detailTextColor());
  cronLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateTail);
  secondaryLabel_ = label(text, PLMFontPanel::detailTextFont(), PLMColorPanel::detailTextColor());
  secondaryLabel_->setLineBreakMode(PLMUILineBreakMode::TruncateMiddle);

  const double icon = W::taskIconWidth(), mark = W::markIconWidth();
  PLMUILayoutConstraint::activate({
      picture_->widthAnchor().constraintEqualToConstant(icon),
      picture_->heightAnchor().constraintEqualToConstant(icon),
      picture_->leftAnchor().constraintEqualTo(box.leftAnchor(), W::marginLeft()),
      picture_->centerYAnchor().constraintEqualTo(box.centerYAnchor()),
      checkmarkButton_->widthAnchor().constraintEqualToConstant(60),
      checkmarkButton_->heightAnchor().constraintEqualToConstant(60),
      checkmarkButton_->centerXAnchor().constraintEqualTo(picture_->centerXAnchor()),
      checkmarkButton_->centerYAnchor().constraintEqualTo(picture_->centerYAnchor()),
      cronExpressionImageView_->leftAnchor().constraintEqualTo(text.leftAnchor()),
      cronExpressionImageView_->widthAnchor().constraintEqualToConstant(mark),
      cronExpressionImageView_->heightAnchor().constraintEqualToConstant(mark),
      cronExpressionImageView_->centerYAnchor().constraintEqualTo(cronLabel_->centerYAnchor()),
  });
  placeText(picture_->rightAnchor(), W::marginLeft(), nullptr, W::safeDistanceXMini(),
            {{.view = cronLabel_.get(), .gap = W::paragraphDistance(), .inset = mark + W::safeDistanceXMini()},
             {.view = secondaryLabel_.get(), .gap = W::paragraphDistance()}});
  setTaskType(0);
}

std::string PLMTaskListViewCell::initialOf(const std::string& tag) {
  if (tag.empty()) return "";
  UChar32 c = 0;
  int32_t i = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(tag.data()), i, int32_t(tag.size()), c);
  // One UTF-16 unit only: a character beyond the basic plane gives no word.
  if (c < 0 || c > 0xFFFF || !u_isalnum(c)) return "";
  return tag.substr(0, size_t(i));
}

int PLMTaskListViewCell::tileNumber(const std::string& imageLocation) {
  uint32_t h = 2166136261u;
  for (unsigned char c : imageLocation) h = (h ^ c) * 16777619u;
  return int(h % 11);
}

void PLMTaskListViewCell::showPicture(const std::string& imageLocation, const std::string& tag, PLMUIImagePtr icon) {
  taskImageLabel_->setHidden(true);
  taskImageView_->setHidden(false);
  if (!imageLocation.empty()) {
    const bool symbol = imageLocation.size() > 7 && imageLocation.compare(imageLocation.size() - 7, 7, ".system") == 0;
    // The numbered tile backgrounds have no artwork here: the tile's colour shows.
    taskBackgroundImageView_->setImage(symbol ? image("task-bk-" + std::to_string(tileNumber(imageLocation)))
                                              : nullptr);
    taskImageView_->setImage(icon ? icon : image("task"));
    return;
  }
  taskBackgroundImageView_->setImage(nullptr);
  const std::string initial = initialOf(tag);
  if (initial.empty()) {
    taskImageView_->setImage(image("task"));
    return;
  }
  taskImageLabel_->setText(initial);
  taskImageLabel_->setHidden(false);
  taskImageView_->setHidden(true);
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

void PLMTaskListViewCell::show(const PLMTaskRecord& task, bool updating, const std::string& time,
                               const std::string& error, PLMUIImagePtr icon) {
  primaryLabel()->setText(task.shownName());
  cronLabel()->setText(task.crontab);
  secondaryLabel()->setText(task.scriptLocation);
  setTaskType(task.type);
  setUpdatingResource(updating);
  timeLabel()->setText(time);
  errorLabel()->setText(error);
  setTaskEnabled(task.enabled);
  showPicture(task.imageLocation, task.shownName(), std::move(icon));
}
