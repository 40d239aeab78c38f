// The remote-resource list driven headless on a state hub: moving rows (the configuration
// byte for byte), switching and deleting (which notification follows), what a row shows,
// the share link and its link file, and a linked profile refusing additions.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "UIRowsById.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMToolBar.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/filters/PLMFilterSearchViewController.h"
#include "ui/screens/resources/PLMFieldInputViewController.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/screens/rewrites/PLMSectionConfigurationViewController.h"

namespace plm::test::resource_list {
namespace {

const std::string kHead = "[general]\n[dns]\n[policy]\nstatic=Group, direct\n[server_remote]\n";
const std::string kTail =
    "[filter_remote]\n[rewrite_remote]\n[server_local]\nshadowsocks=192.0.2.1:8388, method=aes-128-gcm, "
    "password=pw, tag=Srv\n[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}
std::string key(const char* k) {
  return PLMText(k).resolved();
}
std::string line(const std::string& name, bool enabled = true) {
  return "https://h/" + name + ".list, tag=" + name +
         ", update-interval=172800, opt-parser=false, enabled=" + (enabled ? "true" : "false") + "\n";
}

class RemoteResourceListTest : public UIHubTest {
 protected:
  std::shared_ptr<PLMRemoteResourceSelectionViewController> open(int64_t type) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto list =
        made<PLMRemoteResourceSelectionViewController>(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind(type)});
    ui_->present(list);
    ui_->advance(1);
    return list;
  }
  std::vector<std::string> tags(const PLMRemoteResourceSelectionViewController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.remoteResourceArray()) out.push_back(row.resource.tag);
    return out;
  }
};

// A dropped row takes the target's place and the rows between close up; what stands
// between the lines (a blank line, a comment) stays where it was. The list follows.
TEST_F(RemoteResourceListTest, AMovedRowTakesItsTargetsPlace) {
  struct Case {
    const char* name;
    int64_t from, to;
    std::string after;
  } cases[] = {
      {"the first to the end", 0, 2, line("B") + "\n" + line("C") + line("A")},
      {"the last to the top", 2, 0, line("C") + line("A") + line("B") + "\n"},
      {"in place", 1, 1, line("A") + line("B") + "\n" + line("C")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(kHead + line("A") + line("B") + "\n" + line("C") + kTail);
    const std::string before = defaultConf();
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto list = open(0);
    ASSERT_EQ(tags(*list), (std::vector<std::string>{"A", "B", "C"}));
    list->beginReorder();
    ASSERT_TRUE(list->tableView().isEditing());
    // While rows move, the bar's buttons take no touch.
    auto& bar = *list->container().titleBar();
    const std::shared_ptr<PLMUIButton> buttons[] = {list->container().dismissButton(), bar.rightButton(),
                                                    bar.extraButton()};
    for (const auto& button : buttons) EXPECT_FALSE(button->isEnabled());
    list->moveRow(c.from, c.to);
    for (const auto& button : buttons) EXPECT_TRUE(button->isEnabled());
    ui_->advance(1);
    EXPECT_FALSE(list->tableView().isEditing());
    EXPECT_EQ(defaultConf(), kHead + c.after + kTail);
    EXPECT_EQ(changed.count(), c.from == c.to ? 0 : 1);
    if (c.from != c.to) {
      ASSERT_TRUE(eventually([&] { return tags(*list)[0] != "A" || tags(*list)[1] != "B"; }));
    } else {
      EXPECT_EQ(defaultConf(), before);
    }
  }
}

// One row cannot be moved, so no reorder starts.
TEST_F(RemoteResourceListTest, ASingleRowStartsNoReorder) {
  useConfiguration(kHead + line("A") + kTail);
  auto list = open(0);
  list->beginReorder();
  EXPECT_FALSE(list->tableView().isEditing());
}

// Switching a resource off writes it and forgets its last error; deleting tells the
// engine only about an enabled resource.
TEST_F(RemoteResourceListTest, SwitchingAndDeletingTellWhomItConcerns) {
  useConfiguration(kHead + line("A") + line("B", false) + kTail);
  hub_->resources().serverResourceErrorMutableDictionary()["https://h/A.list"] = "timed out";
  auto list = open(0);
  ASSERT_EQ(list->remoteResourceArray()[0].error, "timed out");
  {
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    list->toggleEnable(list->remoteResourceArray()[0].resource);
    ui_->advance(1);
    EXPECT_EQ(defaultConf(), kHead + line("A", false) + line("B", false) + kTail);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(hub_->resources().serverResourceErrorMutableDictionary().empty());
    ASSERT_TRUE(eventually([&] { return !list->remoteResourceArray()[0].resource.enabled; }));
    EXPECT_EQ(list->remoteResourceArray()[0].error, "");
  }
  struct Case {
    const char* tag;
    bool enabled;
    int changed, irrelevant;
  } cases[] = {{"B", false, 0, 1}, {"A", false, 0, 1}};
  useConfiguration(kHead + line("A") + line("B", false) + kTail);
  cases[1].enabled = true, cases[1].changed = 1, cases[1].irrelevant = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    EditCounter irrelevant(hub_, PLMConfigurationEdit::BesideEngine);
    list = open(0);
    for (const auto& row : list->remoteResourceArray())
      if (row.resource.tag == c.tag) list->deleteResource(row.resource);
    ui_->advance(1);
    EXPECT_EQ(defaultConf().find("tag=" + std::string(c.tag)), std::string::npos);
    EXPECT_EQ(changed.count(), c.changed);
    EXPECT_EQ(irrelevant.count(), c.irrelevant);
  }
  EXPECT_EQ(defaultConf(), kHead + kTail);
}

