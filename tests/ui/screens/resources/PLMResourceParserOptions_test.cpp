// The parser's options from the field input sheet: the options sheet reads the
// location's fragment through the parser, its rows and editors change the values, save
// writes the fragment the parser builds back into the location. Also the sheet's kind
// switch and the snippet picker of the location row.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/filters/PLMFilePickerViewController.h"
#include "ui/screens/resources/PLMFieldInputViewController.h"
#include "ui/screens/resources/PLMResourceParserHelperViewController.h"
#include "ui/screens/resources/PLMResourceParserParamSelectViewController.h"
#include "ui/screens/resources/PLMResourceParserParamSelectionViewController.h"
#include "ui/screens/resources/PLMResourceParserParamTagsEditViewController.h"

namespace plm::test::parser_options {
namespace {

// Options as "key=value" pairs joined by "&"; pairs it does not know stay unknown.
constexpr const char* kParser = R"JS(/**
 * Test parser: options in the fragment.
 */
var udp = {type: 'switch', key: 'udp', label: 'UDP', onValue: '1', offValue: '0'};
var mode = {type: 'select', key: 'mode', label: 'Mode', options: [{label: 'Alpha', value: 'a'}, {label: 'Beta', value: 'b'}]};
$parser.hashSchema = function () {
  return {sections: [{type: 'switch', key: 'udp', label: 'UDP', onValue: '1', offValue: '0'},
    {type: 'group', title: 'Naming', items: [
      {type: 'select', key: 'mode', label: 'Mode', options: [{label: 'Alpha', value: 'a'}, {label: 'Beta', value: 'b'}]},
      {type: 'text', key: 'prefix', label: 'Prefix', description: 'Put before each name'},
      {type: 'tags', key: 'drop', description: 'Names left out'}]}]};
};
$parser.hashToUI = function (hash) {
  var out = {sections: []}, rest = [];
  if (!hash) return out;
  hash.split('&').forEach(function (pair) {
    var kv = pair.split('=');
    if (kv[0] === 'udp') out.sections.push({type: 'switch', key: 'udp', label: 'UDP', onValue: '1', offValue: '0', value: kv[1] === '1'});
    else if (kv[0] === 'mode') out.sections.push({type: 'group', items: [{type: 'select', key: 'mode', label: 'Mode',
      options: [{label: 'Alpha', value: 'a'}, {label: 'Beta', value: 'b'}], value: kv[1]}]});
    else rest.push(pair);
  });
  if (rest.length) out.unknown = rest.join('&');
  return out;
};
$parser.uiToHash = function (values) {
  var parts = [];
  Object.keys(values).sort().forEach(function (key) {
    var v = values[key];
    if (key === '__unknown') parts.push(v);
    else parts.push(key + '=' + (Array.isArray(v) ? v.join(',') : v === true ? '1' : v === false ? '0' : v));
  });
  return parts.join('&');
};
$done({content: $resource.content});
)JS";

std::string key(const char* k) {
  return PLMText(k).resolved();
}

class ParserOptionsTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    ASSERT_TRUE(PLMFiles::createDirectories(PLMFileManager::sharedScriptsDirectoryURL()));
    ASSERT_TRUE(PLMFiles::writeFileAtomically(
        PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), "parser.js"), std::string_view(kParser)));
    useConfiguration(
        "[general]\nresource_parser_url = parser.js\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n"
        "[rewrite_remote]\n[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  }
  std::shared_ptr<PLMFieldInputViewController> open(PLMResourceFormKind type, const std::string& text = "") {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto sheet = made<PLMFieldInputViewController>(PLMTo::ResourceForm{
        .kind = type, .snippetsPath = text.empty() ? std::nullopt : std::optional<std::string>(text)});
    ui_->present(sheet);
    ui_->advance(1);
    return sheet;
  }
  bool settle(const std::function<bool()>& condition) {
    return eventually([&] {
      ui_->advance(0.1);
      return condition();
    });
  }
  template <class T>
  T* presentedBy(PLMUIViewController& controller) {
    T* found = nullptr;
    settle([&] { return (found = dynamic_cast<T*>(controller.presentedViewController().get())) != nullptr; });
    ui_->advance(1);
    return found;
  }
  // A row of the parser's section.
  static const PLMListRow* parserRow(PLMListSheetViewController& sheet, const std::string& id) {
    const auto at = sheet.rowWithId("parser", id);
    return at ? sheet.rowAt(*at) : nullptr;
  }
  // The options sheet of the field input sheet, read.
  PLMResourceParserHelperViewController* options(PLMFieldInputViewController& sheet) {
    EXPECT_TRUE(settle([&] { return sheet.helperScript().has_value(); }));
    const PLMListRow* row = parserRow(sheet, "options");
    EXPECT_TRUE(row && row->onSelect);
    if (row && row->onSelect) row->onSelect();
    auto* helper = presentedBy<PLMResourceParserHelperViewController>(sheet);
    EXPECT_TRUE(helper && settle([&] { return helper->isLoaded(); }));
    ui_->advance(1);
    return helper;
  }
  std::vector<std::string> rowTexts(PLMListSheetViewController& sheet) {
    std::vector<std::string> out;
    for (const auto& section : sheet.shownSections())
      for (const auto& row : section.rows) {
        std::string text = row.text.resolved();
        if (!row.shownDetail().resolved().empty()) text += " = " + row.shownDetail().resolved();
        if (row.toggle) text += row.toggle->on ? " (on)" : " (off)";
        if (!row.enabled) text += " (greyed)";
        if (row.accessory == PLMListAccessory::kCheckmark) text += " (checked)";
        out.push_back(text);
      }
    return out;
  }
  void save(PLMResourceParserHelperViewController& helper, PLMFieldInputViewController& sheet) {
    helper.rightButtonClicked();
    EXPECT_TRUE(settle([&] { return sheet.presentedViewController() == nullptr; }));
    ui_->advance(1);
  }
};

