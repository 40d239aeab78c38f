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

// The quick filters: the word each sets, TCP ones only after the first three.
constexpr const char* kQuickFilters[] = {"direct", "reject", "proxy", "checker", "fetch", "mitm"};
constexpr size_t kUDPQuickFilters = 3;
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
    quickFilters_.push_back(kQuickFilters[i]);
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
  content.addSubview(slider_);
  content.addSubview(sizeLabel_);
  const double center = W::circleButtonCenterBottomConstant() > 30 ? W::circleButtonCenterBottomConstant()
                                                                   : W::fixedCircleButtonCenterBottomConstant();
  PLMUILayoutConstraint::activate({
      sliderBar_->leftAnchor().constraintEqualTo(view.leftAnchor(), W::sliderBarMarginLeft()),
      sliderBar_->rightAnchor().constraintEqualTo(
          view.rightAnchor(), -(W::marginRight() + W::searchBarContainerHeight() + W::marginLeft())),
      sliderBar_->centerYAnchor().constraintEqualTo(view.bottomAnchor(), -center),
      sliderBar_->heightAnchor().constraintEqualToConstant(W::sliderViewHeight()),
      slider_->leftAnchor().constraintEqualTo(content.leftAnchor(), W::sliderViewHeight() * 0.5),
      slider_->rightAnchor().constraintEqualTo(content.rightAnchor(), -W::sliderViewHeight() * 0.5),
      slider_->centerYAnchor().constraintEqualTo(content.centerYAnchor(), -4),
      sizeLabel_->centerXAnchor().constraintEqualTo(content.centerXAnchor()),
      sizeLabel_->bottomAnchor().constraintEqualTo(content.bottomAnchor(), -3),
  });
  slider_->addTarget(PLMUIControlEvent::ValueChanged, guarded([this](PLMUIControl&) { sliderChanged(); }));
}

void PLMRequestSearchViewController::buildQuickFilters() {
  auto bar = std::make_shared<PLMUIView>(PLMRect{0, 0, view()->bounds().width(), 44});
  double x = W::marginLeft();
  for (const auto& word : quickFilters_) {
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::System);
    button->setTitle(word);
    button->setTitleColor(PLMColorPanel::textButtonColor());
    button->titleLabel()->setFont(PLMFontPanel::markFont());
    button->setFrame({x, 8, 64, 28});
    x += 64;
    bar->addSubview(button);
    onTap(*button, [this, word] { quickSearch(word); });
  }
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
      .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = tcp_ ? "PELLUMO_0628" : "PELLUMO_0629"},
      .kind = &kSearchCell};
  section.count = int64_t(results_.size());
  section.row = [this](int64_t i) {
    auto record = results_[size_t(i)];
    const PLMRequestRowContent content = PLMRequestRowContent::make(record.get(), tcp_);
    return PLMListRow{
        .text = PLMText::verbatim(content.target),
        .onSelect = [this, record] { openRecord(record); },
        .configure =
            [content](PLMUITableViewCell& cell) { static_cast<PLMRequestListViewCell&>(cell).apply(content); }};
  };
  return {std::move(section)};
}