// A row's Delete asks first: a cancel keeps the line, a yes takes only that row's.
TEST_F(RemoteResourceListTest, TheSwipesDeleteAsksFirst) {
  struct Case {
    const char* answer;
    std::vector<std::string> after;
  } cases[] = {{"ACTION_CANCEL", {"A", "B"}}, {"ACTION_DELETE", {"A"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    useConfiguration(kHead + line("A") + line("B") + kTail);
    auto list = open(0);
    ASSERT_TRUE(list->tableView().revealSwipeActions(listPlace(*list, "resources", "https://h/B.list"), true));
    ui_->advance(1);
    ASSERT_TRUE(list->tableView().performSwipeAction(key("ACTION_DELETE")));
    ui_->advance(1);
    ASSERT_TRUE(ui_->alert());
    EXPECT_EQ(ui_->alert()->title(), key("PELLUMO_0632"));
    EXPECT_EQ(tags(*list), (std::vector<std::string>{"A", "B"})) << "nothing goes before the answer";
    ASSERT_TRUE(ui_->answerAlert(key(c.answer)));
    EXPECT_TRUE(eventually([&] {
      ui_->advance(0.1);
      return tags(*list) == c.after;
    }));
    EXPECT_EQ(defaultConf().find("tag=B") == std::string::npos, c.after.size() == 1);
  }
}

// A filter resource's forced policy as its badge reads, and the time line of a list never
// fetched and of a local file that is missing.
TEST_F(RemoteResourceListTest, RowsShowBadgesAndStates) {
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::sharedConfigurationProfilesDirectoryURL()));
  useConfiguration(
      "[general]\n[dns]\n[policy]\nstatic=Group, direct\n[server_remote]\n[filter_remote]\n"
      "https://h/1.list, force-policy=Proxy, enabled=true\n"
      "https://h/2.list, force-policy=direct, enabled=true\n"
      "https://h/3.list, force-policy=Srv, enabled=true\n"
      "https://h/4.list, force-policy=Group, enabled=true\n"
      "https://h/5.list, enabled=true\n"
      "missing.snippet, enabled=true\n"
      "[rewrite_remote]\n[server_local]\nshadowsocks=192.0.2.1:8388, method=aes-128-gcm, "
      "password=pw, tag=Srv\n[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  auto list = open(1);
  struct Expected {
    std::string badge;
    int code;
    std::string time;
  } expected[] = {{"PROXY", 2, key("PELLUMO_0208")}, {"DIRECT", 1, key("PELLUMO_0208")},
                  {"Srv", 4, key("PELLUMO_0208")},   {"Group", 5, key("PELLUMO_0208")},
                  {"", 6, key("PELLUMO_0208")},      {"", 6, key("PELLUMO_0207")}};
  const auto& rows = list->remoteResourceArray();
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(rows[i].resource.URLString);
    EXPECT_EQ(rows[i].badge, expected[i].badge);
    EXPECT_EQ(rows[i].badgeCode, expected[i].code);
    EXPECT_EQ(rows[i].time, expected[i].time);
  }
}

