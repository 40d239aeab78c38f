// The HTTP backend list and editor, headless on a state hub: the server's settings (the
// switch, address and port in the app group), reordering and switching backends (the
// saved configuration compared byte for byte, with the reload rounds they send), the
// swipe actions by kind of script, and the editor's writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RewriteScreenTest.h"
#include "UIRowsById.h"
#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMHTTPBackendStore.h"
#include "platform/PLMUserDefaults.h"
#include "ui/screens/rewrites/PLMBackendListViewCell.h"
#include "ui/screens/rewrites/PLMHTTPBackendDetailViewController.h"
#include "ui/screens/rewrites/PLMHTTPBackendListViewController.h"

namespace plm::test {
namespace {

// A configuration whose [http_backend] starts on row 20 (no section: none).
std::string backendConfiguration(const std::optional<std::string>& backends) {
  std::string text = rewriteConfiguration("", "");       // rows 1-11
  text += "[task_local]\n#\n#\n#\n#\n#\n#\n";            // rows 12-18
  if (backends) text += "[http_backend]\n" + *backends;  // header on row 19
  return text;
}

const std::string kA = "a.js, path=^/a, enabled=true\n";
const std::string kB = "b.js, path=^/b, enabled=true\n";
const std::string kC = "c.js, path=^/c, enabled=true\n";
const std::string kNote = "# note\n";

class HTTPBackendTest : public RewriteScreenTest {
 protected:
  // The row id of the backend whose script is at `location`: its line.
  static std::string idOf(PLMHTTPBackendListViewController& list, const std::string& location) {
    for (const auto& backend : list.backendArray())
      if (backend.scriptLocation == location) return backend.line;
    return "";
  }
  static std::shared_ptr<PLMBackendListViewCell> cellOf(PLMHTTPBackendListViewController& list,
                                                        const std::string& location) {
    return std::dynamic_pointer_cast<PLMBackendListViewCell>(listCell(list, "backends", idOf(list, location)));
  }
  std::shared_ptr<PLMHTTPBackendListViewController> showList() {
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    auto list = made<PLMHTTPBackendListViewController>(PLMTo::BackendList{});
    ui_->present(list);
    return list;
  }
  std::shared_ptr<PLMHTTPBackendDetailViewController> showEditor(std::optional<PLMBackendRecord> backend) {
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    auto editor = made<PLMHTTPBackendDetailViewController>(PLMTo::BackendEditor{std::move(backend)});
    ui_->present(editor);
    return editor;
  }
  std::shared_ptr<PLMUIViewController> root_;
};

// Address and port: checked, the address first; only valid pairs are stored.
TEST_F(HTTPBackendTest, AddressAndPortSettings) {
  useConfiguration(backendConfiguration(kA));
  auto list = showList();
  struct Case {
    const char *address, *port;
    const char* title;    // nullptr: stored
    const char* message;  // the refusal's key
    int64_t stored;
  } cases[] = {
      {"LOCALHOST", "9999", "TITLE_ERROR", "PELLUMO_0512", 0},
      {"LOCALHOST", "1", "TITLE_ERROR", "PELLUMO_0512", 0},
      {"localhost", " 9999 ", nullptr, nullptr, 9999},
      {"0.0.0.0", "10000x", nullptr, nullptr, 10000},
      {"::1", "9998", "TITLE_TIPS", "PELLUMO_0513", 0},
      {"::1", "65536", "TITLE_TIPS", "PELLUMO_0513", 0},
      {"::1", "65535", nullptr, nullptr, 65535},
  };
  auto group = PLMUserDefaults::group();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.port);
    group->setObject(kPLMHTTPBackendPort, PLMValue());
    group->setObject(kPLMHTTPBackendAddress, PLMValue());
    list->storeSettings(c.address, c.port);
    if (c.title) {
      EXPECT_EQ(answer(rewriteText("ACTION_DONE")), std::make_pair(rewriteText(c.title), rewriteText(c.message)));
      EXPECT_FALSE(group->stringForKey(kPLMHTTPBackendAddress));
      continue;
    }
    ui_->advance(0.5);
    EXPECT_FALSE(ui_->alert()) << "no tip while the engine is off";
    EXPECT_EQ(group->objectForKey(kPLMHTTPBackendPort).integerValue(), c.stored);
    EXPECT_EQ(group->stringForKey(kPLMHTTPBackendAddress).value_or(""), c.address);
  }
}

