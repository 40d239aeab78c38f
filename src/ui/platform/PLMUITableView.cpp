#include "ui/platform/PLMUITableView.h"

#include <algorithm>
#include <cmath>

#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUINodeEncoding.h"

namespace {
constexpr double kGroupedSpacing = 17.5;
constexpr double kTitleHeaderHeight = 38;
constexpr double kPlainTitleHeaderHeight = 28;
constexpr double kInsetGroupedRadius = 10;
constexpr double kReorderControlWidth = 44;
constexpr const char* kSectionFadeKey = "sectionFade";

// A view of a section inserted with a fade comes in from clear.
void fadeIn(PLMUIView& view) {
  view.layer().addAnimation({.keyPath = "opacity",
                             .fromValue = 0,
                             .toValue = 1,
                             .duration = PLMUITableView::kSectionFadeDuration,
                             .timingFunction = "easeInEaseOut"},
                            kSectionFadeKey);
  PLMUIClock::shared().after(PLMUITableView::kSectionFadeDuration, [weak = view.weak_from_this()] {
    if (auto v = weak.lock()) v->layer().removeAnimation(kSectionFadeKey);
  });
}

// A row's reorder handle, named apart so that the page can find it.
class PLMUITableViewReorderControl : public PLMUIImageView {
 public:
  std::string className() const override { return "PLMUITableViewReorderControl"; }
};
}  // namespace

// ---- cell

PLMUITableViewCell::PLMUITableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier)
    : PLMUIView(PLMRect{0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  setBackgroundColor(PLMUIColor::secondarySystemGroupedBackgroundColor());
  contentView_ = std::make_shared<PLMUIView>(PLMRect{0, 0, 320, 44});
  addSubview(contentView_);
}

void PLMUITableViewCell::setBackgroundView(std::shared_ptr<PLMUIView> view) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
  setNeedsLayout();
}

void PLMUITableViewCell::setSelectedBackgroundView(std::shared_ptr<PLMUIView> view) {
  if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
  selectedBackgroundView_ = std::move(view);
  if (selectedBackgroundView_) {
    selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
    insertSubviewBelow(selectedBackgroundView_, contentView_.get());
  }
  setNeedsLayout();
}

std::shared_ptr<PLMUILabel> PLMUITableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<PLMUILabel>();
    textLabel_->setFont(PLMUIFont::systemFont(17));
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_;
}

std::shared_ptr<PLMUILabel> PLMUITableViewCell::detailTextLabel() {
  if (!detailTextLabel_) {
    detailTextLabel_ = std::make_shared<PLMUILabel>();
    bool subtitle = style_ == PLMUITableViewCellStyle::Subtitle;
    detailTextLabel_->setFont(PLMUIFont::systemFont(subtitle ? 12 : 17));
    detailTextLabel_->setTextColor(subtitle ? PLMUIColor::labelColor() : PLMUIColor::secondaryLabelColor());
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return detailTextLabel_;
}

std::shared_ptr<PLMUIImageView> PLMUITableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = std::make_shared<PLMUIImageView>();
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return imageView_;
}

void PLMUITableViewCell::setAccessoryType(PLMUITableViewCellAccessoryType t) {
  accessory_ = t;
  if (!accessoryImage_) {
    accessoryImage_ = std::make_shared<PLMUIImageView>();
    addSubview(accessoryImage_);
  }
  const char* symbol = t == PLMUITableViewCellAccessoryType::DisclosureIndicator      ? "chevron.right"
                       : t == PLMUITableViewCellAccessoryType::Checkmark              ? "checkmark"
                       : t == PLMUITableViewCellAccessoryType::DetailDisclosureButton ? "info.circle"
                                                                                      : "";
  accessoryImage_->setImage(
      *symbol ? PLMUIImage::systemImage(symbol, {13, PLMUIImageSymbolConfiguration::Weight::Semibold}) : nullptr);
  accessoryImage_->setTintColor(
      t == PLMUITableViewCellAccessoryType::DisclosureIndicator ? PLMUIColor::tertiaryLabelColor() : nullptr);
  setNeedsLayout();
}

void PLMUITableViewCell::setAccessoryView(PLMUIViewPtr view) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(view);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void PLMUITableViewCell::setSelected(bool selected, bool animated) {
  selected_ = selected;
  if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
  setNeedsDisplay();
}

void PLMUITableViewCell::setHighlighted(bool highlighted, bool animated) {
  highlighted_ = highlighted;
  if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
  // Labels show their highlighted colours while the row is touched.
  std::function<void(PLMUIView*)> mark = [&](PLMUIView* v) {
    if (auto* l = dynamic_cast<PLMUILabel*>(v)) l->setHighlighted(highlighted);
    for (auto& s : v->subviews()) mark(s.get());
  };
  if (selectionStyle_ != PLMUITableViewCellSelectionStyle::None) mark(contentView_.get());
  setNeedsDisplay();
}

void PLMUITableViewCell::prepareForReuse() {
  setHighlighted(false, false);
  selected_ = false;
  setSwipeOffset(0);
}

void PLMUITableViewCell::setEditing(bool editing, bool animated) {
  editing_ = editing;
  setNeedsLayout();
}

void PLMUITableViewCell::setShowsReorderControl(bool shows) {
  if (shows == showsReorderControl()) return;
  if (shows && !reorderControl_) {
    reorderControl_ = std::make_shared<PLMUITableViewReorderControl>();
    reorderControl_->setImage(PLMUIImage::systemImage("line.horizontal.3"));
    reorderControl_->setTintColor(PLMUIColor::systemGrayColor());
    reorderControl_->setContentMode(PLMUIViewContentMode::Center);
    reorderControl_->setAccessibilityLabel("Reorder");
    addSubview(reorderControl_);
  }
  reorderControl_->setHidden(!shows);
  setNeedsLayout();
}

void PLMUITableViewCell::setSwipeOffset(double offset) {
  if (offset == swipeOffset_) return;
  swipeOffset_ = offset;
  setNeedsLayout();
}

std::pair<double, double> PLMUITableViewCell::builtInTextSpan(double width) const {
  double accessoryWidth = 0;
  if (accessoryView_) {
    PLMSize s = accessoryView_->intrinsicContentSize();
    if (s.width < 0) s = accessoryView_->bounds().size;
    accessoryWidth = s.width + 16;
  } else if (accessoryImage_ && accessoryImage_->image()) {
    accessoryWidth = accessoryImage_->image()->size().width + 16;
  }
  if (showsReorderControl()) accessoryWidth += kReorderControlWidth;
  double x = 16;
  if (imageView_ && imageView_->image()) x = 16 + imageView_->image()->size().width + 16;
  return {x, width - accessoryWidth - x - 16};
}

double PLMUITableViewCell::builtInHeight(const PLMUILabel& label, double width) {
  return label.numberOfLines() == 1 ? label.intrinsicContentSize().height : label.sizeThatFits({width, 0}).height;
}

double PLMUITableViewCell::heightForWidth(double width) const {
  if (!textLabel_ || textLabel_->numberOfLines() == 1) return -1;
  for (const auto& view : contentView_->subviews())
    if (view != textLabel_ && view != detailTextLabel_ && view != imageView_) return -1;
  // The labels with the default cell's margins above and below, at least its height.
  constexpr double kVerticalMargin = 11, kDefaultHeight = 44;
  const double w = builtInTextSpan(width).second;
  double text = builtInHeight(*textLabel_, w);
  if (style_ == PLMUITableViewCellStyle::Subtitle && detailTextLabel_) text += builtInHeight(*detailTextLabel_, w);
  double image = imageView_ && imageView_->image() ? imageView_->image()->size().height : 0;
  return std::max({kDefaultHeight, text + 2 * kVerticalMargin, image});
}

void PLMUITableViewCell::layoutSubviews() {
  PLMRect b = bounds();
  const auto [x, w] = builtInTextSpan(b.width());
  double accessoryWidth = 0;
  if (accessoryView_) {
    PLMSize s = accessoryView_->intrinsicContentSize();
    if (s.width < 0) s = accessoryView_->bounds().size;
    accessoryView_->setFrame({b.width() - 16 - s.width, (b.height() - s.height) / 2, s.width, s.height});
    accessoryWidth = s.width + 16;
  } else if (accessoryImage_ && accessoryImage_->image()) {
    PLMSize s = accessoryImage_->image()->size();
    accessoryImage_->setFrame({b.width() - 16 - s.width, (b.height() - s.height) / 2, s.width, s.height});
    accessoryWidth = s.width + 16;
  }
  if (showsReorderControl()) {
    // The handle sits at the trailing edge, the accessory before it.
    reorderControl_->setFrame({b.width() - kReorderControlWidth, 0, kReorderControlWidth, b.height()});
    if (accessoryView_) accessoryView_->setFrame(accessoryView_->frame().offsetBy(-kReorderControlWidth, 0));
    if (accessoryImage_) accessoryImage_->setFrame(accessoryImage_->frame().offsetBy(-kReorderControlWidth, 0));
    accessoryWidth += kReorderControlWidth;
  }
  if (backgroundView_) backgroundView_->setFrame({0, 0, b.width(), b.height()});
  if (selectedBackgroundView_) selectedBackgroundView_->setFrame({0, 0, b.width(), b.height()});
  contentView_->setFrame({swipeOffset_, 0, b.width() - accessoryWidth, b.height()});
  // The built-in labels of the default styles.
  if (imageView_ && imageView_->image()) {
    PLMSize s = imageView_->image()->size();
    imageView_->setFrame({16, (b.height() - s.height) / 2, s.width, s.height});
  }
  if (style_ == PLMUITableViewCellStyle::Subtitle && textLabel_ && detailTextLabel_) {
    const double t = builtInHeight(*textLabel_, w), d = builtInHeight(*detailTextLabel_, w);
    double top = (b.height() - t - d) / 2;
    textLabel_->setFrame({x, top, w, t});
    detailTextLabel_->setFrame({x, top + t, w, d});
  } else {
    if (textLabel_) {
      const double t = builtInHeight(*textLabel_, w);
      textLabel_->setFrame({x, (b.height() - t) / 2, w, t});
    }
    if (detailTextLabel_) {
      PLMSize d = detailTextLabel_->intrinsicContentSize();
      detailTextLabel_->setFrame({x + w - d.width, (b.height() - d.height) / 2, d.width, d.height});
    }
  }
}

