#pragma once
// Table views: sections of rows in plain, grouped or inset-grouped style, cells made
// by registered factories and reused by identifier, fixed or self-sizing rows,
// headers and footers (fixed, self-sizing, or from titles), selection, swipe actions,
// context menus and moving rows. Only the rows in view have cells; a table of many
// rows with an estimated height measures rows as they come into view.
// Main thread only; the data source and delegate are held weakly.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIReusePool.h"
#include "ui/platform/PLMUIScrollView.h"

struct PLMIndexPath {
  int64_t section = 0;
  int64_t row = 0;
  int64_t item() const { return row; }
  static PLMIndexPath forItem(int64_t item, int64_t section) { return {section, item}; }
  auto operator<=>(const PLMIndexPath&) const = default;
};

enum class PLMUITableViewCellStyle : int { Default = 0, Value1, Value2, Subtitle };
enum class PLMUITableViewCellSelectionStyle : int { None = 0, Blue, Gray, Default };
enum class PLMUITableViewCellAccessoryType : int { None = 0, DisclosureIndicator, DetailDisclosureButton, Checkmark };

class PLMUITableViewCell : public PLMUIView {
 public:
  PLMUITableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMUITableViewCell"; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  PLMUITableViewCellStyle cellStyle() const { return style_; }
  const std::shared_ptr<PLMUIView>& contentView() const { return contentView_; }
  const std::shared_ptr<PLMUIView>& backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<PLMUIView> view);
  void setSelectedBackgroundView(std::shared_ptr<PLMUIView> view);
  // The built-in labels and image of the default styles (made on first use).
  std::shared_ptr<PLMUILabel> textLabel();
  std::shared_ptr<PLMUILabel> detailTextLabel();
  std::shared_ptr<PLMUIImageView> imageView();
  PLMUITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(PLMUITableViewCellSelectionStyle s) { selectionStyle_ = s; }
  PLMUITableViewCellAccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(PLMUITableViewCellAccessoryType t);
  void setAccessoryView(PLMUIViewPtr view);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated);
  virtual void prepareForReuse();
  // The height of a self-sizing row whose content is placed by hand (no constraints to
  // measure), for the cell's width; negative measures the content's constraints instead.
  // A cell showing only its built-in labels and image, with a text label of more than
  // one line, measures them as layoutSubviews places them.
  virtual double heightForWidth(double width) const;
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  // How far the row is slid sideways to show swipe actions.
  double swipeOffset() const { return swipeOffset_; }
  void setSwipeOffset(double offset);
  // The handle at the trailing edge of a row that can move while its table edits; a
  // drag that starts on it moves the row.
  bool showsReorderControl() const { return reorderControl_ && !reorderControl_->isHidden(); }
  void setShowsReorderControl(bool shows);
  PLMUIView* reorderControl() const { return reorderControl_.get(); }

  void layoutSubviews() override;
  void encodeNode(PLMDictionary& node) const override;

 private:
  // What layoutSubviews leaves for the built-in labels in a cell `width` wide: their
  // left edge and width, past the image and before the accessory.
  std::pair<double, double> builtInTextSpan(double width) const;
  // A built-in label's height at `width`: a label that wraps is measured at the width
  // it gets, not the one it had at its last layout.
  static double builtInHeight(const PLMUILabel& label, double width);

  PLMUITableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<PLMUIView> contentView_;
  std::shared_ptr<PLMUIView> backgroundView_;
  std::shared_ptr<PLMUIView> selectedBackgroundView_;
  std::shared_ptr<PLMUILabel> textLabel_, detailTextLabel_;
  std::shared_ptr<PLMUIImageView> imageView_;
  std::shared_ptr<PLMUIView> accessoryView_;
  std::shared_ptr<PLMUIImageView> accessoryImage_;
  std::shared_ptr<PLMUIImageView> reorderControl_;
  PLMUITableViewCellSelectionStyle selectionStyle_ = PLMUITableViewCellSelectionStyle::Default;
  PLMUITableViewCellAccessoryType accessory_ = PLMUITableViewCellAccessoryType::None;
  bool selected_ = false, highlighted_ = false, editing_ = false;
  double swipeOffset_ = 0;
};
using PLMUITableViewCellPtr = std::shared_ptr<PLMUITableViewCell>;

