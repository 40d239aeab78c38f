#include "ui/screens/rewrites/PLMRewriteSearchViewController.h"

#include "foundation/PLMDateFormatter.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMResourceUpdater.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/rewrites/PLMRewriteListViewCell.h"

namespace {

const PLMListCellKind kSearchHostRow =
    PLMListCellKind::plain("PLMHostnameListViewCellReuseIdentifier", PLMUITableViewCellStyle::Default);

// The title with the resource's own number of entries, whatever the search shows.
std::string counted(const std::string& title, size_t count) {
  return count ? title + "  " + std::to_string(count) : title;
}

}  // namespace

PLMRewriteSearchViewController::PLMRewriteSearchViewController(Stores stores)
    : rewrites_(std::move(stores.rewrites)),
      configuration_(std::move(stores.configuration)),
      resources_(std::move(stores.resources)),
      ruleSheet_(*this, rewrites_, resources_, std::move(stores.scripts)) {
  all_ = rewrites_->rewrites();
  shownRewrites_ = all_;
}

std::shared_ptr<PLMRewriteSearchViewController> PLMRewriteSearchViewController::forResource(
    const std::string& URLString, const PLMFilterEntries& filterStore, Stores stores) {
  auto screen = std::make_shared<PLMRewriteSearchViewController>(std::move(stores));
  screen->resourceMode_ = true;
  auto cached = screen->rewrites_->cachedContent(URLString);
  screen->all_ = std::move(cached.rules);
  screen->hosts_ = std::move(cached.hosts);
  screen->file_ = std::move(cached.file);
  auto filters = filterStore.cachedRules(URLString);
  screen->filters_ = std::move(filters.rules);
  screen->filterFile_ = std::move(filters.file);
  if (!screen->filters_.empty()) screen->names_ = filterStore.names();
  for (const auto& section : screen->rewrites_->sections())
    if (section.key == URLString) screen->title_ = section.tag;
  screen->shownRewrites_ = screen->all_;
  screen->shownHosts_ = screen->hosts_;
  screen->shownFilters_ = screen->filters_;
  return screen;
}

void PLMRewriteSearchViewController::sheetDidLoad() {
  setUpRightButton(file_.has_value());
  // A download that starts or ends changes its rules' marks.
  if (resources_)
    connections_.push_back(resources_->updatingCountChanged.connect(guarded([this](uint64_t) { reload(); })));
  auto readAgain = [this] {
    if (resourceMode_) return;
    all_ = rewrites_->rewrites();
    shownRewrites_ = PLMRewriteStore::search(all_, query_);
    reload();
  };
  connections_.push_back(rewrites_->rulesChanged.connect(readAgain));
  connections_.push_back(rewrites_->resourceChanged.connect([readAgain](const std::string&) { readAgain(); }));
  // The file edited outside this screen, and the resources read again.
  if (!configuration_) return;
  connections_.push_back(configuration_->configurationChanged.connect([this, readAgain](PLMConfigurationChange change) {
    if (change == PLMConfigurationChange::RuleResourceUpdated) return reload();
    if (change == PLMConfigurationChange::DidChange) readAgain();
  }));
}

std::vector<std::string> PLMRewriteSearchViewController::headerTitles() const {
  std::vector<std::string> out{resourceMode_
                                   ? counted(title_.empty() ? PLMText("PELLUMO_0186").resolved() : title_, all_.size())
                                   : PLMText("PELLUMO_0487").resolved()};
  if (resourceMode_) {
    out.push_back(counted(PLMText("PELLUMO_0594").resolved(), hosts_.size()));
    if (!filters_.empty()) out.push_back(counted(PLMText("PELLUMO_0571").resolved(), filters_.size()));
  }
  return out;
}

