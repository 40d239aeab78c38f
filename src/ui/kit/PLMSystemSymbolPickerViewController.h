#pragma once
// The symbol picker: a modal sheet in which the user chooses an icon, a symbol or an
// icon of a subscribed gallery, and manages the galleries (add by address, remove,
// share, download again). Choosing hands the icon's location to the block ("name.system"
// for a symbol, the image URL for a gallery icon). Section i shows the gallery of the
// i-th address; the symbols come last. Created with links, it subscribes to them and
// chooses nothing.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMIconGalleryService.h"
#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/kit/PLMSectionJumps.h"
#include "ui/kit/PLMSystemSymbolPickerView.h"

// On a phone it comes in from the side and leaves under a pan from the left edge or a
// rightward drag, except while a search is being typed.
class PLMSystemSymbolPickerViewController : public PLMLeftToRightTransitioningController,
                                            public PLMUICollectionViewDataSource,
                                            public PLMUICollectionViewDelegate,
                                            public PLMUISearchBarDelegate {
 public:
  using Picker = std::function<void(const std::string& imageURLString)>;
  explicit PLMSystemSymbolPickerViewController(Picker picker, std::shared_ptr<PLMIconGalleryService> service = nullptr);
  explicit PLMSystemSymbolPickerViewController(std::vector<std::string> links,
                                               std::shared_ptr<PLMIconGalleryService> service = nullptr);
  std::string className() const override { return "PLMSystemSymbolPickerViewController"; }
  void setDismissAfterSelection(bool v) { dismissAfterSelection_ = v; }
  const std::shared_ptr<PLMSystemSymbolPickerView>& pickerView() const { return pickerView_; }
  const std::vector<std::string>& galleryURLs() const { return galleryURLs_; }
  const std::vector<std::string>& newlyAddedLinks() const { return newlyAddedLinks_; }
  bool inTheMiddleOfSearching() const { return searching_; }
  bool inTheMiddleOfUpdating() const { return updating_; }
  const PLMUIBarButtonItemPtr& updateItemButtonItem() const { return updateItem_; }
  const PLMUIBarButtonItemPtr& moreItemButtonItem() const { return moreItem_; }
  // The gallery a section shows now (filtered by the search).
  PLMIconGallery shownGallery(int64_t section) const;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  int64_t numberOfSectionsInCollectionView(PLMUICollectionView& view) override;
  int64_t numberOfItemsInSection(PLMUICollectionView& view, int64_t section) override;
  PLMUICollectionViewCellPtr cellForItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  PLMUICollectionReusableViewPtr viewForSupplementaryElement(PLMUICollectionView& view, const std::string& kind,
                                                             const PLMIndexPath& ip) override;
  PLMSize referenceSizeForHeaderInSection(PLMUICollectionView& view, int64_t section) override;
  PLMSize referenceSizeForFooterInSection(PLMUICollectionView& view, int64_t section) override;
  void willDisplayCell(PLMUICollectionView& view, PLMUICollectionViewCell& cell, const PLMIndexPath& ip) override;
  bool shouldHighlightItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;
  void didSelectItemAtIndexPath(PLMUICollectionView& view, const PLMIndexPath& ip) override;

  void searchBarTextDidChange(PLMUISearchBar& bar, const std::string& text) override;
  void searchBarTextDidBeginEditing(PLMUISearchBar& bar) override;
  void searchBarTextDidEndEditing(PLMUISearchBar& bar) override;
  void searchBarSearchButtonClicked(PLMUISearchBar& bar) override;
  void searchBarCancelButtonClicked(PLMUISearchBar& bar) override;

  void dismissButtonClicked();
  void addButtonClicked();
  void removeButtonClicked(int64_t section);
  void copyButtonClicked(int64_t section, PLMUIView* sender = nullptr);
  void leftButtonItemClicked();
  void rightButtonItemClicked();
  void updateButtonItemClicked();
  void scrollToSection(int64_t section);
  void updateMenuForMoreItemButton();
  void updateSearchResultsWithSearchText(const std::optional<std::string>& text);

 protected:
  bool refusesDragDismiss() const override { return searching_; }

 private:
  const PLMIconGallery* galleryForSection(int64_t section, bool searched) const;
  // Fetches a gallery the user typed in and lists it first.
  void addGallery(const std::string& url);
  void refreshUpdateItem();
  PLMSectionJumps jumps();

  Picker picker_;
  bool dismissAfterSelection_ = false;
  std::vector<std::string> newlyAddedLinks_;
  std::vector<std::string> galleryURLs_;
  std::string sfSymbolPath_;
  std::map<std::string, PLMIconGallery> gallery_;
  std::map<std::string, PLMIconGallery> searchedResultsGallery_;
  bool searching_ = false;
  bool updating_ = false;
  bool appeared_ = false;
  PLMUIBarButtonItemPtr leftItem_, rightItem_, updateItem_, moreItem_;
  std::shared_ptr<PLMSystemSymbolPickerView> pickerView_;
  std::shared_ptr<PLMIconGalleryService> service_;
};
