#include "ui/shell/PLMQuickSwitches.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMRootCertificate.h"
#include "hub/PLMSwitches.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/shell/PLMCircleMenuSheet.h"

namespace {
using W = PLMWireframePanel;
using SwitchKind = PLMQuickSwitches::Kind;

// The switches' tops above the sheet's bottom, a caption's top below its switch, and
// what the side switches keep from the centred one beyond the wide distance.
constexpr double kSwitchTopAboveSheetBottom = 196;
constexpr double kCaptionBelowSwitch = 12;
constexpr double kSideSwitchExtraGap = 12;

// A switch's look, where it sits (which of its edges meets the sheet's centre line, and
// on which side of it: -1, 0 or +1 times the side gap), and the store's switch it shows.
struct SwitchRow {
  SwitchKind kind;
  const char* image;
  const char* selectedBackground;
  const char* captionKey;
  PLMUILayoutAnchor (PLMUILayoutItem::*edge)();
  double side;
  bool (*isOn)(const PLMSwitches& switches);
  void (*set)(PLMSwitches& switches, bool on);
  // Turning it on needs a usable root certificate.
  bool needsRootCertificate;
};
const SwitchRow kSwitchRows[] = {
    {SwitchKind::Inspection, "quick-mitm-switch", "quick-mitm-switch-selected-bk", "PELLUMO_0244",
     &PLMUILayoutItem::rightAnchor, -1, [](const PLMSwitches& s) { return s.mitmEnabled(); },
     [](PLMSwitches& s, bool on) { s.setMitmEnabled(on); }, true},
    {SwitchKind::Rewrite, "quick-rewrite-switch", "quick-rewrite-switch-selected-bk", "PELLUMO_0191",
     &PLMUILayoutItem::centerXAnchor, 0, [](const PLMSwitches& s) { return s.rewriteEnabled(); },
     [](PLMSwitches& s, bool on) { s.setRewriteEnabled(on); }, false},
    {SwitchKind::Debug, "quick-debug-switch", "quick-debug-switch-selected-bk", "PELLUMO_0358",
     &PLMUILayoutItem::leftAnchor, 1, [](const PLMSwitches& s) { return s.HTTPAnalyzerLevel() == 1; },
     [](PLMSwitches& s, bool on) { s.updateHTTPAnalyzerLevel(on ? 1 : 0); }, false},
};
static_assert(std::size(kSwitchRows) == 3);

const SwitchRow& switchRowOf(SwitchKind kind) {
  return kSwitchRows[size_t(kind)];
}

PLMUIAttributedString switchCaption(const SwitchRow& row, bool selected) {
  return PLMCircleMenuSheet::caption(PLMLanguageManager::text(row.captionKey),
                                     PLMLanguageManager::text(selected ? "PELLUMO_0569" : "PELLUMO_0570"));
}

void styleSwitch(PLMUIButton& button, const SwitchRow& row, bool selected) {
  auto image = PLMUIImage::named(row.image);
  auto background = PLMUIImage::named(selected ? row.selectedBackground : "quick-switch-button-bk");
  for (unsigned state : {PLMUIControlState::Normal, PLMUIControlState::Highlighted}) {
    button.setImage(image, state);
    button.setBackgroundImage(background, state);
  }
  button.setSelected(selected);
}
}  // namespace

PLMQuickSwitches::PLMQuickSwitches(std::shared_ptr<PLMSwitches> switches,
                                   std::shared_ptr<PLMRootCertificate> rootCertificate,
                                   std::function<void(const PLMAlert&)> present)
    : switches_(std::move(switches)), rootCertificate_(std::move(rootCertificate)), present_(std::move(present)) {}

void PLMQuickSwitches::build(PLMUIView& sheet, std::vector<PLMUILayoutConstraintPtr>& k) {
  const double content = W::circleButtonContentWidth();
  const double side = W::wideDistance() + kSideSwitchExtraGap;
  std::weak_ptr<PLMQuickSwitches> weak = shared_from_this();
  for (const SwitchRow& row : kSwitchRows) {
    const bool selected = row.isOn(*switches_);
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    styleSwitch(*button, row, selected);
    // Named as its caption names it: the keyboard reaches it by that name.
    button->setAccessibilityLabel(PLMLanguageManager::text(row.captionKey));
    button->addTarget(PLMUIControlEvent::TouchUpInside, [weak, kind = row.kind](PLMUIControl&) {
      if (auto s = weak.lock()) s->toggle(kind);
    });
    sheet.addSubview(button);
    auto label = PLMCircleMenuSheet::captionLabel();
    label->setAttributedText(switchCaption(row, selected));
    sheet.insertSubviewBelow(label, button.get());
    k.insert(k.end(), {button->widthAnchor().constraintEqualToConstant(content),
                       button->heightAnchor().constraintEqualToConstant(content),
                       button->topAnchor().constraintEqualTo(sheet.bottomAnchor(), -kSwitchTopAboveSheetBottom),
                       label->centerXAnchor().constraintEqualTo(button->centerXAnchor()),
                       label->topAnchor().constraintEqualTo(button->bottomAnchor(), kCaptionBelowSwitch)});
    k.push_back(((*button).*(row.edge))().constraintEqualTo(sheet.centerXAnchor(), row.side * side));
    views_[size_t(row.kind)] = {button, label};
  }
}

void PLMQuickSwitches::remove() {
  for (auto& v : views_) {
    if (v.button) v.button->removeFromSuperview();
    if (v.label) v.label->removeFromSuperview();
    v = {};
  }
}

void PLMQuickSwitches::toggle(Kind kind) {
  const SwitchRow& row = switchRowOf(kind);
  const bool selected = !row.isOn(*switches_);
  if (selected && row.needsRootCertificate && refuseInspection()) return;
  row.set(*switches_, selected);
  auto button = views_[size_t(kind)].button;
  auto label = views_[size_t(kind)].label;
  if (!button) return;
  button->setUserInteractionEnabled(false);
  PLMUIApplication::shared().recordHaptic("impact.light");
  auto snapshot = button->snapshotViewAfterScreenUpdates(false);
  snapshot->setFrame(button->frame());
  if (PLMUIView* parent = button->superview()) parent->addSubview(snapshot);
  styleSwitch(*button, row, selected);
  button->setAlpha(0);
  PLMUIView::animate(
      PLMTimingPanel::longAnimationInterval(), 0, 0,
      [&] {
        snapshot->setAlpha(0);
        button->setAlpha(1);
      },
      [snapshot, button](bool) {
        snapshot->removeFromSuperview();
        button->setUserInteractionEnabled(true);
      });
  if (label) label->setAttributedText(switchCaption(row, selected));
}

bool PLMQuickSwitches::refuseInspection() {
  const auto status = rootCertificate_->status();
  PLMAlert alert{.title = "TITLE_ERROR", .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}};
  switch (status.state) {
    case PLMRootCertificate::State::Usable:
      return false;
    case PLMRootCertificate::State::Missing:
      alert.message = "PELLUMO_0249";
      break;
    case PLMRootCertificate::State::Unusable:
      alert.message = "PELLUMO_0250";
      break;
    case PLMRootCertificate::State::Expired:
      alert.title = "TITLE_TIPS";
      alert.message = PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0711") + "\n" + status.commonName);
      break;
  }
  present_(alert);
  return true;
}
