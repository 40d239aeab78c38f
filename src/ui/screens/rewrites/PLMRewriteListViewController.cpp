#include "ui/screens/rewrites/PLMRewriteListViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSwitches.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceIcon.h"
#include "ui/screens/rewrites/PLMRewriteListViewCell.h"
#include "ui/screens/rewrites/PLMRewriteListViewSectionHeaderView.h"

PLMRewriteListViewController::PLMRewriteListViewController(Stores stores)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kNone}),
      rewrites_(std::move(stores.rewrites)),
      configuration_(std::move(stores.configuration)),
      resources_(std::move(stores.resources)),
      look_(std::move(stores.look)),
      images_(std::move(stores.images)),
      switches_(std::move(stores.switches)),
      ruleSheet_(*this, rewrites_, resources_, std::move(stores.scripts)),
      menus_(*this, rewrites_, resources_, ruleSheet_,
             {.sections = [this]() -> const std::vector<PLMRewriteSection>& { return sections_; },
              .fold = [this](const std::string& key) { foldSection(key); }}) {
  sections_ = rewrites_->sections();
}

void PLMRewriteListViewController::sheetDidLoad() {
  // A download that starts or ends changes its rules' marks.
  if (resources_)
    connections_.push_back(resources_->updatingCountChanged.connect(guarded([this](uint64_t) { reload(); })));
  connections_.push_back(rewrites_->rulesChanged.connect([this] { reloadRewriteDataSource(); }));
  if (switches_) connections_.push_back(switches_->rewriteChanged.connect(guarded([this](bool) { reload(); })));
  connections_.push_back(rewrites_->resourceChanged.connect([this](const std::string&) { reloadRewriteDataSource(); }));
  // The file edited outside this list.
  if (configuration_)
    connections_.push_back(configuration_->configurationChanged.connect([this](PLMConfigurationChange change) {
      if (change == PLMConfigurationChange::DidChange) reloadRewriteDataSource();
    }));
}

void PLMRewriteListViewController::reloadRewriteDataSource() {
  sections_ = rewrites_->sections();
  // A resource whose address changed comes back folded.
  std::set<std::string> kept;
  for (const auto& section : sections_)
    if (isUnfolded(section.key)) kept.insert(section.key);
  if (look_) look_->setUnfoldedRewriteSections(std::move(kept));
  reload();
}

size_t PLMRewriteListViewController::numberOfRewrites() const {
  size_t total = 0;
  for (const auto& section : sections_) total += section.rules.size();
  return total;
}

std::vector<PLMListSection> PLMRewriteListViewController::sections() {
  std::vector<PLMListSection> out;
  out.push_back({.id = "title",
                 .header = {.kind = &PLMListHeaders::headerInsetGroup,
                            .title = "PELLUMO_0303",
                            .count = PLMText::verbatim(numberOfRewritesText()),
                            .button = "ACTION_ADD",
                            .onButton = [this] { addRule(); },
                            .clear = true}});
  // Switched off, no rule applies: the switch is at hand, with the reason.
  if (switches_ && !switches_->rewriteEnabled())
    out.push_back(
        {.footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "MESSAGE_REWRITES_SWITCHED_OFF"},
         .rows = {{.kind = &PLMListCells::settingsSwitch,
                   .text = "PELLUMO_0191",
                   .toggle = PLMListSwitch{false, true,
                                           [switches = switches_](bool on) { switches->setRewriteEnabled(on); }}}}});
  for (const auto& section : sections_) out.push_back(sectionOf(section));
  return out;
}

