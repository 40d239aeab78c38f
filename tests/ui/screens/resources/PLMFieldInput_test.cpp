// The field input sheet driven headless on a state hub: adding a resource fetched from a
// loopback server or the Profiles folder (the line written byte for byte, the cache
// first), editing one (what counts as a change, which notification follows), the
// location's fragment, and pasted server links (local servers kept, taken tags refused).
#include <gtest/gtest.h>

#include <regex>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "UIRowsById.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMResourceInput.h"
#include "platform/PLMFiles.h"
#include "script/PLMScripting.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/resources/PLMFieldInputViewController.h"
#include "ui/screens/resources/PLMResourceFormRows.h"
#include "ui/screens/servers/PLMPolicyReplaceViewController.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"

namespace plm::test::field_input {
namespace {

using Kind = PLMResourceInput::Kind;

const std::string kGeneral = "[general]\n[dns]\n[policy]\n";
const std::string kLocal = "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n";
const std::string kTail = "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
// "aes-128-gcm:pw" in base64.
const std::string kUserInfo = "YWVzLTEyOC1nY206cHc";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}
std::string key(const char* k) {
  return PLMText(k).resolved();
}
std::string sections(const std::string& servers, const std::string& filters, const std::string& rewrites) {
  return kGeneral + "[server_remote]\n" + servers + "[filter_remote]\n" + filters + "[rewrite_remote]\n" + rewrites +
         "[server_local]\n" + kLocal + kTail;
}

class FieldInputTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    served_ = home_->path() + "/served";
    ASSERT_TRUE(PLMFiles::createDirectories(served_));
    ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::sharedConfigurationProfilesDirectoryURL()));
  }
  void TearDown() override {
    server_.reset();
    UIHubTest::TearDown();
  }
  void serveFile(const std::string& name, const std::string& body) {
    ASSERT_TRUE(PLMFiles::writeFileAtomically(served_ + "/" + name, std::string_view(body)));
    if (server_) return;
    port_ = freePort();
    server_ = std::make_unique<Peer>("cd '" + served_ + "' && exec python3 -m http.server --bind 127.0.0.1 " +
                                     std::to_string(port_) + " >/dev/null 2>&1");
    ASSERT_TRUE(waitForListener(port_, 20s));
  }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

  std::shared_ptr<PLMFieldInputViewController> open(PLMResourceFormKind type,
                                                    std::optional<PLMResourceInput::Resource> resource = {}) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto sheet = made<PLMFieldInputViewController>(PLMTo::ResourceForm{.kind = type, .resource = std::move(resource)});
    ui_->present(sheet);
    ui_->advance(1);
    return sheet;
  }
  // Done, then the alert it ended with (title and message; "(none)" without one),
  // answered.
  std::pair<std::string, std::string> done(PLMFieldInputViewController& sheet) {
    sheet.doneButtonClicked();
    eventually([&] {
      ui_->advance(0.1);
      return ui_->alert() != nullptr || !sheet.presentingViewController();
    });
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert) return {"(none)", ""};
    std::pair<std::string, std::string> shown{alert->title(), alert->message()};
    EXPECT_TRUE(ui_->answerAlert(key("ACTION_DONE")));
    ui_->advance(1);
    return shown;
  }
  PLMResourceInput::Resource only(Kind kind) {
    auto list = hub_->resourceInput()->resources(kind);
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? PLMResourceInput::Resource{} : list.front();
  }

  std::string served_;
  uint16_t port_ = 0;
  std::unique_ptr<Peer> server_;
};

// The Profiles folder's picker says where files go while the folder holds none.
TEST_F(FieldInputTest, TheProfilesPickerOfAnEmptyFolderSaysWhereFilesGo) {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  auto sheet = open(PLMResourceFormKind::FilterList);
  sheet->presentFilePickerViewController();
  ui_->advance(1);
  EXPECT_TRUE(ui_->find([&](PLMUIView& v) {
    auto* label = dynamic_cast<PLMUILabel*>(&v);
    return label && label->text().find(folder) != std::string::npos;
  })) << "the empty folder's note names it";
}