TEST_F(ParserOptionsTest, TheFragmentsOptionsAreChangedAndWrittenBack) {
  auto sheet = open(PLMResourceFormKind::FilterList, "https://h/f.list#udp=1&mode=b&x=9");
  EXPECT_FALSE(sheet->kindSwitchShown());
  auto* helper = options(*sheet);
  ASSERT_TRUE(helper);
  // The group's member stands as a plain row; the fragment's unknown part is kept aside.
  EXPECT_EQ(rowTexts(*helper), (std::vector<std::string>{"UDP (on)", "Mode = Beta"}));

  ASSERT_TRUE(ui_->tapText("Mode"));
  auto* select = presentedBy<PLMResourceParserParamSelectViewController>(*helper);
  ASSERT_TRUE(select);
  EXPECT_EQ(rowTexts(*select), (std::vector<std::string>{"Alpha", "Beta (checked)"}));
  ASSERT_TRUE(ui_->tapText("Alpha"));
  ASSERT_TRUE(settle([&] { return helper->presentedViewController() == nullptr; }));
  ui_->advance(1);
  EXPECT_EQ(rowTexts(*helper), (std::vector<std::string>{"UDP (on)", "Mode = Alpha"}));
  auto* udp = ui_->findKind<PLMUISwitch>();
  ASSERT_TRUE(udp);
  ASSERT_TRUE(ui_->toggle(udp));
  save(*helper, *sheet);
  EXPECT_EQ(sheet->text, "https://h/f.list#x=9&mode=a&udp=0");
}

TEST_F(ParserOptionsTest, AResourceWithoutOptionsOpensOnTheOptionsToAdd) {
  auto sheet = open(PLMResourceFormKind::FilterList, "https://h/f.list");
  EXPECT_EQ(sheet->parserDescription(), "* Test parser: options in the fragment.");
  auto* helper = options(*sheet);
  ASSERT_TRUE(helper);
  auto* chooser = presentedBy<PLMResourceParserParamSelectionViewController>(*helper);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->sectionTitles(), (std::vector<std::string>{"", "Naming"}));
  EXPECT_EQ(rowTexts(*chooser), (std::vector<std::string>{"UDP", "Mode", "Prefix", "drop"}));

  // A text option opens its alert once added.
  ASSERT_TRUE(ui_->tapText("Prefix"));
  ASSERT_TRUE(settle([&] { return ui_->alert() != nullptr; }));
  ui_->advance(1);
  EXPECT_EQ(ui_->alert()->message(), "Put before each name");
  ASSERT_TRUE(ui_->type(ui_->alert()->textFields().front().get(), " pre", true));
  ASSERT_TRUE(ui_->answerAlert(key("ACTION_OK")));
  ui_->advance(1);
  EXPECT_EQ(rowTexts(*helper), (std::vector<std::string>{"Prefix =  pre"}));

  // Options set are greyed in the chooser and cannot be taken again.
  helper->addButtonClicked();
  chooser = presentedBy<PLMResourceParserParamSelectionViewController>(*helper);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(rowTexts(*chooser), (std::vector<std::string>{"UDP", "Mode", "Prefix (greyed)", "drop"}));
  chooser->pick(chooser->sectionsItems()[1][1]);
  ui_->advance(1);
  EXPECT_TRUE(chooser->presentingViewController());
  ASSERT_TRUE(ui_->tapText("drop"));
  auto* tags = presentedBy<PLMResourceParserParamTagsEditViewController>(*helper);
  ASSERT_TRUE(tags);
  // Blanks around a value go, a blank value is dropped, a value may repeat.
  for (const char* typed : {" a ", "  ", "b", "a"}) {
    tags->addButtonClicked();
    ASSERT_TRUE(settle([&] { return ui_->alert() != nullptr; }));
    ui_->advance(1);
    ASSERT_TRUE(ui_->type(ui_->alert()->textFields().front().get(), typed, true));
    ASSERT_TRUE(ui_->answerAlert(key("ACTION_OK")));
    ui_->advance(1);
  }
  EXPECT_EQ(tags->values(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(tags->removeValueAt(2));
  EXPECT_FALSE(tags->removeValueAt(2));
  tags->rightButtonClicked();
  ASSERT_TRUE(settle([&] { return helper->presentedViewController() == nullptr; }));
  ui_->advance(1);
  EXPECT_EQ(rowTexts(*helper), (std::vector<std::string>{"Prefix =  pre", "drop = a, b"}));

  // A swiped option goes; save writes what is left.
  EXPECT_TRUE(helper->removeOption("prefix"));
  EXPECT_FALSE(helper->removeOption("prefix"));
  save(*helper, *sheet);
  EXPECT_EQ(sheet->text, "https://h/f.list#drop=a,b");

  // Everything removed: the empty fragment leaves the location without "#".
  sheet->text = "https://h/f.list#udp=1";
  helper = options(*sheet);
  ASSERT_TRUE(helper);
  EXPECT_EQ(rowTexts(*helper), (std::vector<std::string>{"UDP (on)"}));
  EXPECT_EQ(helper->presentedViewController(), nullptr) << "the chooser opens by itself only for an empty fragment";
  EXPECT_TRUE(helper->removeOption("udp"));
  save(*helper, *sheet);
  EXPECT_EQ(sheet->text, "https://h/f.list");
}

TEST_F(ParserOptionsTest, AParserWithoutOptionFunctionsHasNoOptionsRow) {
  ASSERT_TRUE(
      PLMFiles::writeFileAtomically(PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), "parser.js"),
                                    std::string_view("$parser.hashSchema = () => ({});\n$done({})")));
  auto sheet = open(PLMResourceFormKind::ServerList, "https://h/s.list");
  ASSERT_TRUE(settle([&] { return sheet->parserRead(); }));
  ui_->advance(1);
  EXPECT_FALSE(sheet->helperScript());
  EXPECT_EQ(parserRow(*sheet, "options"), nullptr);
  EXPECT_NE(parserRow(*sheet, "update"), nullptr);
}

