#include "ui/platform/PLMUICollectionView.h"

#include <algorithm>
#include <cmath>

#include "ui/platform/PLMUIClock.h"

PLMUICollectionViewCell::PLMUICollectionViewCell(std::string reuseIdentifier)
    : PLMUICollectionReusableView(std::move(reuseIdentifier)) {
  contentView_ = std::make_shared<PLMUIView>(PLMRect{0, 0, 50, 50});
  addSubview(contentView_);
}

void PLMUICollectionViewCell::setBackgroundView(std::shared_ptr<PLMUIView> view) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  if (backgroundView_) insertSubviewAtIndex(backgroundView_, 0);
  setNeedsLayout();
}

void PLMUICollectionViewCell::setSelected(bool selected) {
  selected_ = selected;
  setNeedsDisplay();
}

void PLMUICollectionViewCell::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

void PLMUICollectionViewCell::layoutSubviews() {
  PLMRect b = bounds();
  if (backgroundView_) backgroundView_->setFrame({0, 0, b.width(), b.height()});
  contentView_->setFrame({0, 0, b.width(), b.height()});
}

void PLMUICollectionViewCell::encodeNode(PLMDictionary& node) const {
  PLMUIView::encodeNode(node);
  node["kind"] = std::string("cell");
  node["reuse"] = reuseIdentifier();
  if (selected_) node["selected"] = true;
}

PLMUICollectionView::PLMUICollectionView(PLMRect frame, PLMUICollectionViewFlowLayout layout)
    : PLMUIScrollView(frame), layout_(layout) {
  setBackgroundColor(PLMUIColor::systemBackgroundColor());
  std::weak_ptr<void> token = lifetimeToken();
  menuPress_ = std::make_shared<PLMUILongPressGestureRecognizer>();
  menuPress_->addTarget([this, token](PLMUIGestureRecognizer& g) {
    if (!token.lock() || g.state() != PLMUIGestureRecognizerState::Began) return;
    if (auto ip = indexPathForItemAtPoint(g.locationInView(this))) openContextMenu(*ip);
  });
  menuPress_->shouldBegin = [this, token](PLMUIGestureRecognizer& g) {
    if (!token.lock()) return false;
    auto ip = indexPathForItemAtPoint(g.locationInView(this));
    auto d = collectionDelegate();
    return ip && d && d->contextMenuConfigurationForItemAtIndexPath(*this, *ip, g.locationInView(this)) != nullptr;
  };
  addGestureRecognizer(menuPress_);
}

void PLMUICollectionView::invalidateLayout() {
  layoutValid_ = false;
  setNeedsLayout();
}

void PLMUICollectionView::setDataSource(std::weak_ptr<PLMUICollectionViewDataSource> d) {
  dataSource_ = std::move(d);
  reloadData();
}

void PLMUICollectionView::setCollectionDelegate(std::weak_ptr<PLMUICollectionViewDelegate> d) {
  collectionDelegate_ = d;
  setDelegate(d);
  reloadData();
}

void PLMUICollectionView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
  cellPool_.registerFactory(reuseIdentifier, std::move(factory));
}

void PLMUICollectionView::registerSupplementary(const std::string& kind, const std::string& reuseIdentifier,
                                                SupplementaryFactory factory) {
  supplementaryPool_.registerFactory(kind + "|" + reuseIdentifier, std::move(factory));
}

PLMUICollectionViewCellPtr PLMUICollectionView::dequeueReusableCell(const std::string& reuseIdentifier,
                                                                    const PLMIndexPath& ip) {
  return cellPool_.dequeue(reuseIdentifier, reuseIdentifier,
                           [&] { return std::make_shared<PLMUICollectionViewCell>(reuseIdentifier); });
}

PLMUICollectionReusableViewPtr PLMUICollectionView::dequeueReusableSupplementaryView(const std::string& kind,
                                                                                     const std::string& reuseIdentifier,
                                                                                     const PLMIndexPath& ip) {
  return supplementaryPool_.dequeue(kind + "|" + reuseIdentifier, reuseIdentifier,
                                    [&] { return std::make_shared<PLMUICollectionReusableView>(reuseIdentifier); });
}

