#include "ui/kit/PLMSystemSymbolPickerViewController.h"

#include <algorithm>
#include <cctype>

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMSectionJumps.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"

namespace {
using W = PLMWireframePanel;
using L = PLMLanguageManager;

// The address filled in when no gallery is subscribed yet, and the placeholder.
constexpr const char* kDefaultGalleryURL = "https://pellumo.app/gallery/icons.json";
constexpr const char* kExampleGalleryURL = "https://example.com/icons.json";

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

PLMSystemSymbolPickerViewController::PLMSystemSymbolPickerViewController(Picker picker,
                                                                         std::shared_ptr<PLMIconGalleryService> service)
    : picker_(std::move(picker)), service_(service ? std::move(service) : PLMIconGalleryService::shared()) {}

PLMSystemSymbolPickerViewController::PLMSystemSymbolPickerViewController(std::vector<std::string> links,
                                                                         std::shared_ptr<PLMIconGalleryService> service)
    : newlyAddedLinks_(std::move(links)), service_(service ? std::move(service) : PLMIconGalleryService::shared()) {}

void PLMSystemSymbolPickerViewController::loadView() {
  pickerView_ = std::make_shared<PLMSystemSymbolPickerView>();
  setView(pickerView_);
}

void PLMSystemSymbolPickerViewController::viewDidLoad() {
  PLMIconGallery symbols = plm_systemSymbolGallery();
  galleryURLs_ = service_->iconGalleryURLs();
  // Links handed in: trimmed, http or https, not subscribed yet; they go first.
  std::vector<std::string> accepted;
  for (const std::string& raw : newlyAddedLinks_) {
    std::string link = plm_trimBlanks(raw);
    if (std::find(galleryURLs_.begin(), galleryURLs_.end(), link) != galleryURLs_.end()) continue;
    if (std::find(accepted.begin(), accepted.end(), link) != accepted.end()) continue;
    auto url = PLMURL::URLWithString(link);
    if (!url || !url->scheme() || (*url->scheme() != "https" && *url->scheme() != "http")) continue;
    accepted.push_back(link);
  }
  if (!accepted.empty()) {
    std::vector<std::string> list = accepted;
    list.insert(list.end(), galleryURLs_.begin(), galleryURLs_.end());
    service_->updateIconGallery(list);
    galleryURLs_ = service_->iconGalleryURLs();
  }
  newlyAddedLinks_ = accepted;
  sfSymbolPath_ = plm_systemSymbolListPath();
  gallery_[sfSymbolPath_] = symbols;
  for (const auto& url : galleryURLs_)
    if (auto g = service_->cachedIconGalleryForURL(url)) gallery_[url] = *g;
  searchedResultsGallery_ = gallery_;

  auto self = std::static_pointer_cast<PLMSystemSymbolPickerViewController>(shared_from_this());
  auto& grid = *pickerView_->collectionView();
  grid.registerCellClass<PLMSystemSymbolPickerViewCell>(kPLMSystemSymbolPickerViewCellReuseIdentifier);
  grid.registerCellClass<PLMSystemSymbolPickerViewCell>(kPLMSystemSymbolPickerViewOpaqueCellReuseIdentifier);
  grid.registerSupplementaryClass<PLMGalleryCollectionHeaderView>(kPLMUICollectionElementKindSectionHeader,
                                                                  kPLMGalleryCollectionHeaderViewReuseIdentifier);
  grid.registerSupplementaryClass<PLMGalleryCollectionFooterView>(kPLMUICollectionElementKindSectionFooter,
                                                                  kPLMGalleryCollectionFooterViewReuseIdentifier);
  grid.setDataSource(std::weak_ptr<PLMUICollectionViewDataSource>(self));
  grid.setCollectionDelegate(std::weak_ptr<PLMUICollectionViewDelegate>(self));
  pickerView_->searchBar()->setDelegate(std::weak_ptr<PLMUISearchBarDelegate>(self));
  installDismissGestures(pickerView_->screenEdgePanGestureRecognizer(), pickerView_->dragDismissPanGestureRecognizer(),
                         pickerView_->collectionView().get());
  std::weak_ptr<PLMSystemSymbolPickerViewController> weak = self;
  auto on = [weak](void (PLMSystemSymbolPickerViewController::*f)()) {
    return [weak, f](auto&&...) {
      if (auto s = weak.lock()) ((*s).*f)();
    };
  };
  pickerView_->dismissButton()->addTarget(PLMUIControlEvent::TouchUpInside,
                                          on(&PLMSystemSymbolPickerViewController::dismissButtonClicked));
  pickerView_->addButton()->addTarget(PLMUIControlEvent::TouchUpInside,
                                      on(&PLMSystemSymbolPickerViewController::addButtonClicked));
  auto item = [&](const char* symbol, PLMUIBarButtonItem::Action action) {
    auto i = PLMUIBarButtonItem::make(PLMUIImage::systemImage(symbol, W::toolBarButtonImageConfiguration()), action);
    i->tintColor = PLMColorPanel::barItemTextColor();
    return i;
  };
  leftItem_ = item("arrow.left.circle", on(&PLMSystemSymbolPickerViewController::leftButtonItemClicked));
  rightItem_ = item("arrow.right.circle", on(&PLMSystemSymbolPickerViewController::rightButtonItemClicked));
  updateItem_ = item("arrow.2.circlepath.circle", on(&PLMSystemSymbolPickerViewController::updateButtonItemClicked));
  moreItem_ = item("arrow.uturn.right.circle", {});
  updateItem_->enabled = !galleryURLs_.empty();
  pickerView_->toolBar()->setItems({leftItem_, rightItem_, updateItem_, moreItem_});
  updateMenuForMoreItemButton();
}

void PLMSystemSymbolPickerViewController::viewDidAppear(bool animated) {
  if (appeared_) return;
  appeared_ = true;
  bool missing = std::any_of(galleryURLs_.begin(), galleryURLs_.end(),
                             [&](const std::string& url) { return !gallery_.count(url); });
  if (!newlyAddedLinks_.empty() || missing) {
    newlyAddedLinks_.clear();
    updateButtonItemClicked();
  }
}

const PLMIconGallery* PLMSystemSymbolPickerViewController::galleryForSection(int64_t section, bool searched) const {
  const auto& map = searched ? searchedResultsGallery_ : gallery_;
  const std::string& key =
      section >= static_cast<int64_t>(galleryURLs_.size()) ? sfSymbolPath_ : galleryURLs_[static_cast<size_t>(section)];
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

PLMIconGallery PLMSystemSymbolPickerViewController::shownGallery(int64_t section) const {
  const PLMIconGallery* g = galleryForSection(section, true);
  return g ? *g : PLMIconGallery{};
}

int64_t PLMSystemSymbolPickerViewController::numberOfSectionsInCollectionView(PLMUICollectionView&) {
  return static_cast<int64_t>(galleryURLs_.size()) + 1;
}

int64_t PLMSystemSymbolPickerViewController::numberOfItemsInSection(PLMUICollectionView&, int64_t section) {
  const PLMIconGallery* g = galleryForSection(section, true);
  return g ? static_cast<int64_t>(g->iconObjects.size()) : 0;
}

PLMUICollectionViewCellPtr PLMSystemSymbolPickerViewController::cellForItemAtIndexPath(PLMUICollectionView& view,
                                                                                       const PLMIndexPath& ip) {
  bool symbols = ip.section >= static_cast<int64_t>(galleryURLs_.size());
  auto cell = std::static_pointer_cast<PLMSystemSymbolPickerViewCell>(view.dequeueReusableCell(
      symbols ? kPLMSystemSymbolPickerViewCellReuseIdentifier : kPLMSystemSymbolPickerViewOpaqueCellReuseIdentifier,
      ip));
  const PLMIconGallery* g = galleryForSection(ip.section, true);
  bool named = g && ip.row < static_cast<int64_t>(g->iconObjects.size());
  if (symbols)
    cell->imageView()->setImage(named ? PLMUIImage::systemImage(g->iconObjects[static_cast<size_t>(ip.row)].name)
                                      : nullptr);
  else if (!named)
    cell->imageView()->setImage(nullptr);
  // Icons are read out (and found) by their names.
  cell->setAccessibilityLabel(named ? g->iconObjects[static_cast<size_t>(ip.row)].name : std::string());
  return cell;
}

PLMUICollectionReusableViewPtr PLMSystemSymbolPickerViewController::viewForSupplementaryElement(
    PLMUICollectionView& view, const std::string& kind, const PLMIndexPath& ip) {
  bool symbols = ip.section >= static_cast<int64_t>(galleryURLs_.size());
  if (kind == kPLMUICollectionElementKindSectionFooter) {
    auto footer = std::static_pointer_cast<PLMGalleryCollectionFooterView>(
        view.dequeueReusableSupplementaryView(kind, kPLMGalleryCollectionFooterViewReuseIdentifier, ip));
    footer->setSeparatorHidden(symbols);
    return footer;
  }
  auto header = std::static_pointer_cast<PLMGalleryCollectionHeaderView>(
      view.dequeueReusableSupplementaryView(kind, kPLMGalleryCollectionHeaderViewReuseIdentifier, ip));
  const PLMIconGallery* g = galleryForSection(ip.section, false);
  header->titleLabel()->setText(g ? g->galleryName : L::text("PELLUMO_0186"));
  header->titleDetailLabel()->setText(g ? g->galleryDescription.value_or("") : std::string());
  header->copyButton()->setHidden(symbols);
  header->removeButton()->setHidden(symbols);
  header->removeButton()->setTitle(upper(L::text("PELLUMO_0183")));
  header->copyButton()->removeAllTargets();
  header->removeButton()->removeAllTargets();
  if (!symbols) {
    std::weak_ptr<PLMSystemSymbolPickerViewController> weak =
        std::static_pointer_cast<PLMSystemSymbolPickerViewController>(shared_from_this());
    PLMUIView* headerView = header.get();
    auto sectionOf = [weak, headerView]() -> int64_t {
      auto self = weak.lock();
      if (!self) return -1;
      // The section whose visible header holds the touched button.
      for (int64_t s = 0; s < static_cast<int64_t>(self->galleryURLs_.size()); s++)
        if (self->pickerView_->collectionView()
                ->supplementaryViewForElementKind(kPLMUICollectionElementKindSectionHeader, {s, 0})
                .get() == headerView)
          return s;
      return -1;
    };
    header->removeButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak, sectionOf](PLMUIControl&) {
      auto self = weak.lock();
      int64_t s = sectionOf();
      if (self && s >= 0) self->removeButtonClicked(s);
    });
    header->copyButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak, sectionOf](PLMUIControl& sender) {
      auto self = weak.lock();
      int64_t s = sectionOf();
      if (self && s >= 0) self->copyButtonClicked(s, &sender);
    });
  }
  return header;
}