class PLMUITableViewHeaderFooterView : public PLMUIView {
 public:
  explicit PLMUITableViewHeaderFooterView(std::string reuseIdentifier);
  std::string className() const override { return "PLMUITableViewHeaderFooterView"; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const std::shared_ptr<PLMUIView>& contentView() const { return contentView_; }
  const std::shared_ptr<PLMUIView>& backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<PLMUIView> view);
  std::shared_ptr<PLMUILabel> textLabel();
  virtual void prepareForReuse() {}
  void layoutSubviews() override;

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<PLMUIView> contentView_;
  std::shared_ptr<PLMUIView> backgroundView_;
  std::shared_ptr<PLMUILabel> textLabel_;
};
using PLMUITableViewHeaderFooterViewPtr = std::shared_ptr<PLMUITableViewHeaderFooterView>;

class PLMUIContextualAction {
 public:
  enum class Style { Normal = 0, Destructive = 1 };
  using Handler = std::function<void(PLMUIContextualAction&, PLMUIView& sourceView, std::function<void(bool)> done)>;
  static std::shared_ptr<PLMUIContextualAction> make(Style style, std::string title, Handler handler) {
    auto a = std::make_shared<PLMUIContextualAction>();
    a->style_ = style;
    a->title_ = std::move(title);
    a->handler_ = std::move(handler);
    return a;
  }
  Style style() const { return style_; }
  const std::string& title() const { return title_; }
  const PLMUIImagePtr& image() const { return image_; }
  void setImage(PLMUIImagePtr i) { image_ = std::move(i); }
  PLMUIColorPtr backgroundColor() const;
  void setBackgroundColor(PLMUIColorPtr c) { background_ = std::move(c); }
  void perform(PLMUIView& source, std::function<void(bool)> done) {
    if (handler_) handler_(*this, source, std::move(done));
  }

 private:
  Style style_ = Style::Normal;
  std::string title_;
  PLMUIImagePtr image_;
  PLMUIColorPtr background_;
  Handler handler_;
};
using PLMUIContextualActionPtr = std::shared_ptr<PLMUIContextualAction>;

struct PLMUISwipeActionsConfiguration {
  std::vector<PLMUIContextualActionPtr> actions;
  bool performsFirstActionWithFullSwipe = true;
};

class PLMUITableView;

class PLMUITableViewDataSource {
 public:
  virtual ~PLMUITableViewDataSource() = default;
  virtual int64_t numberOfSectionsInTableView(PLMUITableView& table) { return 1; }
  virtual int64_t numberOfRowsInSection(PLMUITableView& table, int64_t section) = 0;
  virtual PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) = 0;
  virtual std::optional<std::string> titleForHeaderInSection(PLMUITableView& table, int64_t section) {
    return std::nullopt;
  }
  virtual std::optional<std::string> titleForFooterInSection(PLMUITableView& table, int64_t section) {
    return std::nullopt;
  }
  virtual bool canMoveRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) { return false; }
  virtual void moveRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& from, const PLMIndexPath& to) {}
};