void PLMUICollectionView::recycleCell(const PLMIndexPath& ip, bool park) {
  auto it = visible_.find(ip);
  if (it == visible_.end()) return;
  auto cell = it->second;
  visible_.erase(it);
  if (park && window() && !cell->containsFirstResponder())
    parked_.push_back(cell);
  else
    cell->removeFromSuperview();
  if (auto d = collectionDelegate()) d->didEndDisplayingCell(*this, *cell, ip);
  cellPool_.keep(cell->reuseIdentifier(), cell);
}

void PLMUICollectionView::removeParked() {
  if (parked_.empty()) return;
  std::set<const PLMUIView*> shown;
  for (auto& [ip, cell] : visible_) shown.insert(cell.get());
  for (auto& [key, v] : visibleSupplementary_) shown.insert(v.get());
  std::vector<PLMUIViewPtr> parked;
  parked.swap(parked_);
  for (auto& view : parked)
    if (!shown.count(view.get()) && view->superview() == this) view->removeFromSuperview();
}

void PLMUICollectionView::reloadData() {
  std::vector<PLMIndexPath> shown;
  for (auto& [ip, c] : visible_) shown.push_back(ip);
  for (auto& ip : shown) recycleCell(ip, true);
  for (auto& [key, v] : visibleSupplementary_) {
    if (window() && !v->containsFirstResponder())
      parked_.push_back(v);
    else
      v->removeFromSuperview();
    supplementaryPool_.keep(key.first + "|" + v->reuseIdentifier(), v);
  }
  visibleSupplementary_.clear();
  layoutValid_ = false;
  computeLayout();
  for (auto it = selected_.begin(); it != selected_.end();) {
    bool exists = it->section < static_cast<int64_t>(sections_.size()) && it->row >= 0 &&
                  it->row < static_cast<int64_t>(sections_[static_cast<size_t>(it->section)].items.size());
    it = exists ? std::next(it) : selected_.erase(it);
  }
  setNeedsLayout();
}

void PLMUICollectionView::performBatchUpdates(const std::function<void()>& updates,
                                              std::function<void(bool)> completion) {
  if (updates) updates();
  reloadData();
  if (completion) PLMUIClock::shared().after(0.3, [completion] { completion(true); });
}

void PLMUICollectionView::setCollectionViewLayout(const PLMUICollectionViewFlowLayout& layout, bool animated) {
  if (!animated) {
    layout_ = layout;
    invalidateLayout();
    return;
  }
  PLMUIView::animate(0.25, [this, layout] {
    layout_ = layout;
    invalidateLayout();
    layoutIfNeeded();
  });
}

namespace {

// Rows are filled greedily; the spare width of full rows goes evenly between their
// items, and a last, shorter row keeps the same spacing. Answers the y below the rows.
double placeFlowRows(std::vector<PLMRect>& items, const std::vector<PLMSize>& sizes, double left, double available,
                     double spacing, double line, double y) {
  items.resize(sizes.size());
  size_t i = 0;
  double lastSpacing = spacing;
  bool firstRow = true;
  while (i < sizes.size()) {
    size_t start = i;
    double used = sizes[i].width;
    i++;
    while (i < sizes.size() && used + spacing + sizes[i].width <= available + 1e-6) {
      used += spacing + sizes[i].width;
      i++;
    }
    size_t n = i - start;
    bool last = i == sizes.size();
    double gap = spacing;
    if (n > 1 && !last) gap = spacing + (available - used) / static_cast<double>(n - 1);
    if (n > 1 && last && !firstRow) gap = lastSpacing;
    if (!last) lastSpacing = gap;
    double rowHeight = 0;
    for (size_t k = start; k < i; k++) rowHeight = std::max(rowHeight, sizes[k].height);
    if (!firstRow) y += line;
    double x = left;
    for (size_t k = start; k < i; k++) {
      items[k] = {x, y + (rowHeight - sizes[k].height) / 2, sizes[k].width, sizes[k].height};
      x += sizes[k].width + gap;
    }
    y += rowHeight;
    firstRow = false;
  }
  return y;
}

}  // namespace

