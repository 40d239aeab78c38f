#include "ui/screens/rewrites/PLMRewriteListViewController.h"

#include "foundation/PLMDateFormatter.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMConfigurationNotifications.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMTaskStore.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMSystemSymbolPickerViewController.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/screens/menu/PLMDocumentViewController.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"

namespace {

const PLMListCellKind kRuleRow =
    PLMListCellKind::plain("PLMRewriteListViewInsetCellReuseIdentifier", PLMUITableViewCellStyle::Subtitle);

constexpr uint64_t kEchoResponseRewrite = 14;
bool isScriptRewrite(uint64_t action) {
  return action >= 15 && action <= 20;
}

void rewriteSuccessHaptic() {
  PLMUIFeedbackGenerator generator(PLMUIFeedbackGenerator::Kind::Success);
  generator.prepare();
  generator.fire();
}

}  // namespace

PLMRewriteListViewController::PLMRewriteListViewController(std::shared_ptr<PLMConfigurationEvents> configuration,
                                                           std::shared_ptr<PLMResourceUpdater> resources)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kNone}),
      configuration_(configuration ? std::move(configuration)
                                   : PLMDashboardManager::sharedManager()->configurationEvents()),
      resources_(resources ? std::move(resources) : PLMDashboardManager::sharedManager()->sharedResources()) {
  sections_ = PLMRewriteStore::sections();
}

void PLMRewriteListViewController::sheetDidLoad() {
  if (!configuration_) return;
  configurationChanged_ = configuration_->configurationChanged.connect([this](PLMConfigurationChange change) {
    if (change == PLMConfigurationChange::DidChange || change == PLMConfigurationChange::RewriteAdded ||
        change == PLMConfigurationChange::RewriteDeleted)
      reloadRewriteDataSource();
  });
}

void PLMRewriteListViewController::reloadRewriteDataSource() {
  sections_ = PLMRewriteStore::sections();
  // A resource whose address changed comes back folded.
  std::set<std::string> kept;
  for (const auto& section : sections_)
    if (unfolded_.contains(section.key)) kept.insert(section.key);
  unfolded_ = std::move(kept);
  reload();
}

size_t PLMRewriteListViewController::numberOfRewrites() const {
  size_t total = 0;
  for (const auto& section : sections_) total += section.rules.size();
  return total;
}

std::vector<PLMListSection> PLMRewriteListViewController::sections() {
  std::vector<PLMListSection> out;
  out.push_back({.header = {.kind = &PLMListHeaders::headerInsetGroup,
                            .title = "PELLUMO_0303",
                            .detail = PLMText::verbatim(numberOfRewritesText()),
                            .button = "ACTION_ADD",
                            .onButton = [this] { addRule(); },
                            .clear = true}});
  for (const auto& section : sections_) out.push_back(sectionOf(section));
  return out;
}

PLMListSection PLMRewriteListViewController::sectionOf(const PLMRewriteSection& section) {
  PLMText title = section.local() ? PLMText("PELLUMO_0572")
                                  : (section.tag.empty() ? PLMText("PELLUMO_0186") : PLMText::verbatim(section.tag));
  PLMListSection out{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                                .title = std::move(title),
                                .detail = PLMText::verbatim(PLMRewriteStore::countText(section.rules.size())),
                                .clear = true,
                                .menu = resourceMenu(section)},
                     .kind = &kRuleRow};
  out.header.configure = [this, key = section.key](PLMUITableViewHeaderFooterView& header) {
    // One recogniser per header view; it folds whatever section the view shows now.
    for (const auto& g : header.gestureRecognizers())
      if (dynamic_cast<PLMUITapGestureRecognizer*>(g.get())) {
        header.setAccessibilityIdentifier("rewrite-section:" + key);
        return;
      }
    header.setAccessibilityIdentifier("rewrite-section:" + key);
    header.addGestureRecognizer(std::make_shared<PLMUITapGestureRecognizer>(guarded([this](PLMUIGestureRecognizer& g) {
      if (!g.view()) return;
      const std::string id = g.view()->accessibilityIdentifier();
      const std::string prefix = "rewrite-section:";
      if (id.starts_with(prefix)) toggleFold(id.substr(prefix.size()));
    })));
  };
  if (section.local() || isUnfolded(section.key))
    for (const auto& rule : section.rules) out.rows.push_back(rowOf(rule, section.key));
  return out;
}

PLMListRow PLMRewriteListViewController::rowOf(const PLMRewriteRecord& rule, const std::string& key) {
  PLMListRow row{.text = PLMText::verbatim(rule.enabledLine),
                 .detail = PLMText::verbatim(rule.shortType),
                 .onSelect =
                     [this, rule] {
                       if (rule.enabled)
                         openRule(rule);
                       else
                         presentRuleSheet(rule);
                     },
                 .menu = ruleMenu(rule, key)};
  row.configure = [enabled = rule.enabled](PLMUITableViewCell& cell) {
    cell.contentView()->setAlpha(enabled ? 1.0 : 0.4);
  };
  return row;
}