// The share offers the QR code, the link file and the location; the link carries the
// line, and the file is gone once the share sheet closes, cancelled or not.
TEST_F(RemoteResourceListTest, TheLinkFileGoesAfterTheShare) {
  useConfiguration(kHead + line("A") + kTail);
  auto list = open(0);
  const auto resource = list->remoteResourceArray()[0].resource;
  const auto link = hub_->resourceLists()->shareLink(resource);
  ASSERT_TRUE(link);
  const std::string prefix = "pellumo:///add-resource?remote-resource=";
  ASSERT_EQ(link->substr(0, prefix.size()), prefix);
  const auto json = plm_percentDecode(link->substr(prefix.size()));
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("\"server_remote\""), std::string::npos) << *json;
  EXPECT_NE(json->find("https://h/A.list, tag=A"), std::string::npos) << *json;

  list->shareResource(resource, nullptr);
  ui_->advance(1);
  auto* sheet = ui_->alert();
  ASSERT_TRUE(sheet);
  std::vector<std::string> titles;
  for (const auto& action : sheet->actions()) titles.push_back(action->title());
  EXPECT_EQ(titles, (std::vector<std::string>{key("PELLUMO_0146"), key("PELLUMO_0756"), key("PELLUMO_0150"),
                                              key("ACTION_CANCEL")}));
  ASSERT_TRUE(ui_->answerAlert(key("PELLUMO_0756")));
  ui_->advance(1);
  auto* share = dynamic_cast<PLMUIActivityViewController*>(list->presentedViewController().get());
  ASSERT_TRUE(share);
  ASSERT_EQ(share->activityItems().size(), 1u);
  const std::string path = std::get<PLMUIActivityFile>(share->activityItems()[0]).path;
  EXPECT_TRUE(path.ends_with(".applink")) << path;
  EXPECT_EQ(PLMFiles::readText(path), *link);
  ASSERT_TRUE(ui_->answerAlert("Cancel"));
  ASSERT_TRUE(eventually([&] {
    ui_->advance(0.1);
    return !PLMFiles::exists(path);
  }));
}

// A leftward stroke over a row, however its moves arrive (many, a few, one), opens the
// row's actions instead of the row; Share then offers the QR code.
TEST_F(RemoteResourceListTest, ALeftwardStrokeOpensTheRowsActions) {
  struct Case {
    const char* name;
    int steps;
    double seconds;
  } cases[] = {{"fourteen moves", 14, 0.6}, {"three moves", 3, 0.3}, {"one move", 1, 0.05}, {"slow", 14, 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(kHead + line("A") + kTail);
    auto list = open(0);
    auto cell = listCell(*list, "resources", "https://h/A.list");
    ASSERT_TRUE(cell);
    const PLMRect row = ui_->frameInWindow(cell.get());
    ui_->drag({row.maxX() - 40, row.midY()}, {row.maxX() - 290, row.midY()}, c.steps, c.seconds);
    ui_->advance(1);
    EXPECT_EQ(list->presentedViewController(), nullptr);
    ASSERT_NE(ui_->findText(key("ACTION_SHARE")), nullptr);
    ASSERT_TRUE(ui_->tapText(key("ACTION_SHARE")));
    ui_->advance(1);
    auto* sheet = ui_->alert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->actions()[0]->title(), key("PELLUMO_0146"));
    ASSERT_TRUE(ui_->answerAlert(key("ACTION_CANCEL")));
    ui_->advance(1);
  }
}