void PLMUICollectionView::computeLayout() {
  layoutValid_ = true;
  laidOutWidth_ = bounds().width();
  laidOutHeight_ = bounds().height();
  sections_.clear();
  auto ds = dataSource();
  auto d = collectionDelegate();
  double width = bounds().width();
  double y = 0;
  if (!ds) {
    content_ = {width, 0};
    setContentSize(content_);
    return;
  }
  int64_t count = std::max<int64_t>(0, ds->numberOfSectionsInCollectionView(*this));
  sections_.resize(static_cast<size_t>(count));
  if (layout_.scrollsHorizontally) return computeHorizontalLayout();
  for (int64_t s = 0; s < count; s++) y = computeSectionLayout(*ds, d.get(), s, width, y);
  content_ = {width, y};
  setContentSize(content_);
}

// One section of the vertical flow from y down: header, rows of items, footer.
// Answers the section's bottom.
double PLMUICollectionView::computeSectionLayout(PLMUICollectionViewDataSource& ds, PLMUICollectionViewDelegate* d,
                                                 int64_t s, double width, double y) {
  SectionLayout& L = sections_[static_cast<size_t>(s)];
  L.top = y;
  PLMSize header = d ? d->referenceSizeForHeaderInSection(*this, s) : PLMSize{-1, -1};
  if (header.height < 0) header = layout_.headerReferenceSize;
  L.header = {0, y, width, header.height};
  y += header.height;
  PLMEdgeInsets inset = layout_.sectionInset;
  if (d)
    if (auto i = d->insetForSection(*this, s)) inset = *i;
  double line = d ? d->minimumLineSpacingForSection(*this, s) : -1;
  if (line < 0) line = layout_.minimumLineSpacing;
  double spacing = d ? d->minimumInteritemSpacingForSection(*this, s) : -1;
  if (spacing < 0) spacing = layout_.minimumInteritemSpacing;
  int64_t items = std::max<int64_t>(0, ds.numberOfItemsInSection(*this, s));
  y += inset.top;
  double available = std::max(0.0, width - inset.left - inset.right);
  std::vector<PLMSize> sizes(static_cast<size_t>(items));
  for (int64_t i = 0; i < items; i++) {
    PLMSize sz = d ? d->sizeForItemAtIndexPath(*this, {s, i}) : PLMSize{-1, -1};
    if (sz.width < 0 || sz.height < 0) sz = layout_.itemSize;
    sizes[static_cast<size_t>(i)] = sz;
  }
  y = placeFlowRows(L.items, sizes, inset.left, available, spacing, line, y);
  y += inset.bottom;
  PLMSize footer = d ? d->referenceSizeForFooterInSection(*this, s) : PLMSize{-1, -1};
  if (footer.height < 0) footer = layout_.footerReferenceSize;
  L.footer = {0, y, width, footer.height};
  y += footer.height;
  L.bottom = y;
  return y;
}

