#include "ui/kit/PLMListSheetViewController.h"

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTileGrid.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"

namespace {
// A downward drag of the list faster than this ends text entry (points per second).
constexpr double kEndEditingVelocity = 60;

PLMUIImagePtr symbolImage(const std::string& name) {
  return name.empty() ? nullptr : PLMUIImage::systemImage(name);
}
}  // namespace

PLMListSheetViewController::PLMListSheetViewController(PLMListSheetOptions options) : options_(options) {
  if (options_.modalInPresentation) setModalInPresentation(true);
}

PLMListSheetViewController::~PLMListSheetViewController() {
  PLMLogDebug("[{}] Dealloc.", name_.empty() ? std::string("PLMListSheetViewController") : name_);
}

std::shared_ptr<PLMTableViewContainerView> PLMListSheetViewController::makeContainerView() {
  return std::make_shared<PLMTableViewContainerView>(options_.fullBarButton, options_.searchBar, options_.style);
}

void PLMListSheetViewController::loadView() {
  // Known for the last line of the destructor, which no longer reaches the screen's own.
  name_ = className();
  container_ = makeContainerView();
  setView(container_);
}

void PLMListSheetViewController::viewDidLoad() {
  auto self = std::static_pointer_cast<PLMListSheetViewController>(shared_from_this());
  PLMUITableView& table = tableView();
  if (options_.rowHeight > 0) table.setRowHeight(options_.rowHeight);
  if (options_.editing) {
    table.setEditing(true, false);
    table.setAllowsSelectionDuringEditing(true);
  }
  table.setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
  table.setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  if (auto search = container_->searchBar()) search->setDelegate(std::weak_ptr<PLMUISearchBarDelegate>(self));
  // A screen that is not presented has nothing to go back to: no dismiss button.
  if (auto dismiss = container_->dismissButton()) {
    if (options_.dismissal == PLMListDismissal::kNone) {
      dismiss->setHidden(true);
      container_->titleBar()->leftBackgroundEffectView()->setHidden(true);
    } else {
      onTap(*dismiss, [this] { dismissButtonClicked(); });
    }
  }
  if (auto title = container_->titleBarButton()) onTap(*title, [this] { titleButtonClicked(); });
  if (options_.dismissal != PLMListDismissal::kNone)
    installDismissGestures(
        container_->screenEdgePanGestureRecognizer(),
        options_.dismissal == PLMListDismissal::kEdgeAndDrag ? container_->dragDismissPanGestureRecognizer() : nullptr,
        &table);
  if (options_.endEditingOnScroll && PLMSystemInfo::isCustomizedDragDismissEnabled())
    table.panGestureRecognizer()->addTarget(guarded([this](PLMUIGestureRecognizer& pan) {
      auto* p = dynamic_cast<PLMUIPanGestureRecognizer*>(&pan);
      if (p && pan.state() == PLMUIGestureRecognizerState::Began &&
          p->velocityInView(&tableView()).y > kEndEditingVelocity)
        view()->endEditing(true);
    }));
  sheetDidLoad();
  reload();
  scrollToTargetRowSoon();
}

// ---- rows

void PLMListSheetViewController::rebuild() {
  sections_ = sections();
  made_.clear();
  for (const auto& section : sections_) {
    if (section.kind) registerKind(*section.kind);
    for (const auto& row : section.rows)
      if (row.kind) registerKind(*row.kind);
  }
}

void PLMListSheetViewController::registerKind(const PLMListCellKind& kind) {
  if (!registered_.insert(kind.reuseIdentifier).second) return;
  tableView().registerCell(kind.reuseIdentifier, kind.make);
}

void PLMListSheetViewController::reload() {
  if (!isViewLoaded()) return;
  rebuild();
  tableView().reloadData();
}

namespace {

std::vector<std::string> idsOf(const std::vector<PLMListSection>& sections) {
  std::vector<std::string> ids;
  for (const auto& section : sections) ids.push_back(section.id);
  return ids;
}

// The places in `ids` of the ids `other` lacks.
std::set<int64_t> placesMissingFrom(const std::vector<std::string>& ids, const std::vector<std::string>& other) {
  const std::set<std::string> in(other.begin(), other.end());
  std::set<int64_t> places;
  for (size_t i = 0; i < ids.size(); i++)
    if (!in.count(ids[i])) places.insert(int64_t(i));
  return places;
}

}  // namespace

void PLMListSheetViewController::update() {
  lastChange_ = {};
  if (!isViewLoaded()) return;
  const std::vector<PLMListSection> was = std::move(sections_);
  const auto before = idsOf(was);
  rebuild();
  const auto after = idsOf(sections_);
  lastChange_ = PLMListChangeOf(before, after);
  PLMUITableView& table = tableView();
  if (lastChange_.keyed && !lastChange_.moved && lastChange_.inserted.empty() && lastChange_.deleted.empty() &&
      updateRowsInPlace(was))
    return;
  // The table fades sections in or out only while the others stay in their order.
  if (!lastChange_.keyed || lastChange_.moved || lastChange_.inserted.empty() == lastChange_.deleted.empty()) {
    lastChange_.reloaded = true;
    return table.reloadData();
  }
  const auto inserted = placesMissingFrom(after, before), deleted = placesMissingFrom(before, after);
  table.performBatchUpdates([&] {
    if (inserted.empty())
      table.deleteSections(deleted, PLMUITableViewRowAnimation::Fade);
    else
      table.insertSections(inserted, PLMUITableViewRowAnimation::Fade);
  });
}

