// The symbol picker driven as a person would: presented, searched, scrolled, chosen
// from, galleries added and removed, with the Part's edge cases.
#include <gtest/gtest.h>

#include <map>

#include "PLMTestSupport.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMSystemSymbolPickerViewController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

// Galleries served from memory; downloads answer on the next turn of the main queue.
class FakeGalleries : public PLMIconGalleryService {
 public:
  std::vector<std::string> urls;
  std::map<std::string, PLMIconGallery> remote, cache;
  int downloads = 0;
  std::vector<std::string> iconGalleryURLs() override { return urls; }
  void updateIconGallery(const std::vector<std::string>& list) override { urls = list; }
  std::optional<PLMIconGallery> cachedIconGalleryForURL(const std::string& url) override {
    auto it = cache.find(url);
    return it == cache.end() ? std::nullopt : std::optional(it->second);
  }
  void updateIconGalleryWithURL(const std::string& url, GalleryCompletion done) override {
    downloads++;
    auto it = remote.find(url);
    std::optional<PLMIconGallery> g = it == remote.end() ? std::nullopt : std::optional(it->second);
    if (g) cache[url] = *g;
    plm_async_main([done, g] {
      if (g)
        done(std::nullopt, g);
      else
        done(PLMError{"test", 1, "Invalid response"}, std::nullopt);
    });
  }
  PLMUIImagePtr imageForPolicyImagePath(const std::string&) override { return nullptr; }
  void imageFromCacheForPolicyImagePath(const std::string&, std::function<void(PLMUIImagePtr)> done) override {
    plm_async_main([done] { done(nullptr); });
  }
};

PLMIconGallery flags() {
  PLMIconGallery g;
  g.galleryName = "Flags";
  g.galleryDescription = "Country flags";
  for (const char* name : {"Japan", "France", "Brazil"})
    g.iconObjects.push_back({name, std::string("https://icons.example/") + name + ".png"});
  return g;
}

class PLMSystemSymbolPickerTest : public plm::test::HomeTest {
 protected:
  std::shared_ptr<FakeGalleries> service = std::make_shared<FakeGalleries>();
  std::vector<std::string> chosen;
  std::shared_ptr<PLMSystemSymbolPickerViewController> makePicker() {
    return std::make_shared<PLMSystemSymbolPickerViewController>(
        [this](const std::string& path) { chosen.push_back(path); }, service);
  }
};

std::vector<std::string> headerTitles(PLMUIHeadless& ui) {
  std::vector<std::string> out;
  for (PLMUIView* v : ui.findAll([](PLMUIView& v) { return dynamic_cast<PLMGalleryCollectionHeaderView*>(&v); }))
    out.push_back(static_cast<PLMGalleryCollectionHeaderView*>(v)->titleLabel()->text());
  return out;
}

}  // namespace

TEST_F(PLMSystemSymbolPickerTest, SymbolsAloneAreOneSectionAndChoosingReportsTheLocation) {
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  auto picker = makePicker();
  ui.present(picker);
  auto& grid = *picker->pickerView()->collectionView();
  EXPECT_EQ(grid.numberOfSections(), 1);
  EXPECT_GT(grid.numberOfItemsInSection(0), 200);
  EXPECT_FALSE(picker->updateItemButtonItem()->enabled);
  EXPECT_EQ(grid.frameForSupplementaryView(kPLMUICollectionElementKindSectionHeader, 0).height(), 56);
  auto header = std::static_pointer_cast<PLMGalleryCollectionHeaderView>(
      grid.supplementaryViewForElementKind(kPLMUICollectionElementKindSectionHeader, {0, 0}));
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->removeButton()->isHidden());
  EXPECT_TRUE(header->copyButton()->isHidden());
  // Items are 68-point squares 18 apart, inset 18 from the sides.
  PLMRect first = grid.frameForItemAtIndexPath({0, 0}), second = grid.frameForItemAtIndexPath({0, 1});
  EXPECT_EQ(first.size, (PLMSize{68, 68}));
  EXPECT_EQ(first.minX(), 18);
  EXPECT_GE(second.minX() - first.maxX(), 18);
  // A tap on a cell chooses the symbol; the sheet stays and reports every choice.
  auto cells = grid.visibleCells();
  ASSERT_FALSE(cells.empty());
  std::string name = picker->shownGallery(0).iconObjects[0].name;
  EXPECT_TRUE(ui.tap(grid.cellForItemAtIndexPath({0, 0}).get()));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], name + ".system");
  EXPECT_EQ(ui.haptics().back(), "selection");
  EXPECT_TRUE(ui.tap(grid.cellForItemAtIndexPath({0, 1}).get()));
  EXPECT_EQ(chosen.size(), 2u);
  EXPECT_NE(picker->presentingViewController(), nullptr);
  // Scrolled, the cells in view are the later symbols.
  ui.scrollTo(&grid, {0, 1200});
  auto shown = grid.indexPathsForVisibleItems();
  ASSERT_FALSE(shown.empty());
  EXPECT_GT(shown.front().row, 10);
}

