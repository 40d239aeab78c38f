#include "ui/screens/filters/PLMFilterSearchViewController.h"

#include "foundation/PLMDateFormatter.h"
#include "hub/PLMConfigurationEvents.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/screens/PLMRuleRemoval.h"
#include "ui/screens/PLMScreenTable.h"

PLMFilterSearchViewController::PLMFilterSearchViewController(std::shared_ptr<PLMFilterEntries> filters,
                                                             std::shared_ptr<PLMConfigurationEvents> configuration)
    : filters_(std::move(filters)), configuration_(std::move(configuration)) {
  names_ = filters_->names();
  all_ = filters_->filters();
  shown_ = all_;
  updateHeaderTitle();
}

std::shared_ptr<PLMFilterSearchViewController> PLMFilterSearchViewController::forResource(
    std::shared_ptr<PLMFilterEntries> filters, std::string title, std::optional<std::string> key) {
  auto screen = std::make_shared<PLMFilterSearchViewController>(filters, nullptr);
  screen->resourceMode_ = true;
  screen->title_ = std::move(title);
  screen->all_.clear();
  screen->shown_.clear();
  screen->updateHeaderTitle();
  if (!key) return screen;
  std::weak_ptr<PLMFilterSearchViewController> weak = screen;
  PLMDispatchQueue::global()->async([weak, filters = std::move(filters), key = *key] {
    auto cached = filters->cachedRules(key);
    PLMDispatchQueue::main()->async([weak, cached = std::move(cached)] {
      if (auto b = weak.lock()) b->updateReadOnlyFilters(cached.rules, cached.file);
    });
  });
  return screen;
}

void PLMFilterSearchViewController::updateHeaderTitle() {
  headerTitle_ = title_.empty() ? PLMText("PELLUMO_0571").resolved() : title_;
  // The resource's own number, whatever the search shows.
  if (resourceMode_ && !all_.empty()) headerTitle_ += "  " + std::to_string(all_.size());
}

void PLMFilterSearchViewController::sheetDidLoad() {
  setUpRightButton(file_.has_value());
  if (resourceMode_ || !configuration_) return;
  auto readAgain = [this] {
    names_ = filters_->names();
    all_ = filters_->filters();
    shown_ = PLMFilterEntries::search(all_, query_);
    reload();
  };
  connections_.push_back(filters_->rulesChanged.connect(readAgain));
  connections_.push_back(filters_->resourceChanged.connect([readAgain](const std::string&) { readAgain(); }));
  // The file edited outside this screen, and the resources read again.
  connections_.push_back(configuration_->configurationChanged.connect([readAgain](PLMConfigurationChange change) {
    if (change == PLMConfigurationChange::DidChange || change == PLMConfigurationChange::RuleResourceUpdated)
      readAgain();
  }));
}

std::vector<PLMListSection> PLMFilterSearchViewController::sections() {
  return {
      filterSection(headerTitle_, &shown_, &names_, [this](const PLMFilterRecord& rule) { presentRuleSheet(rule); })};
}

void PLMFilterSearchViewController::search(const std::string& text) {
  query_ = text;
  shown_ = PLMFilterEntries::search(all_, text);
  if (isViewLoaded()) reload();
}

void PLMFilterSearchViewController::updateReadOnlyFilters(std::vector<PLMFilterRecord> rules,
                                                          std::optional<std::string> file) {
  all_ = std::move(rules);
  file_ = all_.empty() ? std::nullopt : std::move(file);
  shown_ = PLMFilterEntries::search(all_, query_);
  updateHeaderTitle();
  setExportEnabled(file_.has_value());
  if (isViewLoaded()) reload();
}

std::optional<std::string> PLMFilterSearchViewController::exportButtonClicked() {
  if (!resourceMode_ || !file_) return std::nullopt;
  static const PLMDateFormatter kStamp("yyyyMMdd_HHmmss", "en_US_POSIX");
  return shareCopy(filters_->exportSnippet(*file_, kStamp.stringFromDate(PLMDate::now())));
}

void PLMFilterSearchViewController::addButtonClicked() {
  if (resourceMode_) return;
  view()->endEditing(true);
  PLMOpen(*this, PLMTo::FilterEditor{});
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
                       [this, rule] { edit([this, rule] { filters_->setEnabled(rule, rule.disabled); }); }});
    actions.push_back({"PELLUMO_0477", PLMUIAlertActionStyle::Default, false, share(rule.enabledLine)});
    actions.push_back({"PELLUMO_0183", PLMUIAlertActionStyle::Destructive, false, [this, rule] {
                         plm_askBeforeRemovingRule(*this, rule.line,
                                                   [this, rule] { edit([this, rule] { filters_->remove(rule); }); });
                       }});
  }
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(rule.resourceTag),
           .message = PLMText::verbatim(rule.enabledLine),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}
