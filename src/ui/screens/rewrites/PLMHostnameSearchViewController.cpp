#include "ui/screens/rewrites/PLMHostnameSearchViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {
const PLMListCellKind kHostRow = PLMListCellKind::plain("PLMHostnameListViewCellReuseIdentifier");
}  // namespace

PLMHostnameSearchViewController::PLMHostnameSearchViewController(std::shared_ptr<PLMHostnameStore> hostnames,
                                                                 std::shared_ptr<PLMConfigurationEvents> configuration)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true,
                                  .rowHeight = PLMWireframePanel::cellHeightLevel0()}),
      hostnames_(std::move(hostnames)),
      configuration_(std::move(configuration)) {}

void PLMHostnameSearchViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0594");
  setBarButton(PLMListBarSlot::kRight, "add-button", [this] {
    addButtonClicked();
  })->setAccessibilityLabel(PLMText("PELLUMO_0425").resolved());
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  auto shownAgain = [this] {
    reloadHostnames();
    reload();
  };
  connections_.push_back(hostnames_->changed.connect(shownAgain));
  // The file edited outside this screen.
  connections_.push_back(configuration_->configurationChanged.connect([shownAgain](PLMConfigurationChange change) {
    if (change == PLMConfigurationChange::DidChange) shownAgain();
  }));
  reloadHostnames();
}

void PLMHostnameSearchViewController::reloadHostnames() {
  hosts_ = hostnames_->hosts();
  results_ = PLMHostnameStore::search(hosts_, searchText_);
}

void PLMHostnameSearchViewController::setSearchText(const std::string& text) {
  searchText_ = text;
  results_ = PLMHostnameStore::search(hosts_, searchText_);
  reload();
}

void PLMHostnameSearchViewController::searchTextDidChange(const std::string& text) {
  setSearchText(text);
}

std::vector<PLMListSection> PLMHostnameSearchViewController::sections() {
  if (results_.empty()) return {};
  PLMListSection section{.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0594"},
                         .kind = &kHostRow};
  for (size_t i = 0; i < results_.size(); i++) {
    const auto& host = results_[i];
    section.rows.push_back({.text = PLMText::verbatim(host.hostname),
                            .detail = host.local() ? PLMText() : PLMText::verbatim(host.resourceTag),
                            .onSelect = [this, i] { selectHost(i); },
                            .button = host.local() ? PLMText("PELLUMO_0183") : PLMText("PELLUMO_0150"),
                            .onButton = [this, i] { sourceMarkClicked(i); }});
  }
  return {std::move(section)};
}

void PLMHostnameSearchViewController::refused(const char* key) {
  PLMAlert{.title = "TITLE_ERROR", .message = key, .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMHostnameSearchViewController::addButtonClicked() {
  // The shared texts of 0426 speak of several names; this list takes one name at a time.
  PLMAlert{.title = "PELLUMO_0425",
           .fields = {{.placeholder = "PELLUMO_0427", .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const PLMAlert::Handler::Texts& texts) { addHostname(texts.empty() ? "" : texts[0]); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMHostnameSearchViewController::addHostname(const std::string& typed) {
  if (typed.find_first_not_of(" \t") == std::string::npos) return;
  auto name = PLMHostnameStore::hostToken(typed);
  if (!name) return refused("MESSAGE_INVALID_HOSTNAME");
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, host = *name] {
    if (!hostnames_->add(host)) refused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  });
}

void PLMHostnameSearchViewController::selectHost(size_t index) {
  if (index >= results_.size()) return;
  const PLMHostRecord host = results_[index];
  if (!host.local()) {
    PLMAlert{
        .title = "PELLUMO_0218",
        .message = PLMText::verbatim((host.resourceTag.empty() ? "" : host.resourceTag + " - ") + host.resourceURL),
        .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    return;
  }
  PLMAlert{.title = "PELLUMO_0594",
           .fields = {{.placeholder = "PELLUMO_0427", .text = host.hostname, .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this, index](const PLMAlert::Handler::Texts& texts) {
                          editHostname(index, texts.empty() ? "" : texts[0]);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMHostnameSearchViewController::editHostname(size_t index, const std::string& typed) {
  if (index >= results_.size() || typed.find_first_not_of(" \t") == std::string::npos) return;
  auto name = PLMHostnameStore::hostToken(typed);
  if (!name) return refused("MESSAGE_INVALID_HOSTNAME");
  const PLMHostRecord old = results_[index];
  if (*name == old.hostname) return;
  // The record of the full list that the shown row stands for: count the same records
  // before it in the search result.
  size_t nth = 0;
  for (size_t i = 0; i < index; i++)
    if (results_[i] == old) nth++;
  std::vector<PLMHostRecord> edited = hosts_;
  for (auto& host : edited)
    if (host == old && nth-- == 0) {
      host.hostname = *name;
      break;
    }
  writeLocal(std::move(edited));
}

void PLMHostnameSearchViewController::deleteHostname(const std::string& hostname) {
  std::vector<PLMHostRecord> kept;
  for (const auto& host : hosts_)
    if (!(host.local() && host.hostname == hostname)) kept.push_back(host);
  writeLocal(std::move(kept));
}

void PLMHostnameSearchViewController::writeLocal(std::vector<PLMHostRecord> hosts) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, hosts = std::move(hosts)] {
    if (hostnames_->replaceLocal(hosts)) return;
    reloadHostnames();
    reload();
    refused("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  });
}

void PLMHostnameSearchViewController::sourceMarkClicked(size_t index) {
  if (index >= results_.size()) return;
  view()->endEditing(true);
  const PLMHostRecord host = results_[index];
  std::vector<PLMAlert::Action> actions;
  if (!host.local())
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false,
                       [this, url = host.resourceURL] { presentShareSheet({url}, view().get()); }});
  else
    actions.push_back({"PELLUMO_0183", PLMUIAlertActionStyle::Destructive, false,
                       [this, name = host.hostname] { deleteHostname(name); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(host.resourceTag),
           .message = PLMText::verbatim(host.hostname),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}
