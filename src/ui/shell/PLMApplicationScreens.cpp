#include "ui/shell/PLMApplicationScreens.h"

#include "foundation/PLMInterfaceManager.h"
#include "hub/PLMConfigurationDownload.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMFavoriteRecords.h"
#include "hub/PLMRequestRecords.h"
#include "hub/PLMResourceLists.h"
#include "hub/PLMRootCertificate.h"
#include "hub/PLMScriptFiles.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMImageViewController.h"
#include "ui/kit/PLMSystemSymbolPickerViewController.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/capture/PLMAnalyzerSettingViewController.h"
#include "ui/screens/capture/PLMHTTPBodyViewController.h"
#include "ui/screens/capture/PLMHTTPFavoriteViewController.h"
#include "ui/screens/capture/PLMHTTPRecordViewController.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"
#include "ui/screens/capture/PLMHTTPSessionListViewController.h"
#include "ui/screens/capture/PLMSearchOptionViewController.h"
#include "ui/screens/details/PLMDNSSearchViewController.h"
#include "ui/screens/details/PLMDomainTrafficViewController.h"
#include "ui/screens/details/PLMLogSelectionViewController.h"
#include "ui/screens/details/PLMPersistentStoreViewController.h"
#include "ui/screens/details/PLMRejectInfoViewController.h"
#include "ui/screens/filters/PLMFilePickerViewController.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"
#include "ui/screens/filters/PLMFilterSearchViewController.h"
#include "ui/screens/filters/PLMShareProfileViewController.h"
#include "ui/screens/menu/PLMAppIconViewController.h"
#include "ui/screens/menu/PLMDocumentViewController.h"
#include "ui/screens/menu/PLMLicenseViewController.h"
#include "ui/screens/menu/PLMMenuViewController.h"
#include "ui/screens/menu/PLMMoreSettingsViewController.h"
#include "ui/screens/menu/PLMPrivacyViewController.h"
#include "ui/screens/menu/PLMSampleConfigurationViewController.h"
#include "ui/screens/panels/PLMInterfaceContentViewController.h"
#include "ui/screens/panels/PLMPanelReorderViewController.h"
#include "ui/screens/panels/PLMTrafficContentViewController.h"
#include "ui/screens/resources/PLMConfigurationDownloadViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/resources/PLMFieldInputViewController.h"
#include "ui/screens/resources/PLMRemoteResourceSelectionViewController.h"
#include "ui/screens/resources/PLMResourceParserHelperViewController.h"
#include "ui/screens/resources/PLMResourceParserParamSelectViewController.h"
#include "ui/screens/resources/PLMResourceParserParamSelectionViewController.h"
#include "ui/screens/resources/PLMResourceParserParamTagsEditViewController.h"
#include "ui/screens/resources/PLMScanCodeViewController.h"
#include "ui/screens/rewrites/PLMHTTPBackendDetailViewController.h"
#include "ui/screens/rewrites/PLMHTTPBackendListViewController.h"
#include "ui/screens/rewrites/PLMHostnameSearchViewController.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"
#include "ui/screens/rewrites/PLMRewriteSearchViewController.h"
#include "ui/screens/rewrites/PLMSectionConfigurationViewController.h"
#include "ui/screens/servers/PLMColorPickerViewController.h"
#include "ui/screens/servers/PLMOptionSelectionViewController.h"
#include "ui/screens/servers/PLMPolicyAdjustmentViewController.h"
#include "ui/screens/servers/PLMPolicyReorderViewController.h"
#include "ui/screens/servers/PLMPolicyReplaceViewController.h"
#include "ui/screens/servers/PLMPolicyStatusViewController.h"
#include "ui/screens/servers/PLMRegPolicyDetailViewController.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"
#include "ui/screens/servers/PLMServerStatusHistoryViewController.h"
#include "ui/screens/tasks/PLMGalleryViewController.h"
#include "ui/screens/tasks/PLMScriptEditViewController.h"
#include "ui/screens/tasks/PLMTaskDebugViewController.h"
#include "ui/screens/tasks/PLMTaskDetailViewController.h"
#include "ui/screens/tasks/PLMTaskListViewController.h"
#include "ui/screens/viewers/PLMEventViewController.h"
#include "ui/screens/viewers/PLMRequestDetailViewController.h"
#include "ui/screens/viewers/PLMRequestSearchViewController.h"