void PLMUICollectionView::computeHorizontalLayout() {
  auto ds = dataSource();
  auto d = collectionDelegate();
  const double height = bounds().height();
  double x = 0;
  for (size_t s = 0; s < sections_.size(); s++) {
    SectionLayout& L = sections_[s];
    const auto section = static_cast<int64_t>(s);
    PLMEdgeInsets inset = layout_.sectionInset;
    if (d)
      if (auto i = d->insetForSection(*this, section)) inset = *i;
    double line = d ? d->minimumLineSpacingForSection(*this, section) : -1;
    if (line < 0) line = layout_.minimumLineSpacing;
    double spacing = d ? d->minimumInteritemSpacingForSection(*this, section) : -1;
    if (spacing < 0) spacing = layout_.minimumInteritemSpacing;
    const int64_t items = std::max<int64_t>(0, ds->numberOfItemsInSection(*this, section));
    const double available = std::max(0.0, height - inset.top - inset.bottom);
    L.top = 0;
    L.bottom = height;
    L.header = L.footer = {};
    L.items.resize(static_cast<size_t>(items));
    x += inset.left;
    double y = inset.top, column = 0;
    for (int64_t i = 0; i < items; i++) {
      PLMSize sz = d ? d->sizeForItemAtIndexPath(*this, {section, i}) : PLMSize{-1, -1};
      if (sz.width < 0 || sz.height < 0) sz = layout_.itemSize;
      // A column takes items while they fit; an item taller than the room stands alone.
      if (y > inset.top && y + spacing + sz.height > inset.top + available + 1e-6) {
        x += column + line;
        y = inset.top;
        column = 0;
      } else if (y > inset.top) {
        y += spacing;
      }
      L.items[static_cast<size_t>(i)] = {x, y, sz.width, sz.height};
      y += sz.height;
      column = std::max(column, sz.width);
    }
    x += column + inset.right;
  }
  content_ = {x, height};
  setContentSize(content_);
}

void PLMUICollectionView::tile() {
  auto ds = dataSource();
  auto d = collectionDelegate();
  PLMRect b = bounds();
  std::set<PLMIndexPath> wanted;
  std::set<std::pair<std::string, int64_t>> wantedSupplementary;
  for (size_t s = 0; s < sections_.size(); s++) {
    const SectionLayout& L = sections_[s];
    if (L.bottom < b.minY() || L.top > b.maxY()) continue;
    for (size_t i = 0; i < L.items.size(); i++)
      if (L.items[i].maxY() > b.minY() && L.items[i].minY() < b.maxY() && L.items[i].maxX() > b.minX() &&
          L.items[i].minX() < b.maxX())
        wanted.insert({static_cast<int64_t>(s), static_cast<int64_t>(i)});
    if (L.header.height() > 0 && L.header.maxY() > b.minY() && L.header.minY() < b.maxY())
      wantedSupplementary.insert({kPLMUICollectionElementKindSectionHeader, static_cast<int64_t>(s)});
    if (L.footer.height() > 0 && L.footer.maxY() > b.minY() && L.footer.minY() < b.maxY())
      wantedSupplementary.insert({kPLMUICollectionElementKindSectionFooter, static_cast<int64_t>(s)});
  }
  std::vector<PLMIndexPath> gone;
  for (auto& [ip, c] : visible_)
    if (!wanted.count(ip)) gone.push_back(ip);
  for (auto& ip : gone) recycleCell(ip);
  for (auto it = visibleSupplementary_.begin(); it != visibleSupplementary_.end();) {
    if (!wantedSupplementary.count(it->first)) {
      it->second->removeFromSuperview();
      supplementaryPool_.keep(it->first.first + "|" + it->second->reuseIdentifier(), it->second);
      it = visibleSupplementary_.erase(it);
    } else {
      ++it;
    }
  }
  if (!ds) return removeParked();
  for (const auto& ip : wanted) {
    PLMRect f = sections_[static_cast<size_t>(ip.section)].items[static_cast<size_t>(ip.row)];
    auto it = visible_.find(ip);
    if (it != visible_.end()) {
      it->second->setFrame(f);
      continue;
    }
    auto cell = ds->cellForItemAtIndexPath(*this, ip);
    if (!cell) continue;
    cellPool_.remove(cell->reuseIdentifier(), cell);
    visible_[ip] = cell;
    cell->setSelected(selected_.count(ip) > 0);
    insertSubviewAtIndex(cell, 0);
    cell->setFrame(f);
    if (d) d->willDisplayCell(*this, *cell, ip);
  }
  for (const auto& key : wantedSupplementary) {
    const SectionLayout& L = sections_[static_cast<size_t>(key.second)];
    PLMRect f = key.first == kPLMUICollectionElementKindSectionHeader ? L.header : L.footer;
    auto it = visibleSupplementary_.find(key);
    if (it != visibleSupplementary_.end()) {
      it->second->setFrame(f);
      continue;
    }
    auto view = ds->viewForSupplementaryElement(*this, key.first, {key.second, 0});
    if (!view) continue;
    supplementaryPool_.remove(key.first + "|" + view->reuseIdentifier(), view);
    visibleSupplementary_[key] = view;
    addSubview(view);
    view->setFrame(f);
    if (d) d->willDisplaySupplementaryView(*this, *view, key.first, {key.second, 0});
  }
  removeParked();
}

