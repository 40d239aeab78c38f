// The task gallery driven headless on gallery documents in the Profiles folder: links
// from outside, adding one task (its own switch kept) and several in the order picked,
// the exact match of a configured task, and the add-on's summary.
#include <gtest/gtest.h>

#include "TaskScreenTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMTaskGalleryStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/tasks/PLMGalleryRows.h"
#include "ui/screens/tasks/PLMGalleryViewController.h"

namespace plm::test {
namespace {

const char* kDocument = R"({"name": "  A ", "description": "samples", "task": [
    "0 9 * * * https://g.test/c.js, tag=C, enabled=false",
    "0 7 * * * https://g.test/a.js, tag=Alpha",
    {"config": "0 8 * * * https://g.test/b.js, tag=B", "addons": "https://g.test/b.list, tag=BL, enabled=true"},
    "not a task"]})";

class GalleryTest : public TaskScreenTest {
 protected:
  void SetUp() override {
    TaskScreenTest::SetUp();
    PLMFiles::createDirectories(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), 0700);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(
        PLMFiles::joinPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), "tasks.json"),
        std::string_view(kDocument)));
  }
  std::shared_ptr<PLMGalleryViewController> open(std::vector<std::string> links = {}) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screen = made<PLMGalleryViewController>(PLMTo::TaskGallery{.links = std::move(links)});
    ui_->present(screen);
    ui_->advance(1);
    return screen;
  }
  // Adds the Profiles folder's document as a gallery and waits for it.
  std::shared_ptr<PLMGalleryViewController> openWithGallery() {
    auto screen = open();
    screen->addresses().add("tasks.json");
    EXPECT_TRUE(eventually([&] { return screen->addresses().galleries().count("tasks.json") > 0; }));
    return screen;
  }
  static std::vector<std::string> storedAddresses() {
    std::vector<std::string> out;
    auto value = PLMUserDefaults::standard()->objectForKey(kPLMGalleryURL);
    if (value.array())
      for (const auto& v : *value.array()) out.push_back(v.stringValue());
    return out;
  }
};

TEST(GalleryLinks, OnlyNewHTTPLinksAreTaken) {
  EXPECT_EQ(PLMTaskGalleryStore::acceptedLinks(
                {" https://g/new ", "https://g/listed", "ftp://g/x", "HTTPS://g/y", "https://g/new", "http://g/plain"},
                {"https://g/listed"}),
            (std::vector<std::string>{"https://g/new", "http://g/plain"}));
}

