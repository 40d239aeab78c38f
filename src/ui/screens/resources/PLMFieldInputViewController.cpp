#include "ui/screens/resources/PLMFieldInputViewController.h"

#include <cctype>

#include "hub/PLMDashboardManager.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"

namespace {

constexpr const char* kInputTitles[] = {"PELLUMO_0221", "PELLUMO_0222", "PELLUMO_0223"};
constexpr const char* kInputDescriptions[] = {"PELLUMO_0039", "PELLUMO_0201", "PELLUMO_0202"};
constexpr int64_t kIntervals[] = {-1, 172800, 604800, 2592000};

std::string upper(std::string value) {
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value;
}

bool isBuiltInName(const std::string& name) {
  const std::string u = upper(name);
  return u == "PROXY" || u == "DIRECT" || u == "REJECT";
}

}  // namespace

std::string PLMFieldInputViewController::updateIntervalText(int64_t n) {
  if (n <= 0) return PLMText("PELLUMO_0170").resolved();
  auto reads = [](int64_t count, const char* unit) { return std::to_string(count) + " " + PLMText(unit).resolved(); };
  if (n <= 60) return reads(n, "PELLUMO_0638");
  if (n <= 3600) return reads(n / 60, "PELLUMO_0639");
  if (n <= 172800) return reads(n / 3600, "PELLUMO_0640");
  return reads(n / 86400, "PELLUMO_0641");
}

