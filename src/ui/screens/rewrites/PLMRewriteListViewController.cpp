#include "ui/screens/rewrites/PLMRewriteListViewController.h"

#include "foundation/PLMDateFormatter.h"
#include "hub/PLMConfigurationEvents.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMSwitches.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceIcon.h"
#include "ui/screens/rewrites/PLMRewriteListViewCell.h"
#include "ui/screens/rewrites/PLMRewriteListViewSectionHeaderView.h"
#include "ui/screens/rewrites/PLMRewriteRuleSheet.h"

namespace {

constexpr uint64_t kEchoResponseRewrite = PLMRewriteRuleSheet::kEchoResponse;
bool isScriptRewrite(uint64_t action) {
  return PLMRewriteRuleSheet::isScriptAction(action);
}

}  // namespace

PLMRewriteListViewController::PLMRewriteListViewController(Stores stores)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kNone}),
      rewrites_(std::move(stores.rewrites)),
      configuration_(std::move(stores.configuration)),
      resources_(std::move(stores.resources)),
      look_(std::move(stores.look)),
      images_(std::move(stores.images)),
      switches_(std::move(stores.switches)),
      ruleSheet_(*this, rewrites_, resources_, std::move(stores.scripts)) {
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
                                .menu = resourceMenu(section)},
                     .kind = &PLMRewriteListViewCell::insetKind(),
                     .rowHeight = PLMUITableView::kCellDimension};
  out.header.configure = [this, key = section.key, unfolded, empty = section.rules.empty(),
                          icon = sectionIcon(section.imagePath)](PLMRewriteListViewSectionHeaderView& header) {
    header.setUnfolded(unfolded, !empty);
    header.roundBottomBackground(!unfolded || empty, false);
    header.resourceImageView()->setImage(icon);
    header.resourceImageView()->setTintColor(PLMColorPanel::rewriteColor());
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
                 .menu = ruleMenu(rule, key)};
  row.configure = [state = PLMRewriteRowState::of(rule, resources_.get())](PLMUITableViewCell& cell) {
    if (auto* rewrite = dynamic_cast<PLMRewriteListViewCell*>(&cell)) rewrite->show(state);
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

// ---- rules

std::vector<PLMListMenuItem> PLMRewriteListViewController::ruleMenu(const PLMRewriteRecord& rule,
                                                                    const std::string& key) {
  std::vector<PLMListMenuItem> group{
      {.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, line = rule.enabledLine] {
         presentShareSheet({line}, view().get());
       }}};
  group.push_back(
      {.title = "PELLUMO_0580", .symbol = "rectangle.compress.vertical", .handler = [this, key] { foldSection(key); }});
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
  PLMOpen(*this, PLMTo::RewriteEditor{.rule = rule, .editable = rule.local()});
}

void PLMRewriteListViewController::addRule() {
  PLMOpen(*this, PLMTo::RewriteEditor{});
}

void PLMRewriteListViewController::presentRuleSheet(const PLMRewriteRecord& rule) {
  ruleSheet_.present(rule);
}

void PLMRewriteListViewController::switchRule(const PLMRewriteRecord& rule) {
  ruleSheet_.switchRule(rule);
}

void PLMRewriteListViewController::deleteRule(const PLMRewriteRecord& rule, bool fromMenu) {
  ruleSheet_.deleteRule(rule, fromMenu);
}

// ---- resources

std::vector<PLMListMenuItem> PLMRewriteListViewController::resourceMenu(const PLMRewriteSection& section) {
  if (section.local())
    return {{.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this] { editConfiguration(); }}};
  const std::string key = section.key;
  std::vector<PLMListMenuItem> group;
  group.push_back(
      {.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this, key] { editResource(key); }});
  if (section.snippet)
    group.push_back(
        {.title = "PELLUMO_0886", .symbol = "doc.badge.gearshape", .handler = [this, key] { editSnippet(key); }});
  group.push_back({.title = "PELLUMO_0500", .symbol = "square.grid.2x2", .handler = [this, key] {
                     PLMOpen(*this, PLMTo::SymbolPicker{.picker = guarded([this, key](const std::string& chosen) {
                                                          if (!chosen.empty()) rewrites_->setImagePath(key, chosen);
                                                        })});
                   }});
  group.push_back({.title = "PELLUMO_0073", .symbol = "magnifyingglass", .handler = [this, key] { viewContent(key); }});
  PLMListMenuItem update{.title = "ACTION_UPDATE", .symbol = "arrow.2.circlepath", .handler = [this, section] {
                           if (!resources_) return;
                           rewrites_->updateResource(section.key);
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

void PLMRewriteListViewController::editConfiguration() {
  PLMOpen(*this, PLMTo::ConfigurationEditor{.quickJump = true});
}

void PLMRewriteListViewController::editResource(const std::string& key) {
  if (auto resource = rewrites_->resourceRecord(key))
    PLMOpen(*this, PLMTo::ResourceForm{.kind = PLMResourceFormKind::RewriteList, .resource = std::move(resource)});
}

void PLMRewriteListViewController::editSnippet(const std::string& key) {
  // A file that cannot be read opens nothing.
  if (!PLMSnippetFiles::read(key)) return;
  PLMOpen(*this, PLMTo::SnippetEditor{.kind = PLMSnippetFiles::Kind::Rewrite, .URLString = key, .title = key});
}

void PLMRewriteListViewController::viewContent(const std::string& key) {
  for (const auto& section : sections_)
    if (section.key == key && section.snippet && resources_)
      if (auto error = resources_->rewriteResourceErrorMutableDictionary().find(key);
          error != resources_->rewriteResourceErrorMutableDictionary().end()) {
        // A local file that failed to read has nothing to show but why.
        PLMAlert{.title = "TITLE_ERROR",
                 .message = PLMText::verbatim(error->second),
                 .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
            .present(*this);
        return;
      }
  PLMOpen(*this, PLMTo::RewriteBrowser{.resourceURL = key});
}

void PLMRewriteListViewController::shareResourceQRCode(const std::string& key) {
  auto link = rewrites_->shareLink(key);
  if (!link) return;
  if (auto image = PLMQRCode::imageOf(*link, PLMQRCode::kResourceLinkScale)) presentShareSheet({image}, view().get());
}

void PLMRewriteListViewController::shareResourceLink(const std::string& key) {
  auto link = rewrites_->shareLink(key);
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
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                                             [rewrites = rewrites_, key] { rewrites->deleteResource(key); });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}