class PLMUITableViewDelegate : public PLMUIScrollViewDelegate {
 public:
  static constexpr double kAutomaticDimension = -1;
  virtual double heightForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) {
    return kAutomaticDimension;
  }
  virtual double estimatedHeightForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) {
    return kAutomaticDimension;
  }
  virtual double heightForHeaderInSection(PLMUITableView& table, int64_t section) { return kAutomaticDimension; }
  virtual double heightForFooterInSection(PLMUITableView& table, int64_t section) { return kAutomaticDimension; }
  virtual PLMUIViewPtr viewForHeaderInSection(PLMUITableView& table, int64_t section) { return nullptr; }
  virtual PLMUIViewPtr viewForFooterInSection(PLMUITableView& table, int64_t section) { return nullptr; }
  virtual void willDisplayCell(PLMUITableView& table, PLMUITableViewCell& cell, const PLMIndexPath& indexPath) {}
  virtual void didEndDisplayingCell(PLMUITableView& table, PLMUITableViewCell& cell, const PLMIndexPath& indexPath) {}
  virtual void willDisplayHeaderView(PLMUITableView& table, PLMUIView& view, int64_t section) {}
  virtual void willDisplayFooterView(PLMUITableView& table, PLMUIView& view, int64_t section) {}
  virtual bool shouldHighlightRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) { return true; }
  virtual std::optional<PLMIndexPath> willSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) {
    return indexPath;
  }
  virtual void didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) {}
  virtual void didDeselectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& indexPath) {}
  virtual std::optional<PLMUISwipeActionsConfiguration> trailingSwipeActionsForRowAtIndexPath(
      PLMUITableView& table, const PLMIndexPath& indexPath) {
    return std::nullopt;
  }
  virtual std::optional<PLMUISwipeActionsConfiguration> leadingSwipeActionsForRowAtIndexPath(
      PLMUITableView& table, const PLMIndexPath& indexPath) {
    return std::nullopt;
  }
  virtual std::shared_ptr<PLMUIContextMenuConfiguration> contextMenuConfigurationForRowAtIndexPath(
      PLMUITableView& table, const PLMIndexPath& indexPath, PLMPoint point) {
    return nullptr;
  }
  virtual PLMIndexPath targetIndexPathForMove(PLMUITableView& table, const PLMIndexPath& from,
                                              const PLMIndexPath& proposed) {
    return proposed;
  }
};

enum class PLMUITableViewStyle : int { Plain = 0, Grouped = 1, InsetGrouped = 2 };
// How the views of sections inserted or deleted come and go.
enum class PLMUITableViewRowAnimation : int { None = 0, Fade };
enum class PLMUITableViewScrollPosition : int { None = 0, Top, Middle, Bottom };

class PLMUITableView : public PLMUIScrollView {
 public:
  static constexpr double kAutomaticDimension = -1;
  // A row height the delegate answers for a row as high as its cell makes itself at the
  // table's width, whatever the table's own row height: measured when the row comes into
  // view (until then the delegate's estimate stands for it; without one, at once).
  static constexpr double kCellDimension = -2;
  PLMUITableView(PLMRect frame, PLMUITableViewStyle style);
  ~PLMUITableView() override;
  std::string className() const override { return "PLMUITableView"; }
  PLMUITableViewStyle style() const { return style_; }

