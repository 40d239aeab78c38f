#include "ui/screens/filters/PLMFilterListViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/filters/PLMFilterViews.h"
#include "ui/screens/resources/PLMResourceIcon.h"

namespace {

std::vector<PLMUIMenuElementPtr> menuElements(const std::vector<PLMListMenuItem>& items,
                                              const std::weak_ptr<PLMUIViewController>& alive) {
  std::vector<PLMUIMenuElementPtr> out;
  for (const PLMListMenuItem& item : items) {
    if (!item.group.empty()) {
      out.push_back(
          PLMUIMenu::make(item.title.resolved(), menuElements(item.group, alive), PLMUIMenuOptions::DisplayInline));
      continue;
    }
    auto image = item.symbol.empty() ? nullptr : PLMUIImage::systemImage(item.symbol);
    out.push_back(PLMUIAction::make(
        item.title.resolved(), image,
        [alive, handler = item.handler](PLMUIAction&) {
          if (alive.lock() && handler) handler();
        },
        item.attributes));
  }
  return out;
}

}  // namespace

PLMFilterListViewController::PLMFilterListViewController(std::shared_ptr<PLMFilterEntries> filters,
                                                         std::shared_ptr<PLMConfigurationEvents> configuration,
                                                         std::shared_ptr<PLMImageCache> images)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kNone}),
      filters_(std::move(filters)),
      configuration_(std::move(configuration)),
      images_(std::move(images)),
      menus_(
          *this, filters_, [this](const std::string& key) { foldSection(key); }, [this] { return filterCount_; }) {
  sections_ = filters_->sections();
  names_ = filters_->names();
  filterCount_ = filters_->filters().size();
}

void PLMFilterListViewController::sheetDidLoad() {
  tableHeader_ = std::make_shared<PLMFilterListViewHeaderView>();
  container().tableView()->setTableHeaderView(tableHeader_);
  tableHeader_->setNumberOfFilters(PLMFilterEntries::countText(filterCount_));
  connections_.push_back(filters_->rulesChanged.connect([this] { reloadFilterDataSource(); }));
  connections_.push_back(filters_->resourceChanged.connect([this](const std::string&) { reloadFilterDataSource(); }));
  // The file edited outside this list, and the resources read again.
  connections_.push_back(configuration_->configurationChanged.connect([this](PLMConfigurationChange change) {
    if (change == PLMConfigurationChange::DidChange || change == PLMConfigurationChange::RuleResourceUpdated)
      reloadFilterDataSource();
  }));
}

void PLMFilterListViewController::reloadFilterDataSource() {
  sections_ = filters_->sections();
  names_ = filters_->names();
  filterCount_ = filters_->filters().size();
  if (!isViewLoaded()) return;
  tableHeader_->setNumberOfFilters(PLMFilterEntries::countText(filterCount_));
  reload();
}

const PLMFilterSection* PLMFilterListViewController::sectionOf(const std::string& key) const {
  for (const auto& s : sections_)
    if (s.key == key) return &s;
  return nullptr;
}

int PLMFilterListViewController::rowKind(const PLMFilterRecord& rule) const {
  return PLMFilterEntries::policyKind(rule.policy, names_, PLMFilterEntries::Order::PoliciesFirst);
}

int PLMFilterListViewController::headerKind(const PLMFilterSection& section) const {
  if (section.local()) return 0;
  return PLMFilterEntries::policyKind(section.policyName, names_, PLMFilterEntries::Order::ServersFirst);
}

std::vector<PLMListSection> PLMFilterListViewController::sections() {
  std::vector<PLMListSection> out;
  for (const auto& s : sections_) out.push_back(section(s));
  return out;
}