TEST_F(ParserOptionsTest, TheKindSwitchReplacesANewSheet) {
  auto sheet = open(PLMResourceFormKind::FilterList);
  EXPECT_TRUE(sheet->kindSwitchShown());
  sheet->text = "typed";
  auto* root = sheet->presentingViewController();
  ASSERT_TRUE(root);
  sheet->switchToType(PLMResourceFormKind::RewriteList);
  ui_->advance(1);
  auto* next = dynamic_cast<PLMFieldInputViewController*>(root->presentedViewController().get());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->fieldInputType, PLMResourceFormKind::RewriteList);
  EXPECT_EQ(next->text, "");
  EXPECT_TRUE(next->kindSwitchShown());
  EXPECT_EQ(sheet->presentingViewController(), nullptr);
  // Editing never shows it, nor a sheet a snippet started.
  EXPECT_FALSE(open(PLMResourceFormKind::FilterList, "a.snippet")->kindSwitchShown());
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  auto edit = made<PLMFieldInputViewController>(PLMTo::ResourceForm{
      .kind = PLMResourceFormKind::FilterList,
      .resource = PLMResourceInput::Resource{.kind = PLMResourceInput::Kind::Filter, .URLString = "https://h/f.list"}});
  ui_->present(edit);
  ui_->advance(1);
  EXPECT_FALSE(edit->kindSwitchShown());
}

// The location button lists every file of the Profiles folder a resource can name (a
// list without an extension too); hidden files, folders and names no URL takes are left out.
TEST_F(ParserOptionsTest, TheLocationButtonPicksAFileOfTheProfilesFolder) {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  ASSERT_TRUE(PLMFiles::createDirectories(folder + "/sub.snippet"));
  for (const char* name : {"b.snippet", "A.SNIPPET", "c.conf", ".h.snippet", "sp ace.snippet", "snippet"})
    ASSERT_TRUE(PLMFiles::writeFileAtomically(folder + "/" + name, std::string_view("host, a.test, direct\n")));
  auto sheet = open(PLMResourceFormKind::FilterList);
  ASSERT_TRUE(ui_->tapText(plm_uppercase(key("PELLUMO_0754"))));
  auto* picker = presentedBy<PLMFilePickerViewController>(*sheet);
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->fileURLArray(), (std::vector<std::string>{folder + "/A.SNIPPET", folder + "/b.snippet",
                                                              folder + "/c.conf", folder + "/snippet"}));
  picker->pick(folder + "/b.snippet");
  EXPECT_EQ(sheet->text, "b.snippet");
  ASSERT_TRUE(settle([&] { return sheet->presentedViewController() == nullptr; }));
  ui_->advance(1);
}

}  // namespace
}  // namespace plm::test::parser_options