namespace {

// The ids of a section's rows; a section made as the table shows them gives them, or
// makes its rows for them.
std::string rowIdOf(const PLMListSection& section, int64_t i) {
  if (!section.row) return section.rows[size_t(i)].id;
  return section.rowId ? section.rowId(i) : section.row(i).id;
}

std::vector<std::string> rowIdsOf(const PLMListSection& section) {
  std::vector<std::string> ids;
  ids.reserve(size_t(section.size()));
  for (int64_t i = 0; i < section.size(); i++) ids.push_back(rowIdOf(section, i));
  return ids;
}

// Rows that only came as one run, or only went as one run, found by the ids both ends
// share (no sets: a live list of many thousand rows gets a few new ones at its top).
struct OneRun {
  PLMListRowsChange change;
  int64_t at = 0;  // where the run starts
};
std::optional<OneRun> oneRunBetween(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  const size_t shorter = std::min(before.size(), after.size());
  size_t head = 0, tail = 0;
  while (head < shorter && before[head] == after[head]) head++;
  while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) tail++;
  const auto middle = [&](const std::vector<std::string>& ids) {
    return std::vector<std::string>(ids.begin() + int64_t(head), ids.end() - int64_t(tail));
  };
  OneRun run{.change = {.inserted = middle(after), .deleted = middle(before)}, .at = int64_t(head)};
  if (run.change.inserted.empty() == run.change.deleted.empty()) return std::nullopt;
  for (const auto* ids : {&run.change.inserted, &run.change.deleted})
    for (const auto& id : *ids)
      if (id.empty()) return std::nullopt;
  return run;
}

// One run of places, or none.
bool isRun(const std::set<int64_t>& places) {
  return !places.empty() && *places.rbegin() - *places.begin() + 1 == int64_t(places.size());
}

std::set<int64_t> runOf(int64_t at, size_t n) {
  std::set<int64_t> places;
  for (size_t i = 0; i < n; i++) places.insert(at + int64_t(i));
  return places;
}

}  // namespace

bool PLMListSheetViewController::updateRowsInPlace(const std::vector<PLMListSection>& was) {
  std::optional<size_t> changed;
  std::set<int64_t> inserted, deleted;
  std::vector<PLMListRowsChange> changes;
  for (size_t s = 0; s < sections_.size(); s++) {
    const PLMListSection &old = was[s], &now = sections_[s];
    if (old.row && now.row && old.size() == now.size()) continue;
    const auto before = rowIdsOf(old), after = rowIdsOf(now);
    if (now.rowId && old.rowId) {
      auto run = oneRunBetween(before, after);
      if (!run || changed) return false;
      changed = s;
      inserted = runOf(run->at, run->change.inserted.size());
      deleted = runOf(run->at, run->change.deleted.size());
      run->change.section = now.id;
      changes.push_back(std::move(run->change));
      continue;
    }
    const PLMListChange rows = PLMListChangeOf(before, after);
    if (!rows.keyed || rows.moved) return false;
    if (rows.inserted.empty() && rows.deleted.empty()) continue;
    // The table moves one run of one section in place.
    if (changed || (!rows.inserted.empty() && !rows.deleted.empty())) return false;
    changed = s;
    inserted = placesMissingFrom(after, before);
    deleted = placesMissingFrom(before, after);
    if (!isRun(inserted.empty() ? deleted : inserted)) return false;
    changes.push_back({.section = now.id, .inserted = rows.inserted, .deleted = rows.deleted});
  }
  if (!changed) return false;
  lastChange_.rows = std::move(changes);
  PLMUITableView& table = tableView();
  const auto section = int64_t(*changed);
  std::vector<PLMIndexPath> run;
  for (int64_t r : inserted.empty() ? deleted : inserted) run.push_back({section, r});
  const PLMUITableViewRowAnimation animation = sections_[*changed].rowAnimation;
  table.performBatchUpdates([&] {
    if (inserted.empty())
      table.deleteRows(run, animation);
    else
      table.insertRows(run, animation);
  });
  // The header shows the section's new state (its fold mark turning, its corners).
  if (auto header = std::dynamic_pointer_cast<PLMUITableViewHeaderFooterView>(table.headerViewForSection(section)))
    PLMUIView::animate(PLMTimingPanel::shortAnimationInterval(), [&] { fillHeaderFooter(*header, section, true); });
  return true;
}

void PLMListSheetViewController::reloadRowsWhere(const std::function<bool(const std::string& id)>& shows) {
  if (!isViewLoaded()) return;
  std::vector<PLMIndexPath> rows;
  // A long list's cells are made as they come into view, so only those in view can be
  // out of date; asking each of its rows for its id would cost the whole list per redraw.
  for (const auto& ip : tableView().indexPathsForVisibleRows()) {
    if (ip.section < 0 || size_t(ip.section) >= sections_.size()) continue;
    const PLMListSection& section = sections_[size_t(ip.section)];
    if (!section.row || !section.rowId || ip.row >= section.size()) continue;
    if (const auto id = rowIdOf(section, ip.row); !id.empty() && shows(id)) rows.push_back(ip);
  }
  for (size_t s = 0; s < sections_.size(); s++) {
    const PLMListSection& section = sections_[s];
    if (section.row) continue;
    for (int64_t r = 0; r < section.size(); r++)
      if (const auto id = rowIdOf(section, r); !id.empty() && shows(id)) rows.push_back({int64_t(s), r});
  }
  if (!rows.empty()) reloadRows(rows);
}