void PLMUITableViewCell::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("cell");
  node["reuse"] = reuseIdentifier_;
  if (selected_) node["selected"] = true;
  if (highlighted_ && selectionStyle_ != PLMUITableViewCellSelectionStyle::None) {
    node["highlighted"] = true;
    if (!selectedBackgroundView_) node["hl"] = PLMUIEncodeColor(PLMUIColor::systemGray4Color());
  }
}

// ---- header and footer

PLMUITableViewHeaderFooterView::PLMUITableViewHeaderFooterView(std::string reuseIdentifier)
    : PLMUIView(PLMRect{0, 0, 320, 28}), reuseIdentifier_(std::move(reuseIdentifier)) {
  contentView_ = std::make_shared<PLMUIView>(PLMRect{0, 0, 320, 28});
  addSubview(contentView_);
}

void PLMUITableViewHeaderFooterView::setBackgroundView(std::shared_ptr<PLMUIView> view) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
  setNeedsLayout();
}

std::shared_ptr<PLMUILabel> PLMUITableViewHeaderFooterView::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<PLMUILabel>();
    textLabel_->setFont(PLMUIFont::systemFont(13));
    textLabel_->setTextColor(PLMUIColor::secondaryLabelColor());
    textLabel_->setNumberOfLines(0);
    contentView_->addSubview(textLabel_);
  }
  return textLabel_;
}

void PLMUITableViewHeaderFooterView::layoutSubviews() {
  PLMRect b = bounds();
  if (backgroundView_) backgroundView_->setFrame({0, 0, b.width(), b.height()});
  contentView_->setFrame({0, 0, b.width(), b.height()});
  if (textLabel_) {
    PLMSize s = textLabel_->sizeThatFits({b.width() - 40, 0});
    textLabel_->setFrame({20, b.height() - s.height - 7, b.width() - 40, s.height});
  }
}

// ---- contextual actions

PLMUIColorPtr PLMUIContextualAction::backgroundColor() const {
  if (background_) return background_;
  return style_ == Style::Destructive ? PLMUIColor::systemRedColor() : PLMUIColor::systemGrayColor();
}

// ---- table

PLMUITableView::PLMUITableView(PLMRect frame, PLMUITableViewStyle style) : PLMUIScrollView(frame), style_(style) {
  setBackgroundColor(style == PLMUITableViewStyle::Plain ? PLMUIColor::systemBackgroundColor()
                                                         : PLMUIColor::systemGroupedBackgroundColor());
  setAlwaysBounceVertical(true);
  setLayoutMargins({0, 20, 0, 20});
  separatorColor_ = PLMUIColor::separatorColor();
  std::weak_ptr<void> token = lifetimeToken();
  swipePan_ = std::make_shared<PLMUIPanGestureRecognizer>();
  swipePan_->addTarget([this, token](PLMUIGestureRecognizer& g) {
    if (token.lock()) handleSwipePan(static_cast<PLMUIPanGestureRecognizer&>(g));
  });
  swipePan_->shouldBegin = [this, token](PLMUIGestureRecognizer& g) {
    if (!token.lock()) return false;
    auto& pan = static_cast<PLMUIPanGestureRecognizer&>(g);
    PLMPoint t = pan.translationInView(this);
    if (std::fabs(t.x) <= std::fabs(t.y)) return false;
    auto ip = indexPathForRowAtPoint(pan.locationInView(this));
    auto d = tableDelegate();
    if (!ip || !d) return false;
    if (swipeRow_ && *swipeRow_ == *ip) return true;
    auto conf = t.x < 0 ? d->trailingSwipeActionsForRowAtIndexPath(*this, *ip)
                        : d->leadingSwipeActionsForRowAtIndexPath(*this, *ip);
    return conf && !conf->actions.empty();
  };
  addGestureRecognizer(swipePan_);
  reorderPan_ = std::make_shared<PLMUIPanGestureRecognizer>();
  reorderPan_->addTarget([this, token](PLMUIGestureRecognizer& g) {
    if (token.lock()) handleReorderPan(static_cast<PLMUIPanGestureRecognizer&>(g));
  });
  reorderPan_->shouldBegin = [this, token](PLMUIGestureRecognizer& g) {
    if (!token.lock()) return false;
    auto& pan = static_cast<PLMUIPanGestureRecognizer&>(g);
    // Where the touch began: the handle is left behind once the finger moved.
    PLMPoint t = pan.translationInView(this);
    PLMPoint at = pan.locationInView(this);
    return reorderRowAtPoint({at.x - t.x, at.y - t.y}).has_value();
  };
  reorderPan_->setEnabled(false);
  addGestureRecognizer(reorderPan_);
  panGestureRecognizer()->requireGestureRecognizerToFail(reorderPan_);
  menuPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
  menuPress_->addTarget([this, token](PLMUIGestureRecognizer& g) {
    if (!token.lock() || g.state() != PLMUIGestureRecognizerState::Began) return;
    if (auto ip = indexPathForRowAtPoint(g.locationInView(this))) openContextMenu(*ip);
  });
  menuPress_->shouldBegin = [this, token](PLMUIGestureRecognizer& g) {
    if (!token.lock()) return false;
    auto ip = indexPathForRowAtPoint(g.locationInView(this));
    auto d = tableDelegate();
    return ip && d && d->contextMenuConfigurationForRowAtIndexPath(*this, *ip, g.locationInView(this)) != nullptr;
  };
  addGestureRecognizer(menuPress_);
}

PLMUITableView::~PLMUITableView() = default;

void PLMUITableView::setDataSource(std::weak_ptr<PLMUITableViewDataSource> d) {
  dataSource_ = std::move(d);
  reloadData();
}

void PLMUITableView::setTableDelegate(std::weak_ptr<PLMUITableViewDelegate> d) {
  tableDelegate_ = d;
  setDelegate(d);
  reloadData();
}

void PLMUITableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
  cellPool_.registerFactory(reuseIdentifier, std::move(factory));
}

void PLMUITableView::registerHeaderFooter(const std::string& reuseIdentifier, HeaderFooterFactory factory) {
  headerPool_.registerFactory(reuseIdentifier, std::move(factory));
}

PLMUITableViewCellPtr PLMUITableView::dequeueReusableCell(const std::string& reuseIdentifier,
                                                          const PLMIndexPath& indexPath) {
  if (auto before = shownBeforeReload_.find(indexPath); before != shownBeforeReload_.end())
    if (auto same = before->second.lock())
      if (auto cell = cellPool_.take(reuseIdentifier, same)) return cell;
  return cellPool_.dequeue(reuseIdentifier, reuseIdentifier, [&] {
    return std::make_shared<PLMUITableViewCell>(PLMUITableViewCellStyle::Default, reuseIdentifier);
  });
}

PLMUITableViewHeaderFooterViewPtr PLMUITableView::dequeueReusableHeaderFooterView(const std::string& reuseIdentifier) {
  return headerPool_.dequeue(reuseIdentifier, reuseIdentifier,
                             [&] { return std::make_shared<PLMUITableViewHeaderFooterView>(reuseIdentifier); });
}

void PLMUITableView::recycle(const PLMIndexPath& ip, bool park) {
  auto it = visible_.find(ip);
  if (it == visible_.end()) return;
  PLMUITableViewCellPtr cell = it->second;
  visible_.erase(it);
  if (park && window() && !cell->containsFirstResponder())
    parked_.push_back(cell);
  else
    cell->removeFromSuperview();
  if (auto d = tableDelegate()) d->didEndDisplayingCell(*this, *cell, ip);
  cell->layer().removeAnimation(kSectionFadeKey);
  cellPool_.keep(cell->reuseIdentifier(), cell);
}

