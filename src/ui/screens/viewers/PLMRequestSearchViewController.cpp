#include "ui/screens/viewers/PLMRequestSearchViewController.h"

#include <cmath>

#include "foundation/PLMRequestInfo.h"
#include "ui/kit/PLMBarEffectView.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/panels/PLMRequestListViewCell.h"
#include "ui/screens/panels/PLMRequestRowContent.h"

namespace {
using W = PLMWireframePanel;

const PLMListCellKind kSearchCell = PLMListCellKind::of<PLMRequestListViewCell>(
    kPLMRequestListViewCellReuseIdentifier,
    [](PLMRequestListViewCell& cell, const PLMListRow&, const PLMListPlace& at) {
      cell.setBottomSeparatorHidden(!at.last());
      cell.setSeparatorHidden(at.last());
      return PLMListControls{};
    });

// The quick filters: the word each sets and its picture, TCP ones only after the first
// three (those stand at the bar's left, the others at its right).
struct QuickFilter {
  const char* word;
  const char* image;
};
constexpr QuickFilter kQuickFilters[] = {
    {"direct", "search-text-direct"},   {"reject", "search-text-reject"}, {"proxy", "search-text-proxy"},
    {"checker", "search-text-checker"}, {"fetch", "search-text-fetch"},   {"mitm", "search-text-mitm"},
};
constexpr size_t kUDPQuickFilters = 3;

// The slider's ticks, one at each of the nine whole positions across the view's width
// (the slider's track, less its ends): the end ones 3 points wide, the seven between 2,
// each 10 high and a point lower than the track.
class SliderTicks : public PLMUIView {
 public:
  void layoutSubviews() override {
    PLMUIView::layoutSubviews();
    const auto& ticks = subviews();
    const double width = bounds().width(), y = bounds().height() / 2 - 4 + 1;
    for (size_t i = 0; i < ticks.size(); i++) {
      const double w = i == 0 || i + 1 == ticks.size() ? 3 : 2;
      const double x = ticks.size() > 1 ? width * double(i) / double(ticks.size() - 1) : 0;
      ticks[i]->setFrame({x - w / 2, y - 5, w, 10});
    }
  }
};
}  // namespace

PLMRequestSearchViewController::PLMRequestSearchViewController(bool tcp, std::shared_ptr<PLMRequestRecords> records)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = tcp,
                                  .searchBar = true,
                                  .titleScrollsToTop = false,
                                  .endEditingOnScroll = true}),
      tcp_(tcp),
      store_(std::move(records)) {
  for (size_t i = 0; i < (tcp ? std::size(kQuickFilters) : kUDPQuickFilters); i++)
    quickFilters_.push_back(kQuickFilters[i].word);
}

void PLMRequestSearchViewController::sheetDidLoad() {
  setSheetTitle(tcp_ ? "PELLUMO_0628" : "PELLUMO_0629");
  if (tcp_)
    rewriteButton_ =
        setBarButton(PLMListBarSlot::kRight, "search-rewritten-off", [this] { searchOptionRewriteButtonClicked(); });
  PLMUITableView& table = tableView();
  // The request rows are as high as their lines, as in the activity panel.
  table.setRowHeight(PLMUITableView::kAutomaticDimension);
  table.setEstimatedRowHeight(PLMUIApplication::shared().screenSize().height);
  PLMEdgeInsets inset = table.contentInset();
  inset.bottom = W::marginBottom() + W::sliderViewHeight();
  table.setContentInset(inset);
  buildSliderBar();
  buildQuickFilters();
  listing_ =
      store_->listNewest(kind(), kSearchLimit, guarded([this](const PLMRequestRecords::Page& page) { append(page); }));
}

void PLMRequestSearchViewController::append(const PLMRequestRecords::Page& page) {
  for (const auto& r : page.records) {
    records_.push_back(r);
    if (filter_.matches(*r)) results_.push_back(r);
  }
  loaded_ = page.last;
  if (!page.records.empty()) reload();
}

