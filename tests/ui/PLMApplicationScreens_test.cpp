// The application's table of screens: every destination has a screen, and each stands
// where its kind says.
#include "ui/shell/PLMApplicationScreens.h"

#include <gtest/gtest.h>

#include <set>

#include "UIHubTest.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMPolicyReplacement.h"
#include "ui/screens/PLMScreenTable.h"

namespace plm::test {
namespace {

using ApplicationScreensTest = UIHubTest;

// The fixture's table is the one the application fills, by the application's function:
// a kind left without a maker is named here.
TEST_F(ApplicationScreensTest, EveryDestinationHasAScreen) {
  EXPECT_EQ(PLMScreenTable::application().missing(), std::vector<std::string>{});
}

TEST_F(ApplicationScreensTest, ATableWithoutAMakerNamesItAndMakesNothingThere) {
  PLMScreenTable table;
  PLMApplicationScreens::fill(table, hub_);
  table.set<PLMTo::TaskGallery>(nullptr);
  table.set<PLMTo::FilterEditor>(nullptr);
  EXPECT_EQ(table.missing(), (std::vector<std::string>{"filter editor", "task gallery"}));
  EXPECT_EQ(table.make(PLMTo::TaskGallery{}), nullptr);
  EXPECT_FALSE(table.lastMade());
  EXPECT_NE(table.make(PLMTo::TaskList{}), nullptr);
  EXPECT_TRUE(table.lastMade() && std::holds_alternative<PLMTo::TaskList>(*table.lastMade()));
}

// Each kind makes the screen of its class (a wrapper's first child for the sheets that
// are presented in a container).
TEST_F(ApplicationScreensTest, EachDestinationMakesItsScreen) {
  auto record = PLMRequestInfo::initWithType(1);
  record->index = record->originalIndex = 1;
  record->targetAddress = "192.0.2.1";
  const std::pair<PLMDestination, const char*> cases[] = {
      {PLMTo::DNSCache{}, "PLMDNSSearchViewController"},
      {PLMTo::RejectedRequests{}, "PLMRejectInfoViewController"},
      {PLMTo::Events{}, "PLMEventViewController"},
      {PLMTo::TrafficSheet{}, "PLMTrafficContentViewController"},
      {PLMTo::TrafficSheet{.speed = true}, "PLMSpeedContentViewController"},
      {PLMTo::DomainTraffic{}, "PLMDomainTrafficViewController"},
      {PLMTo::Interfaces{"Interfaces"}, "PLMInterfaceContentViewController"},
      {PLMTo::PanelSettings{}, "PLMPanelReorderViewController"},
      {PLMTo::RequestDetail{.record = record}, "PLMRequestDetailViewController"},
      {PLMTo::RequestSearch{.tcp = false}, "PLMRequestSearchViewController"},
      {PLMTo::LogFiles{}, "PLMLogSelectionViewController"},
      {PLMTo::PersistentStore{}, "PLMPersistentStoreViewController"},
      {PLMTo::Analyzer{}, "PLMAnalyzerSettingViewController"},
      {PLMTo::Favorites{}, "PLMHTTPFavoriteViewController"},
      {PLMTo::CapturedSessions{.folder = "/nowhere"}, "PLMHTTPSessionListViewController"},
      {PLMTo::SessionSearchOptions{}, "PLMSearchOptionViewController"},
      {PLMTo::HTTPExchange{.record = PLMHTTPRecord{}, .absoluteURL = "https://a.test/"},
       "PLMHTTPSessionDetailViewController"},
      {PLMTo::HTTPExchange{.sessionDirectory = "/gone", .absoluteURL = "https://a.test/"},
       "PLMHTTPRecordViewController"},
      {PLMTo::FavoriteExchange{}, "PLMHTTPFavoriteDetailViewController"},
      {PLMTo::HTTPBody{.text = "{}", .language = "json"}, "PLMHTTPBodyViewController"},
      {PLMTo::HTTPBody{.raw = PLMData{'a'}, .encoding = "utf-8"}, "PLMHTTPBodyViewController"},
      {PLMTo::Image{PLMUIImage::systemImage("globe")}, "PLMImageViewController"},
      {PLMTo::ServerEditor{}, "PLMServerDetailViewController"},
      {PLMTo::OptionPicker{.title = "PELLUMO_0133", .options = {"a"}}, "PLMOptionSelectionViewController"},
      {PLMTo::PolicyStatus{}, "PLMPolicyStatusViewController"},
      {PLMTo::CheckHistory{}, "PLMServerStatusHistoryViewController"},
      {PLMTo::PolicyOrder{}, "PLMPolicyReorderViewController"},
      {PLMTo::SymbolPicker{.picker = [](const std::string&) {}}, "PLMSystemSymbolPickerViewController"},
      {PLMTo::SymbolPicker{.links = {"https://icons.test/list.json"}}, "PLMSystemSymbolPickerViewController"},
      {PLMTo::ColorPicker{.picker = [](int64_t) {}}, "PLMColorPickerViewController"},
      {PLMTo::PolicyEditor{.name = "P"}, "PLMPolicyAdjustmentViewController"},
      {PLMTo::RegexPolicyEditor{}, "PLMRegPolicyDetailViewController"},
      {PLMTo::PolicyMapping{hub_->resourceInput()->replacementOf(std::vector<std::string>{})},
       "PLMPolicyReplaceViewController"},
      {PLMTo::RewriteEditor{}, "PLMRewriteDetailViewController"},
      {PLMTo::RewriteBrowser{}, "PLMRewriteSearchViewController"},
      {PLMTo::RewriteBrowser{.resourceURL = "https://r.test/list"}, "PLMRewriteSearchViewController"},
      {PLMTo::HostnameSearch{}, "PLMHostnameSearchViewController"},
      {PLMTo::BackendList{}, "PLMHTTPBackendListViewController"},
      {PLMTo::BackendEditor{}, "PLMHTTPBackendDetailViewController"},
      {PLMTo::SnippetEditor{}, "PLMSectionConfigurationViewController"},
      {PLMTo::FilterEditor{}, "PLMFilterDetailViewController"},
      {PLMTo::FilterEditor{.target = "a.test"}, "PLMFilterDetailViewController"},
      {PLMTo::FilterBrowser{}, "PLMFilterSearchViewController"},
      {PLMTo::FilePicker{.title = "Files"}, "PLMFilePickerViewController"},
      {PLMTo::ShareProfiles{}, "PLMShareProfileViewController"},
      {PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Filter}, "PLMRemoteResourceSelectionViewController"},
      {PLMTo::ConfigurationEditor{}, "PLMConfigurationEditViewController"},
      {PLMTo::ConfigurationDownload{}, "PLMConfigurationDownloadViewController"},
      {PLMTo::ResourceForm{.kind = PLMResourceFormKind::FilterList}, "PLMFieldInputViewController"},
      {PLMTo::QRScanner{}, "PLMScanCodeViewController"},
      {PLMTo::ParserOptions{.resource = {.location = "https://r.test/list", .typeName = "filter"}},
       "PLMResourceParserHelperViewController"},
      {PLMTo::ParserOptionList{}, "PLMResourceParserParamSelectionViewController"},
      {PLMTo::ParserOptionValue{.title = "t"}, "PLMResourceParserParamSelectViewController"},
      {PLMTo::ParserOptionTags{.title = "t"}, "PLMResourceParserParamTagsEditViewController"},
      {PLMTo::Menu{}, "PLMMenuViewController"},
      {PLMTo::Settings{}, "PLMMoreSettingsViewController"},
      {PLMTo::Licenses{}, "PLMLicenseViewController"},
      {PLMTo::Privacy{}, "PLMPrivacyViewController"},
      {PLMTo::AppIcons{}, "PLMAppIconViewController"},
      {PLMTo::SampleConfiguration{.text = "[general]\n"}, "PLMSampleConfigurationViewController"},
      {PLMTo::Document{.text = "text"}, "PLMDocumentViewController"},
      {PLMTo::TaskList{}, "PLMTaskListViewController"},
      {PLMTo::TaskEditor{}, "PLMTaskDetailViewController"},
      {PLMTo::TaskGallery{}, "PLMGalleryViewController"},
      {PLMTo::TaskLog{.title = "T", .log = "log"}, "PLMTaskDebugViewController"},
      {PLMTo::ScriptEditor{.script = "1"}, "PLMScriptEditViewController"},
  };
  std::set<size_t> kinds;
  for (const auto& [to, className] : cases) {
    SCOPED_TRACE(PLMDestinationName(to));
    kinds.insert(to.index());
    auto screen = PLMScreenTable::application().make(to);
    ASSERT_NE(screen, nullptr);
    // The traffic sheets are presented in a container of their own.
    const auto& shown = screen->childViewControllers().empty() || screen->className() != "PLMUIViewController"
                            ? screen
                            : screen->childViewControllers().front();
    EXPECT_EQ(shown->className(), className);
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<PLMDestination>) << "a kind has no case here";
}

// A sheet asks what stands beneath it by kind: the screen made there, or a container
// holding it first; never a screen made elsewhere, nor one the table did not make.
TEST_F(ApplicationScreensTest, AScreenStandsAtTheKindItWasMadeFor) {
  auto& table = PLMScreenTable::application();
  auto editor = table.make(PLMTo::ServerEditor{});
  auto document = table.make(PLMTo::Document{.text = "text"});
  auto holder = std::make_shared<PLMUIViewController>();
  holder->addChildViewController(editor);
  auto bystander = std::make_shared<PLMUIViewController>();
  auto behind = std::make_shared<PLMUIViewController>();
  behind->addChildViewController(bystander);
  behind->addChildViewController(table.make(PLMTo::ServerEditor{}));
  const struct {
    const char* name;
    PLMUIViewController* screen;
    bool editorStands, documentStands;
  } cases[] = {
      {"the editor", editor.get(), true, false},
      {"the document", document.get(), false, true},
      {"a container holding the editor first", holder.get(), true, false},
      {"the editor second in its container", behind.get(), false, false},
      {"a screen made by hand", bystander.get(), false, false},
      {"none", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.stands<PLMTo::ServerEditor>(c.screen), c.editorStands);
    EXPECT_EQ(table.stands<PLMTo::Document>(c.screen), c.documentStands);
  }
  // A screen gone is forgotten: another at its address is not taken for it.
  const PLMUIViewController* gone = document.get();
  document.reset();
  EXPECT_FALSE(table.stands<PLMTo::Document>(gone));
}

}  // namespace
}  // namespace plm::test
