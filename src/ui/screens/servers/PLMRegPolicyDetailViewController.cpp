#include "ui/screens/servers/PLMRegPolicyDetailViewController.h"

#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/servers/PLMPolicySaveAnswer.h"

namespace {

std::string trimmedPolicyText(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

PLMRegPolicyDetailViewController::PLMRegPolicyDetailViewController(std::shared_ptr<PLMPolicyEntries> policies,
                                                                   std::optional<PLMPolicyEntries::Policy> policy,
                                                                   const std::string& name,
                                                                   const std::string& imagePath)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      policies_(std::move(policies)),
      original_(std::move(policy)),
      policyType_(original_ ? original_->type : PLMPolicyEntries::newTagPatternKind()) {
  if (original_) {
    nameText = original_->name;
    imageText = original_->imagePath;
    resourcePatternText = original_->resourceTagPattern;
    serverPatternText = original_->serverTagPattern;
  } else {
    nameText = name;
    imageText = imagePath;
  }
  refreshResults();
}

void PLMRegPolicyDetailViewController::sheetDidLoad() {
  setSheetTitle("PELLUMO_0095");
  PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); });
  // What was typed is not lost on a close.
  opened_ = typed();
  askBeforeClosing("MESSAGE_DISCARD_POLICY", [this] { return typed() != opened_; });
  if (!original_) {
    auto other = setBarButton(PLMListBarSlot::kExtra, "switch-right", [this] { switchOtherStyleClicked(); });
    other->setImage(PLMUIImage::systemImage("arrow.triangle.swap"), PLMUIControlState::Normal);
    other->setImage(PLMUIImage::systemImage("arrow.triangle.swap"), PLMUIControlState::Highlighted);
    other->setAccessibilityLabel(PLMText("ACCESSIBILITY_POLICY_BY_MEMBERS").resolved());
  }
}

std::vector<PLMListSection> PLMRegPolicyDetailViewController::sections() {
  auto field = [this](PLMText title, std::string& text, PLMText placeholder, bool pattern) {
    PLMListRow row = PLMListRow::typing(std::move(title), text, std::move(placeholder));
    row.kind = &PLMListCells::textField;
    row.height = PLMWireframePanel::serverDetailViewCellHeight();
    row.field->verbatim = true;
    if (pattern)
      row.field->onEnd = [this](const std::string&) {
        refreshResults();
        reload();
      };
    return row;
  };
  PLMListRow type{.text = "PELLUMO_0093",
                  .detail = PLMText::verbatim(PLMPolicyEntries::kindKeyword(policyType_)),
                  .accessory = PLMListAccessory::kDisclosure,
                  .onSelect = [this] { presentTypePicker(); }};
  PLMListRow icon = field("PELLUMO_0500", imageText, PLMText::verbatim("https://example.com/icon.png"), false);
  icon.button = "PELLUMO_0541";
  icon.onButton = [this] {
    view()->endEditing(true);
    PLMOpen(*this, PLMTo::SymbolPicker{.picker = guarded([this](const std::string& url) {
                                         imageText = url;
                                         reload();
                                       })});
  };
  PLMListSection settings{
      .rows = {std::move(type), field("PELLUMO_0501", nameText, PLMText::verbatim("MY-POLICY"), false), std::move(icon),
               field("PELLUMO_0502", resourcePatternText, PLMText::verbatim("^CN"), true),
               field("PELLUMO_0503", serverPatternText, PLMText::verbatim("A$"), true)}};
  PLMListSection matched{.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0504", .clear = true},
                         .rowHeight = PLMWireframePanel::cellHeightLevel0()};
  for (const auto& tag : matched_) matched.rows.push_back({.text = PLMText::verbatim(tag), .enabled = false});
  return {std::move(settings), std::move(matched)};
}

void PLMRegPolicyDetailViewController::presentTypePicker() {
  if (view()) view()->endEditing(true);
  PLMOpen(*this, PLMTo::OptionPicker{.title = "PELLUMO_0093",
                                     .options = PLMPolicyEntries::tagPatternKinds(),
                                     .defaultOption = PLMPolicyEntries::kindKeyword(policyType_),
                                     .picker = guarded([this](const std::string& word) {
                                       if (auto type = PLMPolicyEntries::tagPatternKindNamed(word)) chooseType(*type);
                                     })});
}

void PLMRegPolicyDetailViewController::chooseType(uint64_t type) {
  if (type == policyType_ || !PLMPolicyEntries::tagPatternKindNamed(PLMPolicyEntries::kindKeyword(type))) return;
  policyType_ = type;
  reload();
}

void PLMRegPolicyDetailViewController::refreshResults() {
  // A pattern that does not compile selects everything here; Done refuses it.
  matched_ = policies_->tagPatternMatches(trimmedPolicyText(resourcePatternText), trimmedPolicyText(serverPatternText));
}

void PLMRegPolicyDetailViewController::doneButtonClicked() {
  if (view()) view()->endEditing(true);
  const auto saved = policies_->saveTagPatterns(original_, {.type = policyType_,
                                                            .name = trimmedPolicyText(nameText),
                                                            .imagePath = trimmedPolicyText(imageText),
                                                            .resourcePattern = trimmedPolicyText(resourcePatternText),
                                                            .serverPattern = trimmedPolicyText(serverPatternText)});
  if (PLMAnswerUnsavedPolicy(*this, saved)) return;
  PLMSuccessAlert(saved.line, [this] { dismissNonInteractively(); }).present(*this);
}

void PLMRegPolicyDetailViewController::switchOtherStyleClicked() {
  if (original_ || !presentingViewController()) return;
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  PLMSwap(*this, PLMTo::PolicyEditor{.name = trimmedPolicyText(nameText), .imagePath = trimmedPolicyText(imageText)});
}