void PLMRequestSearchViewController::buildSliderBar() {
  PLMTableViewContainerView& view = container();
  sliderBar_ = std::make_shared<PLMBarEffectView>(0);
  sliderBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  sliderBar_->setEffectCornerRadius(W::sliderViewHeight() * 0.5);
  view.insertSubviewBelow(sliderBar_, view.searchBarContainerView().get());
  slider_ = std::make_shared<PLMUISlider>();
  slider_->setTranslatesAutoresizingMaskIntoConstraints(false);
  slider_->setMaximumValue(8);
  slider_->setMinimumTrackTintColor(PLMColorPanel::sliderIndicatorColor());
  sizeLabel_ = std::make_shared<PLMUILabel>();
  sizeLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
  sizeLabel_->setFont(PLMFontPanel::markFont());
  sizeLabel_->setTextColor(PLMColorPanel::sliderIndicatorColor());
  sizeLabel_->setTextAlignment(PLMUITextAlignment::Center);
  sizeLabel_->setText(PLMRequestSearchFilter::sizeLabelOfPosition(0));
  PLMUIView& content = *sliderBar_->contentView();
  // A small and a large download mark at the ends say which way the size grows; the
  // slider and its label stand between them, over a tick for each of the nine positions.
  auto mark = [&](const char* image, PLMUIViewContentMode mode) {
    auto v = std::make_shared<PLMUIImageView>(PLMUIImage::named(image));
    v->setTintColor(PLMColorPanel::sliderIndicatorColor());
    v->setContentMode(mode);
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    content.addSubview(v);
    return v;
  };
  auto smallMark = mark("slider-traffic-download-small", PLMUIViewContentMode::Right);
  auto largeMark = mark("slider-traffic-download-large", PLMUIViewContentMode::Left);
  auto track = std::make_shared<PLMUIView>();
  track->setTranslatesAutoresizingMaskIntoConstraints(false);
  content.addSubview(track);
  const double side = W::safeDistanceX() + W::largeIconWidth() + W::safeDistanceX();
  std::vector<PLMUILayoutConstraintPtr> constraints{
      smallMark->leftAnchor().constraintEqualTo(content.leftAnchor(), W::safeDistanceX()),
      smallMark->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      smallMark->widthAnchor().constraintEqualToConstant(W::largeIconWidth()),
      smallMark->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
      largeMark->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::safeDistanceX()),
      largeMark->centerYAnchor().constraintEqualTo(content.centerYAnchor()),
      largeMark->widthAnchor().constraintEqualToConstant(W::largeIconWidth()),
      largeMark->heightAnchor().constraintEqualToConstant(W::largeIconWidth()),
      track->leftAnchor().constraintEqualTo(content.leftAnchor(), side),
      track->rightAnchor().constraintEqualTo(content.rightAnchor(), -side),
      track->topAnchor().constraintEqualTo(content.topAnchor()),
      track->heightAnchor().constraintEqualToConstant(W::sliderContainerViewHeight()),
  };
  // The ticks lie behind the slider, a point lower than its track, one where the thumb
  // stops at each of the nine positions (the slider's track runs 14 points inside its
  // ends): the end ones 3 points wide, the seven between 2.
  auto stops = std::make_shared<SliderTicks>();
  stops->setTranslatesAutoresizingMaskIntoConstraints(false);
  track->addSubview(stops);
  constraints.insert(constraints.end(), {
                                            stops->leftAnchor().constraintEqualTo(track->leftAnchor(), 14),
                                            stops->rightAnchor().constraintEqualTo(track->rightAnchor(), -14),
                                            stops->topAnchor().constraintEqualTo(track->topAnchor()),
                                            stops->bottomAnchor().constraintEqualTo(track->bottomAnchor()),
                                        });
  for (int i = 0; i <= 8; i++) {
    auto tick = std::make_shared<PLMUIView>();
    tick->setBackgroundColor(PLMColorPanel::sliderIndicatorColor());
    tick->setClipsToBounds(true);
    tick->layer().setCornerRadius(i == 0 || i == 8 ? 1.5 : 1);
    stops->addSubview(tick);
    ticks_.push_back(tick);
  }
  track->addSubview(slider_);
  track->addSubview(sizeLabel_);
  const double center = W::circleButtonCenterBottomConstant() > 30 ? W::circleButtonCenterBottomConstant()
                                                                   : W::fixedCircleButtonCenterBottomConstant();
  constraints.insert(constraints.end(),
                     {
                         sliderBar_->leftAnchor().constraintEqualTo(view.leftAnchor(), W::sliderBarMarginLeft()),
                         sliderBar_->rightAnchor().constraintEqualTo(
                             view.rightAnchor(), -(W::marginRight() + W::searchBarContainerHeight() + W::marginLeft())),
                         sliderBar_->centerYAnchor().constraintEqualTo(view.bottomAnchor(), -center),
                         sliderBar_->heightAnchor().constraintEqualToConstant(W::sliderViewHeight()),
                         slider_->leftAnchor().constraintEqualTo(track->leftAnchor()),
                         slider_->rightAnchor().constraintEqualTo(track->rightAnchor()),
                         slider_->centerYAnchor().constraintEqualTo(track->centerYAnchor(), -4),
                         sizeLabel_->centerXAnchor().constraintEqualTo(track->centerXAnchor()),
                         sizeLabel_->bottomAnchor().constraintEqualTo(track->bottomAnchor()),
                     });
  PLMUILayoutConstraint::activate(constraints);
  slider_->addTarget(PLMUIControlEvent::ValueChanged, guarded([this](PLMUIControl&) { sliderChanged(); }));
}