  std::shared_ptr<PLMUITableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(std::weak_ptr<PLMUITableViewDataSource> d);
  std::shared_ptr<PLMUITableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }
  void setTableDelegate(std::weak_ptr<PLMUITableViewDelegate> d);

  using CellFactory = std::function<PLMUITableViewCellPtr(const std::string& reuseIdentifier)>;
  using HeaderFooterFactory = std::function<PLMUITableViewHeaderFooterViewPtr(const std::string& reuseIdentifier)>;
  void registerCell(const std::string& reuseIdentifier, CellFactory factory);
  template <class Cell>
  void registerCellClass(const std::string& reuseIdentifier) {
    registerCell(reuseIdentifier,
                 [](const std::string& id) { return std::make_shared<Cell>(PLMUITableViewCellStyle::Default, id); });
  }
  void registerHeaderFooter(const std::string& reuseIdentifier, HeaderFooterFactory factory);
  template <class View>
  void registerHeaderFooterClass(const std::string& reuseIdentifier) {
    registerHeaderFooter(reuseIdentifier, [](const std::string& id) { return std::make_shared<View>(id); });
  }
  // A cell for the row: a reused one of the identifier, or a new one from its factory
  // (an unregistered identifier gets a plain cell of the default style).
  PLMUITableViewCellPtr dequeueReusableCell(const std::string& reuseIdentifier, const PLMIndexPath& indexPath);
  PLMUITableViewHeaderFooterViewPtr dequeueReusableHeaderFooterView(const std::string& reuseIdentifier);

  void reloadData();
  // Rows inserted as one run in one section (the data source already counts them) move
  // the rows below and keep the measured heights; the cells in view stay, under their
  // new index paths, and rows inserted above the view keep what it shows in place.
  // Anything else reloads.
  void reloadSections(const std::set<int64_t>& sections);
  void reloadRows(const std::vector<PLMIndexPath>& rows);
  // With Fade, the new rows' cells fade in (the deleted ones' fade out) while the rows
  // and sections below move. Deleted rows in place: one run in one section, the data
  // source already counting without them and nothing else; anything else reloads.
  void insertRows(const std::vector<PLMIndexPath>& rows,
                  PLMUITableViewRowAnimation animation = PLMUITableViewRowAnimation::None);
  void deleteRows(const std::vector<PLMIndexPath>& rows,
                  PLMUITableViewRowAnimation animation = PLMUITableViewRowAnimation::None);
  // Sections inserted (indices of the new list) or deleted (of the old one), the data
  // source already counting them and nothing else: only they are laid out, the sections
  // after them move by their height, and the other sections keep their measured rows
  // and their cells and headers, under their new indices. Sections that come or go
  // above what the reader looks at keep it in place. With Fade, the new sections' views
  // fade in and the deleted ones' fade out while the others move. Anything else reloads.
  void insertSections(const std::set<int64_t>& sections,
                      PLMUITableViewRowAnimation animation = PLMUITableViewRowAnimation::None);
  void deleteSections(const std::set<int64_t>& sections,
                      PLMUITableViewRowAnimation animation = PLMUITableViewRowAnimation::None);
  // How long a section's fade takes.
  static constexpr double kSectionFadeDuration = 0.3;
  void moveRow(const PLMIndexPath& from, const PLMIndexPath& to);
  void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});
  void beginUpdates() {}
  void endUpdates() { reloadData(); }

  int64_t numberOfSections();
  int64_t numberOfRowsInSection(int64_t section);
  PLMUITableViewCellPtr cellForRowAtIndexPath(const PLMIndexPath& indexPath);
  std::vector<PLMUITableViewCellPtr> visibleCells();
  std::vector<PLMIndexPath> indexPathsForVisibleRows();
  std::optional<PLMIndexPath> indexPathForCell(const PLMUITableViewCell* cell);
  std::optional<PLMIndexPath> indexPathForRowAtPoint(PLMPoint point);
  PLMRect rectForRowAtIndexPath(const PLMIndexPath& indexPath);
  PLMRect rectForHeaderInSection(int64_t section);
  PLMRect rectForFooterInSection(int64_t section);
  PLMRect rectForSection(int64_t section);
  PLMUIViewPtr headerViewForSection(int64_t section);
  PLMUIViewPtr footerViewForSection(int64_t section);

  void selectRow(std::optional<PLMIndexPath> indexPath, bool animated, PLMUITableViewScrollPosition position);
  void deselectRow(const PLMIndexPath& indexPath, bool animated);
  std::optional<PLMIndexPath> indexPathForSelectedRow() const;
  std::vector<PLMIndexPath> indexPathsForSelectedRows() const;
  void setAllowsSelection(bool v) { allowsSelection_ = v; }
  void setAllowsSelectionDuringEditing(bool v) { allowsSelectionDuringEditing_ = v; }
  void setAllowsMultipleSelection(bool v) { allowsMultipleSelection_ = v; }
  void scrollToRow(const PLMIndexPath& indexPath, PLMUITableViewScrollPosition position, bool animated);

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h);
  void setEstimatedRowHeight(double h);
  void setSectionHeaderHeight(double h);
  void setSectionFooterHeight(double h);
  void setEstimatedSectionHeaderHeight(double h) { estimatedHeaderHeight_ = h; }
  void setEstimatedSectionFooterHeight(double h) { estimatedFooterHeight_ = h; }
  void setSectionHeaderTopPadding(double p);
  enum class SeparatorStyle { None, SingleLine };
  void setSeparatorStyle(SeparatorStyle s);
  SeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorColor(PLMUIColorPtr c);
  void setTableHeaderView(PLMUIViewPtr view);
  const PLMUIViewPtr& tableHeaderView() const { return tableHeaderView_; }
  void setTableFooterView(PLMUIViewPtr view);
  const PLMUIViewPtr& tableFooterView() const { return tableFooterView_; }
  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated);

  // What a tap on the row does (highlight, will-select, select, did-select).
  bool tapRow(const PLMIndexPath& indexPath);
  // Slides the row open to show its swipe actions (trailing: the ones on the right);
  // the action buttons are then in the tree. Answers false when it has none.
  bool revealSwipeActions(const PLMIndexPath& indexPath, bool trailing);
  void closeSwipeActions();
  // Runs the open row's swipe action with the title, as a tap on its button.
  bool performSwipeAction(const std::string& title);
  // Moves a row as the reorder control does, asking the delegate for the target.
  bool moveRowFromUser(const PLMIndexPath& from, const PLMIndexPath& to);
  // What a long press on the row opens.
  bool openContextMenu(const PLMIndexPath& indexPath);

  void layoutSubviews() override;
  void touchesBegan(PLMPoint p) override;
  void touchesMoved(PLMPoint p) override;
  void touchesEnded(PLMPoint p) override;
  void touchesCancelled() override;
  void encodeNode(PLMDictionary& node) const override;

 protected:
  void didScroll() override { setNeedsLayout(); }

 private:
  struct SectionLayout {
    double headerY = 0, headerHeight = 0, footerY = 0, footerHeight = 0, end = 0;
    // Rows' tops are kept from a base of the section's own, so that a change of height
    // or an insert moves only the fewer rows: those below it, or those above it and the
    // base (which moves all of them back).
    double rowBase = 0;
    std::deque<double> rowTop;     // from rowBase
    std::deque<double> rowHeight;  // measured or estimated
    std::deque<uint8_t> measured;
    size_t rows() const { return rowTop.size(); }
    double rowY(size_t r) const { return rowBase + rowTop[r]; }
    // The first row whose span reaches past `y` (0 when `y` is above the rows).
    size_t rowAt(double y) const;
    void shift(double d);
  };
  void computeLayout();
  // Section `s` laid out from `y` on: its header, rows and footer.
  SectionLayout layoutSection(int64_t s, double y, double sectionWidth, PLMUITableViewDataSource& ds,
                              PLMUITableViewDelegate* d);
  // The width headers and footers are measured at.
  double sectionWidth() const;
  // A new row's height: fixed, estimated (`measured` false) or measured now.
  double initialRowHeight(const PLMIndexPath& ip, PLMUITableViewDelegate* d, bool& measured);
  // Moves the rows of the section from `fromRow` on, the sections below and the end of
  // the content by `d`.
  void moveRowsBelow(size_t section, size_t fromRow, double d);
  // The first of `rows` when they are one run of rows in one section of the layout.
  std::optional<PLMIndexPath> firstOfRun(const std::vector<PLMIndexPath>& rows) const;
  bool insertRowsInPlace(const std::vector<PLMIndexPath>& rows);
  bool deleteRowsInPlace(const std::vector<PLMIndexPath>& rows, PLMUITableViewRowAnimation animation);
  // The selection, the touched and the moving row go by their new index paths (none: gone).
  void renumberRowMarks(const std::function<std::optional<PLMIndexPath>(PLMIndexPath)>& moved);
  // The views of deleted rows or sections leave: at once, or with Fade where they stood.
  void letGo(const std::vector<PLMUIViewPtr>& leaving, PLMUITableViewRowAnimation animation);
  // The data source's counts are the layout's (with `more` rows, or fewer when negative,
  // in section `grown`).
  bool layoutMatchesDataSource(int64_t grown = -1, int64_t more = 0);
  // The data source counts the sections of the layout but those `removed` (indices of
  // the layout), plus the `added` ones (indices of its list), the others with their rows.
  bool sectionsMatchDataSource(const std::set<int64_t>& added, const std::set<int64_t>& removed);
  bool insertSectionsInPlace(const std::set<int64_t>& sections, PLMUITableViewRowAnimation animation);
  bool deleteSectionsInPlace(const std::set<int64_t>& sections, PLMUITableViewRowAnimation animation);
  // The shown views, the selection and the rows touched, by the new section of each
  // (none: its section went).
  void renumberSections(const std::function<std::optional<int64_t>(int64_t)>& to);
  // Moves the offset by `pushed` and lays the views out again at once, moving them with
  // the fade when there is one.
  void moveShownViews(PLMUITableViewRowAnimation animation, double pushed);
  // The view fades out where it stands, then leaves the table for its pool.
  void fadeOut(const PLMUIViewPtr& view);
  double measureRow(const PLMIndexPath& ip);
  double headerFooterHeight(int64_t section, bool header, double width);
  PLMUIViewPtr makeHeaderFooter(int64_t section, bool header);
  // Places the rows, headers and footers in view; its steps, in order.
  void tile();
  void recycleAllRows();
  void measureRowsInView(double top, double bottom);
  std::set<PLMIndexPath> rowsInView(double top, double bottom) const;
  void tileRows(PLMUITableViewDataSource& ds, PLMUITableViewDelegate* d, const std::set<PLMIndexPath>& wanted);
  void tileHeadersAndFooters(PLMUITableViewDelegate* d, const PLMRect& b);
  void placeTableHeaderAndFooter(double width);
  // `park`: a reload's recycling, which leaves the cell in the table until the next tiling.
  void recycle(const PLMIndexPath& ip, bool park = false);
  // Takes out of the table the parked views the tiling did not show again.
  void removeParked();
  PLMRect rowFrame(const PLMIndexPath& ip) const;
  void styleInsetCell(PLMUITableViewCell& cell, const PLMIndexPath& ip);
  void handleSwipePan(PLMUIPanGestureRecognizer& pan);
  void handleReorderPan(PLMUIPanGestureRecognizer& pan);
  // The row whose reorder handle is under the point, in the table's coordinates.
  std::optional<PLMIndexPath> reorderRowAtPoint(PLMPoint p);

  PLMUITableViewStyle style_;
  std::weak_ptr<PLMUITableViewDataSource> dataSource_;
  std::weak_ptr<PLMUITableViewDelegate> tableDelegate_;
  PLMUIReusePool<PLMUITableViewCell> cellPool_;
  PLMUIReusePool<PLMUITableViewHeaderFooterView> headerPool_;
  std::map<PLMIndexPath, PLMUITableViewCellPtr> visible_;
  std::map<int64_t, PLMUIViewPtr> visibleHeaders_, visibleFooters_;
  // Cells and header-footer views a reload took back while the table is in a window
  // (see PLMUIReusePool.h): they stay subviews until the next tiling.
  std::vector<PLMUIViewPtr> parked_;
  // The cell each row showed before the last reload: the row gets it back when it is
  // still kept, so a reload never hands a row's cell (and a finger on its button) to
  // another row of the same kind.
  std::map<PLMIndexPath, std::weak_ptr<PLMUITableViewCell>> shownBeforeReload_;
  std::vector<SectionLayout> sections_;
  double headerViewHeight_ = 0, contentHeight_ = 0;
  bool layoutValid_ = false;
  // Edits applied to the layout in place (a batch whose edits were reloads instead).
  uint64_t inPlaceEdits_ = 0;
  // Sections inserted with a fade whose views the next tiling makes: they fade in.
  std::set<int64_t> fadingIn_;
  // Rows inserted with a fade, likewise.
  std::set<PLMIndexPath> fadingInRows_;
  std::set<PLMIndexPath> selected_;
  std::optional<PLMIndexPath> touchedRow_;
  PLMPoint touchStart_;
  double rowHeight_ = 44, estimatedRowHeight_ = 0;
  double sectionHeaderHeight_ = kAutomaticDimension, sectionFooterHeight_ = kAutomaticDimension;
  double estimatedHeaderHeight_ = 0, estimatedFooterHeight_ = 0;
  double headerTopPadding_ = 0;
  SeparatorStyle separatorStyle_ = SeparatorStyle::SingleLine;
  PLMUIColorPtr separatorColor_;
  PLMUIViewPtr tableHeaderView_, tableFooterView_;
  bool allowsSelection_ = true, allowsMultipleSelection_ = false, editing_ = false;
  bool allowsSelectionDuringEditing_ = false;
  // Swipe actions of the open row.
  std::optional<PLMIndexPath> swipeRow_;
  bool swipeTrailing_ = true;
  std::optional<PLMUISwipeActionsConfiguration> swipeConfiguration_;
  std::shared_ptr<PLMUIView> swipeContainer_;
  std::shared_ptr<PLMUIPanGestureRecognizer> swipePan_;
  // A drag on a row's reorder handle; the table scrolls only once it failed.
  std::shared_ptr<PLMUIPanGestureRecognizer> reorderPan_;
  std::optional<PLMIndexPath> reorderRow_;
  std::shared_ptr<PLMUILongPressGestureRecognizer> menuPress_;
  double swipeWidth_ = 0;
};
