// The menu driven headless on a state hub: section titles with counts, the rewrite and
// inspection switches with the root certificate's checks, the root certificate tiles,
// the profile refusals while linked, a new snippet, and an imported file.
#include <gtest/gtest.h>

#include "ExpiredRoot.h"
#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMHistories.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMProfiles.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/menu/PLMMenuViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/rewrites/PLMSectionConfigurationViewController.h"

namespace plm::test {
namespace {

using W = PLMWireframePanel;

std::string menuText(const char* key) {
  return PLMLanguageManager::text(key);
}

std::string configurationWith(const std::string& mitm) {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n" +
         mitm;
}

class MenuTest : public ScreenFamilyTest {
 protected:
  void SetUp() override {
    ScreenFamilyTest::SetUp();
    useConfiguration(configurationWith("[mitm]\n"));
  }
  std::shared_ptr<PLMMenuViewController> open() {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto menu = made<PLMMenuViewController>(PLMTo::Menu{});
    ui_->present(menu);
    ui_->advance(1);
    return menu;
  }
  // The switch of the row titled `title`.
  PLMUISwitch* switchOf(const std::string& title) {
    auto* label = ui_->findText(title);
    if (!label) return nullptr;
    for (PLMUIView* v = label; v; v = v->superview())
      if (auto* s = ui_->findKind<PLMUISwitch>([&](PLMUISwitch& s) {
            for (PLMUIView* p = &s; p; p = p->superview())
              if (p == v) return true;
            return false;
          }))
        return s;
    return nullptr;
  }
};

TEST(MenuTitleTest, CountsFollowTheTitle) {
  struct Case {
    size_t count;
    std::string expected;
  };
  const Case cases[] = {{0, "T"},
                        {1, "T  1"},
                        {999, "T  999"},
                        {1000, "T  " + menuText("PELLUMO_0732")},
                        {5000, "T  " + menuText("PELLUMO_0732")}};
  for (const auto& c : cases) EXPECT_EQ(PLMMenuViewController::titleWithCount("T", c.count), c.expected) << c.count;
}

TEST_F(MenuTest, InspectionIsRefusedWithoutAUsableRootAndTurnsOnWithOne) {
  startConnected();
  auto menu = open();
  const auto group = PLMUserDefaults::group();
  const auto [passphrase, p12] = expiredRoot("Expired Test Root");
  struct Case {
    std::string mitm;
    std::string title, message;
  } cases[] = {
      {"[mitm]\n", menuText("TITLE_ERROR"), menuText("PELLUMO_0249")},
      {"[mitm]\npassphrase = A\np12 = bm90IGEgcDEy\n", menuText("TITLE_ERROR"), menuText("PELLUMO_0250")},
      {"[mitm]\npassphrase = " + passphrase + "\np12 = " + p12 + "\n", menuText("TITLE_TIPS"),
       menuText("PELLUMO_0711") + "\nExpired Test Root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mitm);
    useConfiguration(configurationWith(c.mitm));
    menu->inspectionSwitched(true);
    EXPECT_EQ(answer(menuText("ACTION_DONE")), std::make_pair(c.title, c.message));
    EXPECT_FALSE(hub_->switches()->mitmEnabled());
    EXPECT_FALSE(group->hasValueForKey(kPLMSettingsMitMEnabled)) << "nothing stored";
  }
  EXPECT_TRUE(TestEngineFiles::messages().empty()) << "nothing sent";

  // The root tile makes one; then the switch turns inspection on and tells the engine.
  useConfiguration(configurationWith("[mitm]\n"));
  menu->createRootCertificate();
  EXPECT_EQ(answer(menuText("ACTION_DONE")), std::make_pair(menuText("TITLE_SUCCESS"), menuText("PELLUMO_0248")));
  // (The new root's configuration change is sent too: messages are found by type.)
  auto ofType = [](int64_t type) {
    std::vector<PLMValue> found;
    for (const auto& m : TestEngineFiles::messages())
      if (m["type"].integerValue() == type) found.push_back(m["message"]);
    return found;
  };
  menu->inspectionSwitched(true);
  EXPECT_TRUE(group->boolForKey(kPLMSettingsMitMEnabled));
  ASSERT_TRUE(eventually([&] { return ofType(18).size() == 1; }));
  EXPECT_EQ(ofType(18)[0], PLMValue(PLMDictionary{{kPLMSettingsMitMEnabled, 1}}));

  // Rewrites: the value already held sends nothing, a change sends message 16.
  const bool rewrite = hub_->switches()->rewriteEnabled();
  menu->rewriteSwitched(rewrite);
  menu->rewriteSwitched(!rewrite);
  ASSERT_TRUE(eventually([&] { return !ofType(16).empty(); }));
  ui_->advance(1);
  EXPECT_EQ(ofType(16), (std::vector<PLMValue>{PLMDictionary{{kPLMSettingsRewriteEnabled, !rewrite ? 1 : 0}}}));
}

TEST_F(MenuTest, TheRootTileRefusesWhileAProfileIsLinkedByURL) {
  auto menu = open();
  const std::string before = PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value();
  hub_->histories()->updateProfileLinkedURLString(std::string("https://example.com/p.conf"));
  menu->createRootCertificate();
  EXPECT_EQ(answer(menuText("ACTION_OK")), std::make_pair(menuText("TITLE_TIPS"), menuText("PELLUMO_0603")));
  EXPECT_EQ(PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")), before);

  // Import, download and restore are refused while linked.
  struct Case {
    std::function<void()> action;
    const char* key;
  } cases[] = {{[&] { menu->profile().importProfile(); }, "PELLUMO_0437"},
               {[&] { menu->profileLink().askLink(); }, "PELLUMO_0438"},
               {[&] { menu->profile().downloadProfile(); }, "PELLUMO_0438"},
               {[&] { menu->profile().restoreProfile(); }, "PELLUMO_0439"}};
  for (const auto& c : cases) {
    c.action();
    EXPECT_EQ(answer(menuText("ACTION_OK")), std::make_pair(menuText("TITLE_TIPS"), menuText(c.key)));
  }
}

// The profile section's New snippet asks for the kind and opens the snippet editor on a
// new snippet of it, starting from that kind's sample text.
TEST_F(MenuTest, NewSnippetAsksForTheKindAndOpensItsEditor) {
  struct Case {
    const char* kind;
    const char* sample;
  } cases[] = {{"PELLUMO_0111", "PELLUMO_0462"}, {"PELLUMO_0112", "PELLUMO_0463"}, {"PELLUMO_0160", "PELLUMO_0464"}};
  for (const auto& c : cases) {
    auto menu = open();
    const auto tiles = menu->rowWithId("profile", "tiles");
    ASSERT_TRUE(tiles);
    menu->tableView().scrollToRow(*tiles, PLMUITableViewScrollPosition::Middle, false);
    ui_->advance(1);
    ASSERT_TRUE(ui_->tapText(menuText("PELLUMO_0458"))) << c.kind;
    EXPECT_EQ(answer(menuText(c.kind)).second, menuText("PELLUMO_0461"));
    auto editor = std::dynamic_pointer_cast<PLMSectionConfigurationViewController>(menu->presentedViewController());
    ASSERT_NE(editor, nullptr) << c.kind;
    EXPECT_FALSE(editor->originalConfiguration()) << "a new snippet";
    EXPECT_EQ(editor->text(), menuText(c.sample));
    menu->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

// Import goes through the page's file chooser: a file that is not UTF-8 is empty, one
// that is no configuration names the error and changes nothing, a configuration opens in
// the editor and takes the place of the one in use when saved there; the uploaded copy
// never stays.
TEST_F(MenuTest, AFileChosenOnThePageIsImported) {
  auto menu = open();
  const std::string path = *PLMFileManager::configurationFileURLForName("default.conf");
  const std::string before = PLMFiles::readText(path).value();
  const std::string imported = configurationWith("[mitm]\n") + "# imported\n";
  PLMUserDefaults::group()->setBool(kPLMFirstEditConfiguration, false);
  struct Case {
    std::string bytes;
    std::string title;  // empty: the editor opens
  } cases[] = {
      {std::string("\xc3\x28\xff"), menuText("TITLE_ERROR")},
      {"", menuText("TITLE_ERROR")},
      {"[general]\nudp_drop_list = 90-80\n", menuText("PELLUMO_0478")},
      {imported, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    menu->profile().importProfile();
    ui_->advance(1);
    ASSERT_TRUE(ui_->openPanel());
    ASSERT_TRUE(ui_->chooseFile(c.bytes, "profile.conf"));
    ui_->advance(1);
    if (c.title.empty()) {
      auto editor = std::dynamic_pointer_cast<PLMConfigurationEditViewController>(menu->presentedViewController());
      ASSERT_TRUE(editor);
      EXPECT_EQ(editor->text(), imported);
      EXPECT_FALSE(editor->quickJumpEnabled());
      EXPECT_EQ(PLMFiles::readText(path).value(), before) << "nothing saved before the editor's save";
      editor->saveButtonClicked();
      ui_->advance(1);
      EXPECT_FALSE(menu->presentedViewController());
      EXPECT_EQ(PLMFiles::readText(path).value(), imported);
      continue;
    }
    const auto shown = answer(menuText(c.title == menuText("PELLUMO_0478") ? "ACTION_OK" : "ACTION_DONE"));
    EXPECT_EQ(shown.first, c.title);
    if (c.bytes.size() < 4) EXPECT_EQ(shown.second, menuText("ERROR_IMPORTED_CONFIGURATION_EMPTY_CONFIGURATION"));
    EXPECT_EQ(PLMFiles::readText(path).value(), before);
  }
  // Nothing of the uploads is left in the temporary folder.
  const std::string inbox = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "Inbox");
  EXPECT_EQ(PLMFiles::listDirectory(inbox).value_or(std::vector<std::string>{}), std::vector<std::string>{});
}

// A duplicate's name goes by the typed-name rule: each refusal says why, and nothing is
// written, not even a file the list would never show.
TEST_F(MenuTest, ADuplicateProfileNameIsRefusedWithItsReason) {
  auto menu = open();
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  const auto before = PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{});
  const std::pair<std::string, const char*> cases[] = {{".hidden", "ERROR_NAME_LEADING_DOT"},
                                                       {"../up", "ERROR_NAME_LEADING_DOT"},
                                                       {"a/b", "ERROR_NAME_SEPARATOR"},
                                                       {"tab\there", "ERROR_NAME_CONTROL_CHARACTER"},
                                                       {"two\nlines", "ERROR_NAME_CONTROL_CHARACTER"},
                                                       {std::string("nul\0", 4), "ERROR_NAME_CONTROL_CHARACTER"},
                                                       {std::string(250, 'n'), "ERROR_NAME_TOO_LONG"}};
  for (const auto& [typed, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(typed));
    menu->profileLink().askDuplicate();
    ui_->advance(1);
    auto* alert = ui_->alert();
    ASSERT_TRUE(alert && !alert->textFields().empty());
    alert->textFields()[0]->setText(typed);
    answer(menuText("ACTION_OK"));
    EXPECT_EQ(answer(menuText("ACTION_DONE")), std::make_pair(menuText("TITLE_ERROR"), menuText(message)));
  }
  EXPECT_EQ(PLMFiles::listDirectory(folder).value_or(std::vector<std::string>{}), before);
}

TEST_F(MenuTest, TheLinkMenuFollowsTheLinkAndTheHistory) {
  auto menu = open();
  auto titles = [&] {
    std::vector<std::pair<std::string, bool>> shown;
    std::function<void(const PLMUIMenuElementPtr&)> walk = [&](const PLMUIMenuElementPtr& element) {
      if (auto m = std::dynamic_pointer_cast<PLMUIMenu>(element)) {
        for (const auto& child : m->children()) walk(child);
      } else if (auto action = std::dynamic_pointer_cast<PLMUIAction>(element)) {
        shown.emplace_back(action->title(), !(action->attributes() & PLMUIMenuElementAttributes::Disabled));
      }
    };
    walk(menu->profileLink().menu());
    return shown;
  };
  auto enabled = [&](const char* key) {
    for (const auto& [title, on] : titles())
      if (title == menuText(key)) return on;
    ADD_FAILURE() << key << " missing";
    return false;
  };
  EXPECT_FALSE(enabled("PELLUMO_0435")) << "update";
  EXPECT_FALSE(enabled("PELLUMO_0710")) << "unlink";
  EXPECT_FALSE(enabled("PELLUMO_0774")) << "clear history";
  hub_->profiles()->updateHistory("https://a.example/p.conf");
  hub_->histories()->updateProfileLinkedURLString(std::string("https://a.example/p.conf"));
  EXPECT_TRUE(enabled("PELLUMO_0435"));
  EXPECT_FALSE(enabled("PELLUMO_0774")) << "only the linked source";
  hub_->profiles()->updateHistory("local.conf");
  EXPECT_TRUE(enabled("PELLUMO_0774"));
  EXPECT_EQ(titles().front().first, "local.conf");
}

// The link button shows the linked profile: nothing linked, the broken link; linked
// without a picture, the link in the colour every such profile shares; with one, the
// link in the profile's own colour until the picture is held, then the picture. A
// history entry shows its picture once held, else its kind's symbol.
TEST_F(MenuTest, TheLinkButtonAndTheHistoryShowTheProfilesPictures) {
  const std::string linked = "https://a.example/p.conf";
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::sharedImagesDirectoryURL()));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(
      PLMFileManager::sharedImagesDirectoryURL() + "/me.png",
      PLMData(PLMUIImage::bitmap(64, 64, 1, std::vector<uint8_t>(64 * 64 * 4, 200))->pngData())));
  auto menu = open();
  const std::string label = menuText("PELLUMO_0432");
  auto button = [&] {
    return static_cast<PLMUIButton*>(
        ui_->find([&](PLMUIView& v) { return v.accessibilityLabel() == label && dynamic_cast<PLMUIButton*>(&v); }));
  };
  ASSERT_NE(button(), nullptr);
  struct Shown {
    std::string name;  // the artwork's name; "" for a picture
    bool picture;
    std::optional<PLMRGBA> tint;  // the colour a placeholder is drawn in
  };
  auto shown = [&]() -> Shown {
    const PLMUIImagePtr image = button()->imageForState(PLMUIControlState::Normal);
    if (!image) return {"(none)", false, {}};
    std::optional<PLMRGBA> tint;
    if (image->isTemplate()) tint = button()->tintColor()->cgColor();
    return {image->name(), image->kind() == PLMUIImage::Kind::Bitmap, tint};
  };
  auto colour = [](uint64_t hash) { return PLMColorPanel::profileColorWithHash(hash)->cgColor(); };
  const std::string key = *PLMFileManager::MD5FromString(linked);
  auto remembered = [&] { return plm_value(hub_->histories()->profileURLImageURLDictionary(), key); };
  // A picture that cannot be had: its address refuses.
  const std::string away = "https://127.0.0.1:9/me.png";
  const struct {
    const char* name;
    bool link;
    std::string general;         // the configuration's [general] lines
    std::optional<Shown> first;  // none: the picture may come at once
    Shown settled;
    PLMValue mapEntry;
  } cases[] = {
      {"unlinked", false, "", Shown{"profile-unlink", false, {}}, {"profile-unlink", false, {}}, PLMValue()},
      {"linked, its picture not to be had",
       true,
       "profile_img_url = " + away + "\n",
       Shown{"profile-link", false, colour(PLMProfiles::colorHash(linked))},
       {"profile-link", false, colour(PLMProfiles::colorHash(linked))},
       PLMValue(away)},
      {"linked with a picture", true, "profile_img_url = me.png\n", std::nullopt, {"", true, {}}, PLMValue("me.png")},
      {"the picture removed",
       true,
       "",
       Shown{"profile-link", false, colour(0)},
       {"profile-link", false, colour(0)},
       PLMValue()},
      {"unlinked again", false, "", Shown{"profile-unlink", false, {}}, {"profile-unlink", false, {}}, PLMValue()},
      {"linked, no picture",
       true,
       "",
       Shown{"profile-link", false, colour(0)},
       {"profile-link", false, colour(0)},
       PLMValue()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration("[general]\n" + c.general +
                     "[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
                     "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
    // The configuration in use names the picture before the link moves.
    const std::string value = c.mapEntry.string() ? *c.mapEntry.string() : "";
    ASSERT_TRUE(settleUntil([&] { return hub_->profiles()->configurationImageValue() == value; }));
    hub_->histories()->updateProfileLinkedURLString(c.link ? std::optional<std::string>(linked) : std::nullopt);
    if (c.first) {
      const Shown first = shown();
      EXPECT_EQ(first.name, c.first->name);
      EXPECT_EQ(first.picture, c.first->picture);
      EXPECT_EQ(first.tint, c.first->tint);
    }
    ASSERT_TRUE(settleUntil([&] { return shown().picture == c.settled.picture; }));
    ui_->advance(1);
    EXPECT_EQ(remembered(), c.mapEntry);
    const Shown settled = shown();
    EXPECT_EQ(settled.name, c.settled.name);
    EXPECT_EQ(settled.tint, c.settled.tint);
  }

  // The history: the entry with a held picture shows it, the others their kind's symbol.
  useConfiguration(
      "[general]\nprofile_img_url = me.png\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n"
      "[rewrite_remote]\n[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  hub_->profiles()->updateHistory("local.conf");
  hub_->profiles()->updateHistory("https://b.example/q.conf");
  hub_->profiles()->updateHistory(linked);
  ASSERT_TRUE(settleUntil([&] { return shown().picture; }));
  std::map<std::string, PLMUIImagePtr> images;
  std::function<void(const PLMUIMenuElementPtr&)> walk = [&](const PLMUIMenuElementPtr& element) {
    if (auto m = std::dynamic_pointer_cast<PLMUIMenu>(element))
      for (const auto& child : m->children()) walk(child);
    else if (auto action = std::dynamic_pointer_cast<PLMUIAction>(element))
      images[action->title()] = action->image();
  };
  walk(menu->profileLink().menu());
  ASSERT_TRUE(images[linked]);
  EXPECT_EQ(images[linked]->kind(), PLMUIImage::Kind::Bitmap);
  ASSERT_TRUE(images["https://b.example/q.conf"]);
  EXPECT_EQ(images["https://b.example/q.conf"]->name(), "link");
  ASSERT_TRUE(images["local.conf"]);
  EXPECT_EQ(images["local.conf"]->name(), "doc.text");
}

// At a phone's widths every section's description spans its header and shows all of
// its wrapped lines (a first, narrower wrap once stuck and cut the text short).
TEST_F(MenuTest, HeaderDescriptionsWrapAcrossThePhonesWidth) {
  for (double width : {320.0, 390.0}) {
    SCOPED_TRACE(width);
    ui_->setScreenSize({width, 844});
    auto menu = open();
    size_t checked = 0;
    for (auto* v : ui_->findAll([](PLMUIView& v) { return dynamic_cast<PLMTableViewHeaderView*>(&v) != nullptr; })) {
      auto* header = static_cast<PLMTableViewHeaderView*>(v);
      const auto& label = header->descriptionLabel();
      if (label->text().empty() || !ui_->isVisible(header)) continue;
      SCOPED_TRACE(label->text());
      const PLMRect frame = label->frame();
      EXPECT_NEAR(frame.size.width, header->bounds().width() - frame.origin.x - W::marginRight(), 1.0);
      EXPECT_LE(label->sizeThatFits({frame.size.width, 0}).height, frame.size.height + 0.5) << "cut short";
      checked++;
    }
    EXPECT_GE(checked, 2u);
    menu->dismissViewControllerAnimated(false);
    ui_->advance(1);
  }
}

}  // namespace
}  // namespace plm::test