// Every button of the title bar and of the kind bar draws its artwork and has a spoken name.
TEST_F(RemoteResourceListTest, TitleBarButtonsDrawAndAreNamed) {
  useConfiguration(kHead + kTail);
  auto list = open(0);
  auto& bar = *list->container().titleBar();
  std::vector<std::shared_ptr<PLMUIButton>> buttons = {list->container().dismissButton(), bar.rightButton(),
                                                       bar.extraButton(), bar.alternateButton()};
  for (const auto& kind : list->kindBar()->innerButtons()) buttons.push_back(kind);
  EXPECT_EQ(list->kindBar()->innerButtons().size(), 3u);
  for (const auto& button : buttons) {
    ASSERT_TRUE(button);
    SCOPED_TRACE(button->accessibilityLabel());
    EXPECT_FALSE(button->accessibilityLabel().empty());
    EXPECT_TRUE(button->imageForState(unsigned(PLMUIControlState::Normal)));
  }
}

// The kind bar switches the list; the search button shows for filters and rewrites only
// and opens the browser of the configuration's rules of that kind.
TEST_F(RemoteResourceListTest, TheSearchButtonOpensTheKindsBrowser) {
  useConfiguration(kHead + kTail);
  struct Case {
    int64_t kind;
    const char* browser;  // none: the button is hidden
  } cases[] = {{1, "PLMFilterSearchViewController"}, {2, "PLMRewriteSearchViewController"}, {0, nullptr}};
  auto list = open(0);
  auto search = list->container().titleBar()->alternateButton();
  ASSERT_TRUE(search);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(ui_->tap(list->kindBar()->innerButtons()[size_t(c.kind)].get()));
    ui_->advance(1);
    EXPECT_EQ(list->controllerType(), c.kind);
    EXPECT_TRUE(list->kindBar()->innerButtons()[size_t(c.kind)]->isSelected());
    EXPECT_EQ(search->isHidden(), c.browser == nullptr);
    if (!c.browser) continue;
    ASSERT_TRUE(ui_->tap(search.get()));
    ui_->advance(1);
    auto browser = list->presentedViewController();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->className(), c.browser);
    list->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// While the configuration follows a profile at a URL, nothing is added: neither a
// resource by its address nor a new snippet.
TEST_F(RemoteResourceListTest, ALinkedProfileRefusesAdding) {
  useConfiguration(kHead + kTail);
  for (bool snippet : {false, true}) {
    SCOPED_TRACE(snippet ? "new snippet" : "add");
    PLMUserDefaults::group()->setObject(kPLMProfileLinkedURL, "https://example.test/linked.conf");
    auto list = open(2);
    auto tap = [&] { snippet ? list->extraButtonClicked() : list->addButtonClicked(); };
    tap();
    ui_->advance(1);
    auto* alert = ui_->alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), key("TITLE_TIPS"));
    EXPECT_EQ(alert->message(), key("PELLUMO_0603"));
    ASSERT_TRUE(ui_->answerAlert(key("ACTION_OK")));
    ui_->advance(1);
    EXPECT_FALSE(list->presentedViewController());

    PLMUserDefaults::group()->setObject(kPLMProfileLinkedURL, "mine.conf");
    tap();
    ui_->advance(1);
    EXPECT_TRUE(list->presentedViewController());
    list->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// The extra button opens the snippet editor on a new snippet of the kind shown, the kind
