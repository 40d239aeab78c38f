#include "ui/screens/filters/PLMFilterSearchViewController.h"

#include "foundation/PLMDateFormatter.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardManager.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"
#include "ui/screens/filters/PLMFilterViews.h"

PLMFilterSearchViewController::PLMFilterSearchViewController(std::shared_ptr<PLMConfigurationEvents> configuration)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}),
      configuration_(std::move(configuration)) {
  names_ = PLMFilterEntries::names();
  all_ = PLMFilterEntries::filters();
  shown_ = all_;
  updateHeaderTitle();
}

std::shared_ptr<PLMFilterSearchViewController> PLMFilterSearchViewController::forResource(std::string title) {
  auto screen = std::make_shared<PLMFilterSearchViewController>();
  screen->resourceMode_ = true;
  screen->title_ = std::move(title);
  screen->all_.clear();
  screen->shown_.clear();
  screen->updateHeaderTitle();
  return screen;
}

void PLMFilterSearchViewController::updateHeaderTitle() {
  headerTitle_ = title_.empty() ? PLMText("PELLUMO_0571").resolved() : title_;
  // The resource's own number, whatever the search shows.
  if (resourceMode_ && !all_.empty()) headerTitle_ += "  " + std::to_string(all_.size());
}

void PLMFilterSearchViewController::sheetDidLoad() {
  if (resourceMode_) {
    rightButton_ = setBarButton(PLMListBarSlot::kRight, "export-button", [this] { exportButtonClicked(); });
    rightButton_->setEnabled(file_.has_value());
    rightButton_->setAccessibilityLabel(PLMText("ACTION_EXPORT").resolved());
    return;
  }
  rightButton_ = setBarButton(PLMListBarSlot::kRight, "add-button", [this] { addButtonClicked(); });
  rightButton_->setAccessibilityLabel(PLMText("ACTION_ADD").resolved());
  if (!configuration_) configuration_ = PLMDashboardManager::sharedManager()->configurationEvents();
  if (!configuration_) return;
  configurationChanged_ = configuration_->configurationChanged.connect([this](PLMConfigurationChange change) {
    if (change != PLMConfigurationChange::DidChange && change != PLMConfigurationChange::FilterAdded &&
        change != PLMConfigurationChange::FilterDeleted && change != PLMConfigurationChange::RuleResourceUpdated)
      return;
    names_ = PLMFilterEntries::names();
    all_ = PLMFilterEntries::filters();
    shown_ = PLMFilterEntries::search(all_, query_);
    reload();
  });
}

std::vector<PLMListSection> PLMFilterSearchViewController::sections() {
  PLMListSection section{
      .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = PLMText::verbatim(headerTitle_)},
      .kind = &PLMFilterListViewCell::plainKind(),
      .rowHeight = PLMWireframePanel::filterContentListViewCellHeight()};
  section.count = int64_t(shown_.size());
  section.row = [this](int64_t i) {
    const PLMFilterRecord rule = shown_[size_t(i)];
    PLMListRow row{.kind = rule.final() ? &PLMFilterListViewCell::plainFinalKind() : nullptr,
                   .text = PLMText::verbatim(PLMFilterEntries::shownParam(rule)),
                   .detail = PLMText::verbatim(PLMFilterEntries::shownPolicy(rule.policy)),
                   .onSelect = [this, rule] {
                     if (rule.disabled)
                       presentRuleSheet(rule);
                     else
                       presentViewController(std::make_shared<PLMFilterDetailViewController>(rule, !rule.remote()),
                                             true);
                   }};
    if (!rule.final())
      row.trailing.push_back({.title = "PELLUMO_0137", .handler = [this, rule] { presentRuleSheet(rule); }});
    row.configure = [rule, kind = PLMFilterEntries::policyKind(
                               rule.policy, names_, PLMFilterEntries::Order::PoliciesFirst)](PLMUITableViewCell& cell) {
      if (auto* c = dynamic_cast<PLMFilterListViewCell*>(&cell)) c->show(rule, kind);
    };
    return row;
  };
  return {std::move(section)};
}

void PLMFilterSearchViewController::search(const std::string& text) {
  query_ = text;
  shown_ = PLMFilterEntries::search(all_, text);
  if (isViewLoaded()) reload();
}

void PLMFilterSearchViewController::searchTextDidChange(const std::string& text) {
  // Typing does not narrow the list; emptying the field shows everything again.
  if (text.empty()) search("");
}

void PLMFilterSearchViewController::searchButtonClicked(const std::string& text) {
  search(text);
}

void PLMFilterSearchViewController::updateReadOnlyFilters(std::vector<PLMFilterRecord> rules,
                                                          std::optional<std::string> file) {
  all_ = std::move(rules);
  file_ = all_.empty() ? std::nullopt : std::move(file);
  shown_ = PLMFilterEntries::search(all_, query_);
  updateHeaderTitle();
  if (rightButton_) rightButton_->setEnabled(file_.has_value());
  if (isViewLoaded()) reload();
}

std::optional<std::string> PLMFilterSearchViewController::exportButtonClicked() {
  if (!resourceMode_ || !file_) return std::nullopt;
  static const PLMDateFormatter kStamp("yyyyMMdd_HHmmss", "en_US_POSIX");
  auto copy = PLMFilterEntries::exportSnippet(*file_, kStamp.stringFromDate(PLMDate::now()));
  if (!copy) return std::nullopt;
  auto sheet = presentShareSheet({PLMUIActivityFile::atPath(*copy)}, rightButton_.get());
  sheet->setCompletionWithItemsHandler([path = *copy](const std::string&, bool) {
    PLMDispatchQueue::global(PLMQos::Utility)->async([path] { PLMFiles::removeItem(path); });
  });
  return copy;
}

void PLMFilterSearchViewController::addButtonClicked() {
  if (resourceMode_) return;
  view()->endEditing(true);
  presentViewController(std::make_shared<PLMFilterDetailViewController>(), true);
}

void PLMFilterSearchViewController::edit(std::function<void()> work) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), std::move(work));
}

void PLMFilterSearchViewController::presentRuleSheet(const PLMFilterRecord& rule) {
  if (rule.final()) return;
  view()->endEditing(true);
  std::vector<PLMAlert::Action> actions;
  auto share = [this](std::string text) { return [this, text] { presentShareSheet({text}, view().get()); }; };
  if (rule.remote()) {
    actions.push_back({"PELLUMO_0477", PLMUIAlertActionStyle::Default, false, share(rule.enabledLine)});
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false, share(rule.resourceURL)});
  } else {
    actions.push_back({rule.disabled ? "PELLUMO_0184" : "PELLUMO_0185", PLMUIAlertActionStyle::Default, false,
                       [this, rule] { edit([rule] { PLMFilterEntries::setEnabled(rule, rule.disabled); }); }});
    actions.push_back({"PELLUMO_0477", PLMUIAlertActionStyle::Default, false, share(rule.enabledLine)});
    actions.push_back({"PELLUMO_0183", PLMUIAlertActionStyle::Destructive, false,
                       [this, rule] { edit([rule] { PLMFilterEntries::remove(rule); }); }});
  }
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(rule.resourceTag),
           .message = PLMText::verbatim(rule.enabledLine),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}