// The rows as data: a section per address by its id, a gallery not loaded yet under the
// placeholder name with no tiles, the search matching tags in any case, the used and
// picked marks, no removal while picking, and what a tile and the removal act on.
TEST(GalleryRows, SectionsPerAddressAndTilesFollowTheSearchAndTheMarks) {
  auto task = [](const char* tag, const char* location) {
    return PLMGalleryTask{.task = {.tag = tag, .scriptLocation = location}};
  };
  const std::map<std::string, PLMTaskGallery> galleries{
      {"a",
       {.name = "A",
        .description = "about",
        .tasks = {task("Alpha", "x.js"), task("", "y.js"), task("Beta", "z.js")}}}};
  const std::set<std::string> used{"y.js"};
  const std::vector<PLMGalleryRows::Pick> picked{{"a", "z.js"}};
  struct Case {
    std::vector<std::string> urls;
    std::string search;
    bool selecting;
    std::vector<std::string> ids;
    std::vector<std::string> tiles;  // of gallery "a": text, then u (used) / p (picked)
  };
  const std::vector<Case> cases{
      {{}, "", false, {"none"}, {}},
      {{"a", "b"}, "", false, {"gallery a", "gallery b"}, {"Alpha", "y.js u", "Beta p"}},
      {{"a"}, "ALP", false, {"gallery a"}, {"Alpha"}},
      {{"a"}, "a", true, {"gallery a"}, {"Alpha", "Beta p"}},
      {{"a"}, "nothing", false, {"gallery a"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> removed, selected;
    auto sections = PLMGalleryRows::of(
        {c.urls, galleries, used, picked, c.search, c.selecting},
        {.image = [](const std::string&) { return PLMUIImagePtr(); },
         .remove = [&](const std::string& url) { removed.push_back(url); },
         .copyMark = [](PLMTableViewHeaderView&, const std::string&) {},
         .select = [&](const std::string& url, const std::string& location) { selected.push_back(url + location); }});
    std::vector<std::string> ids, tiles;
    for (const auto& s : sections) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.search;
    if (c.urls.empty()) {
      EXPECT_EQ(sections[0].header.title.resolved(), taskText("MESSAGE_NO_GALLERY_TITLE"));
      continue;
    }
    const auto& a = sections[0];
    EXPECT_EQ(a.header.title.resolved(), "A");
    EXPECT_EQ(a.header.detail.resolved(), "about");
    EXPECT_EQ(a.header.button.resolved().empty(), c.selecting) << "no removal while picking";
    if (!a.rows.empty()) {
      ASSERT_EQ(a.rows.size(), 1u);
      EXPECT_EQ(a.rows[0].id, "tasks");
      EXPECT_EQ(a.rows[0].grid->picking, c.selecting);
      for (const auto& t : a.rows[0].grid->tiles)
        tiles.push_back(t.text.resolved() + (t.used ? " u" : "") + (t.picked ? " p" : ""));
      a.rows[0].grid->tiles.back().onSelect();
      EXPECT_EQ(selected.back(), "a" + std::string(c.tiles.back() == "Alpha" ? "x.js" : "z.js"));
    }
    EXPECT_EQ(tiles, c.tiles) << c.search;
    a.header.onButton();
    EXPECT_EQ(removed, (std::vector<std::string>{"a"}));
    if (c.urls.size() > 1) {
      EXPECT_EQ(sections[1].header.title.resolved(), taskText("PELLUMO_0186")) << "not loaded yet";
      EXPECT_TRUE(sections[1].rows.empty());
    }
  }
}

// A link from outside is stored first, and only once the user confirms it.
TEST_F(GalleryTest, ALinkFromOutsideIsStoredOnlyWhenConfirmed) {
  useConfiguration(configurationWithTasks(""));
  hub_->histories()->updateTaskGallery(PLMArray{PLMValue("https://g/listed")});
  {
    auto screen = open({"https://g/refused"});
    EXPECT_EQ(answer(taskText("ACTION_CANCEL")),
              std::make_pair(taskText("PELLUMO_0544"), std::string("https://g/refused")));
    EXPECT_EQ(storedAddresses(), (std::vector<std::string>{"https://g/listed"}));
  }
  auto screen = open({" https://g/new ", "https://g/listed", "ftp://g/x", "HTTPS://g/y"});
  EXPECT_EQ(answer(taskText("ACTION_OK")), std::make_pair(taskText("PELLUMO_0544"), std::string("https://g/new")));
  EXPECT_EQ(ui_->alert(), nullptr) << "one confirmation for the one new link";
  EXPECT_EQ(storedAddresses(), (std::vector<std::string>{"https://g/new", "https://g/listed"}));
}

// The sheet has its title; without a gallery it says so and how one is added, and the
// note goes once one is there.
TEST_F(GalleryTest, WithoutAGalleryTheSheetSaysHowToAddOne) {
  useConfiguration(configurationWithTasks(""));
  auto screen = open();
  EXPECT_TRUE(ui_->findText(taskText("TITLE_TASK_GALLERY")));
  EXPECT_TRUE(ui_->findText(taskText("MESSAGE_NO_GALLERY_TITLE")));
  EXPECT_TRUE(ui_->findText(taskText("MESSAGE_NO_GALLERY")));
  screen->addresses().add("tasks.json");
  EXPECT_TRUE(eventually([&] { return screen->addresses().galleries().count("tasks.json") > 0; }));
  ui_->advance(1);
  EXPECT_FALSE(ui_->findText(taskText("MESSAGE_NO_GALLERY_TITLE")));
}

// The document's gallery: its name trimmed, its tasks in order, invalid lines dropped.
TEST_F(GalleryTest, TheDocumentIsReadAsRecords) {
  auto gallery = PLMTaskGalleryStore::fromJSON(plm_data(kDocument));
  ASSERT_TRUE(gallery);
  EXPECT_EQ(gallery->name, "A");
  ASSERT_EQ(gallery->tasks.size(), 3u);
  EXPECT_FALSE(gallery->tasks[0].task.enabled);
  ASSERT_TRUE(gallery->tasks[2].addOn);
  EXPECT_EQ(gallery->tasks[2].addOn->url, "https://g.test/b.list");
  EXPECT_FALSE(PLMTaskGalleryStore::fromJSON(plm_data("[1]")));
  EXPECT_EQ(PLMTaskGalleryStore::fromJSON(plm_data(R"({"task": []})"))->name, taskText("PELLUMO_0186"));
}

// One task goes first in [task_local] with the document's own switch; the match of a
// configured task is exact.
TEST_F(GalleryTest, OneTaskIsAddedWithItsOwnSwitch) {
  useConfiguration(configurationWithTasks("0 1 * * * https://g.test/A.js, tag=Upper, enabled=true\n"));
  auto screen = openWithGallery();
  ASSERT_EQ(storedAddresses(), (std::vector<std::string>{"tasks.json"}));
  const PLMGalleryTask* lower = screen->taskAt("tasks.json", "https://g.test/a.js");
  ASSERT_NE(lower, nullptr);
  EXPECT_FALSE(PLMTaskGalleryStore::configuredTask(*lower, hub_->tasks()->tasks())) << "A.js is not a.js";
  screen->taskActions().addTask(*screen->taskAt("tasks.json", "https://g.test/c.js"));
  EXPECT_EQ(savedConfiguration(), configurationWithTasks("0 9 * * * https://g.test/c.js, tag=C, enabled=false\n"
                                                         "0 1 * * * https://g.test/A.js, tag=Upper, enabled=true\n"));
  EXPECT_TRUE(screen->taskActions().used().count("https://g.test/c.js"));
}

// Several tasks are written in the order they were picked; a used one cannot be picked.
TEST_F(GalleryTest, PickedTasksAreWrittenInTheOrderPicked) {
  useConfiguration(configurationWithTasks("0 8 * * * https://g.test/b.js, tag=B, enabled=true\n"));
  auto screen = openWithGallery();
  screen->toggleSelectionMode();
  screen->togglePick("tasks.json", "https://g.test/c.js");
  screen->togglePick("tasks.json", "https://g.test/b.js");
  screen->togglePick("tasks.json", "https://g.test/a.js");
  EXPECT_EQ(screen->orderedSelection().size(), 2u) << "b.js is used";
  screen->addPickedTasks();
  ui_->advance(1);
  EXPECT_EQ(answer(taskText("ACTION_DONE")).first, taskText("TITLE_SUCCESS"));
  EXPECT_EQ(savedConfiguration(), configurationWithTasks("0 9 * * * https://g.test/c.js, tag=C, enabled=false\n"
                                                         "0 7 * * * https://g.test/a.js, tag=Alpha, enabled=true\n"
                                                         "0 8 * * * https://g.test/b.js, tag=B, enabled=true\n"));
  EXPECT_FALSE(screen->selecting());
}

TEST_F(GalleryTest, TheAddOnSummaryCountsRewritesHostsAndFilters) {
  const std::string line = "https://g.test/b.list, tag=BL, enabled=true";
  EXPECT_EQ(PLMTaskGalleryStore::addOnSummary(line, 3, 2, 0),
            line + "\n\n3 " + taskText("PELLUMO_0210") + "\n2 " + taskText("PELLUMO_0209"));
  EXPECT_EQ(PLMTaskGalleryStore::addOnSummary(line, 1, 0, 4), line + "\n\n1 " + taskText("PELLUMO_0210") + "\n0 " +
                                                                  taskText("PELLUMO_0209") + "\n4 " +
                                                                  taskText("PELLUMO_0212"));
  // Names of a gallery stay inside their folder.
  EXPECT_FALSE(PLMTaskGalleryStore::addOnAddress("../outside.list"));
  EXPECT_FALSE(PLMTaskGalleryStore::scriptAddress("../../etc/passwd"));
  EXPECT_EQ(PLMTaskGalleryStore::addOnAddress("https://g.test/b.list#x"), "https://g.test/b.list");
}

}  // namespace
}  // namespace plm::test