void PLMUITableView::removeParked() {
  if (parked_.empty()) return;
  std::set<const PLMUIView*> shown;
  for (auto& [ip, cell] : visible_) shown.insert(cell.get());
  for (auto* views : {&visibleHeaders_, &visibleFooters_})
    for (auto& [s, v] : *views) shown.insert(v.get());
  std::vector<PLMUIViewPtr> parked;
  parked.swap(parked_);
  for (auto& view : parked)
    if (!shown.count(view.get()) && view->superview() == this) view->removeFromSuperview();
}

void PLMUITableView::reloadData() {
  closeSwipeActions();
  fadingIn_.clear();
  fadingInRows_.clear();
  std::vector<PLMIndexPath> shown;
  shownBeforeReload_.clear();
  for (auto& [ip, cell] : visible_) {
    shown.push_back(ip);
    shownBeforeReload_[ip] = cell;
  }
  for (auto& ip : shown) recycle(ip, true);
  auto recycleViews = [&](std::map<int64_t, PLMUIViewPtr>& views) {
    for (auto& [s, v] : views) {
      if (window() && !v->containsFirstResponder())
        parked_.push_back(v);
      else
        v->removeFromSuperview();
      if (auto hf = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(v))
        headerPool_.keep(hf->reuseIdentifier(), hf);
    }
    views.clear();
  };
  recycleViews(visibleHeaders_);
  recycleViews(visibleFooters_);
  // Selections of rows that no longer exist go.
  layoutValid_ = false;
  computeLayout();
  for (auto it = selected_.begin(); it != selected_.end();) {
    bool exists = it->section < static_cast<int64_t>(sections_.size()) && it->row >= 0 &&
                  it->row < static_cast<int64_t>(sections_[static_cast<size_t>(it->section)].rows());
    it = exists ? std::next(it) : selected_.erase(it);
  }
  // Content that shrank under the offset: the table asks for its new end.
  if (contentOffset().y > maximumContentOffset().y) setContentOffset(clamped(contentOffset()), false);
  setNeedsLayout();
}

void PLMUITableView::reloadSections(const std::set<int64_t>&) {
  reloadData();
}
void PLMUITableView::reloadRows(const std::vector<PLMIndexPath>&) {
  reloadData();
}
void PLMUITableView::insertRows(const std::vector<PLMIndexPath>& rows, PLMUITableViewRowAnimation animation) {
  if (!insertRowsInPlace(rows)) return reloadData();
  if (animation != PLMUITableViewRowAnimation::Fade || !window()) return;
  fadingInRows_.insert(rows.begin(), rows.end());
  moveShownViews(animation, 0);
}

bool PLMUITableView::layoutMatchesDataSource(int64_t grown, int64_t more) {
  auto ds = dataSource();
  if (!ds || !layoutValid_) return false;
  if (std::max<int64_t>(0, ds->numberOfSectionsInTableView(*this)) != static_cast<int64_t>(sections_.size()))
    return false;
  for (size_t s = 0; s < sections_.size(); s++) {
    const int64_t expected = static_cast<int64_t>(sections_[s].rows()) + (static_cast<int64_t>(s) == grown ? more : 0);
    if (std::max<int64_t>(0, ds->numberOfRowsInSection(*this, static_cast<int64_t>(s))) !=
        static_cast<int64_t>(expected))
      return false;
  }
  return true;
}

std::optional<PLMIndexPath> PLMUITableView::firstOfRun(const std::vector<PLMIndexPath>& rows) const {
  if (rows.empty() || !layoutValid_) return std::nullopt;
  std::vector<PLMIndexPath> run = rows;
  std::sort(run.begin(), run.end());
  const int64_t section = run.front().section;
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return std::nullopt;
  for (size_t i = 0; i < run.size(); i++)
    if (run[i].section != section || run[i].row != run.front().row + static_cast<int64_t>(i)) return std::nullopt;
  return run.front();
}

bool PLMUITableView::insertRowsInPlace(const std::vector<PLMIndexPath>& rows) {
  const auto first = firstOfRun(rows);
  if (!first) return false;
  const int64_t section = first->section;
  SectionLayout& L = sections_[static_cast<size_t>(section)];
  const size_t n = L.rows(), k = rows.size();
  if (first->row < 0 || static_cast<size_t>(first->row) > n) return false;
  const size_t p = static_cast<size_t>(first->row);
  // The data source counts the new rows and nothing else changed.
  if (!layoutMatchesDataSource(section, static_cast<int64_t>(k))) return false;
  closeSwipeActions();
  const double visibleTop = contentOffset().y + adjustedContentInset().top;
  const double start = p < n   ? L.rowTop[p]
                       : n > 0 ? L.rowTop[n - 1] + L.rowHeight[n - 1]
                               : L.headerY + L.headerHeight - L.rowBase;
  const double at = L.rowBase + start;
  auto d = tableDelegate();
  std::vector<double> tops(k), hs(k);
  std::vector<uint8_t> done(k);
  double added = 0;
  for (size_t i = 0; i < k; i++) {
    bool measured = true;
    hs[i] = initialRowHeight({section, static_cast<int64_t>(p + i)}, d.get(), measured);
    done[i] = measured;
    tops[i] = start + added;
    added += hs[i];
  }
  const auto where = static_cast<std::ptrdiff_t>(p);
  L.rowTop.insert(L.rowTop.begin() + where, tops.begin(), tops.end());
  L.rowHeight.insert(L.rowHeight.begin() + where, hs.begin(), hs.end());
  L.measured.insert(L.measured.begin() + where, done.begin(), done.end());
  moveRowsBelow(static_cast<size_t>(section), p + k, added);
  // The shown cells, the selection and the rows touched now go by the new index paths.
  auto moved = [&](PLMIndexPath ip) {
    if (ip.section == section && ip.row >= static_cast<int64_t>(p)) ip.row += static_cast<int64_t>(k);
    return ip;
  };
  std::map<PLMIndexPath, PLMUITableViewCellPtr> visible;
  for (auto& [ip, cell] : visible_) visible.emplace(moved(ip), std::move(cell));
  visible_.swap(visible);
  std::set<PLMIndexPath> selected;
  for (const auto& ip : selected_) selected.insert(moved(ip));
  selected_.swap(selected);
  if (touchedRow_) touchedRow_ = moved(*touchedRow_);
  if (reorderRow_) reorderRow_ = moved(*reorderRow_);
  shownBeforeReload_.clear();
  // Rows that came in above what the reader looks at push it down with the content.
  if (at < visibleTop) setContentOffset({contentOffset().x, contentOffset().y + added}, false);
  inPlaceEdits_++;
  setNeedsLayout();
  return true;
}
void PLMUITableView::deleteRows(const std::vector<PLMIndexPath>& rows, PLMUITableViewRowAnimation animation) {
  if (!deleteRowsInPlace(rows, animation)) reloadData();
}

bool PLMUITableView::deleteRowsInPlace(const std::vector<PLMIndexPath>& rows, PLMUITableViewRowAnimation animation) {
  const auto first = firstOfRun(rows);
  if (!first) return false;
  const int64_t section = first->section;
  SectionLayout& L = sections_[static_cast<size_t>(section)];
  const size_t n = L.rows(), k = rows.size();
  if (first->row < 0 || static_cast<size_t>(first->row) + k > n) return false;
  const size_t p = static_cast<size_t>(first->row);
  if (!layoutMatchesDataSource(section, -static_cast<int64_t>(k))) return false;
  closeSwipeActions();
  const double visibleTop = contentOffset().y + adjustedContentInset().top;
  const double start = L.rowY(p);
  double removed = 0;
  for (size_t r = p; r < p + k; r++) removed += L.rowHeight[r];
  // The cells of the rows that go leave; the others go by their new index paths.
  auto moved = [&](PLMIndexPath ip) -> std::optional<PLMIndexPath> {
    if (ip.section != section || ip.row < static_cast<int64_t>(p)) return ip;
    if (ip.row < static_cast<int64_t>(p + k)) return std::nullopt;
    ip.row -= static_cast<int64_t>(k);
    return ip;
  };
  std::vector<PLMUIViewPtr> leaving;
  auto d = tableDelegate();
  std::map<PLMIndexPath, PLMUITableViewCellPtr> visible;
  for (auto& [ip, cell] : visible_) {
    if (auto now = moved(ip)) {
      visible.emplace(*now, std::move(cell));
      continue;
    }
    if (d) d->didEndDisplayingCell(*this, *cell, ip);
    leaving.push_back(std::move(cell));
  }
  visible_.swap(visible);
  renumberRowMarks(moved);
  const auto where = static_cast<std::ptrdiff_t>(p), until = static_cast<std::ptrdiff_t>(p + k);
  L.rowTop.erase(L.rowTop.begin() + where, L.rowTop.begin() + until);
  L.rowHeight.erase(L.rowHeight.begin() + where, L.rowHeight.begin() + until);
  L.measured.erase(L.measured.begin() + where, L.measured.begin() + until);
  moveRowsBelow(static_cast<size_t>(section), p, -removed);
  // Rows that went above what the reader looks at take the view back with them.
  double pushed = 0;
  if (start < visibleTop) pushed = -(std::min(start + removed, visibleTop) - start);
  fadingIn_.clear();
  fadingInRows_.clear();
  inPlaceEdits_++;
  letGo(leaving, animation);
  moveShownViews(animation, pushed);
  return true;
}
void PLMUITableView::insertSections(const std::set<int64_t>& sections, PLMUITableViewRowAnimation animation) {
  if (!insertSectionsInPlace(sections, animation)) reloadData();
}
void PLMUITableView::deleteSections(const std::set<int64_t>& sections, PLMUITableViewRowAnimation animation) {
  if (!deleteSectionsInPlace(sections, animation)) reloadData();
}