std::vector<PLMListSection> PLMRewriteSearchViewController::sections() {
  const auto titles = headerTitles();
  std::vector<PLMListSection> out;
  PLMListSection rules{.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = PLMText::verbatim(titles[0])},
                       .kind = &PLMRewriteListViewCell::plainKind(),
                       .rowHeight = PLMUITableView::kCellDimension};
  // Shown while no script or data file is on its way.
  if (!resources_ || (resources_->updatingScriptResourceURLMutableSet().empty() &&
                      resources_->updatingDataResourceURLMutableSet().empty())) {
    rules.header.button = "PELLUMO_0232";
    rules.header.onButton = [this] { updateAllScriptButtonClicked(); };
  }
  // Rule rows grow with their line.
  for (const auto& rule : shownRewrites_) rules.rows.push_back(rewriteRow(rule));
  out.push_back(std::move(rules));
  if (!resourceMode_) return out;

  PLMListSection hosts{.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = PLMText::verbatim(titles[1])},
                       .kind = &kSearchHostRow,
                       .rowHeight = PLMWireframePanel::cellHeightLevel0()};
  for (const auto& host : shownHosts_) {
    PLMListRow row{.text = PLMText::verbatim(host.hostname), .onSelect = [this, host] { presentHostname(host); }};
    row.trailing.push_back(
        {.title = "PELLUMO_0137", .handler = [this, host] {
           view()->endEditing(true);
           PLMAlert{.title = PLMText::verbatim(host.resourceTag),
                    .message = PLMText::verbatim(host.hostname),
                    .style = PLMUIAlertControllerStyle::ActionSheet,
                    .actions = {{"PELLUMO_0150", PLMUIAlertActionStyle::Default, false,
                                 [this, url = host.resourceURL] { presentShareSheet({url}, view().get()); }},
                                {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
               .present(*this);
         }});
    hosts.rows.push_back(std::move(row));
  }
  out.push_back(std::move(hosts));
  if (filters_.empty()) return out;

  out.push_back(filterSection(titles[2], &shownFilters_, &names_,
                              [this](const PLMFilterRecord& rule) { presentFilterSheet(rule); }));
  return out;
}

PLMListRow PLMRewriteSearchViewController::rewriteRow(const PLMRewriteRecord& rule) {
  PLMListRow row{.text = PLMText::verbatim(rule.enabledLine),
                 .detail = PLMText::verbatim(rule.shortType),
                 .onSelect =
                     [this, rule] {
                       if (rule.enabled)
                         openRewrite(rule);
                       else
                         presentRuleSheet(rule);
                     },
                 .onButton = [this, rule] { presentRuleSheet(rule); }};
  row.configure = [state = PLMRewriteRowState::of(rule, resources_.get())](PLMRewriteListViewCell& cell) {
    cell.show(state);
  };
  return row;
}

void PLMRewriteSearchViewController::search(const std::string& text) {
  query_ = text;
  shownRewrites_ = PLMRewriteStore::search(all_, text);
  shownHosts_ = PLMHostnameStore::search(hosts_, text);
  shownFilters_ = PLMFilterEntries::search(filters_, text);
  if (isViewLoaded()) reload();
}

void PLMRewriteSearchViewController::openRewrite(const PLMRewriteRecord& rule) {
  PLMOpen(*this, PLMTo::RewriteEditor{.rule = rule, .editable = rule.local()});
}

void PLMRewriteSearchViewController::presentHostname(const PLMHostRecord& host) {
  PLMAlert{.title = "PELLUMO_0218",
           .message = PLMText::verbatim((host.resourceTag.empty() ? "" : host.resourceTag + " - ") + host.resourceURL),
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMRewriteSearchViewController::presentFilterSheet(const PLMFilterRecord& rule) {
  if (rule.final()) return;
  view()->endEditing(true);
  // A resource's filters are read-only here: their line and their resource's address.
  std::vector<PLMAlert::Action> actions{{"PELLUMO_0477", PLMUIAlertActionStyle::Default, false,
                                         [this, line = rule.enabledLine] { presentShareSheet({line}, view().get()); }}};
  if (!rule.resourceURL.empty())
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false,
                       [this, url = rule.resourceURL] { presentShareSheet({url}, view().get()); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(rule.resourceTag),
           .message = PLMText::verbatim(rule.enabledLine),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}

std::optional<std::string> PLMRewriteSearchViewController::exportButtonClicked() {
  if (!resourceMode_ || !file_) return std::nullopt;
  view()->endEditing(true);
  static const PLMDateFormatter kStamp("yyyyMMdd_HHmmss", "en_US_POSIX");
  return shareCopy(rewrites_->exportSnippet(*file_, filterFile_, kStamp.stringFromDate(PLMDate::now())));
}

void PLMRewriteSearchViewController::addButtonClicked() {
  if (resourceMode_) return;
  view()->endEditing(true);
  PLMOpen(*this, PLMTo::RewriteEditor{});
}

void PLMRewriteSearchViewController::updateAllScriptButtonClicked() {
  if (!resources_ || (isViewLoaded() && tableView().isEditing())) return;
  const auto scriptsOnTheirWay = resources_->updatingScriptResourceURLMutableSet();
  const auto dataOnTheirWay = resources_->updatingDataResourceURLMutableSet();
  std::vector<std::string> scripts, data;
  for (const auto& rule : shownRewrites_) {
    if (!rule.enabled) continue;
    if (!rule.scriptLocation.empty()) {
      if (!scriptsOnTheirWay.contains(rule.scriptLocation)) scripts.push_back(rule.scriptLocation);
    } else if (!rule.bodyLocation.empty() && !dataOnTheirWay.contains(rule.bodyLocation)) {
      data.push_back(rule.bodyLocation);
    }
  }
  if (!scripts.empty()) resources_->updateScriptResources(scripts, PLMResourceUpdater::kRewriteScript);
  if (!data.empty()) resources_->updateDataResources(data);
  reload();
}
