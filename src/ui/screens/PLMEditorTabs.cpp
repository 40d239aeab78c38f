#include "ui/screens/PLMEditorTabs.h"

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

struct EditorKindTab {
  const char* image;
  const char* currentImage;
  const char* name;
};
// In the bar's order, by Kind.
constexpr EditorKindTab kEditorKindTabs[] = {
    {"toolbar-server-circle", "toolbar-server-fill", "ACCESSIBILITY_NEW_SERVER"},
    {"toolbar-filter-circle", "toolbar-filter-fill", "ACCESSIBILITY_NEW_FILTER"},
    {"toolbar-rewrite-circle", "toolbar-rewrite-fill", "ACCESSIBILITY_NEW_REWRITE"},
};

PLMDestination emptyEditorOf(PLMEditorTabs::Kind kind) {
  switch (kind) {
    case PLMEditorTabs::Kind::Server:
      return PLMTo::ServerEditor{.fadeIn = false};
    case PLMEditorTabs::Kind::Filter:
      return PLMTo::FilterEditor{.fadeIn = false};
    case PLMEditorTabs::Kind::Rewrite:
      break;
  }
  return PLMTo::RewriteEditor{.fadeIn = false};
}

}  // namespace

PLMEditorTabs::PLMEditorTabs(PLMListSheetViewController& editor, Kind kind, bool fadeIn)
    : editor_(editor), kind_(kind), fadeIn_(fadeIn) {}

void PLMEditorTabs::install(bool shown) {
  if (!shown) return;
  std::vector<PLMSwitchBar::Tab> tabs;
  std::weak_ptr<PLMUIViewController> alive = editor_.weak_from_this();
  for (Kind kind : {Kind::Server, Kind::Filter, Kind::Rewrite}) {
    const EditorKindTab& tab = kEditorKindTabs[size_t(kind)];
    auto onTap = [this, alive, kind] {
      if (alive.lock()) select(kind);
    };
    tabs.push_back({.image = tab.image, .currentImage = tab.currentImage, .name = tab.name, .onTap = onTap});
  }
  bar_ = std::make_shared<PLMSwitchBar>(std::move(tabs), PLMWireframePanel::switchToolbarWidth());
  bar_->place(editor_.container());
  bar_->setCurrent(size_t(kind_));
  if (fadeIn_) bar_->lower();
}

void PLMEditorTabs::didAppear() {
  if (!firstAppearance_) return;
  firstAppearance_ = false;
  if (bar_ && fadeIn_) bar_->springIn();
}

void PLMEditorTabs::select(Kind kind) {
  if (kind == kind_) return editor_.scrollToTop();
  if (editor_.isBeingDismissed()) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  // Where sheets slide, the other editor stands in this one's place at once; where they
  // fade, this one leaves and the other comes as any sheet does.
  PLMSwap(editor_, emptyEditorOf(kind), !PLMSystemInfo::isCustomizedDragDismissEnabled());
}