// switched to included; its save asks for the file's name.
TEST_F(RemoteResourceListTest, TheExtraButtonWritesANewSnippetOfTheListsKind) {
  useConfiguration(kHead + kTail);
  struct Case {
    int64_t kind;
    const char* sample;
  } cases[] = {{0, "PELLUMO_0462"}, {1, "PELLUMO_0463"}, {2, "PELLUMO_0464"}};
  auto list = open(0);
  for (const auto& c : cases) {
    list->switchControllerType(c.kind);
    ASSERT_TRUE(ui_->tap(list->container().titleBar()->extraButton().get())) << c.kind;
    ui_->advance(1);
    auto editor = std::dynamic_pointer_cast<PLMSectionConfigurationViewController>(list->presentedViewController());
    ASSERT_NE(editor, nullptr) << c.kind;
    EXPECT_FALSE(editor->originalConfiguration()) << "a new snippet";
    EXPECT_EQ(editor->text(), key(c.sample)) << c.kind;
    list->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// A row's swipe actions: filters and rewrites offer their rules in the kind's browser
// (read-only), a local file its editor; servers have no browser.
TEST_F(RemoteResourceListTest, SwipeActionsBrowseTheRulesAndEditALocalFile) {
  const std::string profiles = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  ASSERT_TRUE(PLMFiles::createDirectories(profiles));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profiles + "/mine.list", std::string_view("host, x.test, direct\n")));
  useConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\nhttps://h/s.list, tag=S, enabled=true\n"
      "[filter_remote]\nhttps://h/f.list, tag=F, enabled=true\nmine.list, tag=Mine, enabled=true\n"
      "[rewrite_remote]\nhttps://h/r.list, tag=R, enabled=true\n" +
      kTail.substr(kTail.find("[server_local]")));
  bool changed = false;
  auto& manager = PLMConfigurationManager::sharedManager();
  ASSERT_TRUE(manager.caches().createRemoteFilterCache(
      {PLMFilter::filterWithConfigurationString("host, f.test, proxy", 0)},
      PLMFileManager::MD5FromString("https://h/f.list"), &changed, std::nullopt));
  PLMError error;
  ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
  struct Case {
    const char* name;
    int64_t kind;
    const char* location;  // the row's id
    bool search, editFile;
    const char* perform;  // the action tapped, or none
    const char* opens;    // the screen it presents
  } cases[] = {
      {"a server resource", 0, "https://h/s.list", false, false, nullptr, nullptr},
      {"a filter resource", 1, "https://h/f.list", true, false, "PELLUMO_0073", "PLMFilterSearchViewController"},
      {"a local filter file", 1, "mine.list", true, true, "PELLUMO_0886", "PLMSectionConfigurationViewController"},
      {"a rewrite resource", 2, "https://h/r.list", true, false, "PELLUMO_0073", "PLMRewriteSearchViewController"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = open(c.kind);
    ASSERT_TRUE(list->tableView().revealSwipeActions(listPlace(*list, "resources", c.location), true));
    ui_->advance(1);
    EXPECT_NE(ui_->findText(key("ACTION_SHARE")), nullptr);
    EXPECT_EQ(ui_->findText(key("PELLUMO_0073")) != nullptr, c.search);
    EXPECT_EQ(ui_->findText(key("PELLUMO_0886")) != nullptr, c.editFile);
    if (!c.perform) continue;
    ASSERT_TRUE(list->tableView().performSwipeAction(key(c.perform)));
    ui_->advance(1);
    auto shown = list->presentedViewController();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->className(), c.opens);
    if (auto browser = std::dynamic_pointer_cast<PLMFilterSearchViewController>(shown)) {
      ASSERT_TRUE(PLMMainLoop::runUntil(
          [&] {
            ui_->advance(0.2);
            return !browser->shownFilters().empty();
          },
          std::chrono::seconds(20)));
      EXPECT_EQ(browser->shownFilters().size(), 1u);
    }
    if (auto editor = std::dynamic_pointer_cast<PLMSectionConfigurationViewController>(shown))
      EXPECT_EQ(editor->text(), "host, x.test, direct\n");
    list->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

}  // namespace
}  // namespace plm::test::resource_list
