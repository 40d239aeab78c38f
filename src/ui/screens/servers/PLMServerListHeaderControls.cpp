#include "ui/screens/servers/PLMServerListHeaderControls.h"

#include <numbers>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTimingPanel.h"

namespace {

PLMAffineTransform arrowTurn(bool unfolded) {
  return unfolded ? PLMAffineTransform::rotation(std::numbers::pi / 2) : PLMAffineTransform::identity();
}

}  // namespace

void PLMServerListHeaderControls::showArrow(PLMListSheetViewController& list, PLMUIButton& arrow, bool shown,
                                            bool unfolded, const PLMText& name, std::function<bool()> toggle) {
  arrow.removeAllTargets();
  arrow.setHidden(!shown);
  arrow.setUserInteractionEnabled(shown && toggle);
  if (!shown) return;
  arrow.setImage(PLMUIImage::systemImage("chevron.right"));
  arrow.setTintColor(PLMColorPanel::detailTextColor());
  arrow.setAccessibilityLabel(toggle ? name.resolved() : std::string());
  arrow.imageView()->setTransform(arrowTurn(unfolded));
  if (toggle) list.onTap(arrow, [toggle] { toggle(); });
}

void PLMServerListHeaderControls::turnArrow(const std::shared_ptr<PLMTableViewHeaderView>& header, bool unfolded) {
  if (!header || !header->titleButton()) return;
  header->setUserInteractionEnabled(false);
  PLMUIView::animate(
      PLMTimingPanel::shortAnimationInterval(),
      [&] { header->titleButton()->imageView()->setTransform(arrowTurn(unfolded)); },
      [weak = std::weak_ptr<PLMTableViewHeaderView>(header)](bool) {
        if (auto shownHeader = weak.lock()) shownHeader->setUserInteractionEnabled(true);
      });
}

std::function<void(PLMPoint)> PLMServerListHeaderControls::testOrFold(
    std::function<bool()> test, std::function<bool()> fold, std::function<std::shared_ptr<PLMUIView>()> icon) {
  return [test = std::move(test), fold = std::move(fold), icon = std::move(icon)](PLMPoint at) {
    if (at.x > kTestRegionWidth) {
      fold();
      return;
    }
    const auto tapped = icon ? icon() : nullptr;
    if (test()) bounceIcon(tapped);
  };
}

void PLMServerListHeaderControls::bounceIcon(const std::shared_ptr<PLMUIView>& icon) {
  if (!icon) return;
  std::weak_ptr<PLMUIView> weak = icon;
  PLMUIView::animate(
      0.08, 0, PLMUIViewAnimationOptions::CurveEaseOut,
      [&] { icon->setTransform(PLMAffineTransform::scale(1.5, 1.5)); },
      [weak](bool) {
        auto shown = weak.lock();
        if (!shown) return;
        PLMUIView::animateSpring(0.5, 0, 0.3, 1.0, PLMUIViewAnimationOptions::CurveLinear,
                                 [&] { shown->setTransform(PLMAffineTransform::identity()); });
      });
}