namespace plm::test {
namespace {

// The tool bar moves between galleries: previous and next go from header to header (the
// very top and the bottom at the ends), the galleries menu lists the last section first
// and scrolls to the one chosen; each header's copy mark shares its address. Without an
// address the update item is off and nothing moves.
TEST_F(GalleryTest, TheToolBarMovesBetweenGalleriesAndTheHeaderCopiesItsAddress) {
  useConfiguration(configurationWithTasks(""));
  {
    auto empty = open();
    ASSERT_EQ(empty->toolBar().items().size(), 4u);
    EXPECT_FALSE(empty->toolBar().items()[2]->enabled);
    const double before = empty->tableView().contentOffset().y;
    empty->toolBar().next();
    empty->toolBar().previous();
    ui_->advance(1);
    EXPECT_EQ(empty->tableView().contentOffset().y, before);
    EXPECT_TRUE(empty->toolBar().items()[3]->menu->children().empty());
  }
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  for (const char* name : {"C", "B", "A"}) {
    std::string tasks;
    for (int i = 0; i < 14; i++)
      tasks += std::string(i ? "," : "") + "\"0 7 * * * https://g.test/" + name + std::to_string(i) +
               ".js, tag=" + name + std::to_string(i) + "\"";
    ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, std::string(name) + ".json"),
                                              "{\"name\": \"" + std::string(name) + "\", \"task\": [" + tasks + "]}"));
  }
  auto screen = open();
  for (const char* name : {"C.json", "B.json", "A.json"}) {
    screen->addresses().add(name);
    ASSERT_TRUE(eventually([&] { return screen->addresses().galleries().count(name) > 0; }));
  }
  ui_->advance(1);
  ASSERT_EQ(screen->addresses().urls(), (std::vector<std::string>{"A.json", "B.json", "C.json"}));
  EXPECT_TRUE(screen->toolBar().items()[2]->enabled);
  auto& table = screen->tableView();
  const double top = -table.contentInset().top;
  auto header = [&](const char* url) {
    return table.rectForHeaderInSection(*screen->sectionWithId(PLMGalleryRows::sectionId(url))).minY() -
           table.contentInset().top;
  };
  ASSERT_GT(table.contentSize().height, table.bounds().height()) << "the galleries reach past the view";

  screen->toolBar().next();
  ui_->advance(1);
  EXPECT_EQ(table.contentOffset().y, header("B.json"));
  screen->toolBar().next();
  ui_->advance(1);
  EXPECT_EQ(table.contentOffset().y, std::min(header("C.json"), table.maximumContentOffset().y));
  screen->toolBar().previous();
  ui_->advance(1);
  EXPECT_EQ(table.contentOffset().y, header("B.json"));
  ui_->scrollTo(&table, {0, top + 20});
  screen->toolBar().previous();
  ui_->advance(1);
  EXPECT_EQ(table.contentOffset().y, top) << "within the first gallery: the very top";

  const auto& menu = screen->toolBar().items()[3]->menu;
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), taskText("PELLUMO_0677"));
  EXPECT_FALSE(screen->toolBar().items()[3]->action) << "a tap opens the menu";
  std::vector<std::string> names;
  for (const auto& item : menu->children()) names.push_back(item->title());
  EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
  std::static_pointer_cast<PLMUIAction>(menu->children()[1])->perform();
  ui_->advance(1);
  EXPECT_EQ(table.contentOffset().y, header("B.json"));

  ui_->scrollTo(&table, {0, top});
  ui_->advance(1);
  auto* copy = ui_->find(
      [](PLMUIView& v) { return v.accessibilityLabel() == PLMText("ACCESSIBILITY_COPY_GALLERY_ADDRESS").resolved(); });
  ASSERT_TRUE(copy);
  ASSERT_TRUE(ui_->tap(copy));
  ui_->advance(1);
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(screen->presentedViewController());
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->activityItems().size(), 1u);
  EXPECT_EQ(std::get<std::string>(sheet->activityItems()[0]), "A.json");
}

}  // namespace
}  // namespace plm::test