bool PLMUITableView::sectionsMatchDataSource(const std::set<int64_t>& added, const std::set<int64_t>& removed) {
  auto ds = dataSource();
  if (!ds || !layoutValid_) return false;
  const auto n = static_cast<int64_t>(sections_.size());
  const int64_t count = n - static_cast<int64_t>(removed.size()) + static_cast<int64_t>(added.size());
  if (std::max<int64_t>(0, ds->numberOfSectionsInTableView(*this)) != count) return false;
  int64_t old = 0;
  for (int64_t s = 0; s < count; s++) {
    if (added.count(s)) continue;
    while (removed.count(old)) old++;
    if (old >= n) return false;
    if (std::max<int64_t>(0, ds->numberOfRowsInSection(*this, s)) !=
        static_cast<int64_t>(sections_[static_cast<size_t>(old)].rows()))
      return false;
    old++;
  }
  return true;
}

bool PLMUITableView::insertSectionsInPlace(const std::set<int64_t>& added, PLMUITableViewRowAnimation animation) {
  if (added.empty() || !layoutValid_) return false;
  const auto count = static_cast<int64_t>(sections_.size() + added.size());
  if (*added.begin() < 0 || *added.rbegin() >= count) return false;
  // A plain table pads every header but the first one's: a new first section moves it.
  if (style_ == PLMUITableViewStyle::Plain && headerTopPadding_ != 0 && added.count(0)) return false;
  if (!sectionsMatchDataSource(added, {})) return false;
  auto ds = dataSource();
  auto d = tableDelegate();
  closeSwipeActions();
  renumberSections([&](int64_t s) -> std::optional<int64_t> {
    for (int64_t a : added)
      if (a <= s) s++;
    return s;
  });
  // In order, so that each new section comes after the ones before it in the new list.
  double visibleTop = contentOffset().y + adjustedContentInset().top, pushed = 0;
  const double width = sectionWidth();
  for (int64_t s : added) {
    const auto at = static_cast<size_t>(s);
    const double y = at == 0 ? headerViewHeight_ : sections_[at - 1].end;
    SectionLayout L = layoutSection(s, y, width, *ds, d.get());
    const double h = L.end - y;
    sections_.insert(sections_.begin() + s, std::move(L));
    for (size_t t = at + 1; t < sections_.size(); t++) sections_[t].shift(h);
    contentHeight_ += h;
    // Sections that came in above what the reader looks at push it down with the content.
    if (y < visibleTop) {
      pushed += h;
      visibleTop += h;
    }
  }
  setContentSize({bounds().width(), contentHeight_});
  if (animation == PLMUITableViewRowAnimation::Fade) fadingIn_ = added;
  inPlaceEdits_++;
  moveShownViews(animation, pushed);
  return true;
}

bool PLMUITableView::deleteSectionsInPlace(const std::set<int64_t>& removed, PLMUITableViewRowAnimation animation) {
  if (removed.empty() || !layoutValid_) return false;
  if (*removed.begin() < 0 || *removed.rbegin() >= static_cast<int64_t>(sections_.size())) return false;
  if (style_ == PLMUITableViewStyle::Plain && headerTopPadding_ != 0 && removed.count(0)) return false;
  if (!sectionsMatchDataSource({}, removed)) return false;
  closeSwipeActions();
  // The views of the sections that go leave; the others go by their new sections.
  std::vector<PLMUIViewPtr> leaving;
  auto d = tableDelegate();
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (!removed.count(it->first.section)) {
      ++it;
      continue;
    }
    if (d) d->didEndDisplayingCell(*this, *it->second, it->first);
    leaving.push_back(std::move(it->second));
    it = visible_.erase(it);
  }
  for (auto* views : {&visibleHeaders_, &visibleFooters_})
    for (auto it = views->begin(); it != views->end();) {
      if (!removed.count(it->first)) {
        ++it;
        continue;
      }
      leaving.push_back(std::move(it->second));
      it = views->erase(it);
    }
  renumberSections([&](int64_t s) -> std::optional<int64_t> {
    if (removed.count(s)) return std::nullopt;
    return s - static_cast<int64_t>(std::distance(removed.begin(), removed.lower_bound(s)));
  });
  // From the last, so that the indices before each stay.
  double visibleTop = contentOffset().y + adjustedContentInset().top, pushed = 0;
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    const auto at = static_cast<size_t>(*it);
    const double start = at == 0 ? headerViewHeight_ : sections_[at - 1].end;
    const double h = sections_[at].end - start;
    sections_.erase(sections_.begin() + *it);
    for (size_t t = at; t < sections_.size(); t++) sections_[t].shift(-h);
    contentHeight_ -= h;
    // What went above the reader's view takes the view back with it.
    if (start < visibleTop) {
      const double above = std::min(start + h, visibleTop) - start;
      pushed -= above;
      visibleTop -= above;
    }
  }
  setContentSize({bounds().width(), contentHeight_});
  fadingIn_.clear();
  inPlaceEdits_++;
  letGo(leaving, animation);
  moveShownViews(animation, pushed);
  return true;
}

void PLMUITableView::letGo(const std::vector<PLMUIViewPtr>& leaving, PLMUITableViewRowAnimation animation) {
  for (const auto& view : leaving) {
    if (animation == PLMUITableViewRowAnimation::Fade && window()) {
      fadeOut(view);
      continue;
    }
    view->removeFromSuperview();
    if (auto cell = std::dynamic_pointer_cast<PLMUITableViewCell>(view))
      cellPool_.keep(cell->reuseIdentifier(), cell);
    else if (auto hf = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(view))
      headerPool_.keep(hf->reuseIdentifier(), hf);
  }
}

void PLMUITableView::renumberSections(const std::function<std::optional<int64_t>(int64_t)>& to) {
  auto moved = [&](PLMIndexPath ip) -> std::optional<PLMIndexPath> {
    auto s = to(ip.section);
    if (!s) return std::nullopt;
    return PLMIndexPath{*s, ip.row};
  };
  std::map<PLMIndexPath, PLMUITableViewCellPtr> visible;
  for (auto& [ip, cell] : visible_)
    if (auto now = moved(ip)) visible.emplace(*now, std::move(cell));
  visible_.swap(visible);
  for (auto* views : {&visibleHeaders_, &visibleFooters_}) {
    std::map<int64_t, PLMUIViewPtr> renumbered;
    for (auto& [s, view] : *views)
      if (auto now = to(s)) renumbered.emplace(*now, std::move(view));
    views->swap(renumbered);
  }
  renumberRowMarks(moved);
}

void PLMUITableView::renumberRowMarks(const std::function<std::optional<PLMIndexPath>(PLMIndexPath)>& moved) {
  std::set<PLMIndexPath> selected;
  for (const auto& ip : selected_)
    if (auto now = moved(ip)) selected.insert(*now);
  selected_.swap(selected);
  if (touchedRow_) touchedRow_ = moved(*touchedRow_);
  if (reorderRow_) reorderRow_ = moved(*reorderRow_);
  shownBeforeReload_.clear();
}

void PLMUITableView::moveShownViews(PLMUITableViewRowAnimation animation, double pushed) {
  auto place = [&] {
    if (pushed != 0) setContentOffset({contentOffset().x, contentOffset().y + pushed}, false);
    // Content that shrank under the offset: the table asks for its new end.
    if (contentOffset().y > maximumContentOffset().y) setContentOffset(clamped(contentOffset()), false);
    setNeedsLayout();
    // Laid out now, so that the views that stay move with the fade.
    if (window()) layoutIfNeeded();
  };
  if (animation == PLMUITableViewRowAnimation::Fade && window())
    PLMUIView::animate(kSectionFadeDuration, place);
  else
    place();
}

void PLMUITableView::fadeOut(const PLMUIViewPtr& view) {
  view->setUserInteractionEnabled(false);
  std::weak_ptr<PLMUIView> table = weak_from_this();
  PLMUIView::animate(
      kSectionFadeDuration, [&] { view->setAlpha(0); },
      [table, view](bool) {
        auto self = std::static_pointer_cast<PLMUITableView>(table.lock());
        if (view->superview() == self.get()) view->removeFromSuperview();
        PLMUIView::performWithoutAnimation([&] { view->setAlpha(1); });
        view->setUserInteractionEnabled(true);
        if (!self) return;
        if (auto cell = std::dynamic_pointer_cast<PLMUITableViewCell>(view))
          self->cellPool_.keep(cell->reuseIdentifier(), cell);
        else if (auto hf = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(view))
          self->headerPool_.keep(hf->reuseIdentifier(), hf);
      });
}
void PLMUITableView::moveRow(const PLMIndexPath&, const PLMIndexPath&) {
  reloadData();
}

void PLMUITableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
  // Edits the layout took in place need no reload, unless the batch changed more.
  const uint64_t before = inPlaceEdits_;
  if (updates) updates();
  if (inPlaceEdits_ == before || !layoutMatchesDataSource()) reloadData();
  if (completion) PLMUIClock::shared().after(0.3, [completion] { completion(true); });
}

int64_t PLMUITableView::numberOfSections() {
  if (!layoutValid_) computeLayout();
  return static_cast<int64_t>(sections_.size());
}

int64_t PLMUITableView::numberOfRowsInSection(int64_t section) {
  if (!layoutValid_) computeLayout();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return 0;
  return static_cast<int64_t>(sections_[static_cast<size_t>(section)].rows());
}

double PLMUITableView::measureRow(const PLMIndexPath& ip) {
  auto ds = dataSource();
  if (!ds) return rowHeight_;
  PLMUITableViewCellPtr cell = ds->cellForRowAtIndexPath(*this, ip);
  if (!cell) return rowHeight_;
  double width = bounds().width();
  if (style_ == PLMUITableViewStyle::InsetGrouped) width -= layoutMargins().left + layoutMargins().right;
  cell->setFrame({0, 0, width, rowHeight_ > 0 ? rowHeight_ : 44});
  const double own = cell->heightForWidth(width);
  PLMSize s = own >= 0 ? PLMSize{width, own}
                       : cell->contentView()->systemLayoutSizeFittingSize({width, 0}, PLMUILayoutPriority::Required,
                                                                          PLMUILayoutPriority::FittingSizeLevel);
  // A cell whose content has no constraints keeps the default height.
  double h = s.height > 0 ? s.height : 44;
  cellPool_.keep(cell->reuseIdentifier(), cell);
  return std::ceil(h * 2) / 2;
}

PLMUIViewPtr PLMUITableView::makeHeaderFooter(int64_t section, bool header) {
  auto d = tableDelegate();
  PLMUIViewPtr view =
      d ? (header ? d->viewForHeaderInSection(*this, section) : d->viewForFooterInSection(*this, section)) : nullptr;
  if (view) return view;
  auto ds = dataSource();
  std::optional<std::string> title;
  if (ds) title = header ? ds->titleForHeaderInSection(*this, section) : ds->titleForFooterInSection(*this, section);
  if (!title) return nullptr;
  auto hf = dequeueReusableHeaderFooterView(header ? "PLMUITableViewTitleHeader" : "PLMUITableViewTitleFooter");
  std::string text = *title;
  if (header && style_ != PLMUITableViewStyle::Plain) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  hf->textLabel()->setText(text);
  return hf;
}

double PLMUITableView::headerFooterHeight(int64_t section, bool header, double width) {
  auto d = tableDelegate();
  double h = d ? (header ? d->heightForHeaderInSection(*this, section) : d->heightForFooterInSection(*this, section))
               : kAutomaticDimension;
  if (h < 0) h = header ? sectionHeaderHeight_ : sectionFooterHeight_;
  if (h >= 0) return h;
  PLMUIViewPtr view = makeHeaderFooter(section, header);
  if (!view) return style_ == PLMUITableViewStyle::Plain ? 0 : kGroupedSpacing;
  double measured = 0;
  if (auto hf = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(view)) {
    hf->setFrame({0, 0, width, 28});
    PLMSize s = hf->contentView()->systemLayoutSizeFittingSize({width, 0}, PLMUILayoutPriority::Required,
                                                               PLMUILayoutPriority::FittingSizeLevel);
    measured = s.height;
    if (measured <= 0 && hf->textLabel())
      measured = style_ == PLMUITableViewStyle::Plain ? kPlainTitleHeaderHeight : kTitleHeaderHeight;
    headerPool_.keep(hf->reuseIdentifier(), hf);
  } else {
    PLMSize s = view->systemLayoutSizeFittingSize({width, 0}, PLMUILayoutPriority::Required,
                                                  PLMUILayoutPriority::FittingSizeLevel);
    measured = s.height > 0 ? s.height : view->bounds().height();
  }
  return std::ceil(measured * 2) / 2;
}

void PLMUITableView::computeLayout() {
  layoutValid_ = true;
  sections_.clear();
  auto ds = dataSource();
  auto d = tableDelegate();
  double width = bounds().width();
  double y = 0;
  headerViewHeight_ = 0;
  if (tableHeaderView_) {
    headerViewHeight_ = tableHeaderView_->bounds().height();
    y = headerViewHeight_;
  }
  if (!ds) {
    contentHeight_ = y + (tableFooterView_ ? tableFooterView_->bounds().height() : 0);
    setContentSize({width, contentHeight_});
    return;
  }
  int64_t count = std::max<int64_t>(0, ds->numberOfSectionsInTableView(*this));
  sections_.resize(static_cast<size_t>(count));
  const double headerWidth = sectionWidth();
  for (int64_t s = 0; s < count; s++) {
    sections_[static_cast<size_t>(s)] = layoutSection(s, y, headerWidth, *ds, d.get());
    y = sections_[static_cast<size_t>(s)].end;
  }
  if (tableFooterView_) y += tableFooterView_->bounds().height();
  contentHeight_ = y;
  setContentSize({width, contentHeight_});
}

// Headers and footers are measured at the width they are shown at: an inset group
// places them inside its margins, where a text wraps to more lines.
double PLMUITableView::sectionWidth() const {
  double width = bounds().width();
  if (style_ == PLMUITableViewStyle::InsetGrouped) width -= layoutMargins().left + layoutMargins().right;
  return width;
}

PLMUITableView::SectionLayout PLMUITableView::layoutSection(int64_t s, double y, double headerWidth,
                                                            PLMUITableViewDataSource& ds, PLMUITableViewDelegate* d) {
  SectionLayout L;
  L.headerY = y;
  L.headerHeight = headerFooterHeight(s, true, headerWidth);
  if (style_ == PLMUITableViewStyle::Plain && L.headerHeight > 0 && s > 0) L.headerY += headerTopPadding_;
  y = L.headerY + L.headerHeight;
  const int64_t rows = std::max<int64_t>(0, ds.numberOfRowsInSection(*this, s));
  L.rowBase = y;
  L.rowTop.resize(static_cast<size_t>(rows));
  L.rowHeight.resize(static_cast<size_t>(rows));
  L.measured.assign(static_cast<size_t>(rows), 0);
  for (int64_t r = 0; r < rows; r++) {
    bool measured = true;
    const double h = initialRowHeight({s, r}, d, measured);
    L.rowTop[static_cast<size_t>(r)] = y - L.rowBase;
    L.rowHeight[static_cast<size_t>(r)] = h;
    L.measured[static_cast<size_t>(r)] = measured;
    y += h;
  }
  L.footerY = y;
  L.footerHeight = headerFooterHeight(s, false, headerWidth);
  L.end = y + L.footerHeight;
  return L;
}

double PLMUITableView::initialRowHeight(const PLMIndexPath& ip, PLMUITableViewDelegate* d, bool& measured) {
  double h = d ? d->heightForRowAtIndexPath(*this, ip) : kAutomaticDimension;
  if (h < 0 && h != kCellDimension) h = rowHeight_;
  measured = true;
  if (h >= 0) return h;
  double estimate = d ? d->estimatedHeightForRowAtIndexPath(*this, ip) : kAutomaticDimension;
  if (estimate < 0) estimate = estimatedRowHeight_;
  if (estimate <= 0) return measureRow(ip);
  measured = false;
  return estimate;
}

size_t PLMUITableView::SectionLayout::rowAt(double y) const {
  auto it = std::upper_bound(rowTop.begin(), rowTop.end(), y - rowBase);
  return it == rowTop.begin() ? 0 : static_cast<size_t>(it - rowTop.begin()) - 1;
}

void PLMUITableView::SectionLayout::shift(double d) {
  headerY += d;
  rowBase += d;
  footerY += d;
  end += d;
}

void PLMUITableView::moveRowsBelow(size_t section, size_t fromRow, double d) {
  if (d == 0) return;
  SectionLayout& L = sections_[section];
  const size_t n = L.rows();
  if (fromRow < n - std::min(fromRow, n)) {
    // Fewer rows above: they move back as the base moves on.
    for (size_t r = 0; r < fromRow; r++) L.rowTop[r] -= d;
    L.rowBase += d;
  } else {
    for (size_t r = fromRow; r < n; r++) L.rowTop[r] += d;
  }
  L.footerY += d;
  L.end += d;
  for (size_t s = section + 1; s < sections_.size(); s++) sections_[s].shift(d);
  contentHeight_ += d;
  setContentSize({bounds().width(), contentHeight_});
}

PLMRect PLMUITableView::rowFrame(const PLMIndexPath& ip) const {
  const SectionLayout& L = sections_[static_cast<size_t>(ip.section)];
  double x = 0, w = bounds().width();
  if (style_ == PLMUITableViewStyle::InsetGrouped) {
    x = layoutMargins().left;
    w -= layoutMargins().left + layoutMargins().right;
  }
  return {x, L.rowY(static_cast<size_t>(ip.row)), w, L.rowHeight[static_cast<size_t>(ip.row)]};
}