// The switch writes the inverted flag at once and sends the engine nothing; while the
// engine runs a tip says that a restart applies it.
TEST_F(HTTPBackendTest, TheSwitchWritesTheGroupFlagAndTellsToRestart) {
  useConfiguration(backendConfiguration(kA));
  startConnected();
  const size_t messages = TestEngineFiles::messages().size();
  auto list = showList();
  EXPECT_FALSE(hub_->httpBackends()->isOn());
  list->switchFunction();
  EXPECT_TRUE(PLMUserDefaults::group()->boolForKey(kPLMHTTPBackendIsOn));
  ui_->advance(1);
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")),
            std::make_pair(rewriteText("TITLE_TIPS"), rewriteText("MESSAGE_BACKEND_RESTART_TIP")));
  list->switchFunction();
  EXPECT_FALSE(PLMUserDefaults::group()->boolForKey(kPLMHTTPBackendIsOn));
  ui_->advance(1);
  answer(rewriteText("ACTION_DONE"));
  EXPECT_TRUE(reloadRoundsSettled());
  EXPECT_EQ(TestEngineFiles::messages().size(), messages);
}

// Every button of the list's title bar draws its artwork and has a spoken name, the
// switch in either state.
TEST_F(HTTPBackendTest, TitleBarButtonsDrawAndAreNamed) {
  useConfiguration(backendConfiguration(kA));
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    PLMUserDefaults::group()->setBool(kPLMHTTPBackendIsOn, on);
    auto list = showList();
    auto& bar = *list->container().titleBar();
    for (const auto& button :
         {list->container().dismissButton(), bar.rightButton(), bar.extraButton(), bar.alternateButton()}) {
      ASSERT_TRUE(button);
      SCOPED_TRACE(button->accessibilityLabel());
      EXPECT_FALSE(button->accessibilityLabel().empty());
      EXPECT_TRUE(button->imageForState(unsigned(PLMUIControlState::Normal)));
    }
    EXPECT_EQ(bar.extraButton()->accessibilityLabel(), rewriteText(on ? "PELLUMO_0515" : "PELLUMO_0514"));
  }
}

// Moves: the backend's line goes to the target's place (a comment line stays where it
// was among them); a drop on its own place writes nothing; each move reloads the engine.
TEST_F(HTTPBackendTest, ReorderingMovesLinesAndReloadsTheEngine) {
  const std::string four = kA + kB + kNote + kC;
  useConfiguration(backendConfiguration(four));
  ASSERT_EQ(hub_->httpBackends()->backends().at(0).row, 20);
  startConnected();
  size_t rounds = reloadRounds();
  auto list = showList();
  list->moveBackend(0, 2);
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), backendConfiguration(kB + kNote + kC + kA));
  EXPECT_EQ(reloadRounds(), ++rounds);
  ASSERT_TRUE(eventually([&] { return list->backendArray().at(0).scriptLocation == "b.js"; }));

  useConfiguration(backendConfiguration(four));
  list->reloadBackends();
  list->moveBackend(2, 0);
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), backendConfiguration(kC + kA + kB + kNote));
  EXPECT_EQ(reloadRounds(), ++rounds);

  const std::string saved = savedConfiguration();
  list->moveBackend(1, 1);
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), saved);
}

// A long press past a row's check mark lifts the rows for dragging (one on the check
// mark does not); the drop ends it and stores the new order.
TEST_F(HTTPBackendTest, ALongPressPastTheCheckMarkReordersUntilTheDrop) {
  useConfiguration(backendConfiguration(kA + kB + kNote + kC));
  auto list = showList();
  ui_->advance(1);
  PLMUITableView& table = list->tableView();
  auto cell = cellOf(*list, "a.js");
  ASSERT_TRUE(cell);
  ASSERT_TRUE(ui_->longPress(cell->checkmarkButton().get()));
  EXPECT_FALSE(list->isReordering());
  // That press switched the backend (the check mark's own tap): its overlay goes first.
  ui_->advance(2);
  useConfiguration(backendConfiguration(kA + kB + kNote + kC));
  list->reloadBackends();
  ui_->advance(1);
  cell = cellOf(*list, "a.js");
  ASSERT_TRUE(cell);
  ASSERT_TRUE(ui_->longPress(cell->secondaryLabel().get()));
  ASSERT_TRUE(list->isReordering());
  EXPECT_TRUE(table.isEditing());
  EXPECT_TRUE(list->isModalInPresentation());
  ASSERT_TRUE(table.moveRowFromUser(listPlace(*list, "backends", idOf(*list, "a.js")),
                                    listPlace(*list, "backends", idOf(*list, "c.js"))));
  ui_->advance(0.5);
  EXPECT_FALSE(list->isReordering());
  EXPECT_FALSE(table.isEditing());
  EXPECT_EQ(savedConfiguration(), backendConfiguration(kB + kNote + kC + kA));
}