PLMSize PLMSystemSymbolPickerViewController::referenceSizeForHeaderInSection(PLMUICollectionView&, int64_t section) {
  double width = PLMUIApplication::shared().screenSize().width;
  bool symbols = section >= static_cast<int64_t>(galleryURLs_.size());
  return {width, symbols ? W::simpleHeaderViewTopSectionHeaderHeight() : W::galleryHeaderHeight()};
}

PLMSize PLMSystemSymbolPickerViewController::referenceSizeForFooterInSection(PLMUICollectionView&, int64_t) {
  return {PLMUIApplication::shared().screenSize().width, W::cellSeparatorHeight()};
}

void PLMSystemSymbolPickerViewController::willDisplayCell(PLMUICollectionView& view, PLMUICollectionViewCell& cell,
                                                          const PLMIndexPath& ip) {
  if (ip.section >= static_cast<int64_t>(galleryURLs_.size())) return;
  auto& pickerCell = static_cast<PLMSystemSymbolPickerViewCell&>(cell);
  const PLMIconGallery* g = galleryForSection(ip.section, true);
  if (!g || ip.row >= static_cast<int64_t>(g->iconObjects.size())) return;
  std::string location = g->iconObjects[static_cast<size_t>(ip.row)].imageURLString;
  if (location.empty()) {
    pickerCell.imageView()->setImage(nullptr);
    return;
  }
  if (auto image = service_->imageForPolicyImagePath(location)) {
    pickerCell.imageView()->setImage(image);
    return;
  }
  pickerCell.imageView()->setImage(nullptr);
  std::weak_ptr<PLMSystemSymbolPickerViewController> weak =
      std::static_pointer_cast<PLMSystemSymbolPickerViewController>(shared_from_this());
  service_->imageFromCacheForPolicyImagePath(location, [weak, ip, location](PLMUIImagePtr image) {
    auto self = weak.lock();
    if (!self || self->searching_ || !image) return;
    auto cell = std::static_pointer_cast<PLMSystemSymbolPickerViewCell>(
        self->pickerView_->collectionView()->cellForItemAtIndexPath(ip));
    const PLMIconGallery* g = self->galleryForSection(ip.section, true);
    if (!cell || !g || ip.row >= static_cast<int64_t>(g->iconObjects.size())) return;
    if (g->iconObjects[static_cast<size_t>(ip.row)].imageURLString != location) return;
    if (auto cached = self->service_->imageForPolicyImagePath(location)) cell->imageView()->setImage(cached);
  });
}

