#include "ui/screens/filters/PLMFilterListMenus.h"

#include "hub/PLMSnippetFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMRuleRemoval.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceSharing.h"

PLMFilterListMenus::PLMFilterListMenus(PLMListSheetViewController& list, std::shared_ptr<PLMFilterEntries> filters,
                                       std::function<void(const std::string& key)> fold,
                                       std::function<size_t()> filterCount)
    : list_(list), filters_(std::move(filters)), fold_(std::move(fold)), filterCount_(std::move(filterCount)) {}

void PLMFilterListMenus::edit(std::function<void()> work) {
  list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), std::move(work));
}

void PLMFilterListMenus::share(std::string text) {
  list_.presentShareSheet({std::move(text)}, list_.view().get());
}

void PLMFilterListMenus::switchRule(const PLMFilterRecord& rule) {
  edit([this, rule] {
    if (filters_->setEnabled(rule, rule.disabled)) PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::Success).fire();
  });
}

void PLMFilterListMenus::askRemoveRule(const PLMFilterRecord& rule) {
  plm_askBeforeRemovingRule(list_, rule.line, [this, rule] { edit([this, rule] { filters_->remove(rule); }); });
}

std::vector<PLMListMenuItem> PLMFilterListMenus::ruleMenu(const PLMFilterSection& s, const PLMFilterRecord& rule) {
  if (filterCount_() == 0) return {};
  std::vector<PLMListMenuItem> group;
  group.push_back({.title = "ACTION_SHARE",
                   .symbol = "square.and.arrow.up",
                   .handler = [this, line = rule.enabledLine] { share(line); }});
  group.push_back({.title = "PELLUMO_0580", .symbol = "rectangle.compress.vertical", .handler = [this, key = s.key] {
                     fold_(key);
                   }});
  if (s.local() && !rule.final())
    group.push_back({.title = rule.disabled ? "PELLUMO_0184" : "PELLUMO_0185",
                     .symbol = rule.disabled ? "circle" : "circle.slash",
                     .handler = [this, rule] { switchRule(rule); }});
  PLMListMenuItem remove{.title = "PELLUMO_0183", .symbol = "trash"};
  if (s.local() && !rule.final() && !rule.remote()) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, rule] { askRemoveRule(rule); };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  return {{.group = std::move(group)}, std::move(remove)};
}

void PLMFilterListMenus::presentRuleSheet(const PLMFilterRecord& rule) {
  if (rule.final()) return;
  std::vector<PLMAlert::Action> actions;
  auto sharing = [this](std::string text) { return [this, text] { share(text); }; };
  if (!rule.remote()) {
    actions.push_back({rule.disabled ? "PELLUMO_0184" : "PELLUMO_0185", PLMUIAlertActionStyle::Default, false,
                       [this, rule] { switchRule(rule); }});
    actions.push_back({"PELLUMO_0477", PLMUIAlertActionStyle::Default, false, sharing(rule.enabledLine)});
    actions.push_back(
        {"PELLUMO_0183", PLMUIAlertActionStyle::Destructive, false, [this, rule] { askRemoveRule(rule); }});
  } else {
    actions.push_back({"PELLUMO_0477", PLMUIAlertActionStyle::Default, false, sharing(rule.enabledLine)});
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false, sharing(rule.resourceURL)});
  }
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(rule.resourceTag),
           .message = PLMText::verbatim(rule.enabledLine),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(list_);
}

std::vector<PLMListMenuItem> PLMFilterListMenus::resourceMenu(const PLMFilterSection& s) {
  // The whole configuration in its editor, the caret at the local rules' header.
  if (s.local())
    return {{.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this] {
               PLMOpen(list_, PLMTo::ConfigurationEditor{.quickJump = true, .section = "[filter_local]"});
             }}};
  std::vector<PLMListMenuItem> group;
  const std::string key = s.key;
  group.push_back({.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this, s] { editResource(s); }});
  if (s.localFile)
    group.push_back(
        {.title = "PELLUMO_0886", .symbol = "doc.badge.gearshape", .handler = [this, s] { editSnippet(s); }});
  group.push_back({.title = "PELLUMO_0500", .symbol = "square.grid.2x2", .handler = [this, s] { chooseIcon(s); }});
  group.push_back({.title = "PELLUMO_0073", .symbol = "magnifyingglass", .handler = [this, s] { viewContent(s); }});
  group.push_back({.title = "ACTION_UPDATE",
                   .symbol = "arrow.2.circlepath",
                   .attributes = filters_->isUpdating(key) ? unsigned(PLMUIMenuElementAttributes::Disabled) : 0u,
                   .handler = [this, key] { filters_->update(key); }});
  group.push_back({.title = "PELLUMO_0146", .symbol = "qrcode", .handler = [this, key] {
                     PLMResourceSharing::shareQRCode(list_, filters_->shareLink(key), list_.view().get());
                   }});
  group.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, key] {
                     PLMResourceSharing::shareLinkFile(list_, filters_->shareLink(key), list_.view().get());
                   }});
  group.push_back({.title = "PELLUMO_0150", .symbol = "link", .handler = [this, key] { share(key); }});
  return {{.group = std::move(group)},
          {.title = "ACTION_DELETE",
           .symbol = "trash",
           .attributes = PLMUIMenuElementAttributes::Destructive,
           .handler = [this, s] { askDeleteResource(s); }}};
}

void PLMFilterListMenus::editResource(const PLMFilterSection& s) {
  if (auto resource = filters_->resourceRecord(s.key, s.resourceType == 2))
    PLMOpen(list_, PLMTo::ResourceForm{
                       .kind = s.resourceType == 2 ? PLMResourceFormKind::RewriteList : PLMResourceFormKind::FilterList,
                       .resource = std::move(resource)});
}

// A local resource's file in the snippet editor. A rewrite resource (whose filters show
// here too) is read again as one once its file is saved. A file that cannot be read
// opens nothing.
void PLMFilterListMenus::editSnippet(const PLMFilterSection& s) {
  if (!PLMSnippetFiles::read(s.key)) return;
  const auto kind = s.resourceType == 2 ? PLMSnippetFiles::Kind::Rewrite : PLMSnippetFiles::Kind::Filter;
  PLMOpen(list_, PLMTo::SnippetEditor{.kind = kind, .URLString = s.key, .title = s.key});
}

void PLMFilterListMenus::chooseIcon(const PLMFilterSection& s) {
  PLMOpen(list_, PLMTo::SymbolPicker{.picker = list_.whileAlive([this, key = s.key](const std::string& path) {
                                       filters_->setImagePath(key, path);
                                     }),
                                     .dismissAfterSelection = true});
}

void PLMFilterListMenus::viewContent(const PLMFilterSection& s) {
  if (s.localFile)
    if (auto error = filters_->lastError(s.key)) {
      PLMAlert{.title = "TITLE_ERROR",
               .message = PLMText::verbatim(*error),
               .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
          .present(list_);
      return;
    }
  if (s.hash.empty()) return;
  PLMOpen(list_, PLMTo::FilterBrowser{.resourceKey = s.key, .tag = s.tag});
}

void PLMFilterListMenus::askDeleteResource(const PLMFilterSection& s) {
  const std::string title =
      PLMText("PELLUMO_0583").resolved() + " " + s.tag + " " + PLMText("TITLE_QUESTION_MARK").resolved();
  PLMAlert{.title = PLMText::verbatim(title),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, key = s.key] { edit([this, key] { filters_->deleteResource(key); }); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(list_);
}