TEST_F(PLMSystemSymbolPickerTest, SearchKeepsHeadersAndFreezesLaterUpdates) {
  service->urls = {"https://a.example/flags.json"};
  service->cache["https://a.example/flags.json"] = flags();
  service->remote["https://a.example/flags.json"] = flags();
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  auto picker = makePicker();
  ui.present(picker);
  auto& grid = *picker->pickerView()->collectionView();
  ASSERT_EQ(grid.numberOfSections(), 2);
  EXPECT_EQ(grid.numberOfItemsInSection(0), 3);
  EXPECT_EQ(service->downloads, 0);  // every gallery is loaded: no update on appearing
  auto field = picker->pickerView()->searchBar()->searchTextField();
  ASSERT_TRUE(ui.type(field.get(), "JAP"));
  EXPECT_EQ(grid.numberOfItemsInSection(0), 1);
  EXPECT_TRUE(picker->inTheMiddleOfSearching());
  // Galleries without matches keep their headers with no items.
  ASSERT_TRUE(ui.type(field.get(), "zzz-none", true));
  EXPECT_EQ(grid.numberOfItemsInSection(0), 0);
  EXPECT_EQ(grid.numberOfItemsInSection(1), 0);
  EXPECT_EQ(headerTitles(ui).size(), 2u);
  // Expanded while editing, compact again after.
  EXPECT_EQ(picker->pickerView()->searchBarContainerView()->frame().minX(), 18);
  ASSERT_TRUE(ui.type(field.get(), "", true));
  EXPECT_EQ(grid.numberOfItemsInSection(0), 3);
  // An update that completes after a search started does not change the grid.
  PLMIconGallery more = flags();
  more.iconObjects.push_back({"Peru", "https://icons.example/Peru.png"});
  service->remote["https://a.example/flags.json"] = more;
  field->resignFirstResponder();
  ui.settle();
  EXPECT_EQ(picker->pickerView()->searchBarContainerView()->frame().width(), 56);
  picker->updateButtonItemClicked();
  ui.advance(0.1);
  EXPECT_EQ(service->downloads, 1);
  EXPECT_EQ(grid.numberOfItemsInSection(0), 3);
  EXPECT_FALSE(picker->inTheMiddleOfUpdating());
}

TEST_F(PLMSystemSymbolPickerTest, LinksAreTrimmedFilteredAndPutFirst) {
  service->urls = {"https://old.example/g.json"};
  service->remote["https://new.example/g.json"] = flags();
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  auto picker = std::make_shared<PLMSystemSymbolPickerViewController>(
      std::vector<std::string>{"  https://new.example/g.json ", "ftp://other.example/g.json",
                               "https://old.example/g.json"},
      service);
  ui.present(picker);
  EXPECT_EQ(service->urls, (std::vector<std::string>{"https://new.example/g.json", "https://old.example/g.json"}));
  EXPECT_GE(service->downloads, 2);  // the update started on first appearance
  EXPECT_TRUE(picker->newlyAddedLinks().empty());
  // Without a block nothing is chosen.
  auto& grid = *picker->pickerView()->collectionView();
  ui.tap(grid.cellForItemAtIndexPath({2, 0}).get());
  EXPECT_TRUE(chosen.empty());
}