bool PLMSystemSymbolPickerViewController::shouldHighlightItemAtIndexPath(PLMUICollectionView&, const PLMIndexPath&) {
  return picker_ && !isBeingDismissed();
}

void PLMSystemSymbolPickerViewController::didSelectItemAtIndexPath(PLMUICollectionView&, const PLMIndexPath& ip) {
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Selection).fire();
  const PLMIconGallery* g = galleryForSection(ip.section, true);
  if (!g || ip.row >= static_cast<int64_t>(g->iconObjects.size()) || !picker_) return;
  picker_(g->iconObjects[static_cast<size_t>(ip.row)].imageURLString);
  if (dismissAfterSelection_) dismissNonInteractively();
}

// ---- search

void PLMSystemSymbolPickerViewController::updateSearchResultsWithSearchText(const std::optional<std::string>& text) {
  std::string t = plm_trimBlanks(text ? *text : pickerView_->searchBar()->text());
  if (t.empty()) {
    searchedResultsGallery_ = gallery_;
    return;
  }
  searchedResultsGallery_.clear();
  for (const auto& [key, g] : gallery_) searchedResultsGallery_[key] = plm_filteredIconGallery(g, t);
}

void PLMSystemSymbolPickerViewController::searchBarTextDidChange(PLMUISearchBar&, const std::string& text) {
  searching_ = true;
  updateSearchResultsWithSearchText(text);
  pickerView_->collectionView()->reloadData();
}

