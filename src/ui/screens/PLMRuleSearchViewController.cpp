#include "ui/screens/PLMRuleSearchViewController.h"

#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/filters/PLMFilterViews.h"

PLMRuleSearchViewController::PLMRuleSearchViewController()
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true}) {}

void PLMRuleSearchViewController::searchTextDidChange(const std::string& text) {
  search(text);
}

void PLMRuleSearchViewController::searchButtonClicked(const std::string& text) {
  search(text);
}

void PLMRuleSearchViewController::setUpRightButton(bool exportable) {
  if (resourceMode_) {
    rightButton_ = setBarButton(PLMListBarSlot::kRight, "export-button", [this] { exportButtonClicked(); });
    rightButton_->setEnabled(exportable);
    rightButton_->setAccessibilityLabel(PLMText("ACTION_EXPORT").resolved());
  } else {
    rightButton_ = setBarButton(PLMListBarSlot::kRight, "add-button", [this] { addButtonClicked(); });
    rightButton_->setAccessibilityLabel(PLMText("ACTION_ADD").resolved());
  }
}

void PLMRuleSearchViewController::setExportEnabled(bool exportable) {
  if (resourceMode_ && rightButton_) rightButton_->setEnabled(exportable);
}

std::optional<std::string> PLMRuleSearchViewController::shareCopy(std::optional<std::string> copy) {
  if (!copy) return std::nullopt;
  auto sheet = presentShareSheet({PLMUIActivityFile::atPath(*copy)}, rightButton_.get());
  sheet->setCompletionWithItemsHandler([path = *copy](const std::string&, bool) {
    PLMDispatchQueue::global(PLMQos::Utility)->async([path] { PLMFiles::removeItem(path); });
  });
  return copy;
}

PLMListSection PLMRuleSearchViewController::filterSection(std::string title, const std::vector<PLMFilterRecord>* rules,
                                                          const PLMFilterEntries::Names* names,
                                                          std::function<void(const PLMFilterRecord&)> sheet) {
  PLMListSection section{
      .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = PLMText::verbatim(std::move(title))},
      .kind = &PLMFilterListViewCell::plainKind(),
      .rowHeight = PLMWireframePanel::filterContentListViewCellHeight()};
  section.count = int64_t(rules->size());
  section.row = [this, rules, names, sheet = std::move(sheet)](int64_t i) {
    const PLMFilterRecord rule = (*rules)[size_t(i)];
    PLMListRow row{.kind = rule.final() ? &PLMFilterListViewCell::plainFinalKind() : nullptr,
                   .text = PLMText::verbatim(PLMFilterEntries::shownParam(rule)),
                   .detail = PLMText::verbatim(PLMFilterEntries::shownPolicy(rule.policy)),
                   .onSelect =
                       [this, rule, sheet] {
                         if (rule.disabled)
                           sheet(rule);
                         else
                           PLMOpen(*this, PLMTo::FilterEditor{.rule = rule, .editable = !rule.remote()});
                       },
                   .onButton = [rule, sheet] { sheet(rule); }};
    row.configure = [rule, kind = PLMFilterEntries::policyKind(
                               rule.policy, *names, PLMFilterEntries::Order::PoliciesFirst)](PLMUITableViewCell& cell) {
      if (auto* c = dynamic_cast<PLMFilterListViewCell*>(&cell)) c->show(rule, kind);
    };
    return row;
  };
  return section;
}
