#include "ui/screens/filters/PLMFilterListViewController.h"

#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMResourceInput.h"
#include "hub/PLMSnippetFiles.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/screens/PLMRuleRemoval.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/filters/PLMFilterViews.h"
#include "ui/screens/resources/PLMResourceIcon.h"
#include "ui/screens/resources/PLMResourceSharing.h"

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
      images_(std::move(images)) {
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
  out.row = [this, s, ids = PLMListIdsOf(lines)](int64_t i) {
    PLMListRow row = ruleRow(s, s.rules[size_t(i)]);
    row.id = ids[size_t(i)];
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
                         presentRuleSheet(rule);
                       else
                         openRule(rule);
                     },
                 .onButton = [this, rule] { presentRuleSheet(rule); },
                 .menu = ruleMenu(s, rule)};
  row.configure = [rule, kind = rowKind(rule)](PLMUITableViewCell& cell) {
    if (auto* c = dynamic_cast<PLMFilterListViewCell*>(&cell)) c->show(rule, kind);
  };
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

void PLMFilterListViewController::edit(std::function<void()> work) {
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), std::move(work));
}

std::vector<PLMListMenuItem> PLMFilterListViewController::ruleMenu(const PLMFilterSection& s,
                                                                   const PLMFilterRecord& rule) {
  if (filterCount_ == 0) return {};
  std::vector<PLMListMenuItem> group;
  group.push_back({.title = "ACTION_SHARE",
                   .symbol = "square.and.arrow.up",
                   .handler = [this, line = rule.enabledLine] { presentShareSheet({line}, view().get()); }});
  group.push_back({.title = "PELLUMO_0580", .symbol = "rectangle.compress.vertical", .handler = [this, key = s.key] {
                     foldSection(key);
                   }});
  if (s.local() && !rule.final())
    group.push_back({.title = rule.disabled ? "PELLUMO_0184" : "PELLUMO_0185",
                     .symbol = rule.disabled ? "circle" : "circle.slash",
                     .handler = [this, rule] {
                       edit([this, rule] {
                         if (filters_->setEnabled(rule, rule.disabled)) {
                           PLMUIFeedbackGenerator haptic(PLMUIFeedbackGenerator::Kind::Success);
                           haptic.fire();
                         }
                       });
                     }});
  PLMListMenuItem remove{.title = "PELLUMO_0183", .symbol = "trash"};
  if (s.local() && !rule.final() && !rule.remote()) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, rule] {
      plm_askBeforeRemovingRule(*this, rule.line, [this, rule] { edit([this, rule] { filters_->remove(rule); }); });
    };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  return {{.group = std::move(group)}, std::move(remove)};
}

void PLMFilterListViewController::presentRuleSheet(const PLMFilterRecord& rule) {
  if (rule.final()) return;
  std::vector<PLMAlert::Action> actions;
  auto share = [this](std::string text) { return [this, text] { presentShareSheet({text}, view().get()); }; };
  if (!rule.remote()) {
    actions.push_back(
        {rule.disabled ? "PELLUMO_0184" : "PELLUMO_0185", PLMUIAlertActionStyle::Default, false, [this, rule] {
           edit([this, rule] {
             if (filters_->setEnabled(rule, rule.disabled)) {
               PLMUIFeedbackGenerator haptic(PLMUIFeedbackGenerator::Kind::Success);
               haptic.fire();
             }
           });
         }});
    actions.push_back({"PELLUMO_0477", PLMUIAlertActionStyle::Default, false, share(rule.enabledLine)});
    actions.push_back({"PELLUMO_0183", PLMUIAlertActionStyle::Destructive, false, [this, rule] {
                         plm_askBeforeRemovingRule(*this, rule.line,
                                                   [this, rule] { edit([this, rule] { filters_->remove(rule); }); });
                       }});
  } else {
    actions.push_back({"PELLUMO_0477", PLMUIAlertActionStyle::Default, false, share(rule.enabledLine)});
    actions.push_back({"PELLUMO_0150", PLMUIAlertActionStyle::Default, false, share(rule.resourceURL)});
  }
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(rule.resourceTag),
           .message = PLMText::verbatim(rule.enabledLine),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}

std::shared_ptr<PLMUIContextMenuConfiguration> PLMFilterListViewController::configurationForMenu(
    PLMUIContextMenuInteraction& interaction, PLMPoint) {
  auto it = headerKeys_.find(interaction.view());
  if (it == headerKeys_.end()) return nullptr;
  const PLMFilterSection* s = sectionOf(it->second);
  if (!s) return nullptr;
  auto items = resourceMenu(*s);
  if (items.empty()) return nullptr;
  auto configuration = std::make_shared<PLMUIContextMenuConfiguration>();
  configuration->actionProvider = [items, alive = weak_from_this()](const std::vector<PLMUIMenuElementPtr>&) {
    return PLMUIMenu::make("", menuElements(items, alive));
  };
  return configuration;
}