std::optional<int64_t> PLMListSheetViewController::sectionWithId(const std::string& id) const {
  for (size_t s = 0; s < sections_.size(); s++)
    if (!id.empty() && sections_[s].id == id) return int64_t(s);
  return std::nullopt;
}

std::optional<PLMIndexPath> PLMListSheetViewController::rowWithId(const std::string& id) const {
  if (id.empty()) return std::nullopt;
  for (size_t s = 0; s < sections_.size(); s++) {
    const PLMListSection& section = sections_[s];
    if (section.row && !section.rowId) continue;
    for (int64_t r = 0; r < section.size(); r++)
      if (rowIdOf(section, r) == id) return PLMIndexPath{int64_t(s), r};
  }
  return std::nullopt;
}

std::optional<PLMIndexPath> PLMListSheetViewController::rowWithId(const std::string& sectionId,
                                                                  const std::string& rowId) const {
  const auto section = sectionWithId(sectionId);
  if (!section || rowId.empty()) return std::nullopt;
  const PLMListSection& s = sections_[size_t(*section)];
  if (s.row && !s.rowId) return std::nullopt;
  for (int64_t r = 0; r < s.size(); r++)
    if (rowIdOf(s, r) == rowId) return PLMIndexPath{*section, r};
  return std::nullopt;
}

namespace {

std::vector<int64_t> sizesOf(const std::vector<PLMListSection>& sections) {
  std::vector<int64_t> sizes;
  for (const auto& s : sections) sizes.push_back(s.size());
  return sizes;
}

}  // namespace

void PLMListSheetViewController::reloadRows(const std::vector<PLMIndexPath>& rows) {
  if (!isViewLoaded()) return;
  const auto sizes = sizesOf(sections_);
  rebuild();
  if (sizesOf(sections_) == sizes)
    tableView().reloadRows(rows);
  else
    tableView().reloadData();
}

std::string PLMListSheetViewController::rowIdAt(const PLMIndexPath& ip) {
  const PLMListSection& section = sections_[size_t(ip.section)];
  if (section.row && !section.rowId) {
    const PLMListRow* row = rowAt(ip);
    return row ? row->id : std::string();
  }
  return rowIdOf(section, ip.row);
}

std::vector<std::string> PLMListSheetViewController::refillRowsWhere(
    const std::function<bool(const std::string& id)>& shows) {
  if (!isViewLoaded()) return {};
  const auto sizes = sizesOf(sections_);
  rebuild();
  PLMUITableView& table = tableView();
  if (sizesOf(sections_) != sizes) {
    table.reloadData();
    return {};
  }
  std::vector<std::string> refilled;
  for (const auto& ip : table.indexPathsForVisibleRows()) {
    auto cell = table.cellForRowAtIndexPath(ip);
    if (!cell || ip.section >= int64_t(sections_.size()) || ip.row >= sections_[size_t(ip.section)].size()) continue;
    std::string id = rowIdAt(ip);
    if (id.empty() || !shows(id)) continue;
    if (const PLMListRow* row = rowAt(ip)) fillCell(*cell, ip, *row);
    refilled.push_back(std::move(id));
  }
  return refilled;
}

PLMIndexPath PLMListSheetViewController::placeOf(const PLMUIView* view, const PLMIndexPath& filled) {
  for (; view; view = view->superview())
    if (auto* cell = dynamic_cast<const PLMUITableViewCell*>(view)) {
      if (!isViewLoaded()) break;
      return tableView().indexPathForCell(cell).value_or(filled);
    }
  return filled;
}

int64_t PLMListSheetViewController::sectionOf(const PLMUIView* view, bool header, int64_t filled) {
  if (!view || !isViewLoaded()) return filled;
  PLMUITableView& table = tableView();
  for (int64_t s = 0; s < int64_t(sections_.size()); s++)
    if ((header ? table.headerViewForSection(s) : table.footerViewForSection(s)).get() == view) return s;
  return filled;
}

PLMListRow* PLMListSheetViewController::mutableRowAt(const PLMIndexPath& ip) {
  if (ip.section < 0 || ip.section >= int64_t(sections_.size())) return nullptr;
  PLMListSection& section = sections_[size_t(ip.section)];
  if (ip.row < 0 || ip.row >= section.size()) return nullptr;
  if (!section.row) return &section.rows[size_t(ip.row)];
  auto it = made_.find(ip);
  if (it == made_.end()) {
    it = made_.emplace(ip, section.row(ip.row)).first;
    if (it->second.kind) registerKind(*it->second.kind);
  }
  return &it->second;
}

const PLMListRow* PLMListSheetViewController::rowAt(const PLMIndexPath& ip) {
  return mutableRowAt(ip);
}

const PLMListCellKind& PLMListSheetViewController::kindOf(const PLMListSection& section, const PLMListRow& row) const {
  if (row.kind) return *row.kind;
  if (row.grid) return PLMListCells::tileGrid;
  return section.kind ? *section.kind : PLMListCells::rightDetail;
}

