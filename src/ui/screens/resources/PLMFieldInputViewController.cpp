#include "ui/screens/resources/PLMFieldInputViewController.h"

#include "hub/PLMPolicyReplacement.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMTitleBar.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/PLMScreenText.h"
#include "ui/screens/resources/PLMRemoteResourceListCell.h"
#include "ui/screens/resources/PLMResourceKindButtons.h"

namespace {

bool isBuiltInName(const std::string& name) {
  const std::string u = plm_asciiUppercased(name);
  return u == "PROXY" || u == "DIRECT" || u == "REJECT";
}

}  // namespace

PLMFieldInputViewController::PLMFieldInputViewController(PLMResourceFormKind type,
                                                         std::optional<PLMResourceInput::Resource> resource,
                                                         Stores stores)
    : PLMListSheetViewController({.fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      fieldInputType(type),
      originalRemoteResource(type == PLMResourceFormKind::ServerLinks ? std::nullopt : std::move(resource)),
      updater_(std::move(stores.resources)),
      selections_(std::move(stores.selections)),
      input_(std::move(stores.input)),
      parserSection_(*this, std::move(stores.parser), text,
                     originalRemoteResource ? originalRemoteResource->tag : std::string(),
                     resourceTypeNameForFieldInputType()) {
  if (fieldInputType == PLMResourceFormKind::FilterList) {
    allPolicyNames = {"PROXY", "DIRECT", "REJECT"};
    for (auto& name : input_->policyNames()) allPolicyNames.push_back(std::move(name));
    policyName = allPolicyNames.front();
    if (originalRemoteResource && !originalRemoteResource->policyName.empty()) {
      singlePolicyEnabled = true;
      const std::string& name = originalRemoteResource->policyName;
      policyName = isBuiltInName(name) ? plm_asciiUppercased(name) : name;
    }
  }
  if (originalRemoteResource) {
    text = originalRemoteResource->URLString;
    tag = originalRemoteResource->tag;
    updateInterval = originalRemoteResource->updateInterval;
    insertedResource = originalRemoteResource->inserted;
    optionalParserEnabled = originalRemoteResource->optionalParser;
  }
}

std::string PLMFieldInputViewController::resourceTypeNameForFieldInputType() const {
  static const char* const kNames[] = {"server", "filter", "rewrite"};
  if (fieldInputType == PLMResourceFormKind::ServerLinks) return "";
  return kNames[int64_t(fieldInputType) - 4];
}

void PLMFieldInputViewController::sheetDidLoad() {
  if (text.empty() && !snippetsPath_.empty()) text = std::exchange(snippetsPath_, "");
  if (fieldInputType != PLMResourceFormKind::ServerLinks) setSheetTitle(PLMResourceFormRows::title(fieldInputType));
  setBarButton(PLMListBarSlot::kLeft, "close-button", [this] {
    cancelButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  setBarButton(PLMListBarSlot::kRight, "save-button", [this] {
    doneButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_SAVE").resolved());
  // What was typed or chosen is not lost on a close.
  opened_ = typed();
  askBeforeClosing(
      fieldInputType == PLMResourceFormKind::ServerLinks ? "MESSAGE_DISCARD_LINKS" : "MESSAGE_DISCARD_RESOURCE",
      [this] { return typed() != opened_; }, [this] { dismissSelf(); });
  if (fieldInputType == PLMResourceFormKind::ServerLinks) return;

  // The kind switch: only for a new resource that no snippet started.
  kindSwitchShown_ = !originalRemoteResource && text.empty();
  if (kindSwitchShown_) addKindButtons();
  parserSection_.load();
}

void PLMFieldInputViewController::addKindButtons() {
  // The kind buttons take the bar's middle; the section header names the kind.
  container().titleBarButton()->setHidden(true);
  kindButtons_.push_back(setBarButton(PLMListBarSlot::kExtra, PLMResourceKindButtons::kImages[0],
                                      [this] { switchToType(PLMResourceFormKind::ServerList); }));
  kindButtons_.push_back(setBarButton(PLMListBarSlot::kAlternate, PLMResourceKindButtons::kImages[1],
                                      [this] { switchToType(PLMResourceFormKind::FilterList); }));
  auto rewrite = PLMTitleBar::imageButton(PLMResourceKindButtons::kImages[2]);
  container().titleBar()->setOptionalButton(rewrite);
  onTap(*rewrite, [this] { switchToType(PLMResourceFormKind::RewriteList); });
  kindButtons_.push_back(rewrite);
  for (size_t i = 0; i < kindButtons_.size(); i++) {
    const bool current = int64_t(i) == int64_t(kind());
    PLMRemoteResourceListCell::setButtonImage(*kindButtons_[i], PLMResourceKindButtons::kImages[i]);
    kindButtons_[i]->setAccessibilityLabel(PLMText(PLMResourceKindButtons::kNames[i]).resolved());
    kindButtons_[i]->setTintColor(current ? PLMColorPanel::textColor() : PLMColorPanel::lightPrimaryTintColor());
    kindButtons_[i]->setSelected(current);
  }
}

void PLMFieldInputViewController::switchToType(PLMResourceFormKind type) {
  if (type == fieldInputType || type == PLMResourceFormKind::ServerLinks) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  if (!presentingViewController()) return;
  PLMSwap(*this, PLMTo::ResourceForm{.kind = type});
}

void PLMFieldInputViewController::presentFilePickerViewController() {
  if (view()) view()->endEditing(true);
  PLMOpen(*this, PLMTo::FilePicker{.title = "Local Profiles",
                                   .paths = PLMResourceInput::profileFiles(),
                                   .picker = guarded([this](const std::string& name) {
                                     text = name;
                                     reload();
                                   })});
}

std::vector<PLMListSection> PLMFieldInputViewController::sections() {
  auto out = PLMResourceFormRows{.kind = fieldInputType,
                                 .localFiltersOffered = localFiltersOffered(),
                                 .policyNames = &allPolicyNames,
                                 .changed = [this] { reload(); },
                                 .pickFile = [this] { presentFilePickerViewController(); }}
                 .sections(*this);
  if (fieldInputType != PLMResourceFormKind::ServerLinks) out.push_back(parserSection_.section(optionalParserEnabled));
  return out;
}

PLMResourceInput::Input PLMFieldInputViewController::input() const {
  PLMResourceInput::Input in{.kind = kind(),
                             .location = text,
                             .tag = tag,
                             .updateInterval = updateInterval,
                             .optionalParser = optionalParserEnabled,
                             .inserted = insertedResource};
  if (fieldInputType == PLMResourceFormKind::FilterList && singlePolicyEnabled && !policyName.empty())
    in.forcedPolicy = policyName;
  in.localFilters = localFilters && localFiltersOffered();
  return in;
}

void PLMFieldInputViewController::showError(const std::string& message) {
  PLMAlert{.title = "TITLE_ERROR",
           .message = PLMText::verbatim(message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMFieldInputViewController::showOutcome(const PLMResourceInput::Outcome& outcome, bool closesEditor) {
  if (outcome.error()) return showError(outcome.message);
  if (outcome.title.empty()) {
    if (!outcome.close) return;
    if (outcome.structural)
      withLoadingOverlay(PLMTimingPanel::longAnimationInterval(), [this] { dismissSelf(); });
    else
      dismissSelf();
    return;
  }
  PLMAlert{.title = PLMText::key(outcome.title),
           .message = PLMText::verbatim(outcome.message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true,
                        [this, close = outcome.close, closesEditor] {
                          if (!close) return;
                          if (fieldInputType == PLMResourceFormKind::ServerLinks && closesEditor)
                            dismissAfterLinks();
                          else
                            dismissSelf();
                        }}}}
      .present(*this);
}

void PLMFieldInputViewController::dismissSelf() {
  if (view()) view()->endEditing(true);
  dismissNonInteractively();
}

void PLMFieldInputViewController::dismissAfterLinks() {
  // The server editor below (itself, or the container holding it first) has done its part.
  std::weak_ptr<PLMUIViewController> presenter;
  if (auto* below = presentingViewController()) presenter = below->weak_from_this();
  if (view()) view()->endEditing(true);
  dismissNonInteractively([presenter] {
    auto below = presenter.lock();
    if (!below) return;
    if (PLMScreenTable::application().stands<PLMTo::ServerEditor>(below.get()))
      below->dismissViewControllerAnimated(true);
  });
}

void PLMFieldInputViewController::cancelButtonClicked() {
  closeAskingFirst();
}

void PLMFieldInputViewController::doneButtonClicked() {
  if (fetching_) return;
  if (view()) view()->endEditing(true);
  if (PLMResourceInput::trimmedLocation(text).empty()) return showError(PLMText("PELLUMO_0037").resolved());
  if (fieldInputType == PLMResourceFormKind::ServerLinks) {
    if (!input_->parsesServerText(text)) return showOutcome(input_->addServerLinks(text));
    // The user's parser runs off the main queue: the sheet waits behind the overlay.
    auto overlay = PLMLoadingIndicatorView::initWithTop();
    overlay->showHud();
    fetching_ = true;
    input_->addParsedServers(text, [overlay, done = guarded([this](const PLMResourceInput::Outcome& outcome) {
                                               fetching_ = false;
                                               showOutcome(outcome, false);
                                             })](const PLMResourceInput::Outcome& outcome) mutable {
      overlay->removeHud();
      done(outcome);
    });
    return;
  }
  if (originalRemoteResource) return showOutcome(input_->edit(*originalRemoteResource, input()));
  if (auto refusal = input_->checkNew(input())) return showOutcome(*refusal);

  // The overlay goes whatever happens; the result is saved only while the sheet is open,
  // with what it holds then.
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  fetching_ = true;
  input_->fetch(input(), [overlay, done = guarded([this](std::shared_ptr<PLMResourceInput::Fetched> f) {
                                     fetching_ = false;
                                     if (input().localFilters) return takeLocalFilters(*f);
                                     showOutcome(input_->addFetched(input(), *f));
                                   })](std::shared_ptr<PLMResourceInput::Fetched> fetched) mutable {
    overlay->removeHud();
    done(std::move(fetched));
  });
}

void PLMFieldInputViewController::takeLocalFilters(const PLMResourceInput::Fetched& fetched) {
  auto local = input_->localFiltersFetched(input(), fetched);
  if (!local.replacement) return showOutcome(local.refusal);
  if (!local.replacement->needed()) return showOutcome(input_->replaceLocalFilters(*local.replacement, *selections_));
  // The mapping takes this sheet's place over the screen that opened it.
  PLMSwap(*this, PLMTo::PolicyMapping{local.replacement}, true);
}