PLMListSection PLMFilterListViewController::section(const PLMFilterSection& s) {
  const bool unfolded = filters_->isUnfolded(s.key);
  PLMListSection out{
      .id = sectionId(s.key),
      .header = {.kind = &PLMFilterListViewSectionHeaderView::kind(),
                 .title = s.local()       ? PLMText("PELLUMO_0572")
                          : s.tag.empty() ? PLMText("PELLUMO_0186")
                                          : PLMText::verbatim(s.tag),
                 .detail = PLMText::verbatim(PLMFilterEntries::countText(s.rules.size())),
                 .height = PLMWireframePanel::filterContentGroupSectionHeaderHeight(),
                 .clear = true,
                 .configure =
                     [this, key = s.key, kind = headerKind(s), unfolded, policy = s.policyName, empty = s.rules.empty(),
                      icon = plm_resourceIcon(*images_, s.imagePath, "filter", guarded([this] { reload(); }))](
                         PLMFilterListViewSectionHeaderView& header) {
                       PLMUITableViewHeaderFooterView& view = header;
                       header.resourceImageView()->setImage(icon);
                       header.resourceImageView()->setTintColor(PLMColorPanel::filterColor());
                       header.setPolicyType(kind);
                       header.setUnfolded(unfolded);
                       header.setDescriptionLabelText(
                           unfolded && !policy.empty() ? PLMFilterEntries::shownPolicy(policy) : std::string());
                       header.roundBottomBackground(!unfolded || empty, false);
                       const bool known = headerKeys_.contains(&view);
                       headerKeys_[&view] = key;
                       if (known) return;
                       view.addGestureRecognizer(
                           std::make_shared<PLMUITapGestureRecognizer>(guarded([this](PLMUIGestureRecognizer& tap) {
                             auto it = headerKeys_.find(tap.view());
                             if (it != headerKeys_.end()) toggleSection(it->second);
                           })));
                       view.addInteraction(std::make_shared<PLMUIContextMenuInteraction>(
                           std::weak_ptr<PLMUIContextMenuInteractionDelegate>(
                               std::static_pointer_cast<PLMFilterListViewController>(shared_from_this()))));
                     }},
      .footer = {.height = 9},
      .kind = &PLMFilterListViewCell::insetKind(),
      .rowHeight = PLMWireframePanel::filterContentListViewCellHeight()};
  if (!unfolded) return out;
  // Rows are made as the table shows them: a resource may hold many thousands.
  std::vector<std::string> lines;
  lines.reserve(s.rules.size());
  for (const auto& rule : s.rules) lines.push_back(rule.line);
  out.count = int64_t(s.rules.size());
  auto ids = std::make_shared<const std::vector<std::string>>(PLMListIdsOf(lines));
  out.rowId = [ids](int64_t i) { return (*ids)[size_t(i)]; };
  out.row = [this, s, ids](int64_t i) {
    PLMListRow row = ruleRow(s, s.rules[size_t(i)]);
    row.id = (*ids)[size_t(i)];
    return row;
  };
  return out;
}

std::string PLMFilterListViewController::sectionId(const std::string& key) {
  return key.empty() ? "local" : "resource " + key;
}

PLMListRow PLMFilterListViewController::ruleRow(const PLMFilterSection& s, const PLMFilterRecord& rule) {
  PLMListRow row{.kind = rule.final() ? &PLMFilterListViewCell::insetFinalKind() : nullptr,
                 .text = PLMText::verbatim(PLMFilterEntries::shownParam(rule)),
                 .detail = PLMText::verbatim(PLMFilterEntries::shownPolicy(rule.policy)),
                 .onSelect =
                     [this, rule] {
                       if (rule.disabled)
                         menus_.presentRuleSheet(rule);
                       else
                         openRule(rule);
                     },
                 .onButton = [this, rule] { menus_.presentRuleSheet(rule); },
                 .menu = menus_.ruleMenu(s, rule)};
  row.configure = [rule, kind = rowKind(rule)](PLMFilterListViewCell& cell) { cell.show(rule, kind); };
  return row;
}

void PLMFilterListViewController::openRule(const PLMFilterRecord& rule) {
  PLMOpen(*this, PLMTo::FilterEditor{.rule = rule, .editable = !rule.remote()});
}

void PLMFilterListViewController::toggleSection(const std::string& key) {
  const PLMFilterSection* s = sectionOf(key);
  if (!s || s->rules.empty()) return;
  const bool unfolded = !filters_->isUnfolded(key);
  filters_->setUnfolded(key, unfolded);
  lastFoldReloaded = !animatesFold(s->rules.size());
  if (lastFoldReloaded) {
    if (auto* table = dynamic_cast<PLMDelayScrollTableView*>(&tableView())) table->animateTableViewTransition();
    reload();
    return;
  }
  update();
}

void PLMFilterListViewController::foldSection(const std::string& key) {
  if (filters_->isUnfolded(key)) toggleSection(key);
}

std::shared_ptr<PLMUIContextMenuConfiguration> PLMFilterListViewController::configurationForMenu(
    PLMUIContextMenuInteraction& interaction, PLMPoint) {
  auto it = headerKeys_.find(interaction.view());
  if (it == headerKeys_.end()) return nullptr;
  const PLMFilterSection* s = sectionOf(it->second);
  if (!s) return nullptr;
  auto items = menus_.resourceMenu(*s);
  if (items.empty()) return nullptr;
  auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
  configuration->actionProvider = [items, alive = weak_from_this()](const std::vector<PLMUIMenuElementPtr>&) {
    return PLMUIMenu::make("", menuElements(items, alive));
  };
  return configuration;
}