void PLMUITableView::styleInsetCell(PLMUITableViewCell& cell, const PLMIndexPath& ip) {
  if (style_ != PLMUITableViewStyle::InsetGrouped) return;
  const SectionLayout& L = sections_[static_cast<size_t>(ip.section)];
  bool first = ip.row == 0, last = ip.row + 1 == static_cast<int64_t>(L.rows());
  unsigned corners = 0;
  if (first) corners |= PLMUIBezierPath::TopLeft | PLMUIBezierPath::TopRight;
  if (last) corners |= PLMUIBezierPath::BottomLeft | PLMUIBezierPath::BottomRight;
  cell.ownLayer().setCornerRadius(corners ? kInsetGroupedRadius : 0);
  cell.ownLayer().setMaskedCorners(corners ? corners : 15);
  cell.ownLayer().setCornerCurve(PLMUICornerCurve::Continuous);
  cell.setClipsToBounds(corners != 0);
}

void PLMUITableView::tile() {
  auto ds = dataSource();
  if (!ds || sections_.empty()) {
    recycleAllRows();
    removeParked();
    return;
  }
  auto d = tableDelegate();
  PLMRect b = bounds();
  double top = b.minY(), bottom = b.maxY();
  measureRowsInView(top, bottom);
  tileRows(*ds, d.get(), rowsInView(top, bottom));
  tileHeadersAndFooters(d.get(), b);
  // Only the views made for the new sections and rows now fade in.
  fadingIn_.clear();
  fadingInRows_.clear();
  placeTableHeaderAndFooter(b.width());
  removeParked();
  if (swipeContainer_) bringSubviewToFront(swipeContainer_.get());
}

void PLMUITableView::recycleAllRows() {
  std::vector<PLMIndexPath> shown;
  for (auto& [ip, c] : visible_) shown.push_back(ip);
  for (auto& ip : shown) recycle(ip);
}

// Rows estimated so far are measured when they come into view; a new height moves the
// rows below it (a run of rows in view moves them once).
void PLMUITableView::measureRowsInView(double top, double bottom) {
  for (size_t s = 0; s < sections_.size(); s++) {
    SectionLayout& L = sections_[s];
    if (L.end < top || L.headerY > bottom || L.rows() == 0) continue;
    double moved = 0;
    size_t r = L.rowAt(top);
    for (; r < L.rows(); r++) {
      L.rowTop[r] += moved;
      if (L.rowY(r) >= bottom) break;
      if (L.measured[r] || L.rowY(r) + L.rowHeight[r] <= top) continue;
      L.measured[r] = 1;
      const double h = measureRow({static_cast<int64_t>(s), static_cast<int64_t>(r)});
      moved += h - L.rowHeight[r];
      L.rowHeight[r] = h;
    }
    // The row the pass stopped at has moved already.
    if (r < L.rows()) L.rowTop[r] -= moved;
    moveRowsBelow(s, r, moved);
  }
}

std::set<PLMIndexPath> PLMUITableView::rowsInView(double top, double bottom) const {
  std::set<PLMIndexPath> wanted;
  for (size_t s = 0; s < sections_.size(); s++) {
    const SectionLayout& L = sections_[s];
    if (L.end < top || L.headerY > bottom) continue;
    // First row in view by bisection; rows are in order.
    for (size_t r = L.rowAt(top); r < L.rows() && L.rowY(r) < bottom; r++)
      if (L.rowY(r) + L.rowHeight[r] > top) wanted.insert({static_cast<int64_t>(s), static_cast<int64_t>(r)});
  }
  return wanted;
}

// Recycles the rows that left the view (the open swipe row stays) and places the
// wanted ones, asking the data source for those not shown yet.
void PLMUITableView::tileRows(PLMUITableViewDataSource& ds, PLMUITableViewDelegate* d,
                              const std::set<PLMIndexPath>& wanted) {
  std::vector<PLMIndexPath> gone;
  for (auto& [ip, c] : visible_)
    if (!wanted.count(ip) && !(swipeRow_ && *swipeRow_ == ip)) gone.push_back(ip);
  for (auto& ip : gone) recycle(ip);
  for (const PLMIndexPath& ip : wanted) {
    PLMUITableViewCellPtr cell;
    auto it = visible_.find(ip);
    if (it != visible_.end()) {
      cell = it->second;
    } else {
      cell = ds.cellForRowAtIndexPath(*this, ip);
      if (!cell) continue;
      // The reuse pool may still hold a cell the data source got again.
      cellPool_.remove(cell->reuseIdentifier(), cell);
      cell->setSelected(selected_.count(ip) > 0, false);
      cell->setEditing(editing_, false);
      cell->setShowsReorderControl(editing_ && ds.canMoveRowAtIndexPath(*this, ip));
      visible_[ip] = cell;
      insertSubviewAtIndex(cell, 0);
      cell->setFrame(rowFrame(ip));
      styleInsetCell(*cell, ip);
      if (fadingIn_.count(ip.section) || fadingInRows_.count(ip)) fadeIn(*cell);
      if (d) d->willDisplayCell(*this, *cell, ip);
      continue;
    }
    cell->setFrame(rowFrame(ip));
    styleInsetCell(*cell, ip);
  }
}

// Headers and footers in view; plain tables keep a section's header at the top
// while the section scrolls under it.
void PLMUITableView::tileHeadersAndFooters(PLMUITableViewDelegate* d, const PLMRect& b) {
  double top = b.minY(), bottom = b.maxY();
  double pinTop = b.minY() + adjustedContentInset().top;
  for (int kind = 0; kind < 2; kind++) {
    auto& views = kind == 0 ? visibleHeaders_ : visibleFooters_;
    std::set<int64_t> want;
    for (size_t s = 0; s < sections_.size(); s++) {
      const SectionLayout& L = sections_[s];
      double y = kind == 0 ? L.headerY : L.footerY, h = kind == 0 ? L.headerHeight : L.footerHeight;
      bool pinned = kind == 0 && style_ == PLMUITableViewStyle::Plain && L.headerY < pinTop && L.end > pinTop;
      if (h > 0 && ((y + h > top && y < bottom) || pinned)) want.insert(static_cast<int64_t>(s));
    }
    for (auto it = views.begin(); it != views.end();) {
      if (!want.count(it->first)) {
        it->second->removeFromSuperview();
        it->second->layer().removeAnimation(kSectionFadeKey);
        if (auto hf = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(it->second))
          headerPool_.keep(hf->reuseIdentifier(), hf);
        it = views.erase(it);
      } else {
        ++it;
      }
    }
    for (int64_t s : want) {
      const SectionLayout& L = sections_[static_cast<size_t>(s)];
      PLMUIViewPtr view;
      auto found = views.find(s);
      if (found != views.end()) {
        view = found->second;
      } else {
        view = makeHeaderFooter(s, kind == 0);
        if (!view) continue;
        if (auto hf = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(view)) {
          headerPool_.remove(hf->reuseIdentifier(), hf);
        }
        views[s] = view;
        addSubview(view);
        if (fadingIn_.count(s)) fadeIn(*view);
        if (d) {
          if (kind == 0)
            d->willDisplayHeaderView(*this, *view, s);
          else
            d->willDisplayFooterView(*this, *view, s);
        }
      }
      double y = kind == 0 ? L.headerY : L.footerY, h = kind == 0 ? L.headerHeight : L.footerHeight;
      if (kind == 0 && style_ == PLMUITableViewStyle::Plain && y < pinTop) y = std::min(pinTop, L.end - h);
      double x = 0, w = b.width();
      if (style_ == PLMUITableViewStyle::InsetGrouped) {
        x = layoutMargins().left;
        w -= layoutMargins().left + layoutMargins().right;
      }
      view->setFrame({x, y, w, h});
      if (kind == 0 && style_ == PLMUITableViewStyle::Plain) bringSubviewToFront(view.get());
    }
  }
}

void PLMUITableView::placeTableHeaderAndFooter(double width) {
  if (tableHeaderView_) {
    if (tableHeaderView_->superview() != this) addSubview(tableHeaderView_);
    tableHeaderView_->setFrame({0, 0, width, headerViewHeight_});
  }
  if (tableFooterView_) {
    if (tableFooterView_->superview() != this) addSubview(tableFooterView_);
    double h = tableFooterView_->bounds().height();
    tableFooterView_->setFrame({0, contentHeight_ - h, width, h});
  }
}

void PLMUITableView::layoutSubviews() {
  // A new width changes the self-sized rows.
  if (!layoutValid_ || (contentSize().width != bounds().width())) computeLayout();
  tile();
}

std::vector<PLMUITableViewCellPtr> PLMUITableView::visibleCells() {
  layoutIfNeeded();
  std::vector<PLMUITableViewCellPtr> out;
  for (auto& [ip, c] : visible_) out.push_back(c);
  return out;
}

