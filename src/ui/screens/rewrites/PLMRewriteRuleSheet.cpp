#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

#include "hub/PLMResourceUpdater.h"
#include "hub/PLMScriptFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMRuleRemoval.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

void rewriteSuccessHaptic() {
  PLMUIFeedbackGenerator generator(PLMUIFeedbackGenerator::Kind::Success);
  generator.prepare();
  generator.fire();
}

}  // namespace

void PLMRewriteRuleSheet::present(const PLMRewriteRecord& rule) {
  std::vector<PLMAlert::Action> actions;
  const bool script = isScriptAction(rule.action) && !rule.scriptLocation.empty();
  const bool body = rule.action == kEchoResponse && !rule.bodyLocation.empty();
  const bool remoteScript = script && !PLMRewriteStore::isLocalLocation(rule.scriptLocation);
  const bool localScript = script && !remoteScript;
  const bool remoteBody = body && !PLMRewriteStore::isLocalLocation(rule.bodyLocation);
  if (remoteScript)
    actions.push_back({"PELLUMO_0443", PLMUIAlertActionStyle::Default, false,
                       [this, l = rule.scriptLocation] { updateFile(l, true); }});
  if (remoteBody)
    actions.push_back({"PELLUMO_0444", PLMUIAlertActionStyle::Default, false,
                       [this, l = rule.bodyLocation] { updateFile(l, false); }});
  if (localScript)
    actions.push_back(
        {"PELLUMO_0466", PLMUIAlertActionStyle::Default, false, [this, l = rule.scriptLocation] { editScript(l); }});
  if (remoteScript)
    actions.push_back(
        {"PELLUMO_0465", PLMUIAlertActionStyle::Default, false, [this, l = rule.scriptLocation] { viewScript(l); }});
  // Opening the sheet of an enabled rule re-reads its local file, as a person checking
  // it expects to see the file as it is now.
  if (rule.enabled && resources_) {
    if (localScript)
      resources_->updateScriptResources({rule.scriptLocation}, PLMResourceUpdater::kRewriteScript, true);
    else if (body && !remoteBody)
      resources_->updateDataResources({rule.bodyLocation}, true);
  }
  PLMListSheetViewController* screen = &screen_;
  actions.push_back({"ACTION_SHARE", PLMUIAlertActionStyle::Default, false,
                     [screen, line = rule.enabledLine] { screen->presentShareSheet({line}, screen->view().get()); }});
  if (!rule.resourceURL.empty()) {
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false,
                       [screen, url = rule.resourceURL] { screen->presentShareSheet({url}, screen->view().get()); }});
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
      .present(screen_);
}

void PLMRewriteRuleSheet::updateFile(const std::string& location, bool script) {
  if (!resources_) return;
  // The download is waited for behind the overlay, and its failure told at once.
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  auto done = [overlay, screen = &screen_, alive = screen_.weak_from_this()](const std::optional<std::string>& error) {
    overlay->removeHud();
    if (!alive.lock()) return;
    screen->reload();
    if (error)
      PLMAlert{.title = "TITLE_ERROR",
               .message = PLMText::verbatim(*error),
               .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
          .present(*screen);
  };
  if (script)
    resources_->updateScriptResource(location, PLMResourceUpdater::kRewriteScript, done);
  else
    resources_->updateDataResource(location, done);
}

void PLMRewriteRuleSheet::viewScript(const std::string& location) {
  if (auto text = scripts_->cached(location)) {
    PLMOpen(screen_, PLMTo::Document{.text = *text, .highlighted = true});
    return;
  }
  PLMAlert{.title = "TITLE_TIPS",
           .message = "PELLUMO_0208",
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(screen_);
}

void PLMRewriteRuleSheet::editScript(const std::string& location) {
  editLocalScript(screen_, *scripts_, location, PLMUIAlertActionStyle::Cancel);
}

void PLMRewriteRuleSheet::editLocalScript(PLMListSheetViewController& screen, PLMScriptFiles& scripts,
                                          const std::string& location, PLMUIAlertActionStyle doneStyle) {
  auto local = scripts.openLocal(location);
  if (!local) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = PLMText::verbatim(PLMText("PELLUMO_0371").resolved() + "\n" + location),
             .actions = {{"ACTION_DONE", doneStyle, true}}}
        .present(screen);
    return;
  }
  PLMOpen(screen, PLMTo::ScriptEditor{.path = local->path, .cachedMD5 = local->cacheName});
}

void PLMRewriteRuleSheet::switchRule(const PLMRewriteRecord& rule) {
  screen_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [rewrites = rewrites_, rule] {
    if (rewrites->toggle(rule)) rewriteSuccessHaptic();
  });
}

void PLMRewriteRuleSheet::deleteRule(const PLMRewriteRecord& rule, bool fromMenu) {
  plm_askBeforeRemovingRule(screen_, rule.line, [this, rule, fromMenu] {
    screen_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [rewrites = rewrites_, rule, fromMenu] {
      rewrites->remove(rule, {.resave = fromMenu, .forgetFileError = !fromMenu});
    });
  });
}