void PLMRequestSearchViewController::buildQuickFilters() {
  auto bar = std::make_shared<PLMUIView>(PLMRect{0, 0, view()->bounds().width(), 44});
  std::vector<PLMUILayoutConstraintPtr> constraints;
  PLMUIView* left = nullptr;
  PLMUIView* right = nullptr;
  // The first three from the left edge, the rest (TCP) from the right, as a tool bar
  // with a flexible space between them.
  for (size_t i = 0; i < quickFilters_.size(); i++) {
    const QuickFilter& filter = kQuickFilters[i];
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    button->setImage(PLMUIImage::named(filter.image), PLMUIControlState::Normal);
    button->setAccessibilityLabel(filter.word);
    if (std::string_view(filter.word) == "checker") button->setTintColor(PLMColorPanel::detailTextColor());
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    bar->addSubview(button);
    constraints.push_back(button->centerYAnchor().constraintEqualTo(bar->centerYAnchor()));
    constraints.push_back(button->heightAnchor().constraintEqualToConstant(36));
    if (i < kUDPQuickFilters) {
      constraints.push_back(left ? button->leftAnchor().constraintEqualTo(left->rightAnchor(), W::safeDistanceX())
                                 : button->leftAnchor().constraintEqualTo(bar->leftAnchor(), W::marginLeft()));
      left = button.get();
    }
    onTap(*button, [this, word = std::string(filter.word)] { quickSearch(word); });
    quickFilterButtons_.push_back(button);
  }
  for (size_t i = quickFilterButtons_.size(); i-- > kUDPQuickFilters;) {
    PLMUIButton& button = *quickFilterButtons_[i];
    constraints.push_back(right ? button.rightAnchor().constraintEqualTo(right->leftAnchor(), -W::safeDistanceX())
                                : button.rightAnchor().constraintEqualTo(bar->rightAnchor(), -W::marginRight()));
    right = &button;
  }
  PLMUILayoutConstraint::activate(constraints);
  tableView().setTableHeaderView(bar);
}

void PLMRequestSearchViewController::searchTextDidChange(const std::string& text) {
  filter_.query = text;
  search();
}

void PLMRequestSearchViewController::search() {
  results_.clear();
  for (const auto& r : records_)
    if (filter_.matches(*r)) results_.push_back(r);
  reload();
}

void PLMRequestSearchViewController::quickSearch(const std::string& word) {
  if (auto bar = container().searchBar()) bar->setText(word);
  PLMUIApplication::shared().recordHaptic("selection");
  filter_.query = word;
  search();
}

void PLMRequestSearchViewController::searchOptionRewriteButtonClicked() {
  filter_.rewriteOnly = !filter_.rewriteOnly;
  if (rewriteButton_) {
    const char* image = filter_.rewriteOnly ? "search-rewritten-on" : "search-rewritten-off";
    rewriteButton_->setImage(PLMUIImage::named(image), PLMUIControlState::Normal);
    rewriteButton_->setImage(PLMUIImage::named(image), PLMUIControlState::Highlighted);
  }
  PLMUIApplication::shared().recordHaptic("selection");
  search();
}

void PLMRequestSearchViewController::sliderChanged() {
  // The thumb stops on whole positions; the label follows at once.
  const double position = std::round(slider_->value());
  if (position != slider_->value()) slider_->setValue(position);
  if (const char* label = PLMRequestSearchFilter::sizeLabelOfPosition(position)) sizeLabel_->setText(label);
  if (slider_->isTracking()) return;
  filter_.threshold = PLMRequestSearchFilter::thresholdOfPosition(slider_->value());
  search();
}

void PLMRequestSearchViewController::openRecord(const std::shared_ptr<PLMRequestInfo>& record) {
  PLMOpen(*this, PLMTo::RequestDetail{.record = store_->withLiveByteCounts(kind(), record),
                                      .alive = store_->isLive(kind(), record->index)});
}

std::vector<PLMListSection> PLMRequestSearchViewController::sections() {
  PLMListSection section{
      .id = kResultsId,
      .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = tcp_ ? "PELLUMO_0628" : "PELLUMO_0629"},
      .kind = &kSearchCell};
  section.count = int64_t(results_.size());
  section.rowId = [this](int64_t i) { return std::to_string(results_[size_t(i)]->index); };
  section.row = [this](int64_t i) {
    auto record = results_[size_t(i)];
    const PLMRequestRowContent content = PLMRequestRowContent::make(record.get(), tcp_);
    return PLMListRow{.id = std::to_string(record->index),
                      .text = PLMText::verbatim(content.target),
                      .onSelect = [this, record] { openRecord(record); },
                      .configure = [content](PLMRequestListViewCell& cell) { cell.apply(content); }};
  };
  return {std::move(section)};
}