// ---- data source

int64_t PLMListSheetViewController::numberOfSectionsInTableView(PLMUITableView&) {
  return int64_t(sections_.size());
}

int64_t PLMListSheetViewController::numberOfRowsInSection(PLMUITableView&, int64_t section) {
  return section >= 0 && section < int64_t(sections_.size()) ? sections_[size_t(section)].size() : 0;
}

PLMUITableViewCellPtr PLMListSheetViewController::cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  const PLMListRow* row = rowAt(ip);
  if (!row) return table.dequeueReusableCell("", ip);
  const PLMListSection& section = sections_[size_t(ip.section)];
  const PLMListCellKind& kind = kindOf(section, *row);
  registerKind(kind);
  auto cell = table.dequeueReusableCell(kind.reuseIdentifier, ip);
  fillCell(*cell, ip, *row);
  return cell;
}

void PLMListSheetViewController::fillCell(PLMUITableViewCell& cell, const PLMIndexPath& ip, const PLMListRow& row) {
  const PLMListSection& section = sections_[size_t(ip.section)];
  const PLMListControls controls =
      kindOf(section, row).fill(cell, row, PLMListPlace{ip.row, section.size(), section.borders});
  cell.setUserInteractionEnabled(row.enabled);
  bindControls(controls, ip);
  if (row.grid) bindTiles(static_cast<PLMTileGridCell&>(cell), ip);
  if (row.configure) row.configure(cell);
}

// The sheet owns the targets of the controls a kind hands it; each event finds the row
// where it stands now.
void PLMListSheetViewController::bindControls(const PLMListControls& controls, const PLMIndexPath& ip) {
  if (auto* field = controls.field) {
    field->removeAllTargets();
    for (const bool end : {false, true})
      field->addTarget(end ? PLMUIControlEvent::EditingDidEnd : PLMUIControlEvent::EditingChanged,
                       guarded([this, ip, end](PLMUIControl& c) {
                         const std::string text = static_cast<PLMUITextField&>(c).text();
                         PLMListRow* row = mutableRowAt(placeOf(&c, ip));
                         if (!row || !row->field) return;
                         row->field->text = text;
                         // Copied: a handler that builds the rows again replaces this one.
                         if (const auto handler = end ? row->field->onEnd : row->field->onChange) handler(text);
                       }));
    field->addTarget(PLMUIControlEvent::EditingDidEndOnExit,
                     [](PLMUIControl& c) { static_cast<PLMUITextField&>(c).resignFirstResponder(); });
  }
  if (auto* toggle = controls.toggle) {
    // A switch is named by its row, so the page's readers and checks find it.
    if (const PLMListRow* row = rowAt(ip); row && !row->text.empty())
      toggle->setAccessibilityLabel(row->text.resolved());
    toggle->removeAllTargets();
    toggle->addTarget(PLMUIControlEvent::ValueChanged, guarded([this, ip](PLMUIControl& c) {
                        const bool on = static_cast<PLMUISwitch&>(c).isOn();
                        PLMListRow* row = mutableRowAt(placeOf(&c, ip));
                        if (!row || !row->toggle) return;
                        row->toggle->on = on;
                        if (const auto onChange = row->toggle->onChange) onChange(on);
                      }));
  }
  if (auto* detail = controls.detail) {
    // A reused cell's label keeps no tap of a row before.
    for (const auto& recognizer : std::vector(detail->gestureRecognizers()))
      if (dynamic_cast<PLMUITapGestureRecognizer*>(recognizer.get())) detail->removeGestureRecognizer(recognizer.get());
    const PLMListRow* row = rowAt(ip);
    const bool tappable = row && row->onDetail;
    detail->setUserInteractionEnabled(tappable);
    detail->setAccessibilityLabel(tappable ? row->detailName.resolved() : std::string());
    if (tappable)
      detail->addGestureRecognizer(
          std::make_shared<PLMUITapGestureRecognizer>(guarded([this, ip](PLMUIGestureRecognizer& tap) {
            const PLMListRow* tapped = rowAt(placeOf(tap.view(), ip));
            if (const auto onDetail = tapped ? tapped->onDetail : nullptr) onDetail();
          })));
  }
  if (auto* button = controls.button) {
    button->removeAllTargets();
    button->addTarget(PLMUIControlEvent::TouchUpInside, guarded([this, ip](PLMUIControl& c) {
                        const PLMListRow* row = rowAt(placeOf(&c, ip));
                        if (const auto onButton = row ? row->onButton : nullptr) onButton();
                      }));
  }
}

namespace {
std::vector<PLMUIMenuElementPtr> menuElements(const std::vector<PLMListMenuItem>& items,
                                              const std::weak_ptr<PLMUIViewController>& alive);
}  // namespace

