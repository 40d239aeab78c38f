#pragma once
// Collection views with a vertical flow layout: sections of items laid out in rows
// (item size, line and item spacing, section insets, header and footer sizes, each
// from the layout or its delegate), cells and supplementary views made by
// registered factories and reused by identifier, selection and context menus. Only
// items in view have cells. Main thread only; data source and delegate held weakly.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIReusePool.h"
#include "ui/platform/PLMUIScrollView.h"
#include "ui/platform/PLMUITableView.h"

inline constexpr const char* kPLMUICollectionElementKindSectionHeader = "UICollectionElementKindSectionHeader";
inline constexpr const char* kPLMUICollectionElementKindSectionFooter = "UICollectionElementKindSectionFooter";

class PLMUICollectionReusableView : public PLMUIView {
 public:
  explicit PLMUICollectionReusableView(std::string reuseIdentifier)
      : PLMUIView(PLMRect{0, 0, 50, 50}), reuseIdentifier_(std::move(reuseIdentifier)) {}
  std::string className() const override { return "PLMUICollectionReusableView"; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  virtual void prepareForReuse() {}

 private:
  std::string reuseIdentifier_;
};
using PLMUICollectionReusableViewPtr = std::shared_ptr<PLMUICollectionReusableView>;

class PLMUICollectionViewCell : public PLMUICollectionReusableView {
 public:
  explicit PLMUICollectionViewCell(std::string reuseIdentifier);
  std::string className() const override { return "PLMUICollectionViewCell"; }
  const std::shared_ptr<PLMUIView>& contentView() const { return contentView_; }
  const std::shared_ptr<PLMUIView>& backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<PLMUIView> view);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  void layoutSubviews() override;
  void encodeNode(PLMDictionary& node) const override;

 private:
  std::shared_ptr<PLMUIView> contentView_;
  std::shared_ptr<PLMUIView> backgroundView_;
  bool selected_ = false, highlighted_ = false;
};
using PLMUICollectionViewCellPtr = std::shared_ptr<PLMUICollectionViewCell>;

class PLMUICollectionView;

class PLMUICollectionViewDataSource {
 public:
  virtual ~PLMUICollectionViewDataSource() = default;
  virtual int64_t numberOfSectionsInCollectionView(PLMUICollectionView& view) { return 1; }
  virtual int64_t numberOfItemsInSection(PLMUICollectionView& view, int64_t section) = 0;
  virtual PLMUICollectionViewCellPtr cellForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) = 0;
  virtual PLMUICollectionReusableViewPtr viewForSupplementaryElement(PLMUICollectionView& view, const std::string& kind,
                                                                     const PLMIndexPath& ip) {
    return nullptr;
  }
};

class PLMUICollectionViewDelegate : public PLMUIScrollViewDelegate {
 public:
  // Flow-layout answers; a negative width or height means "the layout's value".
  virtual PLMSize sizeForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) { return {-1, -1}; }
  virtual std::optional<PLMEdgeInsets> insetForSection(PLMUICollectionView& view, int64_t section) {
    return std::nullopt;
  }
  virtual double minimumLineSpacingForSection(PLMUICollectionView& view, int64_t section) { return -1; }
  virtual double minimumInteritemSpacingForSection(PLMUICollectionView& view, int64_t section) { return -1; }
  virtual PLMSize referenceSizeForHeaderInSection(PLMUICollectionView& view, int64_t section) { return {-1, -1}; }
  virtual PLMSize referenceSizeForFooterInSection(PLMUICollectionView& view, int64_t section) { return {-1, -1}; }
  virtual void willDisplayCell(PLMUICollectionView& view, PLMUICollectionViewCell& cell, const PLMIndexPath& ip) {}
  virtual void didEndDisplayingCell(PLMUICollectionView& view, PLMUICollectionViewCell& cell, const PLMIndexPath& ip) {}
  virtual void willDisplaySupplementaryView(PLMUICollectionView& view, PLMUICollectionReusableView& v,
                                            const std::string& kind, const PLMIndexPath& ip) {}
  virtual bool shouldHighlightItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) { return true; }
  virtual bool shouldSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) { return true; }
  virtual void didSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) {}
  virtual void didDeselectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) {}
  virtual std::shared_ptr<PLMUIContextMenuConfiguration> contextMenuConfigurationForItemAtIndexPath(
      PLMUICollectionView& view, const PLMIndexPath& ip, PLMPoint point) {
    return nullptr;
  }
};

struct PLMUICollectionViewFlowLayout {
  PLMSize itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  PLMEdgeInsets sectionInset;
  PLMSize headerReferenceSize;
  PLMSize footerReferenceSize;
  bool sectionHeadersPinToVisibleBounds = false;
  // Horizontal: items fill columns from the top, the columns run to the right and the
  // view scrolls sideways (line spacing is then the gap between columns).
  bool scrollsHorizontally = false;
};

class PLMUICollectionView : public PLMUIScrollView {
 public:
  PLMUICollectionView(PLMRect frame, PLMUICollectionViewFlowLayout layout);
  std::string className() const override { return "PLMUICollectionView"; }
  PLMUICollectionViewFlowLayout& flowLayout() { return layout_; }
  // Lays the items out again by another layout (the page animates the frames).
  void setCollectionViewLayout(const PLMUICollectionViewFlowLayout& layout, bool animated);
  void invalidateLayout();

  std::shared_ptr<PLMUICollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(std::weak_ptr<PLMUICollectionViewDataSource> d);
  std::shared_ptr<PLMUICollectionViewDelegate> collectionDelegate() const { return collectionDelegate_.lock(); }
  void setCollectionDelegate(std::weak_ptr<PLMUICollectionViewDelegate> d);