void PLMUICollectionView::layoutSubviews() {
  if (!layoutValid_ || laidOutWidth_ != bounds().width() ||
      (layout_.scrollsHorizontally && laidOutHeight_ != bounds().height()))
    computeLayout();
  tile();
}

int64_t PLMUICollectionView::numberOfSections() {
  if (!layoutValid_) computeLayout();
  return static_cast<int64_t>(sections_.size());
}

int64_t PLMUICollectionView::numberOfItemsInSection(int64_t section) {
  if (!layoutValid_) computeLayout();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return 0;
  return static_cast<int64_t>(sections_[static_cast<size_t>(section)].items.size());
}

PLMUICollectionViewCellPtr PLMUICollectionView::cellForItemAtIndexPath(const PLMIndexPath& ip) {
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<PLMUICollectionViewCellPtr> PLMUICollectionView::visibleCells() {
  layoutIfNeeded();
  std::vector<PLMUICollectionViewCellPtr> out;
  for (auto& [ip, c] : visible_) out.push_back(c);
  return out;
}

std::vector<PLMIndexPath> PLMUICollectionView::indexPathsForVisibleItems() {
  layoutIfNeeded();
  std::vector<PLMIndexPath> out;
  for (auto& [ip, c] : visible_) out.push_back(ip);
  return out;
}

std::optional<PLMIndexPath> PLMUICollectionView::indexPathForCell(const PLMUICollectionViewCell* cell) {
  for (auto& [ip, c] : visible_)
    if (c.get() == cell) return ip;
  return std::nullopt;
}

std::optional<PLMIndexPath> PLMUICollectionView::indexPathForItemAtPoint(PLMPoint point) {
  if (!layoutValid_) computeLayout();
  for (size_t s = 0; s < sections_.size(); s++) {
    const SectionLayout& L = sections_[s];
    if (point.y < L.top || point.y >= L.bottom) continue;
    for (size_t i = 0; i < L.items.size(); i++)
      if (L.items[i].contains(point)) return PLMIndexPath{static_cast<int64_t>(s), static_cast<int64_t>(i)};
  }
  return std::nullopt;
}

PLMUICollectionReusableViewPtr PLMUICollectionView::supplementaryViewForElementKind(const std::string& kind,
                                                                                    const PLMIndexPath& ip) {
  auto it = visibleSupplementary_.find({kind, ip.section});
  return it == visibleSupplementary_.end() ? nullptr : it->second;
}

std::vector<PLMUICollectionReusableViewPtr> PLMUICollectionView::visibleSupplementaryViewsOfKind(
    const std::string& kind) {
  layoutIfNeeded();
  std::vector<PLMUICollectionReusableViewPtr> out;
  for (auto& [key, v] : visibleSupplementary_)
    if (key.first == kind) out.push_back(v);
  return out;
}

PLMRect PLMUICollectionView::frameForItemAtIndexPath(const PLMIndexPath& ip) {
  if (!layoutValid_) computeLayout();
  if (ip.section < 0 || ip.section >= static_cast<int64_t>(sections_.size())) return {};
  const auto& items = sections_[static_cast<size_t>(ip.section)].items;
  if (ip.row < 0 || ip.row >= static_cast<int64_t>(items.size())) return {};
  return items[static_cast<size_t>(ip.row)];
}

PLMRect PLMUICollectionView::frameForSupplementaryView(const std::string& kind, int64_t section) {
  if (!layoutValid_) computeLayout();
  if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return {};
  const SectionLayout& L = sections_[static_cast<size_t>(section)];
  return kind == kPLMUICollectionElementKindSectionHeader ? L.header : L.footer;
}

PLMSize PLMUICollectionView::collectionViewContentSize() {
  if (!layoutValid_) computeLayout();
  return content_;
}

void PLMUICollectionView::selectItem(std::optional<PLMIndexPath> ip, bool animated) {
  if (!allowsMultiple_) {
    for (auto& s : std::vector<PLMIndexPath>(selected_.begin(), selected_.end()))
      if (!ip || s != *ip) deselectItem(s, false);
  }
  if (!ip) return;
  selected_.insert(*ip);
  if (auto c = cellForItemAtIndexPath(*ip)) c->setSelected(true);
}

void PLMUICollectionView::deselectItem(const PLMIndexPath& ip, bool animated) {
  selected_.erase(ip);
  if (auto c = cellForItemAtIndexPath(ip)) c->setSelected(false);
}

void PLMUICollectionView::scrollToItem(const PLMIndexPath& ip, bool animated) {
  PLMRect f = frameForItemAtIndexPath(ip);
  if (!f.isEmpty()) scrollRectToVisible(f, animated);
}

bool PLMUICollectionView::tapItem(const PLMIndexPath& ip) {
  if (!allowsSelection_) return false;
  auto d = collectionDelegate();
  if (d && !d->shouldHighlightItemAtIndexPath(*this, ip)) return false;
  if (d && !d->shouldSelectItemAtIndexPath(*this, ip)) return false;
  auto keep = shared_from_this();
  if (allowsMultiple_ && selected_.count(ip)) {
    deselectItem(ip, false);
    if (d) d->didDeselectItemAtIndexPath(*this, ip);
    return true;
  }
  std::vector<PLMIndexPath> before(selected_.begin(), selected_.end());
  selectItem(ip, false);
  if (d && !allowsMultiple_)
    for (const auto& s : before)
      if (s != ip) d->didDeselectItemAtIndexPath(*this, s);
  if (d) d->didSelectItemAtIndexPath(*this, ip);
  return true;
}

bool PLMUICollectionView::openContextMenu(const PLMIndexPath& ip) {
  auto d = collectionDelegate();
  if (!d) return false;
  PLMRect r = frameForItemAtIndexPath(ip);
  auto configuration = d->contextMenuConfigurationForItemAtIndexPath(*this, ip, {r.midX(), r.midY()});
  if (!configuration || !configuration->actionProvider) return false;
  auto menu = configuration->actionProvider({});
  if (!menu) return false;
  PLMUIView* source = cellForItemAtIndexPath(ip).get();
  PLMUIMenuPresenter::present(menu, source ? source : this);
  return true;
}

void PLMUICollectionView::touchesBegan(PLMPoint p) {
  touched_ = indexPathForItemAtPoint(p);
  auto d = collectionDelegate();
  if (touched_ && allowsSelection_ && (!d || d->shouldHighlightItemAtIndexPath(*this, *touched_)))
    if (auto c = cellForItemAtIndexPath(*touched_)) c->setHighlighted(true);
}

void PLMUICollectionView::touchesEnded(PLMPoint p) {
  auto ip = touched_;
  touched_.reset();
  if (!ip) return;
  if (auto c = cellForItemAtIndexPath(*ip)) c->setHighlighted(false);
  if (indexPathForItemAtPoint(p) == ip) tapItem(*ip);
}

void PLMUICollectionView::touchesCancelled() {
  if (touched_)
    if (auto c = cellForItemAtIndexPath(*touched_)) c->setHighlighted(false);
  touched_.reset();
}

void PLMUICollectionView::encodeNode(PLMDictionary& node) const {
  PLMUIScrollView::encodeNode(node);
  node["kind"] = std::string("collection");
}