// A tap on a tile finds the row where it stands now; nothing while the sheet leaves.
// So does a tile's context menu.
void PLMListSheetViewController::bindTiles(PLMTileGridCell& cell, const PLMIndexPath& ip) {
  // The grid outlives none of its own handlers.
  const PLMUIView* grid = cell.grid().get();
  cell.grid()->setOnTile(guarded([this, ip, grid](size_t index) {
    const PLMListRow* row = rowAt(placeOf(grid, ip));
    if (!row || !row->grid || index >= row->grid->tiles.size() || isBeingDismissed()) return;
    // The handler may build the rows again: it runs from a copy.
    if (const auto select = row->grid->tiles[index].onSelect) select();
  }));
  cell.grid()->setMenuOfTile([this, ip, grid, alive = weak_from_this()](size_t index) -> std::shared_ptr<PLMUIMenu> {
    if (!alive.lock()) return nullptr;
    const PLMListRow* row = rowAt(placeOf(grid, ip));
    if (!row || !row->grid || index >= row->grid->tiles.size() || isBeingDismissed()) return nullptr;
    return PLMUIMenu::make("", menuElements(row->grid->tiles[index].menu, alive));
  });
}

std::optional<std::string> PLMListSheetViewController::titleForHeaderInSection(PLMUITableView&, int64_t section) {
  if (section < 0 || section >= int64_t(sections_.size())) return std::nullopt;
  const PLMListHeader& h = sections_[size_t(section)].header;
  if (h.kind || h.title.empty()) return std::nullopt;
  return h.title.resolved();
}

std::optional<std::string> PLMListSheetViewController::titleForFooterInSection(PLMUITableView&, int64_t section) {
  if (section < 0 || section >= int64_t(sections_.size())) return std::nullopt;
  const PLMListHeader& f = sections_[size_t(section)].footer;
  if (f.kind || f.title.empty()) return std::nullopt;
  return f.title.resolved();
}

bool PLMListSheetViewController::canMoveRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) {
  return ip.section >= 0 && ip.section < int64_t(sections_.size()) &&
         static_cast<bool>(sections_[size_t(ip.section)].onMove);
}

PLMIndexPath PLMListSheetViewController::targetIndexPathForMove(PLMUITableView&, const PLMIndexPath& from,
                                                                const PLMIndexPath& proposed) {
  return proposed.section == from.section ? proposed : from;
}

void PLMListSheetViewController::moveRowAtIndexPath(PLMUITableView&, const PLMIndexPath& from, const PLMIndexPath& to) {
  if (from.section != to.section || !canMoveRowAtIndexPath(tableView(), from)) return;
  const auto move = sections_[size_t(from.section)].onMove;
  const auto drop = sections_[size_t(from.section)].onDrop;
  if (from.row == to.row && !drop) return;
  if (drop) drop();
  if (from.row != to.row) move(from.row, to.row);
  // The table shows the moved rows from the rows built again.
  rebuild();
}

// ---- delegate

double PLMListSheetViewController::heightForRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) {
  if (ip.section < 0 || ip.section >= int64_t(sections_.size())) return PLMUITableView::kAutomaticDimension;
  const PLMListSection& section = sections_[size_t(ip.section)];
  // The table asks every row's height: a long list answers without making its rows.
  if (section.row) return section.rowHeight;
  const PLMListRow* row = rowAt(ip);
  if (row && row->grid) {
    PLMUITableView& table = tableView();
    double width = table.bounds().width();
    if (options_.style == PLMUITableViewStyle::InsetGrouped)
      width -= table.layoutMargins().left + table.layoutMargins().right;
    const size_t count = row->grid->tiles.size();
    return PLMTileGridLayout::of(row->grid->style, width, count).height(width, count);
  }
  return row && row->height >= 0 ? row->height : section.rowHeight;
}

// A long list of rows as high as their cells guesses the unseen ones at the table's row
// height (the table measures rows as they come into view); shorter sections are measured
// whole.
double PLMListSheetViewController::estimatedHeightForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  if (ip.section < 0 || ip.section >= int64_t(sections_.size())) return PLMUITableView::kAutomaticDimension;
  const PLMListSection& section = sections_[size_t(ip.section)];
  return section.row && section.rowHeight == PLMUITableView::kCellDimension && table.rowHeight() > 0
             ? table.rowHeight()
             : PLMUITableView::kAutomaticDimension;
}

double PLMListSheetViewController::heightForHeaderInSection(PLMUITableView&, int64_t section) {
  return section >= 0 && section < int64_t(sections_.size()) ? sections_[size_t(section)].header.height
                                                             : PLMUITableView::kAutomaticDimension;
}

double PLMListSheetViewController::heightForFooterInSection(PLMUITableView&, int64_t section) {
  return section >= 0 && section < int64_t(sections_.size()) ? sections_[size_t(section)].footer.height
                                                             : PLMUITableView::kAutomaticDimension;
}

PLMUIViewPtr PLMListSheetViewController::viewForHeaderInSection(PLMUITableView&, int64_t section) {
  return headerFooterView(section, true);
}

PLMUIViewPtr PLMListSheetViewController::viewForFooterInSection(PLMUITableView&, int64_t section) {
  return headerFooterView(section, false);
}

PLMUIViewPtr PLMListSheetViewController::headerFooterView(int64_t section, bool header) {
  if (section < 0 || section >= int64_t(sections_.size())) return nullptr;
  const PLMListHeader& h = header ? sections_[size_t(section)].header : sections_[size_t(section)].footer;
  if (!h.kind) return nullptr;
  PLMUITableView& table = tableView();
  if (registered_.insert("header:" + h.kind->reuseIdentifier).second)
    table.registerHeaderFooter(h.kind->reuseIdentifier, h.kind->make);
  auto view = table.dequeueReusableHeaderFooterView(h.kind->reuseIdentifier);
  fillHeaderFooter(*view, section, header);
  return view;
}

