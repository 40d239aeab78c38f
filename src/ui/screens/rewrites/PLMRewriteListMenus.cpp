#include "ui/screens/rewrites/PLMRewriteListMenus.h"

#include "foundation/PLMDateFormatter.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSnippetFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceSharing.h"
#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

PLMRewriteListMenus::PLMRewriteListMenus(PLMListSheetViewController& list, std::shared_ptr<PLMRewriteStore> rewrites,
                                         std::shared_ptr<PLMResourceUpdater> resources, PLMRewriteRuleSheet& ruleSheet,
                                         List does)
    : list_(list),
      rewrites_(std::move(rewrites)),
      resources_(std::move(resources)),
      ruleSheet_(ruleSheet),
      does_(std::move(does)) {}

std::vector<PLMListMenuItem> PLMRewriteListMenus::ruleMenu(const PLMRewriteRecord& rule, const std::string& key) {
  std::vector<PLMListMenuItem> group{
      {.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, line = rule.enabledLine] {
         list_.presentShareSheet({line}, list_.view().get());
       }}};
  group.push_back(
      {.title = "PELLUMO_0580", .symbol = "rectangle.compress.vertical", .handler = [this, key] { does_.fold(key); }});
  if (rule.local())
    group.push_back({.title = rule.enabled ? "PELLUMO_0185" : "PELLUMO_0184",
                     .symbol = rule.enabled ? "circle.slash" : "circle",
                     .handler = [this, rule] { ruleSheet_.switchRule(rule); }});
  PLMListMenuItem remove{.title = "PELLUMO_0183", .symbol = "trash"};
  if (rule.local()) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, rule] { ruleSheet_.deleteRule(rule, true); };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  return {{.title = PLMText::verbatim(""), .group = std::move(group)}, std::move(remove)};
}

std::vector<PLMListMenuItem> PLMRewriteListMenus::resourceMenu(const PLMRewriteSection& section) {
  if (section.local())
    return {{.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this] { editConfiguration(); }}};
  const std::string key = section.key;
  std::vector<PLMListMenuItem> group;
  group.push_back(
      {.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this, key] { editResource(key); }});
  if (section.snippet)
    group.push_back(
        {.title = "PELLUMO_0886", .symbol = "doc.badge.gearshape", .handler = [this, key] { editSnippet(key); }});
  group.push_back({.title = "PELLUMO_0500", .symbol = "square.grid.2x2", .handler = [this, key] {
                     PLMOpen(list_, PLMTo::SymbolPicker{.picker = [rewrites = rewrites_, alive = list_.weak_from_this(),
                                                                   key](const std::string& chosen) {
                               if (alive.lock() && !chosen.empty()) rewrites->setImagePath(key, chosen);
                             }});
                   }});
  group.push_back({.title = "PELLUMO_0073", .symbol = "magnifyingglass", .handler = [this, key] { viewContent(key); }});
  PLMListMenuItem update{.title = "ACTION_UPDATE", .symbol = "arrow.2.circlepath", .handler = [this, section] {
                           updateResource(section);
                         }};
  if (resources_ && resources_->updatingRemoteResourceURLMutableSet().contains(key))
    update.attributes = PLMUIMenuElementAttributes::Disabled;
  group.push_back(std::move(update));
  group.push_back({.title = "PELLUMO_0146", .symbol = "qrcode", .handler = [this, key] { shareResourceQRCode(key); }});
  group.push_back(
      {.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, key] { shareResourceLink(key); }});
  group.push_back({.title = "PELLUMO_0150", .symbol = "link", .handler = [this, key] {
                     list_.presentShareSheet({key}, list_.view().get());
                   }});
  return {{.title = PLMText::verbatim(""), .group = std::move(group)},
          {.title = "ACTION_DELETE",
           .symbol = "trash",
           .attributes = PLMUIMenuElementAttributes::Destructive,
           .handler = [this, section] { deleteResource(section); }}};
}

void PLMRewriteListMenus::updateResource(const PLMRewriteSection& section) {
  if (!resources_) return;
  rewrites_->updateResource(section.key);
  for (const auto& rule : section.rules) {
    if (PLMRewriteRuleSheet::isScriptAction(rule.action) && !rule.scriptLocation.empty())
      resources_->updateScriptResources({rule.scriptLocation}, PLMResourceUpdater::kRewriteScript);
    else if (rule.action == PLMRewriteRuleSheet::kEchoResponse && !rule.bodyLocation.empty())
      resources_->updateDataResources({rule.bodyLocation});
  }
}

void PLMRewriteListMenus::editConfiguration() {
  PLMOpen(list_, PLMTo::ConfigurationEditor{.quickJump = true});
}

void PLMRewriteListMenus::editResource(const std::string& key) {
  if (auto resource = rewrites_->resourceRecord(key))
    PLMOpen(list_, PLMTo::ResourceForm{.kind = PLMResourceFormKind::RewriteList, .resource = std::move(resource)});
}

void PLMRewriteListMenus::editSnippet(const std::string& key) {
  // A file that cannot be read opens nothing.
  if (!PLMSnippetFiles::read(key)) return;
  PLMOpen(list_, PLMTo::SnippetEditor{.kind = PLMSnippetFiles::Kind::Rewrite, .URLString = key, .title = key});
}

void PLMRewriteListMenus::viewContent(const std::string& key) {
  for (const auto& section : does_.sections())
    if (section.key == key && section.snippet && resources_)
      if (auto error = resources_->rewriteResourceErrorMutableDictionary().find(key);
          error != resources_->rewriteResourceErrorMutableDictionary().end()) {
        // A local file that failed to read has nothing to show but why.
        PLMAlert{.title = "TITLE_ERROR",
                 .message = PLMText::verbatim(error->second),
                 .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
            .present(list_);
        return;
      }
  PLMOpen(list_, PLMTo::RewriteBrowser{.resourceURL = key});
}

void PLMRewriteListMenus::shareResourceQRCode(const std::string& key) {
  PLMResourceSharing::shareQRCode(list_, rewrites_->shareLink(key), list_.view().get());
}

void PLMRewriteListMenus::shareResourceLink(const std::string& key) {
  auto link = rewrites_->shareLink(key);
  if (!link) return;
  // The link file is handed to the page as bytes: nothing is left in a temporary folder.
  static const PLMDateFormatter kName("yyyyMMdd_HHmmss", "en_GB");
  const std::string name = kName.stringFromDate(PLMDate::now()) + ".applink";
  list_.presentShareSheet({PLMUIActivityFile::withData(PLMData(link->begin(), link->end()), name)}, list_.view().get());
}

void PLMRewriteListMenus::deleteResource(const PLMRewriteSection& section) {
  const std::string question =
      PLMText("PELLUMO_0583").resolved() + " " + section.tag + " " + PLMText("TITLE_QUESTION_MARK").resolved();
  PLMAlert{.title = PLMText::verbatim(question),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, key = section.key] {
                          list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                                                   [rewrites = rewrites_, key] { rewrites->deleteResource(key); });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(list_);
}