// The switch of a row rewrites its line in place and sends one reload round.
TEST_F(HTTPBackendTest, ToggleRewritesTheLineInPlace) {
  useConfiguration(backendConfiguration(kA + kB));
  startConnected();
  const size_t rounds = reloadRounds();
  auto list = showList();
  list->toggleBackend(list->backendArray().at(0));
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), backendConfiguration("a.js, path=^/a, enabled=false\n" + kB));
  EXPECT_EQ(reloadRounds(), rounds + 1);
}

// A backend's row tells its script's state (a local file there or missing, a download
// that failed with its error, one on its way with the arc) and its switch as the check
// mark, which a tap flips in the file.
TEST_F(HTTPBackendTest, ARowTellsItsScriptAndItsCheckMarkSwitchesIt) {
  // Connections are taken by the backlog and never answered: that download stays on its way.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string held = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/held.js";
  const std::string refused = "http://127.0.0.1:9/refused.js";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), "there.js"),
                                            std::string_view("1;\n")));
  useConfiguration(
      backendConfiguration("there.js, path=^/t, enabled=true\n"
                           "gone.js, path=^/g, enabled=false\n" +
                           refused + ", path=^/r, enabled=true\n" + held + ", path=^/h, enabled=true\n"));
  auto resources = hub_->sharedResources();
  resources->updateScriptResources({refused}, PLMResourceUpdater::kBackendScript);
  ASSERT_TRUE(eventually([&] { return resources->scriptResourceErrorMutableDictionary().contains(refused); }));
  const std::string error = resources->scriptResourceErrorMutableDictionary().at(refused);
  resources->updateScriptResources({held}, PLMResourceUpdater::kBackendScript);
  ASSERT_TRUE(resources->updatingScriptResourceURLMutableSet().contains(held));
  auto list = showList();
  ui_->advance(1);
  struct Case {
    std::string location, time, error;
    bool enabled, updating;
  } cases[] = {
      {"there.js", "", "", true, false},
      {"gone.js", rewriteText("PELLUMO_0207"), "", false, false},
      {refused, rewriteText("PELLUMO_0208"), error, true, false},
      {held, "", "", true, true},
  };
  ASSERT_EQ(listSection(*list, "backends").rows.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto cell = cellOf(*list, c.location);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->secondaryLabel()->text(), c.location);
    EXPECT_EQ(cell->errorLabel()->text(), c.error);
    EXPECT_EQ(cell->timeLabel()->isHidden(), c.updating);
    if (!c.updating) EXPECT_EQ(cell->timeLabel()->text(), c.time);
    EXPECT_EQ(cell->activityIndicatorView()->isAnimating(), c.updating);
    EXPECT_EQ(cell->backendEnabled(), c.enabled);
  }
  auto first = cellOf(*list, "there.js");
  ASSERT_TRUE(first);
  ASSERT_TRUE(ui_->tap(first->checkmarkButton().get()));
  ui_->advance(0.5);
  EXPECT_NE(savedConfiguration().find("there.js, path=^/t, enabled=false\n"), std::string::npos)
      << savedConfiguration();
  ::close(listener);
  ASSERT_TRUE(eventually([&] { return !resources->updatingScriptResourceURLMutableSet().contains(held); }, 60s));
  ui_->advance(1);
}

// Swipes: remote [delete, view file, share, update]; local [delete, edit file, share];
// none while the script is being updated.
TEST_F(HTTPBackendTest, SwipeActionsFollowTheScriptsKind) {
  useConfiguration(backendConfiguration("https://127.0.0.1:9/r.js, path=^/r, enabled=true\n" + kA));
  auto list = showList();
  auto titles = [&](const PLMBackendRecord& b) {
    std::vector<std::string> out;
    for (const auto& a : list->rows().swipeActions(b)) out.push_back(a.title.resolved());
    return out;
  };
  const auto backends = list->backendArray();
  ASSERT_EQ(backends.size(), 2u);
  EXPECT_EQ(titles(backends[0]), (std::vector<std::string>{rewriteText("ACTION_DELETE"), rewriteText("PELLUMO_0465"),
                                                           rewriteText("ACTION_SHARE"), rewriteText("ACTION_UPDATE")}));
  EXPECT_EQ(titles(backends[1]), (std::vector<std::string>{rewriteText("ACTION_DELETE"), rewriteText("PELLUMO_0466"),
                                                           rewriteText("ACTION_SHARE")}));
  hub_->resources().updateScriptResources({backends[0].scriptLocation}, PLMResourceUpdater::kBackendScript);
  if (hub_->resources().updatingScriptResourceURLMutableSet().contains(backends[0].scriptLocation))
    EXPECT_TRUE(titles(backends[0]).empty());
}