// A new resource is fetched, cached and written first after its section's header with the
// sheet's values; the change goes to the engine and the sheet closes after the success.
TEST_F(FieldInputTest, AddingWritesTheResourceLineAfterItsHeader) {
  PLM_REQUIRE_PROGRAM("python3");
  serveFile("s.list", "shadowsocks=192.0.2.9:8388, method=aes-128-gcm, password=pw, tag=Fetched\n");
  serveFile("f.list", "host-suffix, f.test, direct\nhost, g.test, reject\n");
  serveFile("r.list", "^http://a.test url reject\n");
  // A parser of the Scripts folder that hands the fetched text on as it came.
  PLMScripting::install();
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::sharedScriptsDirectoryURL()));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), "pass.js"),
                                            std::string_view("$done({content: $resource.content});\n")));
  auto withParser = [](std::string text) { return text.replace(0, 10, "[general]\nresource_parser_url = pass.js\n"); };
  struct Case {
    const char* name;
    PLMResourceFormKind type;
    std::string file, tag;
    std::function<void(PLMFieldInputViewController&)> set;
    std::string configuration;  // before
    std::string expected;       // the whole file after; "<L>" is the URL, "<EPOCH>" seconds
    std::string message;
  } cases[] = {
      {"a server with an empty tag", PLMResourceFormKind::ServerList, "s.list", "", nullptr, sections("", "", ""),
       sections("<L>, tag=Tag-<EPOCH>, update-interval=172800, opt-parser=false, enabled=true\n", "", ""),
       "1 " + key("PELLUMO_0211_ONE")},
      {"a filter with PROXY forced", PLMResourceFormKind::FilterList, "f.list", "",
       [](PLMFieldInputViewController& s) {
         s.singlePolicyEnabled = true;
         s.policyName = "PROXY";
       },
       sections("", "", ""),
       sections("", "<L>, force-policy=proxy, update-interval=172800, opt-parser=false, enabled=true\n", ""),
       "2 " + key("PELLUMO_0212")},
      {"a tag with blanks, never updated, inserted, parser on", PLMResourceFormKind::ServerList, "s.list", " S ",
       [](PLMFieldInputViewController& s) {
         s.updateInterval = -1;
         s.insertedResource = true;
         s.optionalParserEnabled = true;
       },
       withParser(sections("", "", "")),
       withParser(
           sections("<L>, tag=S, update-interval=-1, opt-parser=true, inserted-resource=true, enabled=true\n", "", "")),
       "1 " + key("PELLUMO_0211_ONE")},
      // The fragment is the parser's: fetched without it, written and cached with it.
      {"a fragment", PLMResourceFormKind::ServerList, "s.list#a=1", "", nullptr, sections("", "", ""),
       sections("<L>, tag=Tag-<EPOCH>, update-interval=172800, opt-parser=false, enabled=true\n", "", ""),
       "1 " + key("PELLUMO_0211_ONE")},
      {"a rewrite without its section", PLMResourceFormKind::RewriteList, "r.list", "", nullptr,
       kGeneral + "[server_remote]\n[filter_remote]\n[server_local]\n" + kLocal + kTail,
       kGeneral +
           "[server_remote]\n[filter_remote]\n[rewrite_remote]\n<L>, update-interval=172800, "
           "opt-parser=false, enabled=true\n\n[server_local]\n" +
           kLocal + kTail,
       "1 " + key("PELLUMO_0210_ONE") + "\n0 " + key("PELLUMO_0209")},
  };
  auto escaped = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(c.configuration);
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto sheet = open(c.type);
    sheet->text = url(c.file);
    sheet->tag = c.tag;
    if (c.set) c.set(*sheet);
    const auto [title, message] = done(*sheet);
    EXPECT_EQ(title, key("TITLE_SUCCESS"));
    EXPECT_EQ(message, c.message);
    // The pattern: the configuration escaped, with the line's own pattern kept.
    std::string pattern = escaped(c.expected);
    pattern = std::regex_replace(pattern, std::regex("<EPOCH>"), R"(\d+)");
    pattern = std::regex_replace(pattern, std::regex("<L>"), escaped(url(c.file)));
    EXPECT_TRUE(std::regex_match(defaultConf(), std::regex(pattern))) << defaultConf();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(sheet->presentingViewController()) << "the sheet closed";
    const auto hash = PLMFileManager::MD5FromString(url(c.file));
    EXPECT_TRUE(PLMConfigurationManager::sharedManager().caches().remoteCachedServersFileURLWithHashString(hash) ||
                c.type != PLMResourceFormKind::ServerList);
  }
}