TEST_F(PLMSystemSymbolPickerTest, AddingAndRemovingGalleries) {
  service->remote["https://a.example/flags.json"] = flags();
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  auto picker = makePicker();
  picker->setDismissAfterSelection(true);
  ui.present(picker);
  ASSERT_TRUE(ui.tap(picker->pickerView()->addButton().get()));
  ui.advance(1);
  auto* alert = ui.alert();
  ASSERT_NE(alert, nullptr);
  // No gallery yet: the default address is filled in.
  EXPECT_FALSE(alert->textFields()[0]->text().empty());
  ASSERT_TRUE(ui.type(alert->textFields()[0].get(), "  https://a.example/flags.json ", true));
  ASSERT_TRUE(ui.answerAlert("OK"));
  ui.advance(1);
  EXPECT_EQ(service->urls, std::vector<std::string>{"https://a.example/flags.json"});
  auto& grid = *picker->pickerView()->collectionView();
  ASSERT_EQ(grid.numberOfSections(), 2);
  EXPECT_EQ(headerTitles(ui).front(), "Flags");
  EXPECT_TRUE(picker->updateItemButtonItem()->enabled);
  EXPECT_FALSE(PLMUIApplication::shared().isIgnoringInteractionEvents());  // the overlay went away
  // Adding it again does nothing.
  ASSERT_TRUE(ui.tap(picker->pickerView()->addButton().get()));
  ui.advance(1);
  ASSERT_TRUE(ui.type(ui.alert()->textFields()[0].get(), "https://a.example/flags.json", true));
  ASSERT_TRUE(ui.answerAlert("OK"));
  EXPECT_EQ(service->urls.size(), 1u);
  // A failed download shows the error and changes nothing.
  ASSERT_TRUE(ui.tap(picker->pickerView()->addButton().get()));
  ui.advance(1);
  ASSERT_TRUE(ui.type(ui.alert()->textFields()[0].get(), "https://broken.example/x.json", true));
  ASSERT_TRUE(ui.answerAlert("OK"));
  ui.advance(1);
  ASSERT_NE(ui.alert(), nullptr);
  EXPECT_NE(ui.findText("Invalid response"), nullptr);
  ASSERT_TRUE(ui.answerAlert("Done"));
  EXPECT_EQ(service->urls.size(), 1u);
  // Removing the last gallery leaves the symbols and disables the update.
  auto header = std::static_pointer_cast<PLMGalleryCollectionHeaderView>(
      grid.supplementaryViewForElementKind(kPLMUICollectionElementKindSectionHeader, {0, 0}));
  ASSERT_TRUE(header);
  ASSERT_TRUE(ui.tap(header->removeButton().get()));
  ui.advance(1);
  ASSERT_TRUE(ui.answerAlert("Delete"));
  EXPECT_TRUE(service->urls.empty());
  EXPECT_EQ(grid.numberOfSections(), 1);
  EXPECT_FALSE(picker->updateItemButtonItem()->enabled);
  // With dismissal after a choice, a choice closes the sheet.
  ASSERT_TRUE(ui.tap(grid.cellForItemAtIndexPath({0, 0}).get()));
  ui.advance(1);
  EXPECT_EQ(chosen.size(), 1u);
  EXPECT_EQ(picker->presentingViewController(), nullptr);
}