  using CellFactory = std::function<PLMUICollectionViewCellPtr(const std::string& reuseIdentifier)>;
  using SupplementaryFactory = std::function<PLMUICollectionReusableViewPtr(const std::string& reuseIdentifier)>;
  void registerCell(const std::string& reuseIdentifier, CellFactory factory);
  template <class Cell>
  void registerCellClass(const std::string& reuseIdentifier) {
    registerCell(reuseIdentifier, [](const std::string& id) { return std::make_shared<Cell>(id); });
  }
  void registerSupplementary(const std::string& kind, const std::string& reuseIdentifier, SupplementaryFactory factory);
  template <class View>
  void registerSupplementaryClass(const std::string& kind, const std::string& reuseIdentifier) {
    registerSupplementary(kind, reuseIdentifier, [](const std::string& id) { return std::make_shared<View>(id); });
  }
  PLMUICollectionViewCellPtr dequeueReusableCell(const std::string& reuseIdentifier, const PLMIndexPath& ip);
  PLMUICollectionReusableViewPtr dequeueReusableSupplementaryView(const std::string& kind,
                                                                  const std::string& reuseIdentifier,
                                                                  const PLMIndexPath& ip);

  void reloadData();
  void reloadSections(const std::set<int64_t>& sections) { reloadData(); }
  void insertSections(const std::set<int64_t>& sections) { reloadData(); }
  void deleteSections(const std::set<int64_t>& sections) { reloadData(); }
  void insertItems(const std::vector<PLMIndexPath>& items) { reloadData(); }
  void deleteItems(const std::vector<PLMIndexPath>& items) { reloadData(); }
  void reloadItems(const std::vector<PLMIndexPath>& items) { reloadData(); }
  void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});

  int64_t numberOfSections();
  int64_t numberOfItemsInSection(int64_t section);
  PLMUICollectionViewCellPtr cellForItemAtIndexPath(const PLMIndexPath& ip);
  std::vector<PLMUICollectionViewCellPtr> visibleCells();
  std::vector<PLMIndexPath> indexPathsForVisibleItems();
  std::optional<PLMIndexPath> indexPathForCell(const PLMUICollectionViewCell* cell);
  std::optional<PLMIndexPath> indexPathForItemAtPoint(PLMPoint point);
  // The header or footer in view of a section, if any.
  PLMUICollectionReusableViewPtr supplementaryViewForElementKind(const std::string& kind, const PLMIndexPath& ip);
  std::vector<PLMUICollectionReusableViewPtr> visibleSupplementaryViewsOfKind(const std::string& kind);
  // Layout attributes.
  PLMRect frameForItemAtIndexPath(const PLMIndexPath& ip);
  PLMRect frameForSupplementaryView(const std::string& kind, int64_t section);
  PLMSize collectionViewContentSize();

  void selectItem(std::optional<PLMIndexPath> ip, bool animated);
  void deselectItem(const PLMIndexPath& ip, bool animated);
  std::vector<PLMIndexPath> indexPathsForSelectedItems() const { return {selected_.begin(), selected_.end()}; }
  void setAllowsSelection(bool v) { allowsSelection_ = v; }
  void setAllowsMultipleSelection(bool v) { allowsMultiple_ = v; }
  void scrollToItem(const PLMIndexPath& ip, bool animated);

  // What a tap on the item does (highlight, select, did-select).
  bool tapItem(const PLMIndexPath& ip);
  bool openContextMenu(const PLMIndexPath& ip);

  void layoutSubviews() override;
  void touchesBegan(PLMPoint p) override;
  void touchesEnded(PLMPoint p) override;
  void touchesCancelled() override;
  void encodeNode(PLMDictionary& node) const override;

 protected:
  void didScroll() override { setNeedsLayout(); }

 private:
  struct SectionLayout {
    PLMRect header, footer;
    std::vector<PLMRect> items;
    double top = 0, bottom = 0;
  };
  void computeLayout();
  double computeSectionLayout(PLMUICollectionViewDataSource& ds, PLMUICollectionViewDelegate* d, int64_t s,
                              double width, double y);
  void computeHorizontalLayout();
  void tile();
  // `park`: a reload's recycling, which leaves the cell in place until the next tiling.
  void recycleCell(const PLMIndexPath& ip, bool park = false);
  // Takes out the parked views the tiling did not show again.
  void removeParked();

  PLMUICollectionViewFlowLayout layout_;
  std::weak_ptr<PLMUICollectionViewDataSource> dataSource_;
  std::weak_ptr<PLMUICollectionViewDelegate> collectionDelegate_;
  PLMUIReusePool<PLMUICollectionViewCell> cellPool_;
  PLMUIReusePool<PLMUICollectionReusableView> supplementaryPool_;  // kind + "|" + id
  std::map<PLMIndexPath, PLMUICollectionViewCellPtr> visible_;
  std::map<std::pair<std::string, int64_t>, PLMUICollectionReusableViewPtr> visibleSupplementary_;
  // Views a reload took back while the grid is in a window (see PLMUIReusePool.h).
  std::vector<PLMUIViewPtr> parked_;
  std::vector<SectionLayout> sections_;
  PLMSize content_;
  bool layoutValid_ = false;
  double laidOutWidth_ = -1;
  double laidOutHeight_ = -1;
  std::set<PLMIndexPath> selected_;
  std::optional<PLMIndexPath> touched_;
  bool allowsSelection_ = true, allowsMultiple_ = false;
  std::shared_ptr<PLMUILongPressGestureRecognizer> menuPress_;
};
