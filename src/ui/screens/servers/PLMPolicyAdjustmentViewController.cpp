#include "ui/screens/servers/PLMPolicyAdjustmentViewController.h"

#include <algorithm>
#include <cctype>

#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/servers/PLMPolicySaveAnswer.h"

namespace {

std::string trimmedField(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The built-in members are shown, and kept while editing, upper-cased.
std::string shownMemberName(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "proxy" && lower != "direct" && lower != "reject") return name;
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool holds(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

PLMPolicyAdjustmentViewController::PLMPolicyAdjustmentViewController(std::shared_ptr<PLMPolicyEntries> policies,
                                                                     std::optional<PLMPolicyEntries::Policy> policy,
                                                                     const std::string& name,
                                                                     const std::string& imagePath)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true,
                                  .editing = true}),
      policies_(std::move(policies)),
      original_(std::move(policy)) {
  if (original_) {
    policyName_ = original_->name;
    imagePath_ = original_->imagePath;
    for (const auto& member : original_->candidates) used_.push_back(shownMemberName(member));
  } else {
    policyName_ = name.empty() ? PLMPolicyEntries::newPolicyName() : name;
    imagePath_ = imagePath;
  }
  all_ = policies_->offeredMembers(original_);
  for (const auto& offered : all_)
    if (!holds(used_, offered)) unused_.push_back(offered);
  nameText = policyName_;
  imageText = imagePath_;
}

void PLMPolicyAdjustmentViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0095");
  PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); });
  // What was typed or chosen is not lost on a close.
  opened_ = typed();
  askBeforeClosing("MESSAGE_DISCARD_POLICY", [this] { return typed() != opened_; });
  if (!original_) {
    auto other = setBarButton(PLMListBarSlot::kExtra, "switch-left", [this] { switchOtherStyleClicked(); });
    other->setImage(PLMUIImage::systemImage("arrow.triangle.swap"), PLMUIControlState::Normal);
    other->setImage(PLMUIImage::systemImage("arrow.triangle.swap"), PLMUIControlState::Highlighted);
    other->setAccessibilityLabel(PLMText("ACCESSIBILITY_POLICY_BY_PATTERNS").resolved());
  }
}

void PLMPolicyAdjustmentViewController::switchOtherStyleClicked() {
  if (original_ || !presentingViewController()) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  // The name and icon as last committed with Return, not as typed since.
  PLMSwap(*this, PLMTo::RegexPolicyEditor{.name = policyName_, .imagePath = imagePath_});
}

std::vector<PLMListSection> PLMPolicyAdjustmentViewController::sections() {
  auto field = [this](PLMText title, std::string& text, PLMText placeholder) {
    PLMListRow row = PLMListRow::typing(std::move(title), text, std::move(placeholder));
    row.kind = &PLMListCells::textField;
    row.height = PLMWireframePanel::serverDetailViewCellHeight();
    row.field->verbatim = true;
    row.field->onEnd = [this](const std::string&) { commitFields(); };
    return row;
  };
  PLMListRow icon = field("PELLUMO_0500", imageText, PLMText::verbatim("https://example.com/icon.png"));
  icon.button = "PELLUMO_0541";
  icon.onButton = [this] {
    view()->endEditing(true);
    PLMOpen(*this, PLMTo::SymbolPicker{.picker = guarded([this](const std::string& url) {
                                         imageText = url;
                                         reload();
                                       })});
  };
  PLMListSection input{.rows = {field("PELLUMO_0501", nameText, PLMText::verbatim("MY-POLICY")), std::move(icon)}};

  PLMListSection members{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0139", .clear = true},
                         .rowHeight = PLMWireframePanel::cellHeightLevel0(),
                         .onMove = [this](int64_t from, int64_t to) { moveMember(from, to); }};
  for (const auto& name : used_)
    members.rows.push_back({.text = PLMText::verbatim(name),
                            .trailing = {{.title = "ACTION_REMOVE",
                                          .style = PLMUIContextualAction::Style::Destructive,
                                          .handler = [this, name] { removeMember(name); }}}});
  PLMListSection offered{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0140", .clear = true},
                         .rowHeight = PLMWireframePanel::cellHeightLevel0()};
  for (const auto& name : unused_)
    offered.rows.push_back({.text = PLMText::verbatim(name), .onSelect = [this, name] { addMember(name); }});
  return {std::move(input), std::move(members), std::move(offered)};
}

void PLMPolicyAdjustmentViewController::commitFields() {
  policyName_ = trimmedField(nameText);
  imagePath_ = trimmedField(imageText);
}

void PLMPolicyAdjustmentViewController::addMember(const std::string& name) {
  auto it = std::find(unused_.begin(), unused_.end(), name);
  if (it == unused_.end()) return;
  unused_.erase(it);
  used_.push_back(name);
  reload();
}

void PLMPolicyAdjustmentViewController::removeMember(const std::string& name) {
  auto it = std::find(used_.begin(), used_.end(), name);
  if (it == used_.end()) return;
  used_.erase(it);
  // A member no longer on offer (a server gone, a policy where only servers are offered)
  // leaves the screen.
  if (holds(all_, name) && !holds(unused_, name)) unused_.push_back(name);
  reload();
}

void PLMPolicyAdjustmentViewController::moveMember(int64_t from, int64_t to) {
  PLMListMove(used_, from, to);
}

void PLMPolicyAdjustmentViewController::doneButtonClicked() {
  commitFields();
  const auto saved = policies_->saveMembers(original_, policyName_, imagePath_, used_);
  if (PLMAnswerUnsavedPolicy(*this, saved)) return;
  view()->endEditing(true);
  // Told by the whole screen below once this one has gone, as the quick editor does.
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                     [this, line = saved.line] { PLMTellSuccessBelow(*this, line); });
}