PLMListSection PLMRewriteListViewController::sectionOf(const PLMRewriteSection& section) {
  PLMText title = section.local() ? PLMText("PELLUMO_0572")
                                  : (section.tag.empty() ? PLMText("PELLUMO_0186") : PLMText::verbatim(section.tag));
  const bool unfolded = isUnfolded(section.key);
  PLMListSection out{.id = sectionId(section.key),
                     .header = {.kind = &PLMRewriteListViewSectionHeaderView::kind(),
                                .title = std::move(title),
                                .detail = PLMText::verbatim(PLMRewriteStore::countText(section.rules.size())),
                                .height = PLMWireframePanel::serverContentGroupSectionHeaderHeight(),
                                .clear = true,
                                .menu = menus_.resourceMenu(section),
                                .onTap = [this, key = section.key](PLMPoint) { toggleFold(key); }},
                     .kind = &PLMRewriteListViewCell::insetKind(),
                     .rowHeight = PLMUITableView::kCellDimension};
  out.header.configure = [unfolded, empty = section.rules.empty(),
                          icon = sectionIcon(section.imagePath)](PLMRewriteListViewSectionHeaderView& header) {
    header.setUnfolded(unfolded, !empty);
    header.roundBottomBackground(!unfolded || empty, false);
    header.resourceImageView()->setImage(icon);
    header.resourceImageView()->setTintColor(PLMColorPanel::rewriteColor());
  };
  if (!unfolded) return out;
  std::vector<std::string> lines;
  for (const auto& rule : section.rules) lines.push_back(rule.line);
  const auto ids = PLMListIdsOf(lines);
  for (size_t i = 0; i < section.rules.size(); i++) {
    out.rows.push_back(rowOf(section.rules[i], section.key));
    out.rows.back().id = ids[i];
  }
  return out;
}

std::string PLMRewriteListViewController::sectionId(const std::string& key) {
  return key.empty() ? "local" : "resource " + key;
}

// Up to a thousand rules fade in or out in place; more are shown again under a
// cross-fade of the whole list.
void PLMRewriteListViewController::showFold(size_t rules) {
  if (rules <= kAnimatedFoldRules) return update();
  if (auto* table = dynamic_cast<PLMDelayScrollTableView*>(&tableView())) table->animateTableViewTransition();
  reload();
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
                 .onButton = [this, rule] { presentRuleSheet(rule); },
                 .menu = menus_.ruleMenu(rule, key)};
  row.configure = [state = PLMRewriteRowState::of(rule, resources_.get())](PLMRewriteListViewCell& cell) {
    cell.show(state);
  };
  return row;
}

PLMUIImagePtr PLMRewriteListViewController::sectionIcon(const std::string& path) {
  return plm_resourceIcon(*images_, path, "rewrite", guarded([this] { reload(); }));
}

bool PLMRewriteListViewController::isUnfolded(const std::string& key) const {
  return look_ && look_->unfoldedRewriteSections().contains(key);
}

void PLMRewriteListViewController::toggleFold(const std::string& key) {
  if (!look_) return;
  for (const auto& section : sections_) {
    if (section.key != key) continue;
    if (section.rules.empty()) return;
    auto unfolded = look_->unfoldedRewriteSections();
    if (!unfolded.erase(key)) unfolded.insert(key);
    look_->setUnfoldedRewriteSections(std::move(unfolded));
    showFold(section.rules.size());
    return;
  }
}

void PLMRewriteListViewController::foldSection(const std::string& key) {
  if (!look_) return;
  auto unfolded = look_->unfoldedRewriteSections();
  if (!unfolded.erase(key)) return;
  look_->setUnfoldedRewriteSections(std::move(unfolded));
  for (const auto& section : sections_)
    if (section.key == key) showFold(section.rules.size());
}

void PLMRewriteListViewController::openRule(const PLMRewriteRecord& rule) {
  PLMOpen(*this, PLMTo::RewriteEditor{.rule = rule, .editable = rule.local()});
}

void PLMRewriteListViewController::addRule() {
  PLMOpen(*this, PLMTo::RewriteEditor{});
}

void PLMRewriteListViewController::presentRuleSheet(const PLMRewriteRecord& rule) {
  ruleSheet_.present(rule);
}