void PLMListSheetViewController::fillHeaderFooter(PLMUITableViewHeaderFooterView& view, int64_t section, bool header) {
  const PLMListHeader& h = header ? sections_[size_t(section)].header : sections_[size_t(section)].footer;
  if (!h.kind) return;
  if (PLMUIButton* button = h.kind->fill(view, h)) {
    button->removeAllTargets();
    button->addTarget(PLMUIControlEvent::TouchUpInside, guarded([this, section, header, shown = &view](PLMUIControl&) {
                        const int64_t now = sectionOf(shown, header, section);
                        if (now >= int64_t(sections_.size())) return;
                        const auto& s = sections_[size_t(now)];
                        if (const auto onButton = header ? s.header.onButton : s.footer.onButton) onButton();
                      }));
  }
  if (h.clear && view.backgroundView()) view.backgroundView()->setBackgroundColor(PLMUIColor::clearColor());
  if (h.configure) h.configure(view);
  if (header) {
    attachHeaderMenu(view, section);
    attachHeaderTap(view, section);
  }
}

bool PLMListSheetViewController::shouldHighlightRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) {
  const PLMListRow* row = rowAt(ip);
  return row && row->acts() && !isBeingDismissed();
}

void PLMListSheetViewController::didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  table.deselectRow(ip, true);
  const PLMListRow* row = rowAt(ip);
  if (!row || !row->acts() || isBeingDismissed()) return;
  if (row->onSelect) {
    // The handler may build the rows again: it runs from a copy.
    const auto select = row->onSelect;
    select();
  } else if (row->choice) {
    choose(ip);
  } else if (row->field) {
    // A tap beside the field puts the cursor into it.
    const PLMListSection& section = sections_[size_t(ip.section)];
    if (auto cell = table.cellForRowAtIndexPath(ip)) {
      const PLMListControls controls =
          kindOf(section, *row).fill(*cell, *row, PLMListPlace{ip.row, section.size(), section.borders});
      if (controls.field && !controls.field->isFirstResponder()) controls.field->becomeFirstResponder();
    }
  }
}