PLMFieldInputViewController::PLMFieldInputViewController(int64_t type,
                                                         std::optional<PLMResourceInput::Resource> resource,
                                                         std::shared_ptr<PLMResourceUpdater> updater)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      fieldInputType(type),
      originalRemoteResource(type == PLMFieldInputTypeServerURI ? std::nullopt : std::move(resource)),
      updater_(updater ? std::move(updater) : PLMDashboardManager::sharedManager()->sharedResources()) {
  if (fieldInputType == PLMFieldInputTypeFilterResource) {
    allPolicyNames = {"PROXY", "DIRECT", "REJECT"};
    for (auto& name : PLMResourceInput::policyNames()) allPolicyNames.push_back(std::move(name));
    policyName = allPolicyNames.front();
    if (originalRemoteResource && !originalRemoteResource->policyName.empty()) {
      singlePolicyEnabled = true;
      const std::string& name = originalRemoteResource->policyName;
      policyName = isBuiltInName(name) ? upper(name) : name;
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
  if (fieldInputType < 4 || fieldInputType > 6) return "";
  return kNames[fieldInputType - 4];
}

void PLMFieldInputViewController::sheetDidLoad() {
  if (text.empty() && !snippetsPath_.empty()) text = std::exchange(snippetsPath_, "");
  parserURLString_ = PLMResourceInput::resourceParserURLString();
  if (fieldInputType != PLMFieldInputTypeServerURI) setSheetTitle(kInputTitles[fieldInputType - 4]);
  setBarButton(PLMListBarSlot::kLeft, "close-button", [this] {
    cancelButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  setBarButton(PLMListBarSlot::kRight, "save-button", [this] {
    doneButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_SAVE").resolved());
}

std::vector<PLMListSection> PLMFieldInputViewController::sections() {
  if (fieldInputType != PLMFieldInputTypeServerURI) return resourceSections();
  PLMListRow links = PLMListRow::typing("PELLUMO_0041", text, PLMText::verbatim("ss://"));
  links.kind = &PLMListCells::textField;
  links.height = PLMWireframePanel::cellHeightLevel4();
  links.field->verbatim = true;
  return {{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                      .title = "PELLUMO_0041",
                      .detail = PLMText::verbatim(PLMText("PELLUMO_0038").resolved() + "\nss://"),
                      .clear = true},
           .rows = {std::move(links)}}};
}

std::vector<PLMListSection> PLMFieldInputViewController::resourceSections() {
  const size_t index = size_t(fieldInputType - 4);
  PLMListRow tagRow = PLMListRow::typing("PELLUMO_0176", tag, "PELLUMO_0176");
  tagRow.kind = &PLMListCells::textField;
  tagRow.height = PLMWireframePanel::cellHeightLevel4();

  PLMListRow inserted = PLMListRow::switching("PELLUMO_0743", insertedResource);
  inserted.kind = &PLMListCells::fieldSwitch;
  inserted.detail = "PELLUMO_0744";
  inserted.height = PLMWireframePanel::cellHeightLevel4();

  std::vector<PLMListOption> options;
  for (int64_t seconds : kIntervals) options.push_back({PLMText::verbatim(updateIntervalText(seconds)), seconds});
  PLMListRow interval{.text = "PELLUMO_0576",
                      .detail = PLMText::verbatim(updateIntervalText(updateInterval)),
                      .accessory = PLMListAccessory::kDisclosure,
                      .height = PLMWireframePanel::cellHeightLevel4(),
                      .choice = PLMListChoice{{}, std::move(options), updateInterval, [this](int64_t chosen) {
                                                updateInterval = chosen;
                                                reload();
                                              }}};

  // The location: a URL, or a file of the Profiles folder that the button picks.
  PLMListRow location = PLMListRow::typing("PELLUMO_0637", text, PLMText::verbatim("https://"));
  location.kind = &PLMListCells::textField;
  location.height = PLMWireframePanel::cellHeightLevel4();
  location.field->verbatim = true;
  location.field->keyboard = PLMUIKeyboardType::URL;

  std::vector<PLMListSection> out;
  out.push_back({.header = {.kind = &PLMListHeaders::headerInsetGroup,
                            .title = kInputTitles[index],
                            .detail = kInputDescriptions[index],
                            .clear = true},
                 .rows = {std::move(tagRow), std::move(inserted), std::move(interval), std::move(location)}});

  if (fieldInputType == PLMFieldInputTypeFilterResource) {
    PLMListRow single = PLMListRow::switching("PELLUMO_0226", singlePolicyEnabled);
    single.kind = &PLMListCells::fieldSwitch;
    single.toggle->onChange = [this](bool on) {
      singlePolicyEnabled = on;
      reload();
    };
    PLMListSection policy{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                                     .title = "PELLUMO_0226",
                                     .detail = "PELLUMO_0227",
                                     .clear = true},
                          .rowHeight = PLMWireframePanel::cellHeightLevel1(),
                          .rows = {std::move(single)}};
    if (singlePolicyEnabled) {
      std::vector<PLMListOption> names;
      int64_t chosen = 0;
      for (size_t i = 0; i < allPolicyNames.size(); i++) {
        names.push_back({PLMText::verbatim(allPolicyNames[i]), int64_t(i)});
        if (allPolicyNames[i] == policyName) chosen = int64_t(i);
      }
      policy.rows.push_back({.text = "PELLUMO_0228",
                             .detail = PLMText::verbatim(policyName),
                             .accessory = PLMListAccessory::kDisclosure,
                             .choice = PLMListChoice{"PELLUMO_0228", std::move(names), chosen, [this](int64_t i) {
                                                       if (i < 0 || size_t(i) >= allPolicyNames.size()) return;
                                                       policyName = allPolicyNames[size_t(i)];
                                                       reload();
                                                     }}});
    }
    out.push_back(std::move(policy));
  }

  PLMListRow parser = PLMListRow::switching("PELLUMO_0440", optionalParserEnabled);
  parser.kind = &PLMListCells::fieldSwitch;
  PLMListSection parserSection{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                                          .title = "PELLUMO_0440",
                                          .detail = parserURLString_.empty() ? PLMText("PELLUMO_0441") : PLMText(),
                                          .clear = true},
                               .rowHeight = PLMWireframePanel::cellHeightLevel1(),
                               .rows = {std::move(parser)}};
  if (!parserURLString_.empty())
    parserSection.footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup,
                            .title = PLMText::verbatim(parserURLString_)};
  out.push_back(std::move(parserSection));
  return out;
}

PLMResourceInput::Input PLMFieldInputViewController::input() const {
  PLMResourceInput::Input in{.kind = kind(),
                             .location = text,
                             .tag = tag,
                             .updateInterval = updateInterval,
                             .optionalParser = optionalParserEnabled,
                             .inserted = insertedResource};
  if (fieldInputType == PLMFieldInputTypeFilterResource && singlePolicyEnabled && !policyName.empty())
    in.forcedPolicy = policyName;
  return in;
}

void PLMFieldInputViewController::showError(const std::string& message) {
  PLMAlert{.title = "TITLE_ERROR",
           .message = PLMText::verbatim(message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMFieldInputViewController::showOutcome(const PLMResourceInput::Outcome& outcome) {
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
                        [this, close = outcome.close] {
                          if (close) dismissSelf();
                        }}}}
      .present(*this);
}

void PLMFieldInputViewController::dismissSelf() {
  if (view()) view()->endEditing(true);
  dismissNonInteractively();
}

void PLMFieldInputViewController::cancelButtonClicked() {
  dismissSelf();
}

void PLMFieldInputViewController::doneButtonClicked() {
  if (fetching_) return;
  if (view()) view()->endEditing(true);
  if (PLMResourceInput::trimmedLocation(text).empty()) return showError(PLMText("PELLUMO_0037").resolved());
  if (fieldInputType == PLMFieldInputTypeServerURI) return showOutcome(PLMResourceInput::addServerLinks(text));
  if (originalRemoteResource)
    return showOutcome(PLMResourceInput::edit(*originalRemoteResource, input(), updater_.get()));
  if (auto refusal = PLMResourceInput::checkNew(input())) return showOutcome(*refusal);

  // The overlay goes whatever happens; the result is saved only while the sheet is open,
  // with what it holds then.
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  fetching_ = true;
  PLMResourceInput::fetch(input(), [overlay, done = guarded([this](std::shared_ptr<PLMResourceInput::Fetched> f) {
                                               fetching_ = false;
                                               showOutcome(PLMResourceInput::addFetched(input(), *f));
                                             })](std::shared_ptr<PLMResourceInput::Fetched> fetched) mutable {
    overlay->removeHud();
    done(std::move(fetched));
  });
}