std::vector<PLMIndexPath> PLMUITableView::indexPathsForVisibleRows() {
  layoutIfNeeded();
  std::vector<PLMIndexPath> out;
  for (auto& [ip, c] : visible_) out.push_back(ip);
  return out;
}

PLMUITableViewCellPtr PLMUITableView::cellForRowAtIndexPath(const PLMIndexPath& indexPath) {
  auto it = visible_.find(indexPath);
  return it == visible_.end() ? nullptr : it->second;
}

std::optional<PLMIndexPath> PLMUITableView::indexPathForCell(const PLMUITableViewCell* cell) {
  for (auto& [ip, c] : visible_)
    if (c.get() == cell) return ip;
  return std::nullopt;
}

std::optional<PLMIndexPath> PLMUITableView::indexPathForRowAtPoint(PLMPoint point) {
  if (!layoutValid_) computeLayout();
  for (size_t s = 0; s < sections_.size(); s++) {
    const SectionLayout& L = sections_[s];
    if (L.rows() == 0 || point.y < L.rowY(0) || point.y >= L.footerY) continue;
    const size_t r = L.rowAt(point.y);
    if (point.y >= L.rowY(r) && point.y < L.rowY(r) + L.rowHeight[r]) {
      PLMIndexPath ip{static_cast<int64_t>(s), static_cast<int64_t>(r)};
      return rowFrame(ip).contains(point) || style_ != PLMUITableViewStyle::InsetGrouped ? std::optional(ip)
                                                                                         : std::nullopt;
    }
  }
  return std::nullopt;
}

PLMRect PLMUITableView::rectForRowAtIndexPath(const PLMIndexPath& ip) {
  if (!layoutValid_) computeLayout();
  if (ip.section < 0 || ip.section >= static_cast<int64_t>(sections_.size()) || ip.row < 0 ||
      ip.row >= static_cast<int64_t>(sections_[static_cast<size_t>(ip.section)].rows()))
    return {};
  return rowFrame(ip);
}

PLMRect PLMUITableView::rectForHeaderInSection(int64_t section) {
  if (!layoutValid_) computeLayout();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return {};
  const SectionLayout& L = sections_[static_cast<size_t>(section)];
  return {0, L.headerY, bounds().width(), L.headerHeight};
}

PLMRect PLMUITableView::rectForFooterInSection(int64_t section) {
  if (!layoutValid_) computeLayout();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return {};
  const SectionLayout& L = sections_[static_cast<size_t>(section)];
  return {0, L.footerY, bounds().width(), L.footerHeight};
}

PLMRect PLMUITableView::rectForSection(int64_t section) {
  if (!layoutValid_) computeLayout();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return {};
  const SectionLayout& L = sections_[static_cast<size_t>(section)];
  return {0, L.headerY, bounds().width(), L.end - L.headerY};
}

PLMUIViewPtr PLMUITableView::headerViewForSection(int64_t section) {
  auto it = visibleHeaders_.find(section);
  return it == visibleHeaders_.end() ? nullptr : it->second;
}

PLMUIViewPtr PLMUITableView::footerViewForSection(int64_t section) {
  auto it = visibleFooters_.find(section);
  return it == visibleFooters_.end() ? nullptr : it->second;
}

void PLMUITableView::selectRow(std::optional<PLMIndexPath> indexPath, bool animated,
                               PLMUITableViewScrollPosition position) {
  if (!allowsMultipleSelection_) {
    for (const auto& ip : std::vector<PLMIndexPath>(selected_.begin(), selected_.end()))
      if (!indexPath || ip != *indexPath) deselectRow(ip, false);
  }
  if (!indexPath) return;
  selected_.insert(*indexPath);
  if (auto cell = cellForRowAtIndexPath(*indexPath)) cell->setSelected(true, animated);
  if (position != PLMUITableViewScrollPosition::None) scrollToRow(*indexPath, position, animated);
}

void PLMUITableView::deselectRow(const PLMIndexPath& indexPath, bool animated) {
  selected_.erase(indexPath);
  if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(false, animated);
}

std::optional<PLMIndexPath> PLMUITableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  return *selected_.begin();
}

std::vector<PLMIndexPath> PLMUITableView::indexPathsForSelectedRows() const {
  return {selected_.begin(), selected_.end()};
}

void PLMUITableView::scrollToRow(const PLMIndexPath& indexPath, PLMUITableViewScrollPosition position, bool animated) {
  PLMRect r = rectForRowAtIndexPath(indexPath);
  if (r.isEmpty()) return;
  PLMEdgeInsets inset = adjustedContentInset();
  double visible = bounds().height() - inset.top - inset.bottom;
  double y = contentOffset().y;
  switch (position) {
    case PLMUITableViewScrollPosition::Top:
      y = r.minY() - inset.top;
      break;
    case PLMUITableViewScrollPosition::Middle:
      y = r.midY() - inset.top - visible / 2;
      break;
    case PLMUITableViewScrollPosition::Bottom:
      y = r.maxY() - inset.top - visible;
      break;
    case PLMUITableViewScrollPosition::None:
      scrollRectToVisible(r, animated);
      return;
  }
  y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
  setContentOffset({contentOffset().x, y}, animated);
}

void PLMUITableView::setRowHeight(double h) {
  rowHeight_ = h;
  reloadData();
}

void PLMUITableView::setEstimatedRowHeight(double h) {
  estimatedRowHeight_ = h;
  layoutValid_ = false;
  setNeedsLayout();
}

void PLMUITableView::setSectionHeaderHeight(double h) {
  sectionHeaderHeight_ = h;
  layoutValid_ = false;
  setNeedsLayout();
}

void PLMUITableView::setSectionFooterHeight(double h) {
  sectionFooterHeight_ = h;
  layoutValid_ = false;
  setNeedsLayout();
}

void PLMUITableView::setSectionHeaderTopPadding(double p) {
  headerTopPadding_ = p;
  layoutValid_ = false;
  setNeedsLayout();
}

void PLMUITableView::setSeparatorStyle(SeparatorStyle s) {
  separatorStyle_ = s;
  setNeedsDisplay();
}

void PLMUITableView::setSeparatorColor(PLMUIColorPtr c) {
  separatorColor_ = std::move(c);
  setNeedsDisplay();
}

void PLMUITableView::setTableHeaderView(PLMUIViewPtr view) {
  if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
  tableHeaderView_ = std::move(view);
  layoutValid_ = false;
  setNeedsLayout();
}

void PLMUITableView::setTableFooterView(PLMUIViewPtr view) {
  if (tableFooterView_) tableFooterView_->removeFromSuperview();
  tableFooterView_ = std::move(view);
  layoutValid_ = false;
  setNeedsLayout();
}

void PLMUITableView::setEditing(bool editing, bool animated) {
  editing_ = editing;
  closeSwipeActions();
  reorderPan_->setEnabled(editing);
  auto ds = dataSource();
  for (auto& [ip, c] : visible_) {
    c->setEditing(editing, animated);
    c->setShowsReorderControl(editing && ds && ds->canMoveRowAtIndexPath(*this, ip));
  }
}

bool PLMUITableView::tapRow(const PLMIndexPath& indexPath) {
  if (!allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) return false;
  auto d = tableDelegate();
  if (d && !d->shouldHighlightRowAtIndexPath(*this, indexPath)) return false;
  auto keep = shared_from_this();
  auto cell = cellForRowAtIndexPath(indexPath);
  std::optional<PLMIndexPath> target = d ? d->willSelectRowAtIndexPath(*this, indexPath) : indexPath;
  if (!target) return false;
  if (allowsMultipleSelection_ && selected_.count(*target)) {
    deselectRow(*target, false);
    if (d) d->didDeselectRowAtIndexPath(*this, *target);
    return true;
  }
  std::vector<PLMIndexPath> before(selected_.begin(), selected_.end());
  selectRow(*target, false, PLMUITableViewScrollPosition::None);
  if (d && !allowsMultipleSelection_)
    for (const auto& ip : before)
      if (ip != *target) d->didDeselectRowAtIndexPath(*this, ip);
  if (d) d->didSelectRowAtIndexPath(*this, *target);
  return true;
}

void PLMUITableView::touchesBegan(PLMPoint p) {
  touchStart_ = p;
  if (swipeRow_) {
    // A touch elsewhere closes the open row first.
    touchedRow_.reset();
    return;
  }
  touchedRow_ = indexPathForRowAtPoint(p);
  auto d = tableDelegate();
  if (touchedRow_ && allowsSelection_ && (!editing_ || allowsSelectionDuringEditing_) &&
      (!d || d->shouldHighlightRowAtIndexPath(*this, *touchedRow_)))
    if (auto cell = cellForRowAtIndexPath(*touchedRow_)) cell->setHighlighted(true, false);
}

void PLMUITableView::touchesMoved(PLMPoint p) {}

void PLMUITableView::touchesEnded(PLMPoint p) {
  if (swipeRow_) {
    closeSwipeActions();
    return;
  }
  auto ip = touchedRow_;
  touchedRow_.reset();
  if (!ip) return;
  if (auto cell = cellForRowAtIndexPath(*ip)) cell->setHighlighted(false, false);
  if (indexPathForRowAtPoint(p) == ip) tapRow(*ip);
}