namespace PLMApplicationScreens {

namespace {
using Screen = PLMScreenTable::Screen;
using Hub = std::shared_ptr<PLMDashboardManager>;

void fillDashboard(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::DNSCache>([hub](const PLMTo::DNSCache&) -> Screen {
    const auto& statistics = hub->statistics();
    return std::make_shared<PLMDNSSearchViewController>(
        PLMDNSSearchViewController::rowsOfSnapshot(statistics->DNS4Cache(), statistics->DNS6Cache()),
        hub->dnsCacheFile(), statistics->DNSCacheName());
  });
  t.set<PLMTo::RejectedRequests>([hub](const PLMTo::RejectedRequests&) -> Screen {
    return std::make_shared<PLMRejectInfoViewController>(hub->requestRecords());
  });
  t.set<PLMTo::Events>([hub](const PLMTo::Events&) -> Screen {
    return std::make_shared<PLMEventViewController>(
        PLMEventViewController::Stores{hub->requestRecords(), hub->engine(), hub->persistentData(), hub->look()});
  });
  t.set<PLMTo::TrafficSheet>([hub](const PLMTo::TrafficSheet& to) -> Screen {
    using Mode = PLMTrafficContentViewController::Mode;
    return std::make_shared<PLMTrafficContentViewController>(to.speed ? Mode::Speed : Mode::Traffic, hub->statistics(),
                                                             true, hub->engine())
        ->forPresentation();
  });
  t.set<PLMTo::DomainTraffic>([hub](const PLMTo::DomainTraffic&) -> Screen {
    return std::make_shared<PLMDomainTrafficViewController>(hub->requestRecords());
  });
  t.set<PLMTo::Interfaces>([](const PLMTo::Interfaces& to) -> Screen {
    return std::make_shared<PLMInterfaceContentViewController>(
        to.title, [] { return PLMInterfaceManager::allInterfaces(); },
        [](std::function<void(std::optional<std::string>)> done) {
          PLMInterfaceManager::sharedManager().updateSSIDWithCompletionHandler(std::move(done));
        });
  });
  t.set<PLMTo::PanelSettings>([hub](const PLMTo::PanelSettings&) -> Screen {
    return std::make_shared<PLMPanelReorderViewController>(hub->look());
  });
  t.set<PLMTo::RequestDetail>([hub](const PLMTo::RequestDetail& to) -> Screen {
    return std::make_shared<PLMRequestDetailViewController>(hub->filterLookup(), to.record, to.alive,
                                                            hub->requestRecords());
  });
  t.set<PLMTo::RequestSearch>([hub](const PLMTo::RequestSearch& to) -> Screen {
    return std::make_shared<PLMRequestSearchViewController>(to.tcp, hub->requestRecords());
  });
  t.set<PLMTo::LogFiles>([hub](const PLMTo::LogFiles&) -> Screen {
    return std::make_shared<PLMLogSelectionViewController>(hub->requestRecords());
  });
  t.set<PLMTo::PersistentStore>([hub](const PLMTo::PersistentStore& to) -> Screen {
    return std::make_shared<PLMPersistentStoreViewController>(to.archive ? to.archive : hub->persistentData());
  });
}

void fillCapture(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::Analyzer>([hub](const PLMTo::Analyzer&) -> Screen {
    return std::make_shared<PLMAnalyzerSettingViewController>(
        PLMAnalyzerSettingViewController::Stores{hub->switches(), hub->requestRecords()});
  });
  t.set<PLMTo::Favorites>([hub](const PLMTo::Favorites&) -> Screen {
    return std::make_shared<PLMHTTPFavoriteViewController>(hub->favorites());
  });
  t.set<PLMTo::CapturedSessions>([hub](const PLMTo::CapturedSessions& to) -> Screen {
    return std::make_shared<PLMHTTPSessionListViewController>(hub->requestRecords(), to.folder, to.imported);
  });
  t.set<PLMTo::SessionSearchOptions>([](const PLMTo::SessionSearchOptions& to) -> Screen {
    auto sheet = std::make_shared<PLMSearchOptionViewController>(to.options, to.completion);
    sheet->setDomainArray(to.domains);
    return sheet;
  });
  t.set<PLMTo::HTTPExchange>([hub](const PLMTo::HTTPExchange& to) -> Screen {
    if (to.record)
      return std::make_shared<PLMHTTPSessionDetailViewController>(hub->favorites(), *to.record, to.absoluteURL,
                                                                  to.modifiedURL);
    // A logged request: its capture's folder may have gone since (or never was); the
    // screen then tells so.
    std::optional<PLMHTTPRecord> record;
    if (to.sessionDirectory && PLMFiles::isDirectory(*to.sessionDirectory))
      record = hub->requestRecords()->capturedExchange(*to.sessionDirectory);
    return std::make_shared<PLMHTTPRecordViewController>(
        PLMHTTPRecordViewController::Request{.record = std::move(record),
                                             .absoluteURL = to.absoluteURL,
                                             .modifiedURL = to.modifiedURL,
                                             .rewrite = to.rewrite,
                                             .forwardEngine = to.forwardEngine,
                                             .backwardEngine = to.backwardEngine,
                                             .fetchEngine = to.fetchEngine},
        PLMHTTPRecordViewController::Stores{hub->requestRecords(), hub->look(), hub->favorites()});
  });
  t.set<PLMTo::FavoriteExchange>([hub](const PLMTo::FavoriteExchange& to) -> Screen {
    return std::make_shared<PLMHTTPFavoriteDetailViewController>(hub->favorites(), to.favorite);
  });
  t.set<PLMTo::HTTPBody>([](const PLMTo::HTTPBody& to) -> Screen {
    if (to.raw) return std::make_shared<PLMHTTPBodyViewController>(*to.raw, to.encoding);
    return std::make_shared<PLMHTTPBodyViewController>(to.text, to.language);
  });
  t.set<PLMTo::Image>(
      [](const PLMTo::Image& to) -> Screen { return std::make_shared<PLMImageViewController>(to.image); });
}

void fillServers(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::ServerEditor>([hub](const PLMTo::ServerEditor& to) -> Screen {
    return std::make_shared<PLMServerDetailViewController>(hub->servers(), to.fadeIn);
  });
  t.set<PLMTo::OptionPicker>([](const PLMTo::OptionPicker& to) -> Screen {
    return std::make_shared<PLMOptionSelectionViewController>(to.title, to.options, to.defaultOption, to.picker);
  });
  t.set<PLMTo::PolicyStatus>([hub](const PLMTo::PolicyStatus&) -> Screen {
    return std::make_shared<PLMPolicyStatusViewController>(serverListStores(*hub));
  });
  t.set<PLMTo::CheckHistory>([](const PLMTo::CheckHistory& to) -> Screen {
    return std::make_shared<PLMServerStatusHistoryViewController>(to.batches);
  });
  t.set<PLMTo::PolicyOrder>([hub](const PLMTo::PolicyOrder&) -> Screen {
    return std::make_shared<PLMPolicyReorderViewController>(
        PLMPolicyReorderViewController::Stores{hub->policies(), hub->look(), hub->sharedImages()});
  });
  t.set<PLMTo::SymbolPicker>([](const PLMTo::SymbolPicker& to) -> Screen {
    if (!to.picker) return std::make_shared<PLMSystemSymbolPickerViewController>(to.links);
    auto picker = std::make_shared<PLMSystemSymbolPickerViewController>(to.picker);
    picker->setDismissAfterSelection(to.dismissAfterSelection);
    return picker;
  });
  t.set<PLMTo::ColorPicker>([hub](const PLMTo::ColorPicker& to) -> Screen {
    return std::make_shared<PLMColorPickerViewController>(to.picker, to.original, hub->look(), hub->policies());
  });
  t.set<PLMTo::PolicyEditor>([hub](const PLMTo::PolicyEditor& to) -> Screen {
    return std::make_shared<PLMPolicyAdjustmentViewController>(hub->policies(), to.policy, to.name, to.imagePath);
  });
  t.set<PLMTo::RegexPolicyEditor>([hub](const PLMTo::RegexPolicyEditor& to) -> Screen {
    return std::make_shared<PLMRegPolicyDetailViewController>(hub->policies(), to.policy, to.name, to.imagePath);
  });
  t.set<PLMTo::PolicyMapping>([hub](const PLMTo::PolicyMapping& to) -> Screen {
    return std::make_shared<PLMPolicyReplaceViewController>(to.replacement, hub->selections());
  });
}

void fillRewrites(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::RewriteEditor>([hub](const PLMTo::RewriteEditor& to) -> Screen {
    auto editor = std::make_shared<PLMRewriteDetailViewController>(hub->rewrites(), to.rule, to.fadeIn);
    editor->setEditEnabled(to.editable);
    editor->setSwitches(hub->switches());
    return editor;
  });
  t.set<PLMTo::RewriteBrowser>([hub](const PLMTo::RewriteBrowser& to) -> Screen {
    const PLMRewriteSearchViewController::Stores stores{hub->rewrites(), hub->configurationEvents(),
                                                        hub->sharedResources(), hub->scripts()};
    if (to.resourceURL) return PLMRewriteSearchViewController::forResource(*to.resourceURL, *hub->filters(), stores);
    auto browser = std::make_shared<PLMRewriteSearchViewController>(stores);
    browser->setTargetRow(to.targetRow.value_or(0));
    return browser;
  });
  t.set<PLMTo::HostnameSearch>([hub](const PLMTo::HostnameSearch&) -> Screen {
    return std::make_shared<PLMHostnameSearchViewController>(hub->hostnames(), hub->configurationEvents());
  });
  t.set<PLMTo::BackendList>([hub](const PLMTo::BackendList& to) -> Screen {
    return std::make_shared<PLMHTTPBackendListViewController>(
        to.targetRow,
        PLMHTTPBackendListViewController::Stores{hub->httpBackends(), hub->sharedResources(), hub->engine(),
                                                 hub->configurationEvents(), hub->scripts()});
  });
  t.set<PLMTo::BackendEditor>([hub](const PLMTo::BackendEditor& to) -> Screen {
    return std::make_shared<PLMHTTPBackendDetailViewController>(hub->httpBackends(), hub->scripts(), to.backend);
  });
  t.set<PLMTo::SnippetEditor>([hub](const PLMTo::SnippetEditor& to) -> Screen {
    auto editor = std::make_shared<PLMSectionConfigurationViewController>(to.kind, to.URLString, hub->snippets());
    if (to.title) editor->setSectionTitle(*to.title);
    return editor;
  });
}

void fillFilters(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::FilterEditor>([hub](const PLMTo::FilterEditor& to) -> Screen {
    if (!to.rule && !to.target.empty()) return PLMFilterDetailViewController::forTarget(hub->filters(), to.target);
    return std::make_shared<PLMFilterDetailViewController>(hub->filters(), to.rule, to.editable, to.fadeIn);
  });
  t.set<PLMTo::FilterBrowser>([hub](const PLMTo::FilterBrowser& to) -> Screen {
    if (to.resourceKey) return PLMFilterSearchViewController::forResource(hub->filters(), to.tag, to.resourceKey);
    return std::make_shared<PLMFilterSearchViewController>(hub->filters(), hub->configurationEvents());
  });
  t.set<PLMTo::FilePicker>([hub](const PLMTo::FilePicker& to) -> Screen {
    if (to.profiles) return PLMFilePickerViewController::forProfiles(to.paths, to.picker, hub->profileFiles());
    return std::make_shared<PLMFilePickerViewController>(to.title, to.paths, to.picker, hub->profileFiles());
  });
  t.set<PLMTo::ShareProfiles>([hub](const PLMTo::ShareProfiles&) -> Screen {
    return std::make_shared<PLMShareProfileViewController>(hub->profileFiles());
  });
}

void fillResources(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::RemoteResources>([hub](const PLMTo::RemoteResources& to) -> Screen {
    return std::make_shared<PLMRemoteResourceSelectionViewController>(
        int64_t(to.kind), to.targetRow,
        PLMRemoteResourceSelectionViewController::Stores{hub->sharedResources(), hub->histories(), hub->resourceLists(),
                                                         hub->configurationEvents(), hub->snippets()});
  });
  t.set<PLMTo::ConfigurationEditor>([hub](const PLMTo::ConfigurationEditor& to) -> Screen {
    auto editor = std::make_shared<PLMConfigurationEditViewController>(
        PLMConfigurationEditViewController::Stores{hub->histories(), hub->sharedImages(), hub->profiles()});
    editor->setQuickJumpEnabled(to.quickJump);
    if (to.imported) editor->setImportedConfiguration(*to.imported);
    if (to.section) editor->setInitialSection(*to.section);
    if (to.title) editor->setFileTitle(*to.title);
    return editor;
  });
  t.set<PLMTo::ConfigurationDownload>([hub](const PLMTo::ConfigurationDownload&) -> Screen {
    return std::make_shared<PLMConfigurationDownloadViewController>(hub->configurationDownload());
  });
  t.set<PLMTo::ResourceForm>([hub](const PLMTo::ResourceForm& to) -> Screen {
    auto form = std::make_shared<PLMFieldInputViewController>(
        to.kind, to.resource,
        PLMFieldInputViewController::Stores{hub->sharedResources(), hub->selections(), hub->parserOptions(),
                                            hub->resourceInput()});
    if (to.snippetsPath) form->setSnippetsPath(*to.snippetsPath);
    return form;
  });
  t.set<PLMTo::QRScanner>([hub](const PLMTo::QRScanner&) -> Screen {
    return std::make_shared<PLMScanCodeViewController>(hub->codeScan());
  });
  t.set<PLMTo::ParserOptions>([](const PLMTo::ParserOptions& to) -> Screen {
    return std::make_shared<PLMResourceParserHelperViewController>(to.helperScript, to.resource, to.currentHash,
                                                                   to.saveHash);
  });
  t.set<PLMTo::ParserOptionList>([](const PLMTo::ParserOptionList& to) -> Screen {
    return std::make_shared<PLMResourceParserParamSelectionViewController>(to.schema, to.addedKeys, to.picker);
  });
  t.set<PLMTo::ParserOptionValue>([](const PLMTo::ParserOptionValue& to) -> Screen {
    return std::make_shared<PLMResourceParserParamSelectViewController>(to.title, to.options, to.defaultValue,
                                                                        to.picker);
  });
  t.set<PLMTo::ParserOptionTags>([](const PLMTo::ParserOptionTags& to) -> Screen {
    return std::make_shared<PLMResourceParserParamTagsEditViewController>(to.title, to.description, to.placeholder,
                                                                          to.values, to.update);
  });
}

void fillMenu(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::Menu>([hub](const PLMTo::Menu&) -> Screen {
    return std::make_shared<PLMMenuViewController>(
        PLMMenuViewController::Stores{hub->configurationEvents(), hub->histories(), hub->switches(), hub->profiles(),
                                      hub->sharedImages(), hub->rootCertificate()});
  });
  t.set<PLMTo::Settings>([hub](const PLMTo::Settings&) -> Screen {
    return std::make_shared<PLMMoreSettingsViewController>(
        PLMMoreSettingsViewController::Stores{hub->engine(), hub->switches(), hub->geoIP(), hub->appIcon(),
                                              hub->proxyPorts(), hub->requestRecords(), hub->sharedResources()});
  });
  t.set<PLMTo::Licenses>(
      [hub](const PLMTo::Licenses&) -> Screen { return std::make_shared<PLMLicenseViewController>(hub->profiles()); });
  t.set<PLMTo::Privacy>([](const PLMTo::Privacy&) -> Screen {
    auto sheet = std::make_shared<PLMPrivacyViewController>();
    sheet->setPrivacyContent(PLMPrivacyViewController::statement());
    return sheet;
  });
  t.set<PLMTo::AppIcons>(
      [hub](const PLMTo::AppIcons&) -> Screen { return std::make_shared<PLMAppIconViewController>(hub->appIcon()); });
  t.set<PLMTo::SampleConfiguration>([](const PLMTo::SampleConfiguration& to) -> Screen {
    auto viewer = std::make_shared<PLMSampleConfigurationViewController>(to.text);
    if (to.title) viewer->setCustomizedTitle(*to.title);
    return viewer;
  });
  t.set<PLMTo::Document>([hub](const PLMTo::Document& to) -> Screen {
    auto viewer = std::make_shared<PLMDocumentViewController>(hub->engine(), to.text, to.highlighted);
    if (to.language) viewer->setLanguage(*to.language);
    if (to.title) viewer->setCustomizedTitle(*to.title);
    viewer->setShowScrollToBottomButton(to.endButton);
    viewer->setScrollsToEndOnAppearance(to.scrollToEnd);
    return viewer;
  });
}

void fillTasks(PLMScreenTable& t, const Hub& hub) {
  t.set<PLMTo::TaskList>([hub](const PLMTo::TaskList& to) -> Screen {
    return std::make_shared<PLMTaskListViewController>(
        to.targetRow,
        PLMTaskListViewController::Stores{hub->tasks(), hub->engine(), hub->switches(), hub->sharedResources(),
                                          hub->sharedImages(), hub->configurationEvents(), hub->persistentData()});
  });
  t.set<PLMTo::TaskEditor>([hub](const PLMTo::TaskEditor& to) -> Screen {
    return std::make_shared<PLMTaskDetailViewController>(to.task, hub->tasks());
  });
  t.set<PLMTo::TaskGallery>([hub](const PLMTo::TaskGallery& to) -> Screen {
    return std::make_shared<PLMGalleryViewController>(
        to.links, PLMGalleryViewController::Stores{hub->tasks(), hub->histories(), hub->sharedImages(),
                                                   hub->sharedResources(), hub->taskGallery()});
  });
  t.set<PLMTo::TaskLog>([hub](const PLMTo::TaskLog& to) -> Screen {
    auto log = std::make_shared<PLMTaskDebugViewController>(to.script, hub->appScriptRuns());
    if (to.title || to.icon) log->setCustomizedTitle(to.title.value_or(""), to.icon, nullptr);
    if (to.log) log->setTaskLog(*to.log);
    if (to.styledLog) log->setAttributedTaskLog(*to.styledLog);
    if (to.logFile) log->setTaskLogLocation(*to.logFile);
    return log;
  });
  t.set<PLMTo::ScriptEditor>([hub](const PLMTo::ScriptEditor& to) -> Screen {
    std::shared_ptr<PLMScriptEditViewController> editor;
    const PLMScriptEditViewController::Stores stores{hub->engine(), hub->scripts()};
    if (to.path)
      editor = PLMScriptEditViewController::forFile(*to.path, to.cachedMD5, stores);
    else if (to.cron)
      editor = PLMScriptEditViewController::forCron(*to.cron, stores);
    else
      editor = PLMScriptEditViewController::forScript(to.script.value_or(""), stores);
    editor->language = to.language;
    editor->saveDisabled = to.saveDisabled;
    editor->onSaved = to.onSaved;
    return editor;
  });
}

}  // namespace

PLMServerListViewController::Stores serverListStores(const PLMDashboardManager& hub) {
  return {hub.selections(),      hub.latencyTests(), hub.look(),        hub.statistics(),
          hub.sharedResources(), hub.engine(),       hub.tasks(),       hub.sharedExitLocations(),
          hub.policies(),        hub.servers(),      hub.sharedImages()};
}

void fill(PLMScreenTable& table, const std::shared_ptr<PLMDashboardManager>& hub) {
  fillDashboard(table, hub);
  fillCapture(table, hub);
  fillServers(table, hub);
  fillRewrites(table, hub);
  fillFilters(table, hub);
  fillResources(table, hub);
  fillMenu(table, hub);
  fillTasks(table, hub);
}

}  // namespace PLMApplicationScreens