void PLMSystemSymbolPickerViewController::searchBarTextDidBeginEditing(PLMUISearchBar& bar) {
  pickerView_->setSearchBarCompactDisplay(false);
  auto field = bar.searchTextField();
  std::weak_ptr<PLMUITextField> weak = field;
  plm_async_main([weak] {
    if (auto f = weak.lock()) f->setCaretOffset(f->text().size());
  });
}

void PLMSystemSymbolPickerViewController::searchBarTextDidEndEditing(PLMUISearchBar&) {
  pickerView_->setSearchBarCompactDisplay(true);
}

void PLMSystemSymbolPickerViewController::searchBarSearchButtonClicked(PLMUISearchBar& bar) {
  bar.resignFirstResponder();
}

void PLMSystemSymbolPickerViewController::searchBarCancelButtonClicked(PLMUISearchBar& bar) {
  bar.resignFirstResponder();
}

// ---- actions

void PLMSystemSymbolPickerViewController::dismissButtonClicked() {
  dismissNonInteractively();
}

void PLMSystemSymbolPickerViewController::refreshUpdateItem() {
  updateItem_->enabled = !galleryURLs_.empty() && !updating_;
  pickerView_->toolBar()->updateItemsState(updateItem_);
}

void PLMSystemSymbolPickerViewController::addButtonClicked() {
  pickerView_->searchBar()->resignFirstResponder();
  PLMAlert{.title = "PELLUMO_0674",
           .message = "PELLUMO_0545",
           .fields = {{.placeholder = PLMText::verbatim(kExampleGalleryURL),
                       .text = galleryURLs_.empty() ? kDefaultGalleryURL : "",
                       .keyboard = PLMUIKeyboardType::URL,
                       .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const std::vector<std::string>& texts) { addGallery(plm_trimBlanks(texts.front())); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMSystemSymbolPickerViewController::addGallery(const std::string& url) {
  if (url.empty() || std::find(galleryURLs_.begin(), galleryURLs_.end(), url) != galleryURLs_.end()) return;
  auto hud = PLMLoadingIndicatorView::initWithTop();
  hud->showHud();
  std::weak_ptr<PLMSystemSymbolPickerViewController> weak =
      std::static_pointer_cast<PLMSystemSymbolPickerViewController>(shared_from_this());
  service_->updateIconGalleryWithURL(
      url, [weak, hud, url](std::optional<PLMError> error, std::optional<PLMIconGallery> gallery) {
        hud->removeHud();
        auto self = weak.lock();
        if (!self) return;
        if (!gallery) {
          PLMAlert{.title = "TITLE_ERROR",
                   .message = PLMText::verbatim(error ? error->message : std::string()),
                   .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
              .present(*self);
          return;
        }
        std::vector<std::string> list = {url};
        list.insert(list.end(), self->galleryURLs_.begin(), self->galleryURLs_.end());
        self->service_->updateIconGallery(list);
        self->galleryURLs_ = list;
        self->gallery_[url] = *gallery;
        self->updateSearchResultsWithSearchText(std::nullopt);
        self->pickerView_->collectionView()->insertSections({0});
        self->updateMenuForMoreItemButton();
        self->refreshUpdateItem();
      });
}

void PLMSystemSymbolPickerViewController::removeButtonClicked(int64_t section) {
  if (section < 0 || section >= static_cast<int64_t>(galleryURLs_.size())) return;
  std::string url = galleryURLs_[static_cast<size_t>(section)];
  PLMAlert{.title = "PELLUMO_0564",
           .message = PLMText::verbatim(url),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, url] {
                          std::vector<std::string> list = galleryURLs_;
                          list.erase(std::remove(list.begin(), list.end(), url), list.end());
                          service_->updateIconGallery(list);
                          galleryURLs_ = service_->iconGalleryURLs();
                          updateSearchResultsWithSearchText(std::nullopt);
                          pickerView_->collectionView()->reloadData();
                          updateMenuForMoreItemButton();
                          refreshUpdateItem();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMSystemSymbolPickerViewController::copyButtonClicked(int64_t section, PLMUIView* sender) {
  if (section < 0 || section >= static_cast<int64_t>(galleryURLs_.size())) return;
  auto sheet = std::make_shared<PLMUIActivityViewController>(
      std::vector<PLMUIActivityItem>{galleryURLs_[static_cast<size_t>(section)]}, std::vector<std::string>{});
  sheet->setExcludedActivityTypes({kPLMUIActivityTypeSaveToCameraRoll});
  sheet->setPopoverSourceView(sender);
  presentViewController(sheet, true);
}

void PLMSystemSymbolPickerViewController::updateButtonItemClicked() {
  if (galleryURLs_.empty()) return;
  updating_ = true;
  refreshUpdateItem();
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  std::vector<std::string> urls = galleryURLs_;
  auto results = std::make_shared<std::map<std::string, PLMIconGallery>>();
  auto left = std::make_shared<size_t>(urls.size());
  std::weak_ptr<PLMSystemSymbolPickerViewController> weak =
      std::static_pointer_cast<PLMSystemSymbolPickerViewController>(shared_from_this());
  for (const std::string& url : urls) {
    service_->updateIconGalleryWithURL(
        url, [weak, url, results, left](std::optional<PLMError>, std::optional<PLMIconGallery> gallery) {
          if (gallery) (*results)[url] = *gallery;
          if (--*left > 0) return;
          auto self = weak.lock();
          if (!self) return;
          bool editing = self->pickerView_->searchBar()->searchTextField()->isFirstResponder();
          if (!self->searching_ && !editing) {
            for (auto& [u, g] : *results) self->gallery_[u] = g;
            self->updateSearchResultsWithSearchText(std::nullopt);
            self->pickerView_->collectionView()->reloadData();
          }
          self->updating_ = false;
          self->refreshUpdateItem();
        });
  }
}

PLMSectionJumps PLMSystemSymbolPickerViewController::jumps() {
  auto& grid = *pickerView_->collectionView();
  std::vector<double> tops;
  for (int64_t s = 0; s < numberOfSectionsInCollectionView(grid); s++)
    tops.push_back(grid.frameForSupplementaryView(kPLMUICollectionElementKindSectionHeader, s).minY());
  return PLMSectionJumps::of(grid, std::move(tops), grid.collectionViewContentSize().height);
}

void PLMSystemSymbolPickerViewController::scrollToSection(int64_t section) {
  if (section >= 0) PLMSectionJumps::scroll(*pickerView_->collectionView(), jumps().to(size_t(section)));
}

void PLMSystemSymbolPickerViewController::leftButtonItemClicked() {
  PLMSectionJumps::scroll(*pickerView_->collectionView(), jumps().previous());
}

void PLMSystemSymbolPickerViewController::rightButtonItemClicked() {
  PLMSectionJumps::scroll(*pickerView_->collectionView(), jumps().next());
}

void PLMSystemSymbolPickerViewController::updateMenuForMoreItemButton() {
  std::vector<PLMUIMenuElementPtr> actions;
  std::weak_ptr<PLMSystemSymbolPickerViewController> weak =
      std::static_pointer_cast<PLMSystemSymbolPickerViewController>(shared_from_this());
  int64_t sections = static_cast<int64_t>(galleryURLs_.size()) + 1;
  for (int64_t s = 0; s < sections; s++) {
    const PLMIconGallery* g = galleryForSection(s, false);
    std::string title = g ? g->galleryName : L::text("PELLUMO_0186");
    auto action = PLMUIAction::make(title, PLMUIImage::systemImage("square.stack.3d.up"), [weak, s](PLMUIAction&) {
      if (auto self = weak.lock()) self->scrollToSection(s);
    });
    // Each action goes in front of those before it: the symbols come first.
    actions.insert(actions.begin(), action);
  }
  moreItem_->menu = PLMUIMenu::make(L::text("PELLUMO_0677"), actions);
  pickerView_->toolBar()->updateItemsState(moreItem_);
}