TEST_F(PLMSystemSymbolPickerTest, JumpingBetweenSections) {
  service->urls = {"https://a.example/1.json", "https://a.example/2.json"};
  service->cache[service->urls[0]] = flags();
  service->cache[service->urls[1]] = flags();
  PLMUIHeadless ui;
  ui.setRoot(std::make_shared<PLMUIViewController>());
  auto picker = makePicker();
  ui.present(picker);
  auto& grid = *picker->pickerView()->collectionView();
  double top = -grid.contentInset().top;
  // In the first section, the previous-section button goes to the very top.
  ui.scrollTo(&grid, {0, top + 30});
  picker->leftButtonItemClicked();
  ui.advance(1);
  EXPECT_EQ(grid.contentOffset().y, top);
  // The next-section button goes to the next header.
  picker->rightButtonItemClicked();
  ui.advance(1);
  double second = grid.frameForSupplementaryView(kPLMUICollectionElementKindSectionHeader, 1).minY();
  EXPECT_EQ(grid.contentOffset().y, second - grid.contentInset().top);
  // Within the last section it goes to the bottom.
  picker->rightButtonItemClicked();
  picker->rightButtonItemClicked();
  ui.advance(1);
  EXPECT_EQ(grid.contentOffset().y, grid.maximumContentOffset().y);
  // The jump menu lists the symbols first.
  ASSERT_TRUE(picker->moreItemButtonItem()->menu);
  const auto& items = picker->moreItemButtonItem()->menu->children();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->title(), "Symbols");
}

// The hub hands gallery icons over as their bytes (or a symbol); the picker's cells
// draw them as bitmaps inside the border the hub measured.
TEST(PLMSymbolGalleryTest, HubIconsBecomeViewImages) {
  std::vector<uint8_t> red(2 * 2 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i] = 255;
    red[i + 3] = 255;
  }
  std::vector<uint8_t> png = PLMUIImage::bitmap(2, 2, 1, red)->pngData();
  auto icon = PLMIconImage::decode(PLMData(png.begin(), png.end()));
  ASSERT_TRUE(icon);
  icon->border = 3;
  auto image = plm_imageFromIconImage(*icon);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixelWidth(), 8);
  ASSERT_EQ(image->pixelHeight(), 8);
  auto pixel = [&](int x, int y) { return image->pixels()[(static_cast<size_t>(y) * 8 + x) * 4 + 3]; };
  EXPECT_EQ(pixel(0, 0), 0);
  EXPECT_EQ(pixel(2, 5), 0);
  EXPECT_EQ(pixel(3, 3), 255);
  EXPECT_EQ(pixel(4, 4), 255);
  EXPECT_EQ(pixel(5, 4), 0);

  PLMIconImage symbol;
  symbol.symbolName = "globe";
  ASSERT_TRUE(plm_imageFromIconImage(symbol));
  EXPECT_EQ(plm_imageFromIconImage(symbol)->name(), "globe");
  PLMIconImage broken;
  broken.bytes = {'n', 'o', 't'};
  broken.width = broken.height = 4;
  EXPECT_FALSE(plm_imageFromIconImage(broken));
}

// On a phone the picker comes in from the side; a rightward drag dismisses it, except
// while a search is typed, when only the edge pan does.
TEST_F(PLMSystemSymbolPickerTest, SideTransitionAndDragDismissal) {
  struct Case {
    const char* name;
    bool searching;
    PLMPoint from, to;
    bool dismissed;
  };
  const Case cases[] = {
      {"drag, no search", false, {100, 500}, {330, 500}, true},
      {"drag while searching: refused", true, {100, 500}, {330, 500}, false},
      {"edge pan while searching", true, {5, 400}, {125, 400}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUIHeadless ui;
    auto root = std::make_shared<PLMUIViewController>();
    ui.setRoot(root);
    auto picker = makePicker();
    ui.present(picker);
    ASSERT_TRUE(picker->animatedTransitioning());
    EXPECT_EQ(picker->modalPresentationStyle(), PLMUIModalPresentationStyle::OverCurrentContext);
    if (c.searching) {
      ASSERT_TRUE(ui.type(picker->pickerView()->searchBar()->searchTextField().get(), "JAP"));
      ASSERT_TRUE(picker->inTheMiddleOfSearching());
    }
    ui.drag(c.from, c.to, 10, 3.0);
    ui.advance(1);
    EXPECT_EQ(root->presentedViewController() == nullptr, c.dismissed);
  }
  // The dismiss button leaves through the same animator.
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  auto picker = makePicker();
  ui.present(picker);
  ASSERT_TRUE(ui.tap(picker->pickerView()->dismissButton().get()));
  ui.advance(1);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(picker->finishedInteractiveTransitioning());
}