void PLMRewriteListViewController::toggleFold(const std::string& key) {
  for (const auto& section : sections_) {
    if (section.key != key) continue;
    if (section.local() || section.rules.empty()) return;
    if (!unfolded_.erase(key)) unfolded_.insert(key);
    reload();
    return;
  }
}

void PLMRewriteListViewController::foldSection(const std::string& key) {
  if (unfolded_.erase(key)) reload();
}

// ---- rules

std::vector<PLMListMenuItem> PLMRewriteListViewController::ruleMenu(const PLMRewriteRecord& rule,
                                                                    const std::string& key) {
  std::vector<PLMListMenuItem> group{
      {.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, line = rule.enabledLine] {
         presentShareSheet({line}, view().get());
       }}};
  if (!key.empty())
    group.push_back({.title = "PELLUMO_0580", .symbol = "rectangle.compress.vertical", .handler = [this, key] {
                       foldSection(key);
                     }});
  if (rule.local())
    group.push_back({.title = rule.enabled ? "PELLUMO_0185" : "PELLUMO_0184",
                     .symbol = rule.enabled ? "circle.slash" : "circle",
                     .handler = [this, rule] { switchRule(rule); }});
  PLMListMenuItem remove{.title = "PELLUMO_0183", .symbol = "trash"};
  if (rule.local()) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, rule] { deleteRule(rule, true); };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  return {{.title = PLMText::verbatim(""), .group = std::move(group)}, std::move(remove)};
}

void PLMRewriteListViewController::openRule(const PLMRewriteRecord& rule) {
  auto editor = std::make_shared<PLMRewriteDetailViewController>(rule, resources_);
  editor->setEditEnabled(rule.local());
  presentViewController(editor, true);
}

void PLMRewriteListViewController::addRule() {
  presentViewController(std::make_shared<PLMRewriteDetailViewController>(std::nullopt, resources_), true);
}

void PLMRewriteListViewController::presentRuleSheet(const PLMRewriteRecord& rule) {
  std::vector<PLMAlert::Action> actions;
  const bool script = isScriptRewrite(rule.action) && !rule.scriptLocation.empty();
  const bool body = rule.action == kEchoResponseRewrite && !rule.bodyLocation.empty();
  if (script && !PLMRewriteStore::isLocalLocation(rule.scriptLocation)) {
    actions.push_back({"PELLUMO_0443", PLMUIAlertActionStyle::Default, false, [this, location = rule.scriptLocation] {
                         if (resources_)
                           resources_->updateScriptResources({location}, PLMResourceUpdater::kRewriteScript);
                       }});
    actions.push_back({"PELLUMO_0465", PLMUIAlertActionStyle::Default, false, [this, location = rule.scriptLocation] {
                         if (auto text = PLMTaskStore::cachedScript(location)) {
                           presentViewController(std::make_shared<PLMDocumentViewController>(*text, true), true);
                           return;
                         }
                         PLMAlert{.title = "TITLE_TIPS",
                                  .message = "PELLUMO_0208",
                                  .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
                             .present(*this);
                       }});
  }
  if (body && !PLMRewriteStore::isLocalLocation(rule.bodyLocation))
    actions.push_back({"PELLUMO_0444", PLMUIAlertActionStyle::Default, false, [this, location = rule.bodyLocation] {
                         if (resources_) resources_->updateDataResources({location});
                       }});
  // Opening the sheet of an enabled rule re-reads its local file, as a person checking
  // it expects to see the file as it is now.
  if (rule.enabled && resources_) {
    if (script && PLMRewriteStore::isLocalLocation(rule.scriptLocation))
      resources_->updateScriptResources({rule.scriptLocation}, PLMResourceUpdater::kRewriteScript, true);
    else if (body && PLMRewriteStore::isLocalLocation(rule.bodyLocation))
      resources_->updateDataResources({rule.bodyLocation}, true);
  }
  actions.push_back({"ACTION_SHARE", PLMUIAlertActionStyle::Default, false,
                     [this, line = rule.enabledLine] { presentShareSheet({line}, view().get()); }});
  if (!rule.resourceURL.empty()) {
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false,
                       [this, url = rule.resourceURL] { presentShareSheet({url}, view().get()); }});
  } else {
    actions.push_back({rule.enabled ? "PELLUMO_0185" : "PELLUMO_0184", PLMUIAlertActionStyle::Default, false,
                       [this, rule] { switchRule(rule); }});
    actions.push_back(
        {"PELLUMO_0183", PLMUIAlertActionStyle::Destructive, false, [this, rule] { deleteRule(rule, false); }});
  }
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(rule.resourceTag),
           .message = PLMText::verbatim(rule.enabledLine),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}