std::vector<PLMListMenuItem> PLMFilterListViewController::resourceMenu(const PLMFilterSection& s) {
  if (s.local())
    return {{.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this] { editConfiguration(); }}};
  std::vector<PLMListMenuItem> group;
  const std::string key = s.key;
  group.push_back({.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this, s] { editResource(s); }});
  if (s.localFile)
    group.push_back(
        {.title = "PELLUMO_0886", .symbol = "doc.badge.gearshape", .handler = [this, s] { editSnippet(s); }});
  group.push_back({.title = "PELLUMO_0500", .symbol = "square.grid.2x2", .handler = [this, s] { chooseIcon(s); }});
  group.push_back({.title = "PELLUMO_0073", .symbol = "magnifyingglass", .handler = [this, s] { viewContent(s); }});
  group.push_back({.title = "ACTION_UPDATE",
                   .symbol = "arrow.2.circlepath",
                   .attributes = filters_->isUpdating(key) ? unsigned(PLMUIMenuElementAttributes::Disabled) : 0u,
                   .handler = [this, key] { filters_->update(key); }});
  group.push_back({.title = "PELLUMO_0146", .symbol = "qrcode", .handler = [this, key] {
                     PLMResourceSharing::shareQRCode(*this, filters_->shareLink(key), view().get());
                   }});
  group.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, key] {
                     PLMResourceSharing::shareLinkFile(*this, filters_->shareLink(key), view().get());
                   }});
  group.push_back(
      {.title = "PELLUMO_0150", .symbol = "link", .handler = [this, key] { presentShareSheet({key}, view().get()); }});
  return {{.group = std::move(group)},
          {.title = "ACTION_DELETE",
           .symbol = "trash",
           .attributes = PLMUIMenuElementAttributes::Destructive,
           .handler = [this, s] { askDeleteResource(s); }}};
}

void PLMFilterListViewController::editResource(const PLMFilterSection& s) {
  if (auto resource = filters_->resourceRecord(s.key, s.resourceType == 2))
    PLMOpen(*this, PLMTo::ResourceForm{
                       .kind = s.resourceType == 2 ? PLMResourceFormKind::RewriteList : PLMResourceFormKind::FilterList,
                       .resource = std::move(resource)});
}

// A local resource's file in the snippet editor. A rewrite resource (whose filters show
// here too) is read again as one once its file is saved. A file that cannot be read
// opens nothing.
void PLMFilterListViewController::editSnippet(const PLMFilterSection& s) {
  if (!PLMSnippetFiles::read(s.key)) return;
  const auto kind = s.resourceType == 2 ? PLMSnippetFiles::Kind::Rewrite : PLMSnippetFiles::Kind::Filter;
  PLMOpen(*this, PLMTo::SnippetEditor{.kind = kind, .URLString = s.key, .title = s.key});
}

// The whole configuration in its editor, the caret at the local rules' header.
void PLMFilterListViewController::editConfiguration() {
  PLMOpen(*this, PLMTo::ConfigurationEditor{.quickJump = true, .section = "[filter_local]"});
}

void PLMFilterListViewController::chooseIcon(const PLMFilterSection& s) {
  PLMOpen(*this, PLMTo::SymbolPicker{.picker = guarded([this, key = s.key](const std::string& path) {
                                       filters_->setImagePath(key, path);
                                     }),
                                     .dismissAfterSelection = true});
}

void PLMFilterListViewController::viewContent(const PLMFilterSection& s) {
  if (s.localFile)
    if (auto error = filters_->lastError(s.key)) {
      PLMAlert{.title = "TITLE_ERROR",
               .message = PLMText::verbatim(*error),
               .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
          .present(*this);
      return;
    }
  if (s.hash.empty()) return;
  PLMOpen(*this, PLMTo::FilterBrowser{.resourceKey = s.key, .tag = s.tag});
}

void PLMFilterListViewController::askDeleteResource(const PLMFilterSection& s) {
  const std::string title =
      PLMText("PELLUMO_0583").resolved() + " " + s.tag + " " + PLMText("TITLE_QUESTION_MARK").resolved();
  PLMAlert{.title = PLMText::verbatim(title),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, key = s.key] { edit([this, key] { filters_->deleteResource(key); }); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}