void PLMUITableView::touchesCancelled() {
  if (touchedRow_)
    if (auto cell = cellForRowAtIndexPath(*touchedRow_)) cell->setHighlighted(false, false);
  touchedRow_.reset();
}

// ---- swipe actions

bool PLMUITableView::revealSwipeActions(const PLMIndexPath& indexPath, bool trailing) {
  auto d = tableDelegate();
  if (!d) return false;
  auto conf = trailing ? d->trailingSwipeActionsForRowAtIndexPath(*this, indexPath)
                       : d->leadingSwipeActionsForRowAtIndexPath(*this, indexPath);
  if (!conf || conf->actions.empty()) return false;
  closeSwipeActions();
  layoutIfNeeded();
  auto cell = cellForRowAtIndexPath(indexPath);
  if (!cell) return false;
  swipeRow_ = indexPath;
  swipeTrailing_ = trailing;
  swipeConfiguration_ = conf;
  PLMRect row = rowFrame(indexPath);
  swipeContainer_ = std::make_shared<PLMUIView>(row);
  swipeContainer_->setClipsToBounds(true);
  double x = 0;
  std::vector<std::shared_ptr<PLMUIButton>> buttons;
  for (const auto& action : conf->actions) {
    auto b = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    b->setTitle(action->title());
    b->titleLabel()->setFont(PLMUIFont::systemFont(15, PLMUIFontWeight::Medium));
    b->setTitleColor(PLMUIColor::whiteColor());
    if (action->image()) b->setImage(action->image());
    b->setBackgroundColor(action->backgroundColor());
    b->setAccessibilityIdentifier(action->title());
    double w = std::max(74.0, b->intrinsicContentSize().width + 24);
    b->setFrame({x, 0, w, row.height()});
    x += w;
    std::weak_ptr<void> token = lifetimeToken();
    std::weak_ptr<PLMUIContextualAction> weakAction = action;
    std::weak_ptr<PLMUIButton> weakButton = b;
    b->addTarget(PLMUIControlEvent::TouchUpInside, [this, token, weakAction, weakButton](PLMUIControl&) {
      auto a = weakAction.lock();
      auto button = weakButton.lock();
      if (!token.lock() || !a || !button) return;
      a->perform(*button, [this, token](bool) {
        if (token.lock()) closeSwipeActions();
      });
    });
    buttons.push_back(b);
    swipeContainer_->addSubview(b);
  }
  swipeWidth_ = x;
  // The buttons sit at the edge the row slides away from.
  double origin = trailing ? row.width() - x : 0;
  for (auto& b : buttons) {
    PLMRect f = b->frame();
    b->setFrame({f.minX() + origin, f.minY(), f.width(), f.height()});
  }
  insertSubviewBelow(swipeContainer_, cell.get());
  bringSubviewToFront(cell.get());
  // The row's background goes along with its content.
  cell->setTransform(PLMAffineTransform::translation(trailing ? -x : x, 0));
  return true;
}

void PLMUITableView::closeSwipeActions() {
  if (!swipeRow_) return;
  if (auto cell = cellForRowAtIndexPath(*swipeRow_)) cell->setTransform(PLMAffineTransform::identity());
  if (swipeContainer_) swipeContainer_->removeFromSuperview();
  swipeContainer_.reset();
  swipeRow_.reset();
  swipeConfiguration_.reset();
  swipeWidth_ = 0;
}

bool PLMUITableView::performSwipeAction(const std::string& title) {
  if (!swipeContainer_) return false;
  for (auto& v : swipeContainer_->subviews())
    if (auto b = std::dynamic_pointer_cast<PLMUIButton>(v); b && b->accessibilityIdentifier() == title)
      return b->simulateTap();
  return false;
}

void PLMUITableView::handleSwipePan(PLMUIPanGestureRecognizer& pan) {
  PLMPoint t = pan.translationInView(this);
  switch (pan.state()) {
    case PLMUIGestureRecognizerState::Began: {
      auto ip = indexPathForRowAtPoint(pan.locationInView(this));
      if (!ip) return;
      if (!swipeRow_ || *swipeRow_ != *ip) revealSwipeActions(*ip, t.x < 0);
      break;
    }
    case PLMUIGestureRecognizerState::Changed: {
      if (!swipeRow_) return;
      if (auto cell = cellForRowAtIndexPath(*swipeRow_)) {
        double limit = swipeWidth_ * 1.5;
        double x = swipeTrailing_ ? std::clamp(t.x, -limit, 0.0) : std::clamp(t.x, 0.0, limit);
        cell->setTransform(PLMAffineTransform::translation(x, 0));
      }
      break;
    }
    case PLMUIGestureRecognizerState::Ended:
    case PLMUIGestureRecognizerState::Cancelled: {
      if (!swipeRow_) return;
      double travelled = std::fabs(t.x);
      double width = bounds().width();
      if (swipeConfiguration_ && swipeConfiguration_->performsFirstActionWithFullSwipe && travelled > width * 0.6) {
        performSwipeAction(swipeConfiguration_->actions.front()->title());
      } else if (travelled < swipeWidth_ / 2) {
        closeSwipeActions();
      } else if (auto cell = cellForRowAtIndexPath(*swipeRow_)) {
        PLMUIView::animate(0.25, [&] {
          cell->setTransform(PLMAffineTransform::translation(swipeTrailing_ ? -swipeWidth_ : swipeWidth_, 0));
        });
      }
      break;
    }
    default:
      break;
  }
}

std::optional<PLMIndexPath> PLMUITableView::reorderRowAtPoint(PLMPoint p) {
  if (!editing_) return std::nullopt;
  auto ip = indexPathForRowAtPoint(p);
  if (!ip) return std::nullopt;
  auto cell = cellForRowAtIndexPath(*ip);
  if (!cell || !cell->showsReorderControl()) return std::nullopt;
  PLMUIView* handle = cell->reorderControl();
  if (!handle->bounds().contains(convertPointToView(p, handle))) return std::nullopt;
  return ip;
}

// The row follows the finger; where it is let go, the data source moves it (the
// delegate may name another target) and the table shows the rows again.
void PLMUITableView::handleReorderPan(PLMUIPanGestureRecognizer& pan) {
  PLMPoint t = pan.translationInView(this);
  auto lifted = [this]() -> PLMUITableViewCellPtr {
    return reorderRow_ ? cellForRowAtIndexPath(*reorderRow_) : nullptr;
  };
  switch (pan.state()) {
    case PLMUIGestureRecognizerState::Began: {
      PLMPoint at = pan.locationInView(this);
      reorderRow_ = reorderRowAtPoint({at.x - t.x, at.y - t.y});
      if (auto cell = lifted()) bringSubviewToFront(cell.get());
      break;
    }
    case PLMUIGestureRecognizerState::Changed:
      if (auto cell = lifted()) cell->setTransform(PLMAffineTransform::translation(0, t.y));
      break;
    case PLMUIGestureRecognizerState::Ended:
    case PLMUIGestureRecognizerState::Cancelled: {
      auto from = reorderRow_;
      reorderRow_.reset();
      if (!from) return;
      if (auto cell = cellForRowAtIndexPath(*from)) cell->setTransform(PLMAffineTransform::identity());
      if (pan.state() == PLMUIGestureRecognizerState::Cancelled) return;
      // The row's middle where it was let go, kept within its own section.
      const int64_t rows = numberOfRowsInSection(from->section);
      double middle = rectForRowAtIndexPath(*from).midY() + t.y;
      PLMIndexPath to = *from;
      for (int64_t r = 0; r < rows; r++) {
        PLMRect row = rectForRowAtIndexPath({from->section, r});
        if (middle >= row.minY()) to.row = r;
      }
      if (to != *from) moveRowFromUser(*from, to);
      break;
    }
    default:
      break;
  }
}

bool PLMUITableView::moveRowFromUser(const PLMIndexPath& from, const PLMIndexPath& to) {
  auto ds = dataSource();
  if (!ds || !ds->canMoveRowAtIndexPath(*this, from)) return false;
  PLMIndexPath target = to;
  if (auto d = tableDelegate()) target = d->targetIndexPathForMove(*this, from, to);
  ds->moveRowAtIndexPath(*this, from, target);
  reloadData();
  return true;
}

bool PLMUITableView::openContextMenu(const PLMIndexPath& indexPath) {
  auto d = tableDelegate();
  if (!d) return false;
  PLMRect r = rectForRowAtIndexPath(indexPath);
  auto configuration = d->contextMenuConfigurationForRowAtIndexPath(*this, indexPath, {r.midX(), r.midY()});
  if (!configuration || !configuration->actionProvider) return false;
  auto menu = configuration->actionProvider({});
  if (!menu) return false;
  layoutIfNeeded();
  PLMUIView* source = cellForRowAtIndexPath(indexPath).get();
  PLMUIMenuPresenter::present(menu, source ? source : this);
  return true;
}

void PLMUITableView::encodeNode(PLMDictionary& node) const {
  PLMUIScrollView::encodeNode(node);
  node["kind"] = std::string("table");
}