// The options of a choice row as an action sheet; a choice shows in the row at once.
void PLMListSheetViewController::choose(const PLMIndexPath& ip) {
  const PLMListRow* row = rowAt(ip);
  if (!row || !row->choice) return;
  const PLMListChoice& choice = *row->choice;
  PLMAlert sheet{.title = choice.title, .style = PLMUIAlertControllerStyle::ActionSheet};
  for (const auto& option : choice.options)
    sheet.actions.emplace_back(option.label, PLMUIAlertActionStyle::Default, false,
                               [this, ip, onChoose = choice.onChoose, value = option.value] {
                                 if (onChoose) onChoose(value);
                                 reloadRows({ip});
                               });
  sheet.actions.emplace_back("ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true);
  sheet.present(*this);
}

std::optional<PLMUISwipeActionsConfiguration> PLMListSheetViewController::swipeActions(const PLMIndexPath& ip,
                                                                                       bool trailing) {
  const PLMListRow* row = rowAt(ip);
  if (!row || !row->enabled) return std::nullopt;
  const auto& actions = trailing ? row->trailing : row->leading;
  if (actions.empty()) return std::nullopt;
  PLMUISwipeActionsConfiguration c;
  c.performsFirstActionWithFullSwipe = row->fullSwipe;
  for (const PLMListSwipeAction& a : actions) {
    auto action = PLMUIContextualAction::make(a.style, a.title.resolved(),
                                              [alive = weak_from_this(), handler = a.handler](
                                                  PLMUIContextualAction&, PLMUIView&, std::function<void(bool)> done) {
                                                if (!alive.lock()) return done(false);
                                                handler(done);
                                              });
    if (a.color) action->setBackgroundColor(a.color);
    if (a.image) action->setImage(a.image);
    c.actions.push_back(std::move(action));
  }
  return c;
}

std::optional<PLMUISwipeActionsConfiguration> PLMListSheetViewController::trailingSwipeActionsForRowAtIndexPath(
    PLMUITableView&, const PLMIndexPath& ip) {
  return swipeActions(ip, true);
}

std::optional<PLMUISwipeActionsConfiguration> PLMListSheetViewController::leadingSwipeActionsForRowAtIndexPath(
    PLMUITableView&, const PLMIndexPath& ip) {
  return swipeActions(ip, false);
}

namespace {
std::vector<PLMUIMenuElementPtr> menuElements(const std::vector<PLMListMenuItem>& items,
                                              const std::weak_ptr<PLMUIViewController>& alive) {
  std::vector<PLMUIMenuElementPtr> out;
  for (const PLMListMenuItem& item : items) {
    if (!item.group.empty()) {
      out.push_back(PLMUIMenu::make(item.title.resolved(), menuElements(item.group, alive),
                                    PLMUIMenuOptions::DisplayInline, symbolImage(item.symbol)));
      continue;
    }
    auto action = PLMUIAction::make(
        item.title.resolved(), symbolImage(item.symbol),
        [alive, handler = item.handler](PLMUIAction&) {
          if (alive.lock() && handler) handler();
        },
        item.attributes);
    if (item.checked) action->setState(PLMUIMenuElementState::On);
    out.push_back(action);
  }
  return out;
}
}  // namespace

// A header view is reused for other sections: the menu is the one of the section the
// view shows when it is pressed.
class PLMListSheetViewController::HeaderMenus : public PLMUIContextMenuInteractionDelegate {
 public:
  explicit HeaderMenus(PLMListSheetViewController& sheet) : sheet_(sheet) {}
  std::map<const PLMUIView*, int64_t> sections;
  std::shared_ptr<PLMUIContextMenuConfiguration> configurationForMenu(PLMUIContextMenuInteraction& interaction,
                                                                      PLMPoint) override {
    auto it = sections.find(interaction.view());
    if (it == sections.end()) return nullptr;
    const int64_t section = sheet_.sectionOf(interaction.view(), true, it->second);
    if (section >= int64_t(sheet_.sections_.size())) return nullptr;
    const auto& items = sheet_.sections_[size_t(section)].header.menu;
    if (items.empty() || sheet_.isBeingDismissed()) return nullptr;
    auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
    configuration->actionProvider = [items, alive = sheet_.weak_from_this()](const std::vector<PLMUIMenuElementPtr>&) {
      return PLMUIMenu::make("", menuElements(items, alive));
    };
    return configuration;
  }

 private:
  PLMListSheetViewController& sheet_;
};

void PLMListSheetViewController::attachHeaderMenu(PLMUIView& view, int64_t section) {
  const bool wanted = !sections_[size_t(section)].header.menu.empty();
  if (!headerMenus_) {
    if (!wanted) return;
    headerMenus_ = std::make_shared<HeaderMenus>(*this);
  }
  const bool known = headerMenus_->sections.contains(&view);
  headerMenus_->sections[&view] = section;
  if (!known) view.addInteraction(std::make_shared<PLMUIContextMenuInteraction>(headerMenus_));
}

void PLMListSheetViewController::attachHeaderTap(PLMUIView& view, int64_t section) {
  auto known = headerTaps_.find(&view);
  if (known != headerTaps_.end() && !known->second.view.expired()) {
    known->second.section = section;
    return;
  }
  if (!sections_[size_t(section)].header.onTap) return;
  headerTaps_[&view] = {view.shared_from_this(), section};
  // The section the view shows when the tap lands, not the one it was first filled for.
  auto onTapNow = [this](PLMUIView* shown) -> std::function<void(PLMPoint)> {
    auto it = headerTaps_.find(shown);
    if (it == headerTaps_.end()) return nullptr;
    const int64_t now = sectionOf(shown, true, it->second.section);
    return now < int64_t(sections_.size()) ? sections_[size_t(now)].header.onTap : nullptr;
  };
  auto tap = std::make_shared<PLMUITapGestureRecognizer>(guarded([onTapNow](PLMUIGestureRecognizer& g) {
    // The handler may build the rows again: it runs from a copy.
    if (auto onTap = onTapNow(g.view())) onTap(g.locationInView(g.view()));
  }));
  // The header's own controls keep their taps.
  tap->shouldBegin = [onTapNow, alive = weak_from_this()](PLMUIGestureRecognizer& g) {
    PLMUIView* shown = g.view();
    if (!shown || !alive.lock() || !onTapNow(shown)) return false;
    for (PLMUIView* hit = shown->hitTest(g.locationInView(shown)); hit && hit != shown; hit = hit->superview())
      if (dynamic_cast<PLMUIControl*>(hit)) return false;
    return true;
  };
  view.addGestureRecognizer(tap);
}

std::shared_ptr<PLMUIContextMenuConfiguration> PLMListSheetViewController::contextMenuConfigurationForRowAtIndexPath(
    PLMUITableView&, const PLMIndexPath& ip, PLMPoint) {
  const PLMListRow* row = rowAt(ip);
  if (!row || !row->enabled || row->menu.empty()) return nullptr;
  auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
  configuration->actionProvider = [items = row->menu,
                                   alive = weak_from_this()](const std::vector<PLMUIMenuElementPtr>&) {
    return PLMUIMenu::make("", menuElements(items, alive));
  };
  return configuration;
}

// ---- bar, search and dismissal

void PLMListSheetViewController::setSheetTitle(const PLMText& title) {
  if (auto button = container_->titleBarButton()) button->setTitle(title.resolved());
}

std::shared_ptr<PLMUIButton> PLMListSheetViewController::setBarButton(PLMListBarSlot slot, const char* image,
                                                                      std::function<void()> action) {
  auto button = PLMTitleBar::imageButton(image);
  PLMTitleBar& bar = *container_->titleBar();
  using Place = void (PLMTitleBar::*)(const std::shared_ptr<PLMUIButton>&);
  static constexpr Place kPlaces[] = {&PLMTitleBar::setLeftButton,     &PLMTitleBar::setRightButton,
                                      &PLMTitleBar::setExtraButton,    &PLMTitleBar::setAlternateButton,
                                      &PLMTitleBar::setOptionalButton, &PLMTitleBar::setFarButton};
  (bar.*kPlaces[static_cast<size_t>(slot)])(button);
  onTap(*button, std::move(action));
  return button;
}

void PLMListSheetViewController::onTap(PLMUIControl& control, std::function<void(PLMUIControl&)> action) {
  control.addTarget(PLMUIControlEvent::TouchUpInside, guarded([action = std::move(action)](PLMUIControl& c) {
                      if (action) action(c);
                    }));
}

void PLMListSheetViewController::onTap(PLMUIControl& control, std::function<void()> action) {
  onTap(control, [action = std::move(action)](PLMUIControl&) {
    if (action) action();
  });
}

void PLMListSheetViewController::scrollViewDidScroll(PLMUIScrollView& scrollView) {
  if (onPull) onPull(-(scrollView.contentOffset().y + scrollView.contentInset().top));
}

void PLMListSheetViewController::scrollViewWillEndDragging(PLMUIScrollView&, PLMPoint velocity, PLMPoint&) {
  if (!onQuickSwipe) return;
  if (velocity.y > 1)
    onQuickSwipe(true);
  else if (velocity.y < -1)
    onQuickSwipe(false);
}

void PLMListSheetViewController::scrollViewDidEndDragging(PLMUIScrollView& scrollView, bool decelerate) {
  if (!decelerate && onRest) onRest(scrollView);
}

void PLMListSheetViewController::scrollViewDidEndDecelerating(PLMUIScrollView& scrollView) {
  if (onRest) onRest(scrollView);
}

void PLMListSheetViewController::dismissButtonClicked() {
  dismissNonInteractively();
}

void PLMListSheetViewController::titleButtonClicked() {
  if (options_.titleScrollsToTop) scrollToTop();
}

void PLMListSheetViewController::setTargetRow(int64_t row) {
  targetRow_ = row;
  if (isViewLoaded()) scrollToTargetRowSoon();
}

void PLMListSheetViewController::scrollToTargetRowSoon() {
  if (targetRow_ <= 0) return;
  auto scroll = [this] {
    if (targetRow_ > 0 && targetRow_ < tableView().numberOfRowsInSection(0))
      tableView().scrollToRow({0, targetRow_}, PLMUITableViewScrollPosition::Middle, true);
  };
  // Once the sheet is on screen and the list knows its size.
  PLMUIClock::shared().after(0, guarded(scroll));
}

void PLMListSheetViewController::scrollToTop() {
  tableView().scrollToTopStoppingFlight();
}

std::shared_ptr<PLMUIActivityViewController> PLMListSheetViewController::presentShareSheet(
    std::vector<PLMUIActivityItem> items, PLMUIView* source) {
  setUsingInteractiveTransitioning(false);
  auto sheet = std::make_shared<PLMUIActivityViewController>(std::move(items), std::vector<std::string>{});
  sheet->setExcludedActivityTypes({kPLMUIActivityTypeSaveToCameraRoll});
  sheet->setPopoverSourceView(source);
  presentViewController(sheet, true);
  return sheet;
}

void PLMListSheetViewController::withLoadingOverlay(double delay, std::function<void()> work) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  PLMUIClock::shared().after(delay, [overlay, work = guarded(std::move(work))]() mutable {
    work();
    overlay->removeHud();
  });
}