void PLMRewriteListViewController::switchRule(const PLMRewriteRecord& rule) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, rule] {
    auto flipped = PLMRewriteStore::toggled(rule);
    if (!flipped || !PLMRewriteStore::replace(rule, *flipped)) return;
    if (resources_) {
      if (flipped->enabled) {
        if (!flipped->scriptLocation.empty())
          resources_->updateScriptResources({flipped->scriptLocation}, PLMResourceUpdater::kRewriteScript, true);
        else if (!flipped->bodyLocation.empty())
          resources_->updateDataResources({flipped->bodyLocation}, true);
      } else {
        if (!flipped->scriptLocation.empty())
          resources_->scriptResourceErrorMutableDictionary().erase(flipped->scriptLocation);
        else if (!flipped->bodyLocation.empty())
          resources_->dataResourceErrorMutableDictionary().erase(flipped->bodyLocation);
        resources_->setUpdatingCount(resources_->updatingCount());
      }
    }
    PLMRewriteStore::reloadAndPost(PLMConfigurationManagerNotificationConfigurationRewriteDelete);
    rewriteSuccessHaptic();
  });
}

void PLMRewriteListViewController::deleteRule(const PLMRewriteRecord& rule, bool fromMenu) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, rule, fromMenu] {
    if (!PLMRewriteStore::remove(rule)) return;
    if (!fromMenu && rule.enabled && resources_) {
      if (!rule.scriptLocation.empty())
        resources_->scriptResourceErrorMutableDictionary().erase(rule.scriptLocation);
      else if (!rule.bodyLocation.empty())
        resources_->dataResourceErrorMutableDictionary().erase(rule.bodyLocation);
    }
    PLMRewriteStore::reloadAndPost(PLMConfigurationManagerNotificationConfigurationRewriteDelete, fromMenu);
  });
}

// ---- resources

std::vector<PLMListMenuItem> PLMRewriteListViewController::resourceMenu(const PLMRewriteSection& section) {
  // The configuration's text editor is not built yet: the local section has no menu.
  if (section.local()) return {};
  const std::string key = section.key;
  std::vector<PLMListMenuItem> group;
  group.push_back({.title = "PELLUMO_0500", .symbol = "square.grid.2x2", .handler = [this, key] {
                     auto picker = std::make_shared<PLMSystemSymbolPickerViewController>(
                         guarded([key](const std::string& chosen) {
                           if (!chosen.empty()) PLMRewriteStore::setImagePath(key, chosen);
                         }));
                     presentViewController(picker, true);
                   }});
  PLMListMenuItem update{.title = "ACTION_UPDATE", .symbol = "arrow.2.circlepath", .handler = [this, section] {
                           if (!resources_) return;
                           PLMRewriteStore::updateResource(*resources_, section.key);
                           for (const auto& rule : section.rules) {
                             if (isScriptRewrite(rule.action) && !rule.scriptLocation.empty())
                               resources_->updateScriptResources({rule.scriptLocation},
                                                                 PLMResourceUpdater::kRewriteScript);
                             else if (rule.action == kEchoResponseRewrite && !rule.bodyLocation.empty())
                               resources_->updateDataResources({rule.bodyLocation});
                           }
                         }};
  if (resources_ && resources_->updatingRemoteResourceURLMutableSet().contains(key))
    update.attributes = PLMUIMenuElementAttributes::Disabled;
  group.push_back(std::move(update));
  group.push_back({.title = "PELLUMO_0146", .symbol = "qrcode", .handler = [this, key] { shareResourceQRCode(key); }});
  group.push_back(
      {.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, key] { shareResourceLink(key); }});
  group.push_back(
      {.title = "PELLUMO_0150", .symbol = "link", .handler = [this, key] { presentShareSheet({key}, view().get()); }});
  return {{.title = PLMText::verbatim(""), .group = std::move(group)},
          {.title = "ACTION_DELETE",
           .symbol = "trash",
           .attributes = PLMUIMenuElementAttributes::Destructive,
           .handler = [this, section] { deleteResource(section); }}};
}

void PLMRewriteListViewController::shareResourceQRCode(const std::string& key) {
  auto link = PLMRewriteStore::shareLink(key);
  if (!link) return;
  if (auto image = PLMQRCode::imageOf(*link, PLMQRCode::kResourceLinkScale)) presentShareSheet({image}, view().get());
}

void PLMRewriteListViewController::shareResourceLink(const std::string& key) {
  auto link = PLMRewriteStore::shareLink(key);
  if (!link) return;
  // The link file is handed to the page as bytes: nothing is left in a temporary folder.
  static const PLMDateFormatter kName("yyyyMMdd_HHmmss", "en_GB");
  const std::string name = kName.stringFromDate(PLMDate::now()) + ".applink";
  presentShareSheet({PLMUIActivityFile::withData(PLMData(link->begin(), link->end()), name)}, view().get());
}

void PLMRewriteListViewController::deleteResource(const PLMRewriteSection& section) {
  const std::string question =
      PLMText("PELLUMO_0583").resolved() + " " + section.tag + " " + PLMText("TITLE_QUESTION_MARK").resolved();
  PLMAlert{.title = PLMText::verbatim(question),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, key = section.key] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, key] {
                            if (resources_) {
                              resources_->rewriteResourceErrorMutableDictionary().erase(key);
                              resources_->setUpdatingCount(resources_->updatingCount());
                            }
                            PLMRewriteStore::deleteResource(key);
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}