// The editor: a new backend goes first in [http_backend], or in a new section at the end
// when there is none; fields that make no backend are refused, naming the field; editing only the tag of
// an enabled backend does not reload the engine, editing its path does.
TEST_F(HTTPBackendTest, TheEditorWritesAndReloadsOnlyWhatConcernsTheEngine) {
  useConfiguration(backendConfiguration(std::nullopt));
  startConnected();
  auto editor = showEditor(std::nullopt);
  editor->fields = {.tag = "API", .path = "^/api", .scriptLocation = "handler.js"};
  editor->doneButtonClicked();
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")).first, rewriteText("TITLE_SUCCESS"));
  EXPECT_EQ(savedConfiguration(), backendConfiguration(std::nullopt) +
                                      "\n\n[http_backend]\nhandler.js, tag=API, path=^/api, enabled=true\n\n");

  useConfiguration(backendConfiguration(kA));
  editor = showEditor(std::nullopt);
  editor->fields = {.tag = "API", .path = "^/api", .scriptLocation = "handler.js"};
  editor->doneButtonClicked();
  answer(rewriteText("ACTION_DONE"));
  EXPECT_EQ(savedConfiguration(), backendConfiguration("handler.js, tag=API, path=^/api, enabled=true\n" + kA));

  // Refused fields: the message names the field, quotes it and says what it must hold.
  const std::string saved = savedConfiguration();
  struct Refused {
    const char* name;
    PLMHTTPBackendStore::Fields fields;
    std::string message;
  } refused[] = {
      {"no path",
       {.path = " ", .scriptLocation = "x.js"},
       "The path is empty: write a regular expression the request paths match, such as ^/api."},
      {"a path that does not compile",
       {.path = "[a", .scriptLocation = "x.js"},
       "The path \"[a\" is not a regular expression: check its brackets, parentheses and backslashes."},
      {"no script",
       {.path = "^/a"},
       "The script is empty: name a file of the Scripts folder or an http or https address."},
      {"a script of another scheme",
       {.path = "^/a", .scriptLocation = "ftp://example.com/x.js"},
       "The script \"ftp://example.com/x.js\" is neither a file name nor an http or https address."},
      {"a tag holding an option",
       {.tag = "API, enabled=false", .path = "^/a", .scriptLocation = "x.js"},
       "Tag \"API, enabled=false\" does not read back as written: it holds no line break, and no comma before a "
       "word and \"=\", which would start another option."},
      {"a host holding an option",
       {.host = "a.com, path=^/b", .path = "^/a", .scriptLocation = "x.js"},
       "Host \"a.com, path=^/b\" does not read back as written: it holds no line break, and no comma before a "
       "word and \"=\", which would start another option."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    editor = showEditor(std::nullopt);
    editor->fields = r.fields;
    editor->doneButtonClicked();
    EXPECT_EQ(answer(rewriteText("ACTION_DONE")), std::make_pair(rewriteText("TITLE_ERROR"), r.message));
    EXPECT_TRUE(root_->presentedViewController()) << "the editor stays";
  }
  EXPECT_EQ(savedConfiguration(), saved);

  const size_t rounds = reloadRounds();
  auto api = hub_->httpBackends()->backends().at(0);
  editor = showEditor(api);
  editor->fields.tag = "Other";
  editor->doneButtonClicked();
  answer(rewriteText("ACTION_DONE"));
  EXPECT_EQ(savedConfiguration(), backendConfiguration("handler.js, tag=Other, path=^/api, enabled=true\n" + kA));
  EXPECT_EQ(reloadRounds(), rounds);

  api = hub_->httpBackends()->backends().at(0);
  editor = showEditor(api);
  editor->fields.path = "^/v2";
  editor->doneButtonClicked();
  answer(rewriteText("ACTION_DONE"));
  EXPECT_EQ(savedConfiguration(), backendConfiguration("handler.js, tag=Other, path=^/v2, enabled=true\n" + kA));
  EXPECT_EQ(reloadRounds(), rounds + 1);

  // A stale backend (the file changed behind the editor) is refused with a message; the
  // editor stays open with what was typed.
  PLMBackendRecord stale = api;
  stale.row = 3;
  editor = showEditor(stale);
  editor->fields.path = "^/v3";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")),
            std::make_pair(rewriteText("TITLE_ERROR"), rewriteText("MESSAGE_UNKNOWN_ERROR_MESSAGE")));
  EXPECT_TRUE(root_->presentedViewController());
}

}  // namespace
}  // namespace plm::test