void PLMListSheetViewController::searchBarTextDidBeginEditing(PLMUISearchBar&) {
  container_->setSearchBarCompactDisplay(false);
}

void PLMListSheetViewController::searchBarTextDidEndEditing(PLMUISearchBar&) {
  container_->setSearchBarCompactDisplay(true);
}

void PLMListSheetViewController::searchBarTextDidChange(PLMUISearchBar&, const std::string& text) {
  searchTextDidChange(text);
}

void PLMListSheetViewController::searchBarSearchButtonClicked(PLMUISearchBar& bar) {
  searchButtonClicked(bar.text());
  bar.searchTextField()->resignFirstResponder();
}

bool PLMListSheetViewController::refusesDragDismiss() const {
  auto search = container_ ? container_->searchBar() : nullptr;
  return search && search->searchTextField()->isFirstResponder();
}

void PLMListSheetViewController::interactiveDismissalWillBegin() {
  if (options_.dismissHaptic) PLMUIApplication::shared().recordHaptic("impact.soft");
}

void PLMListSheetViewController::reorderOnLongPress(PLMUITableViewCell& cell, double fromX, std::function<void()> begin,
                                                    PLMUIView* on) {
  PLMUIView& holder = on ? *on : static_cast<PLMUIView&>(cell);
  std::shared_ptr<PLMUILongPressGestureRecognizer> press;
  for (const auto& recognizer : holder.gestureRecognizers())
    if (auto found = std::dynamic_pointer_cast<PLMUILongPressGestureRecognizer>(recognizer)) press = found;
  if (!press) {
    press = std::make_shared<PLMUILongPressGestureRecognizer>();
    press->setMinimumPressDuration(PLMTimingPanel::reorderLongPressMinimumPressDuration());
    holder.addGestureRecognizer(press);
  }
  press->removeAllTargets();
  std::weak_ptr<PLMUITableViewCell> weakCell = std::static_pointer_cast<PLMUITableViewCell>(cell.shared_from_this());
  press->addTarget(guarded([weakCell, fromX, begin = std::move(begin)](PLMUIGestureRecognizer& g) {
    auto pressed = weakCell.lock();
    if (g.state() == PLMUIGestureRecognizerState::Began && pressed && g.locationInView(pressed.get()).x > fromX)
      begin();
  }));
}