// What cannot be added says why, keeps the sheet and what it holds, and writes nothing.
TEST_F(FieldInputTest, RefusedAdditionsWriteNothing) {
  PLM_REQUIRE_PROGRAM("python3");
  serveFile("empty.list", "; nothing here\n");
  serveFile("taken.list", "shadowsocks=192.0.2.9:8388, method=aes-128-gcm, password=pw, tag=A\n");
  const std::string existing = url("s.list") + ", tag=S, enabled=true\n";
  struct Case {
    const char* name;
    std::string location;
    std::string message;
  } cases[] = {
      {"an empty fetch", url("empty.list"), key("PELLUMO_0044")},
      {"a fetched tag a local server has", url("taken.list"),
       key("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE") + "\n" +
           "shadowsocks=192.0.2.9:8388, method=aes-128-gcm, password=pw, fast-open=false, udp-relay=false, tag=A"},
      {"the location of another server resource", url("s.list"), key("PELLUMO_0178")},
      {"blanks only", " \t ", key("PELLUMO_0037")},
      {"a space inside", url("a b.list"), key("PELLUMO_0037")},
      {"a name leaving the Profiles folder", "../default.conf", key("PELLUMO_0037")},
      {"an address without a host", "https://", key("MESSAGE_LOCATION_NO_HOST") + "\nhttps://"},
      {"an address without a host but a path", "http:///s.list", key("MESSAGE_LOCATION_NO_HOST") + "\nhttp:///s.list"},
      {"a file the Profiles folder lacks", "missing.list",
       plm_fillObjects(
           key("MESSAGE_PROFILE_NOT_READ"),
           {"missing.list", PLMFileManager::sharedConfigurationProfilesDirectoryURL(), "No such file or directory"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(sections(existing, "", ""));
    const std::string before = defaultConf();
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto sheet = open(PLMResourceFormKind::ServerList);
    sheet->text = c.location;
    sheet->tag = "T";
    EXPECT_EQ(done(*sheet), std::make_pair(key("TITLE_ERROR"), c.message));
    EXPECT_TRUE(sheet->presentingViewController());
    EXPECT_EQ(sheet->tag, "T");
    EXPECT_EQ(defaultConf(), before);
    EXPECT_EQ(changed.count(), 0);
  }
  // A missing file on the server answers its status, after the address fetched.
  useConfiguration(sections("", "", ""));
  auto sheet = open(PLMResourceFormKind::FilterList);
  sheet->text = url("missing.list");
  const auto [title, message] = done(*sheet);
  EXPECT_EQ(title, key("TITLE_ERROR"));
  EXPECT_TRUE(message.starts_with(plm_fillObjects(key("MESSAGE_RESOURCE_NOT_FETCHED"), {url("missing.list"), ""})))
      << message;
  EXPECT_NE(message.find("404"), std::string::npos) << message;
  EXPECT_EQ(defaultConf(), sections("", "", ""));
}

// A forced policy no policy or server answers to (not a name the sheet's list offers) gets
// past the checks before the write, and no policy can be made for it, so the reload refuses
// the rules: the file goes back to what it was, the reason is told, the sheet stays and
// nothing is announced.
TEST_F(FieldInputTest, AReloadThatRefusesWhatWasWrittenPutsTheFileBack) {
  PLM_REQUIRE_PROGRAM("python3");
  serveFile("f.list", "host-suffix, f.test, direct\n");
  const std::string existing = url("f.list") + ", update-interval=172800, opt-parser=false, enabled=true\n";
  // Editing finds the rules in the cache the adding round wrote.
  for (bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "adding" : "editing");
    useConfiguration(sections("", adding ? "" : existing, ""));
    const std::string before = defaultConf();
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    EditCounter irrelevant(hub_, PLMConfigurationEdit::BesideEngine);
    auto sheet =
        adding ? open(PLMResourceFormKind::FilterList) : open(PLMResourceFormKind::FilterList, only(Kind::Filter));
    sheet->text = url("f.list");
    sheet->singlePolicyEnabled = true;
    sheet->policyName = "a, b";
    const auto [title, message] = done(*sheet);
    EXPECT_EQ(title, key("TITLE_ERROR"));
    EXPECT_NE(message.find("\"a, b\""), std::string::npos) << message;
    EXPECT_TRUE(sheet->presentingViewController());
    EXPECT_EQ(defaultConf(), before);
    EXPECT_EQ(changed.count() + irrelevant.count(), 0);
  }
}

// A bare name is a file of the Profiles folder named by the whole text, fragment and all;
// the cache is named by the whole text, and the whole text is the resource's location.
TEST_F(FieldInputTest, AFragmentStaysInTheLocationAndTheCacheName) {
  const std::string name = "snip.list#a=1";
  ASSERT_TRUE(
      PLMFiles::writeFileAtomically(PLMFiles::joinPath(PLMFileManager::sharedConfigurationProfilesDirectoryURL(), name),
                                    std::string_view("host-suffix, f.test, direct\n")));
  useConfiguration(sections("", "", ""));
  auto sheet = open(PLMResourceFormKind::FilterList);
  sheet->text = " " + name + "\t";
  EXPECT_EQ(done(*sheet), std::make_pair(key("TITLE_SUCCESS"), "1 " + key("PELLUMO_0212_ONE")));
  EXPECT_EQ(defaultConf(), sections("", name + ", update-interval=172800, opt-parser=false, enabled=true\n", ""));
  auto& caches = PLMConfigurationManager::sharedManager().caches();
  EXPECT_EQ(caches.remoteCachedFiltersWithHashString(PLMFileManager::MD5FromString(name)).size(), 1u);
  EXPECT_TRUE(caches.remoteCachedFiltersWithHashString(PLMFileManager::MD5FromString("snip.list")).empty());

  struct Split {
    std::string text, location, fragment;
  } splits[] = {{"a#b#c", "a", "b#c"}, {"https://h/x.list", "https://h/x.list", ""}, {"", "", ""}, {"#x", "", "x"}};
  for (const auto& s : splits)
    EXPECT_EQ(PLMResourceInput::splitLocation(s.text), std::make_pair(s.location, s.fragment)) << s.text;
}

// Editing: what changed decides what is written and which notification follows.
TEST_F(FieldInputTest, EditingWritesOnlyWhatChanged) {
  const std::string line = "https://h/s.list, tag=S, update-interval=172800, opt-parser=false, enabled=true\n";
  const std::string other = "https://h/o.list, tag=O, update-interval=172800, opt-parser=false, enabled=true\n";
  struct Case {
    const char* name;
    std::function<void(PLMFieldInputViewController&)> change;
    std::string written;  // the server resources after; "" when nothing is written
    int changed, irrelevant;
    std::string error;
  } cases[] = {
      {"nothing", [](auto&) {}, "", 0, 0, ""},
      {"blanks around the tag", [](auto& s) { s.tag = " S\t"; }, "", 0, 0, ""},
      {"an emptied tag", [](auto& s) { s.tag = ""; }, "", 0, 0, ""},
      {"the interval", [](auto& s) { s.updateInterval = 604800; },
       "https://h/s.list, tag=S, update-interval=604800, opt-parser=false, enabled=true\n" + other, 0, 1, ""},
      {"the tag", [](auto& s) { s.tag = "T"; },
       "https://h/s.list, tag=T, update-interval=172800, opt-parser=false, enabled=true\n" + other, 0, 1, ""},
      {"the location", [](auto& s) { s.text = "https://h/t.list#x=1"; },
       "https://h/t.list#x=1, tag=S, update-interval=172800, opt-parser=false, enabled=true\n" + other, 1, 0, ""},
      {"the inserted switch", [](auto& s) { s.insertedResource = true; },
       "https://h/s.list, tag=S, update-interval=172800, opt-parser=false, inserted-resource=true, enabled=true\n" +
           other,
       1, 0, ""},
      {"another resource's location", [](auto& s) { s.text = "https://h/o.list"; }, "", 0, 0, key("PELLUMO_0178")},
      {"a location with a space", [](auto& s) { s.text = "https://h/a b"; }, "", 0, 0, key("PELLUMO_0037")},
      {"a location without a host", [](auto& s) { s.text = "https://"; }, "", 0, 0,
       key("MESSAGE_LOCATION_NO_HOST") + "\nhttps://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(sections(line + other, "", ""));
    const std::string before = defaultConf();
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    EditCounter irrelevant(hub_, PLMConfigurationEdit::BesideEngine);
    auto resources = hub_->resourceInput()->resources(Kind::Server);
    ASSERT_EQ(resources.size(), 2u);
    auto sheet = open(PLMResourceFormKind::ServerList, resources[0]);
    c.change(*sheet);
    const auto shown = done(*sheet);
    if (!c.error.empty()) {
      EXPECT_EQ(shown, std::make_pair(key("TITLE_ERROR"), c.error));
      EXPECT_TRUE(sheet->presentingViewController()) << "the sheet stays";
    } else {
      EXPECT_EQ(shown.first, "(none)");
      ui_->advance(1);
      EXPECT_FALSE(sheet->presentingViewController()) << "the sheet closed";
    }
    EXPECT_EQ(defaultConf(), c.written.empty() ? before : sections(c.written, "", ""));
    EXPECT_EQ(changed.count(), c.changed);
    EXPECT_EQ(irrelevant.count(), c.irrelevant);
  }
}

// A filter resource's forced policy: the row shows built-in names in upper case, and the
// same policy shown is no change.
TEST_F(FieldInputTest, AFilterResourcesPolicyReadsAsChosen) {
  const std::string line = "https://h/f.list, force-policy=direct, update-interval=172800, enabled=true\n";
  useConfiguration(sections("", line, ""));
  const std::string before = defaultConf();
  auto sheet = open(PLMResourceFormKind::FilterList, only(Kind::Filter));
  EXPECT_TRUE(sheet->singlePolicyEnabled);
  EXPECT_EQ(sheet->policyName, "DIRECT");
  EXPECT_EQ(sheet->allPolicyNames, (std::vector<std::string>{"PROXY", "DIRECT", "REJECT"}));
  EXPECT_EQ(done(*sheet).first, "(none)");
  EXPECT_EQ(defaultConf(), before);

  sheet = open(PLMResourceFormKind::FilterList, only(Kind::Filter));
  sheet->singlePolicyEnabled = false;
  EXPECT_EQ(done(*sheet).first, "(none)");
  EXPECT_EQ(defaultConf(),
            sections("", "https://h/f.list, update-interval=172800, opt-parser=false, enabled=true\n", ""));
}

// A configuration with a policy and its local filters replaced by `body`.
std::string withLocalFilters(std::string text, const std::string& policies, const std::string& body) {
  text.replace(text.find("[policy]\n"), 9, "[policy]\n" + policies);
  return text.replace(text.find("[filter_local]\nfinal, direct\n"), 29, "[filter_local]\n" + body);
}
const std::string kMedia = "static=Media, A, direct\n";

// The rows each kind of form shows, by their ids, and what its switches bring or take away.
TEST_F(FieldInputTest, EachKindShowsItsRowsAndItsSwitchesChangeThem) {
  useConfiguration(sections("", "https://h/f.list, force-policy=direct, enabled=true\n", ""));
  auto shown = [](PLMFieldInputViewController& sheet) {
    std::string out;
    for (const auto& section : sheet.shownSections()) {
      out += (out.empty() ? "" : " | ") + section.id + ":";
      for (const auto& id : listRowIds(sheet, section.id)) out += " " + id;
    }
    return out;
  };
  struct Case {
    const char* name;
    PLMResourceFormKind type;
    bool editing;
    const char *section, *flip;  // a switch turned on, by its ids; none: as opened
    std::string rows;
  } cases[] = {
      {"a new server list", PLMResourceFormKind::ServerList, false, nullptr, nullptr,
       "resource: tag inserted interval location | parser: parser"},
      {"a new rewrite list", PLMResourceFormKind::RewriteList, false, nullptr, nullptr,
       "resource: tag inserted interval location | parser: parser"},
      {"a new filter list", PLMResourceFormKind::FilterList, false, nullptr, nullptr,
       "resource: tag inserted interval location | policy: single | local filters: replace | parser: parser"},
      {"a new filter list forcing a policy", PLMResourceFormKind::FilterList, false, "policy", "single",
       "resource: tag inserted interval location | policy: single policy | local filters: replace | parser: parser"},
      {"a new filter list for the local filters", PLMResourceFormKind::FilterList, false, "local filters", "replace",
       "resource: location | policy: single | local filters: replace | parser: parser"},
      {"an edited filter list with its policy", PLMResourceFormKind::FilterList, true, nullptr, nullptr,
       "resource: tag inserted interval location | policy: single policy | parser: parser"},
      {"server links", PLMResourceFormKind::ServerLinks, false, nullptr, nullptr, "links: links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = c.editing ? open(c.type, only(Kind::Filter)) : open(c.type);
    if (c.flip) {
      const PLMListRow& row = listRow(*sheet, c.section, c.flip);
      ASSERT_TRUE(row.toggle);
      auto turnOn = row.toggle->onChange;  // the rows are built again under it
      turnOn(true);
      ui_->advance(1);
    }
    EXPECT_EQ(shown(*sheet), c.rows);
  }
}

// A list for the local filters is offered only while adding a filter resource, and then
// needs no tag, order or update of its own.
TEST_F(FieldInputTest, TheLocalFiltersAreOfferedWhenAddingAFilterList) {
  useConfiguration(sections("", "https://h/f.list, enabled=true\n", ""));
  struct Case {
    const char* name;
    PLMResourceFormKind type;
    bool editing, offered;
  } cases[] = {{"a new filter list", PLMResourceFormKind::FilterList, false, true},
               {"an edited filter list", PLMResourceFormKind::FilterList, true, false},
               {"a new server list", PLMResourceFormKind::ServerList, false, false},
               {"a new rewrite list", PLMResourceFormKind::RewriteList, false, false}};
  const std::string label = key("TITLE_REPLACE_LOCAL_FILTERS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = c.editing ? open(c.type, only(Kind::Filter)) : open(c.type);
    EXPECT_TRUE(ui_->findText(key("PELLUMO_0576")));
    // The switch's section comes last but one, below the phone's height.
    auto& table = sheet->tableView();
    ui_->scrollTo(&table, {0, table.contentSize().height - table.bounds().size.height});
    auto* control = ui_->findKind<PLMUISwitch>([&](PLMUISwitch& v) { return v.accessibilityLabel() == label; });
    ASSERT_EQ(control != nullptr, c.offered);
    if (!control) continue;
    ASSERT_TRUE(ui_->toggle(control));
    ui_->advance(1);
    EXPECT_TRUE(sheet->localFilters);
    ui_->scrollTo(&table, {0, -table.contentInset().top});
    EXPECT_FALSE(ui_->findText(key("PELLUMO_0576")));
    EXPECT_FALSE(ui_->findText(key("PELLUMO_0743")));
    EXPECT_TRUE(ui_->findText(key("PELLUMO_0637")));
  }
}

// A list whose policies the configuration knows (or that one forced policy routes) is
// written as the local filters byte for byte, with a final filter when it brought none;
// no resource line, no cache, and a location some filter resource already has is no
// hindrance.
TEST_F(FieldInputTest, AListForTheLocalFiltersIsWrittenThere) {
  PLM_REQUIRE_PROGRAM("python3");
  serveFile("known.list", "host-suffix, f.test, direct\nhost, g.test, REJECT\nhost, m.test, Media\n");
  serveFile("other.list", "host, a.test, Elsewhere\nfinal, direct\n");
  const std::string resource = url("known.list") + ", tag=K, enabled=true\n";
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> forced;
    std::string written;
  } cases[] = {
      {"known names", "known.list", std::nullopt,
       "host-suffix, f.test, direct\nhost, g.test, reject\nhost, m.test, Media\nfinal, proxy\n"},
      {"one policy forced over an unknown name", "other.list", "Media", "host, a.test, Media\nfinal, Media\n"},
      {"DIRECT forced", "other.list", "DIRECT", "host, a.test, direct\nfinal, direct\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = sections("", resource, "");
    useConfiguration(withLocalFilters(base, kMedia, "final, direct\n"));
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto sheet = open(PLMResourceFormKind::FilterList);
    sheet->text = url(c.file);
    sheet->localFilters = true;
    sheet->singlePolicyEnabled = c.forced.has_value();
    sheet->policyName = c.forced.value_or("");
    const size_t count = std::count(c.written.begin(), c.written.end(), '\n');
    EXPECT_EQ(done(*sheet), std::make_pair(key("TITLE_SUCCESS"), std::to_string(count) + " " + key("PELLUMO_0046")));
    EXPECT_EQ(defaultConf(), withLocalFilters(base, kMedia, c.written + "\n"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(sheet->presentingViewController()) << "the sheet closed";
    EXPECT_TRUE(PLMConfigurationManager::sharedManager()
                    .caches()
                    .remoteCachedFiltersWithHashString(PLMFileManager::MD5FromString(url(c.file)))
                    .empty());
  }
}

// Names the configuration lacks: the sheet gives way to their mapping over the screen
// that opened it; the mapping's choices are what the local filters route to, and are
// remembered once written.
TEST_F(FieldInputTest, UnknownPoliciesOfAListForTheLocalFiltersAreMappedFirst) {
  PLM_REQUIRE_PROGRAM("python3");
  serveFile("unknown.list", "host, a.test, Elsewhere\nhost, b.test, direct\nhost, c.test, Nowhere\n");
  const std::string base = sections("", "", "");
  useConfiguration(withLocalFilters(base, kMedia, "final, direct\n"));
  hub_->selections()->setPolicyReplacementMap({{"Nowhere", PLMValue("REJECT")}});
  auto sheet = open(PLMResourceFormKind::FilterList);
  auto below = sheet->presentingViewController()->shared_from_this();
  sheet->text = url("unknown.list");
  sheet->localFilters = true;
  EXPECT_EQ(done(*sheet).first, "(none)");
  EXPECT_FALSE(sheet->presentingViewController()) << "the sheet closed";
  ui_->advance(1);
  auto mapping = std::dynamic_pointer_cast<PLMPolicyReplaceViewController>(below->presentedViewController());
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->policyMaps(), (std::map<std::string, std::string>{{"Elsewhere", "PROXY"}, {"Nowhere", "REJECT"}}));
  EXPECT_EQ(defaultConf(), withLocalFilters(base, kMedia, "final, direct\n")) << "nothing written yet";
  ASSERT_TRUE(ui_->tapText("Elsewhere"));
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert("Media"));
  ui_->advance(1);
  mapping->doneButtonClicked();
  ui_->advance(1);
  ASSERT_TRUE(ui_->alert());
  EXPECT_EQ(ui_->alert()->message(), "4 " + key("PELLUMO_0046"));
  EXPECT_TRUE(ui_->answerAlert(key("ACTION_DONE")));
  ui_->advance(1);
  EXPECT_EQ(defaultConf(), withLocalFilters(base, kMedia,
                                            "host, a.test, Media\nhost, b.test, direct\nhost, c.test, reject\n"
                                            "final, proxy\n\n"));
  EXPECT_EQ(hub_->selections()->policyReplacementMap(),
            (PLMDictionary{{"Elsewhere", PLMValue("Media")}, {"Nowhere", PLMValue("REJECT")}}));
  EXPECT_FALSE(below->presentedViewController());
}

// A list for the local filters that cannot be written says why, keeps the sheet, and
// writes and remembers nothing.
TEST_F(FieldInputTest, AListForTheLocalFiltersThatCannotBeWrittenWritesNothing) {
  PLM_REQUIRE_PROGRAM("python3");
  serveFile("empty.list", "; nothing here\n");
  serveFile("unknown.list", "host, a.test, Elsewhere\nhost, b.test, Nowhere\n");
  struct Case {
    const char* name;
    std::string file, policies, message;
  } cases[] = {
      {"an empty list", "empty.list", kMedia, key("PELLUMO_0045")},
      {"unknown names and no policy to map them onto", "unknown.list", "",
       key("ERROR_CONFIGURATION_UNKNOWN_POLICY") + "\nElsewhere, Nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(withLocalFilters(sections("", "", ""), c.policies, "final, direct\n"));
    const std::string before = defaultConf();
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto sheet = open(PLMResourceFormKind::FilterList);
    sheet->text = url(c.file);
    sheet->localFilters = true;
    EXPECT_EQ(done(*sheet), std::make_pair(key("TITLE_ERROR"), c.message));
    EXPECT_TRUE(sheet->presentingViewController());
    EXPECT_EQ(defaultConf(), before);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(hub_->selections()->policyReplacementMap().empty());
  }
}

TEST_F(FieldInputTest, IntervalsReadInTheirUnit) {
  struct Case {
    int64_t seconds;
    std::string text;
  } cases[] = {{-1, key("PELLUMO_0170")},
               {0, key("PELLUMO_0170")},
               {60, "60 " + key("PELLUMO_0638")},
               {90, "1 " + key("PELLUMO_0639")},
               {3600, "60 " + key("PELLUMO_0639")},
               {3601, "1 " + key("PELLUMO_0640")},
               {172800, "48 " + key("PELLUMO_0640")},
               {259200, "3 " + key("PELLUMO_0641")}};
  for (const auto& c : cases) EXPECT_EQ(PLMResourceFormRows::intervalText(c.seconds), c.text) << c.seconds;
}

// Pasted links: split as typed, taken tags refused before anything is written, and every
// local server kept behind the new ones.
TEST_F(FieldInputTest, PastedLinksGoFirstAndKeepTheLocalServers) {
  struct Split {
    std::string text;
    std::vector<std::string> links;
  } splits[] = {
      {"ss://A  ss://B", {"ss://A", "ss://B"}},
      {"ss://A\tss://", {"ss://A"}},
      {"ssr://X%20ssr://Y", {"ssr://X", "ssr://Y"}},
      {"ssr://X|ssr://Y%7Cz", {"ssr://X|ssr://Y", "z"}},
      {"ssr://X|ssr://Y", {"ssr://X", "ssr://Y"}},
      {"ssr://X ssr://Y\nssr://Z", {"ssr://X", "ssr://Y", "ssr://Z"}},
      {"vmess://A", {}},
  };
  for (const auto& s : splits) EXPECT_EQ(PLMResourceInput::linksInText(s.text), s.links) << s.text;

  auto link = [](const std::string& host, const std::string& tag) {
    return "ss://" + kUserInfo + "@" + host + ":8388#" + tag;
  };
  auto lineOf = [](const std::string& host, const std::string& tag) {
    return "shadowsocks=" + host +
           ":8388, method=aes-128-gcm, password=pw, fast-open=false, udp-relay=false, tag=" + tag;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string title, message;
    std::string added;  // lines first in [server_local]
  } cases[] = {
      {"a taken tag", link("192.0.2.7", "A"), "TITLE_ERROR",
       key("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE") + "\n" + lineOf("192.0.2.7", "A"), ""},
      // A built-in policy's name makes no server of a link.
      {"a built-in name", link("192.0.2.7", "pRoXy") + " " + link("192.0.2.8", "N"), "TITLE_ERROR",
       key("PELLUMO_0037") + "\n" + link("192.0.2.7", "pRoXy"), ""},
      {"a tag twice", link("192.0.2.7", "N") + " " + link("192.0.2.8", "N"), "TITLE_ERROR",
       key("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE") + "\n" + lineOf("192.0.2.8", "N"), ""},
      {"one bad link of two", link("192.0.2.7", "N") + " ss://bad", "TITLE_ERROR", key("PELLUMO_0037") + "\nss://bad",
       ""},
      {"another scheme", "vmess://x", "TITLE_ERROR", key("PELLUMO_0037"), ""},
      // A cipher no server speaks is named.
      {"an unknown cipher", "ss://" + PLMServer::base64URLStringWithUTF8String("rot13:pw") + "@192.0.2.7:8388#U",
       "TITLE_ERROR", "The link names the cipher \"rot13\", which no server here speaks.", ""},
      {"one link", link("192.0.2.7", "a"), "TITLE_SUCCESS", lineOf("192.0.2.7", "a"),
       lineOf("192.0.2.7", "a") + "\n\n"},
      {"two links", link("192.0.2.7", "N") + "  " + link("192.0.2.8", "M"), "TITLE_SUCCESS",
       lineOf("192.0.2.7", "N") + "\n" + lineOf("192.0.2.8", "M") + "\n",
       lineOf("192.0.2.7", "N") + "\n" + lineOf("192.0.2.8", "M") + "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(sections("", "", ""));
    EditCounter changed(hub_, PLMConfigurationEdit::Saved);
    auto sheet = open(PLMResourceFormKind::ServerLinks);
    sheet->text = c.text;
    EXPECT_EQ(done(*sheet), std::make_pair(key(c.title.c_str()), c.message));
    EXPECT_EQ(defaultConf(), kGeneral + "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n" +
                                 c.added + kLocal + kTail);
    EXPECT_EQ(changed.count(), c.added.empty() ? 0 : 1);
    EXPECT_EQ(!sheet->presentingViewController(), !c.added.empty());
  }

  // Opened by the server editor's link button, an import closes the editor as well; a
  // refusal keeps both.
  struct FromEditor {
    const char* name;
    std::string text;
    bool added;
  } fromEditor[] = {{"a refused link", "vmess://x", false}, {"an added link", link("192.0.2.9", "E"), true}};
  for (const auto& c : fromEditor) {
    SCOPED_TRACE(c.name);
    useConfiguration(sections("", "", ""));
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto editor = made<PLMServerDetailViewController>(PLMTo::ServerEditor{});
    ui_->present(editor);
    ui_->advance(1);
    ASSERT_TRUE(ui_->tap(ui_->find(
        [](PLMUIView& v) { return v.accessibilityLabel() == PLMText("ACCESSIBILITY_SERVER_LINKS").resolved(); })));
    ui_->advance(1);
    auto sheet = std::dynamic_pointer_cast<PLMFieldInputViewController>(editor->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->fieldInputType, PLMResourceFormKind::ServerLinks);
    sheet->text = c.text;
    EXPECT_EQ(done(*sheet).first, key(c.added ? "TITLE_SUCCESS" : "TITLE_ERROR"));
    ui_->advance(1);
    EXPECT_EQ(!sheet->presentingViewController(), c.added);
    EXPECT_EQ(!editor->presentingViewController(), c.added);
    EXPECT_EQ(defaultConf().find("tag=E") != std::string::npos, c.added);
  }
}

// Text that holds no ss:// or ssr:// link goes to the user's resource parser as a "uri":
// the lines it answers that are servers go first into [server_local], and an answer
// without a server says so. Opened by the server editor, only the sheet closes.
TEST_F(FieldInputTest, OtherServerTextGoesThroughTheResourceParser) {
  PLMScripting::install();
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::sharedScriptsDirectoryURL()));
  const std::string p1 = "shadowsocks=192.0.2.21:8388, method=aes-128-gcm, password=pw, tag=P1";
  const std::string p2 = "shadowsocks=192.0.2.22:8388, method=aes-128-gcm, password=pw, tag=P2";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(
      PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), "uri.js"),
      "const t = $resource.content;\n"
      "if ($resource.type !== 'uri') $done({content: ''});\n"
      "else if (t === 'vmess://two') $done({content: '" +
          p1 + "\\nnot a server\\n" + p2 +
          "\\n'});\n"
          "else if (t === 'vmess://taken') $done({content: 'shadowsocks=192.0.2.23:8388, method=aes-128-gcm, "
          "password=pw, tag=A'});\n"
          "else $done({content: 'nothing here'});\n"));
  const std::string general = "[general]\nresource_parser_url = uri.js\n[dns]\n[policy]\n";
  auto conf = [&](const std::string& added) {
    return general + "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n" + added + kLocal + kTail;
  };
  auto written = [](const std::string& host, const std::string& tag) {
    return "shadowsocks=" + host +
           ":8388, method=aes-128-gcm, password=pw, fast-open=false, udp-relay=false, tag=" + tag + "\n";
  };
  const std::string both = written("192.0.2.21", "P1") + written("192.0.2.22", "P2");
  struct Case {
    const char* name;
    std::string text;
    std::string title, message, added;
  } cases[] = {
      {"two servers of three lines", "  vmess://two ", "TITLE_SUCCESS", both, both + "\n"},
      {"no server", "trojan://x", "TITLE_ERROR", key("PELLUMO_0505"), ""},
      {"a taken tag", "vmess://taken", "TITLE_ERROR",
       key("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE") +
           "\nshadowsocks=192.0.2.23:8388, method=aes-128-gcm, password=pw, fast-open=false, udp-relay=false, tag=A",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(conf(""));
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto editor = made<PLMServerDetailViewController>(PLMTo::ServerEditor{});
    ui_->present(editor);
    ui_->advance(1);
    auto sheet = made<PLMFieldInputViewController>(PLMTo::ResourceForm{.kind = PLMResourceFormKind::ServerLinks});
    editor->presentViewController(sheet, false);
    ui_->advance(1);
    sheet->text = c.text;
    EXPECT_EQ(done(*sheet), std::make_pair(key(c.title.c_str()), c.message));
    EXPECT_EQ(defaultConf(), conf(c.added));
    ui_->advance(1);
    EXPECT_EQ(!sheet->presentingViewController(), !c.added.empty());
    EXPECT_TRUE(editor->presentingViewController()) << "the editor stays";
  }
}

}  // namespace
}  // namespace plm::test::field_input
