#include "ui/screens/servers/PLMServerListViewController.h"

#include <algorithm>
#include <numbers>

#include "foundation/PLMSmallRecords.h"
#include "hub/PLMDashboardLook.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMPolicyEntries.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMServerEntries.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMLatencyText.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/PLMScreenText.h"
#include "ui/screens/resources/PLMResourceIcon.h"
#include "ui/screens/rewrites/PLMRewriteListViewSectionHeaderView.h"
#include "ui/screens/servers/PLMColorPickerViewController.h"
#include "ui/screens/servers/PLMServerListPolicySectionHeaderView.h"
#include "ui/screens/servers/PLMServerListViewCell.h"

namespace {
constexpr size_t kLargestCountShown = 999;

void haptic(PLMUIFeedbackGenerator::Kind kind) {
  PLMUIFeedbackGenerator generator(kind);
  generator.prepare();
  generator.fire();
}

// The flag under `key` in `from` (a stored dictionary, or none), else `fallback`.
int64_t flagOf(const PLMDictionary& from, const std::string& key, int64_t fallback) {
  auto it = from.find(key);
  return it == from.end() ? fallback : it->second.integerValue();
}

bool isSet(const PLMDictionary& flags, const std::string& key) {
  auto it = flags.find(key);
  return it != flags.end() && it->second.integerValue() != 0;
}

PLMDictionary storedFolds(const std::optional<PLMValue>& stored) {
  if (!stored || !stored->dictionary()) return {};
  return *stored->dictionary();
}

constexpr const char* kWholeListKey = PLMServerListModel::kWholeListKey;
using Model = PLMServerListModel;

// The built-in names as the panel writes them: upper-cased.
std::string described(const std::string& name) {
  const std::string lower = plm_lowercase(name);
  return lower == "proxy" || lower == "direct" || lower == "reject" ? plm_uppercase(name) : name;
}

// A route from its second name on, each joined by an arrow.
std::string routeChain(const std::vector<std::string>& route) {
  std::string chain = route.size() > 1 ? described(route[1]) : "";
  for (size_t i = 2; i < route.size(); i++) chain += "  \u27A4  " + described(route[i]);
  return chain;
}
}  // namespace

PLMServerListViewController::PLMServerListViewController(Stores stores, ListingSource source)
    : PLMServerListViewController({.dismissal = PLMListDismissal::kNone}, std::nullopt, std::move(stores),
                                  std::move(source)) {}

PLMServerListViewController::PLMServerListViewController(PLMListSheetOptions options,
                                                         std::optional<std::string> onlyPolicy, Stores stores,
                                                         ListingSource source)
    : PLMListSheetViewController(options),
      onlyPolicy_(std::move(onlyPolicy)),
      policies_(std::move(stores.policies)),
      servers_(std::move(stores.servers)),
      selections_(std::move(stores.selections)),
      source_(source ? std::move(source)
                     : ListingSource([servers = servers_](bool all) { return servers->listing(all); })),
      latency_(std::move(stores.latency)),
      look_(std::move(stores.look)),
      statistics_(std::move(stores.statistics)),
      resources_(std::move(stores.resources)),
      tasks_(std::move(stores.engine), std::move(stores.tasks)),
      locations_(std::move(stores.locations)),
      images_(std::move(stores.images)),
      resourceMenu_(
          *this, servers_, [this] { reloadServerDataSource(); }, [this] { reload(); }) {
  // An own screen shows its policy whatever its kind; the panel every policy unless the
  // user folded the automatic ones away (absent: all shown).
  showNonInteractivePolicies = onlyPolicy_.has_value() || look_->showsNonInteractivePolicies();
  rebuild();
}

std::shared_ptr<PLMServerListViewController> PLMServerListViewController::ofPolicy(const std::string& name,
                                                                                   Stores stores) {
  return std::shared_ptr<PLMServerListViewController>(
      new PLMServerListViewController({.dismissal = PLMListDismissal::kEdgeAndDrag}, name, std::move(stores), nullptr));
}

std::string PLMServerListViewController::countText(size_t count) {
  return count > kLargestCountShown ? PLMText("PELLUMO_0732").resolved() : std::to_string(count);
}

void PLMServerListViewController::reloadServerDataSource() {
  rebuild();
  reload();
}

void PLMServerListViewController::scrollToChosenServer() {
  if (!isViewLoaded()) return;
  if (isWholeListFolded()) return scrollToTop();
  const auto chosen = selections_->selectedTargetForProxy();
  if (!chosen || listing_.servers == 0) return;
  // The last group holding the tag is the one whose row shows the choice.
  std::optional<PLMIndexPath> at;
  std::string key;
  for (size_t g = 0; g < listing_.groups.size(); g++) {
    const auto& tags = listing_.groups[g].tags;
    if (auto it = std::find(tags.begin(), tags.end(), *chosen); it != tags.end()) {
      at = PLMIndexPath{int64_t(g) + 1, int64_t(it - tags.begin())};
      key = listing_.groups[g].key;
    }
  }
  if (!at) return;
  PLMUITableView& table = tableView();
  if (auto pan = table.panGestureRecognizer()) {
    pan->setEnabled(false);
    pan->setEnabled(true);
  }
  if (isGroupFolded(key)) {
    groupFolds_[key] = int64_t(0);
    storeFolds();
    reload();
    table.scrollToRow(*at, PLMUITableViewScrollPosition::Top, true);
    return;
  }
  table.scrollToRow(*at, PLMUITableViewScrollPosition::None, true);
}

void PLMServerListViewController::showPoliciesFirst() {
  if (!isViewLoaded() || onlyPolicy_ || listing_.servers == 0 || listing_.policies.size() < 5) return;
  if (auto title = sectionWithId(Model::kPoliciesTitleId)) {
    PLMUITableView& table = tableView();
    table.setContentOffset({0, table.rectForHeaderInSection(*title).origin.y - table.contentInset().top}, false);
  }
}

void PLMServerListViewController::rebuild() {
  listing_ = source_(showNonInteractivePolicies);
  routes_ = readRoutes();
  fillUsage();
  // Fold flags: the list's own once read, else the hub's; new groups and policies folded,
  // the resources as a whole not; flags of what is gone dropped.
  const PLMDictionary oldGroups = foldsRead_ ? groupFolds_ : storedFolds(look_->md5ResourceFoldEnabledDict());
  const PLMDictionary oldPolicies = foldsRead_ ? policyFolds_ : storedFolds(look_->policyFoldEnabledDict());
  foldsRead_ = true;
  groupFolds_.clear();
  policyFolds_.clear();
  groupFolds_[PLMServerListing::kLocalKey] = flagOf(oldGroups, PLMServerListing::kLocalKey, 1);
  groupFolds_[kWholeListKey] = flagOf(oldGroups, kWholeListKey, 0);
  for (const auto& group : listing_.groups) groupFolds_[group.key] = flagOf(oldGroups, group.key, 1);
  // Every policy of the configuration keeps its flag, shown or not.
  const PLMServerListing all = showNonInteractivePolicies ? listing_ : source_(true);
  for (const auto& policy : all.policies) policyFolds_[policy.name] = flagOf(oldPolicies, policy.name, 1);
  for (const auto& policy : listing_.policies) policyFolds_[policy.name] = flagOf(oldPolicies, policy.name, 1);
  storeFolds();
  // A static policy without a valid choice gets its first member here, once per rebuild:
  // drawing stores nothing and sends the engine nothing.
  for (const auto& policy : listing_.policies) {
    if (policy.type != PLMServerListing::kStaticType || policy.candidates.empty()) continue;
    auto choice = selections_->selectedTargetForPolicy(policy.name);
    if (!choice || !plm_holdsName(policy.candidates, *choice))
      selections_->selectTarget(policy.candidates.front(), policy.name);
  }
}

void PLMServerListViewController::sheetDidLoad() {
  if (onlyPolicy_) setSheetTitle(PLMText::verbatim(*onlyPolicy_));
  if (statistics_)
    statisticsChanged_ = statistics_->statisticsChanged.connect(
        guarded([this](const PLMStatisticsStore::Snapshot&) { refreshRoutes(); }));
  if (statistics_)
    usageChanged_ = statistics_->serverResourceTrafficUsageUpdated.connect(guarded([this](const std::string&) {
      fillUsage();
      reload();
    }));
}

void PLMServerListViewController::fillUsage() {
  if (!statistics_) return;
  for (auto& group : listing_.groups)
    if (group.key != PLMServerListing::kLocalKey)
      group.usage = PLMServerListing::usageIn(statistics_->serverResourceTrafficUsageDictionary(), group.key);
}

PLMServerListModel::Input PLMServerListViewController::modelInput() const {
  Model::Input input{.listing = listing_, .routes = routes_, .onlyPolicy = onlyPolicy_};
  for (const auto& [key, flag] : groupFolds_)
    if (flag.integerValue() != 0) input.folds.groups.insert(key);
  for (const auto& [name, flag] : policyFolds_)
    if (flag.integerValue() != 0) input.folds.policies.insert(name);
  input.folds.wholeList = isGroupFolded(kWholeListKey);
  input.chosenServer = selections_->selectedTargetForProxy();
  for (const auto& policy : listing_.policies)
    if (policy.type == PLMServerListing::kStaticType)
      if (auto choice = selections_->selectedTargetForPolicy(policy.name)) input.staticChoices[policy.name] = *choice;
  return input;
}

std::vector<PLMListSection> PLMServerListViewController::sections() {
  std::vector<PLMListSection> out;
  for (const auto& section : Model::of(modelInput())) switch (section.kind) {
      case Model::Kind::Margin:
        // The policy's card starts clear of the sheet's title bar.
        out.push_back({.id = section.id, .header = {.height = PLMWireframePanel::marginTop()}});
        break;
      case Model::Kind::Empty:
        out.push_back(emptySection());
        break;
      case Model::Kind::Top:
        out.push_back(topSection());
        break;
      case Model::Kind::Group:
        out.push_back(groupSection(listing_.groups[section.index], section));
        break;
      case Model::Kind::PoliciesTitle:
        out.push_back(policiesTitleSection());
        break;
      case Model::Kind::Policy:
        out.push_back(policySection(listing_.policies[section.index], section));
        break;
    }
  return out;
}

PLMListSection PLMServerListViewController::emptySection() {
  PLMListSection section{.id = Model::kTopId, .header = historyHeader(PLMText::verbatim(" "), nullptr)};
  section.rows.push_back({.kind = &PLMServerListViewNoServerCell::kind(),
                          .text = "MESSAGE_NO_SERVER",
                          .height = 220,
                          .button = "PELLUMO_0809",
                          .onButton = [this] { addServer(); }});
  return section;
}

PLMListHeader PLMServerListViewController::historyHeader(PLMText title, std::function<bool()> fold) {
  // Without a finished check there is no history to open: the button is not drawn. It
  // stays, unpressable, while a check runs.
  const bool hasHistory = !latency_->checkResults()->cachedServerStatusResults().empty();
  const bool historyShown = hasHistory && !latency_->checking();
  PLMListHeader header{.kind = &PLMListHeaders::headerTitleButton,
                       .title = std::move(title),
                       .button = hasHistory ? PLMText("PELLUMO_0343") : PLMText(),
                       .onButton = [this] { showCheckHistory(); },
                       .clear = true};
  // The arrow folds the server groups as a whole, with two groups or more; with fewer it
  // is not drawn and the title is no control.
  const bool folds = fold && listing_.groups.size() >= 2;
  auto tap = folds ? testOnTap(fold, fold) : nullptr;
  header.configure = [this, tap, historyShown, folds, folded = isWholeListFolded(),
                      fold](PLMTableViewHeaderView& card) {
    if (tap) tap(card, nullptr);
    card.rightButton()->setEnabled(historyShown);
    if (auto& arrow = card.titleButton())
      showArrow(*arrow, folds, !folded, PLMText::verbatim(plm_uppercase(kWholeListKey)), fold);
  };
  return header;
}

void PLMServerListViewController::showArrow(PLMUIButton& arrow, bool shown, bool unfolded, const PLMText& name,
                                            std::function<bool()> toggle) {
  arrow.removeAllTargets();
  arrow.setHidden(!shown);
  arrow.setUserInteractionEnabled(shown && toggle);
  if (!shown) return;
  arrow.setImage(PLMUIImage::systemImage("chevron.right"));
  arrow.setTintColor(PLMColorPanel::detailTextColor());
  arrow.setAccessibilityLabel(toggle ? name.resolved() : std::string());
  arrow.imageView()->setTransform(unfolded ? PLMAffineTransform::rotation(std::numbers::pi / 2)
                                           : PLMAffineTransform::identity());
  if (toggle) onTap(arrow, [toggle] { toggle(); });
}

PLMListSection PLMServerListViewController::policiesTitleSection() {
  // The policies' title shows or hides the automatic policies (when the configuration
  // has any); its button makes a new policy, also while there is none.
  auto toggle = [this] { return toggleNonInteractivePolicies(); };
  const bool folds = listing_.automaticPolicies;
  PLMListHeader header{.kind = &PLMListHeaders::headerTitleButton,
                       .title = "PELLUMO_0578",
                       .button = "ACTION_NEW_POLICY",
                       .onButton = [this] { addPolicy(); },
                       .clear = true};
  auto tap = folds ? testOnTap(toggle, toggle) : nullptr;
  header.configure = [this, tap, folds, shown = showNonInteractivePolicies, toggle](PLMTableViewHeaderView& card) {
    if (tap) tap(card, nullptr);
    card.rightButton()->setEnabled(true);
    if (card.titleButton()) showArrow(*card.titleButton(), folds, shown, "PELLUMO_0578", toggle);
  };
  return {.id = Model::kPoliciesTitleId, .header = std::move(header)};
}

bool PLMServerListViewController::toggleNonInteractivePolicies() {
  if (latency_->checking()) {
    haptic(PLMUIFeedbackGenerator::Kind::Error);
    return false;
  }
  showNonInteractivePolicies = !showNonInteractivePolicies;
  look_->setShowsNonInteractivePolicies(showNonInteractivePolicies);
  // Every policy is the list shown before hiding, or after showing.
  const std::vector<PLMServerListing::Policy> before = listing_.policies;
  rebuild();
  if (!isViewLoaded()) return true;
  // Without automatic policies nothing shown changes.
  if (before.size() == listing_.policies.size()) return true;
  if (onlyPolicy_ || listing_.servers == 0) {
    reload();
    return true;
  }
  // Only the automatic policies' sections come or go; the rest of the list stays.
  turnArrow(Model::kPoliciesTitleId, showNonInteractivePolicies);
  update();
  return true;
}

void PLMServerListViewController::turnArrow(const std::string& sectionId, bool shown) {
  auto header = headerWithId<PLMTableViewHeaderView>(sectionId);
  if (!header || !header->titleButton()) return;
  // The header takes no tap until the arrow stands.
  header->setUserInteractionEnabled(false);
  PLMUIView::animate(
      PLMTimingPanel::shortAnimationInterval(),
      [&] {
        header->titleButton()->imageView()->setTransform(shown ? PLMAffineTransform::rotation(std::numbers::pi / 2)
                                                               : PLMAffineTransform::identity());
      },
      [weak = std::weak_ptr<PLMTableViewHeaderView>(header)](bool) {
        if (auto shownHeader = weak.lock()) shownHeader->setUserInteractionEnabled(true);
      });
}

void PLMServerListViewController::storeFolds() const {
  look_->setMd5ResourceFoldEnabledDict(PLMValue(groupFolds_));
  look_->setPolicyFoldEnabledDict(PLMValue(policyFolds_));
}

bool PLMServerListViewController::isGroupFolded(const std::string& key) const {
  return isSet(groupFolds_, key);
}

bool PLMServerListViewController::isPolicyFolded(const std::string& name) const {
  return isSet(policyFolds_, name);
}

bool PLMServerListViewController::isWholeListFolded() const {
  return Model::wholeListFolded(listing_, {.wholeList = isGroupFolded(kWholeListKey)});
}

bool PLMServerListViewController::toggleWholeList() {
  if (latency_->checking()) {
    haptic(PLMUIFeedbackGenerator::Kind::Error);
    return false;
  }
  // One group has nothing to fold away.
  if (listing_.groups.size() < 2) return false;
  groupFolds_[kWholeListKey] = int64_t(isGroupFolded(kWholeListKey) ? 0 : 1);
  storeFolds();
  // Only the groups' sections go or come back; the rest of the list stays.
  turnArrow(Model::kTopId, !isWholeListFolded());
  update();
  return true;
}

PLMListSection PLMServerListViewController::topSection() {
  PLMListSection section{
      .id = Model::kTopId,
      .header = historyHeader(PLMText::verbatim(plm_uppercase(kWholeListKey)), [this] { return toggleWholeList(); })};
  section.header.menu = {{.title = "PELLUMO_0012",
                          .symbol = "point.topleft.down.curvedto.point.bottomright.up",
                          .handler = [this] { showPolicyStatus(); }}};
  return section;
}

void PLMServerListViewController::showPolicyStatus() {
  PLMOpen(*this, PLMTo::PolicyStatus{});
}

bool PLMServerListViewController::toggleGroupFold(const std::string& key) {
  auto group =
      std::find_if(listing_.groups.begin(), listing_.groups.end(), [&](const auto& g) { return g.key == key; });
  return group != listing_.groups.end() && flipFold(groupFolds_, key, !group->tags.empty());
}

bool PLMServerListViewController::togglePolicyFold(const std::string& name) {
  if (onlyPolicy_) return false;
  auto policy =
      std::find_if(listing_.policies.begin(), listing_.policies.end(), [&](const auto& p) { return p.name == name; });
  return policy != listing_.policies.end() && flipFold(policyFolds_, name, !policy->candidates.empty());
}

bool PLMServerListViewController::flipFold(PLMDictionary& flags, const std::string& key, bool hasRows) {
  if (!hasRows) return false;
  flags[key] = int64_t(isSet(flags, key) ? 0 : 1);
  storeFolds();
  // Only the section's rows fade in or out; its header turns its arrow.
  update();
  return true;
}

void PLMServerListViewController::setAllFolded(bool folded) {
  for (const auto& group : listing_.groups) groupFolds_[group.key] = int64_t(folded);
  for (const auto& policy : listing_.policies) policyFolds_[policy.name] = int64_t(folded);
  storeFolds();
  if (isViewLoaded()) reload();
}

PLMListSection PLMServerListViewController::groupSection(const PLMServerListing::Group& group,
                                                         const PLMServerListModel::Section& shown) {
  const bool local = group.key == PLMServerListing::kLocalKey;
  auto tap = testOnTap([this, key = group.key] { return testGroup(key); },
                       [this, key = group.key] { return toggleGroupFold(key); });
  // A resource's card shows its count at its right end, the Local heading beside its title.
  const PLMText count = PLMText::verbatim(countText(group.tags.size()));
  PLMListSection section{
      .id = shown.id,
      .header = {.kind = local ? &PLMListHeaders::headerTitleButton : &PLMRewriteListViewSectionHeaderView::kind(),
                 .title = local ? PLMText("PELLUMO_0572") : PLMText::verbatim(group.title),
                 .detail = local ? PLMText() : count,
                 .count = local ? count : PLMText(),
                 .button = local ? PLMText("PELLUMO_0809") : PLMText(),
                 .onButton = [this] { addServer(); },
                 .clear = true,
                 .menu = groupMenu(group)},
      .kind = &PLMServerListViewCell::kind(),
      .rowHeight = PLMWireframePanel::serverContentListViewCellHeight()};
  if (local) {
    // The arrow at the title shows the fold; the whole header takes the taps.
    section.header.configure = [this, tap, folded = shown.folded,
                                empty = group.tags.empty()](PLMTableViewHeaderView& header) {
      tap(header, nullptr);
      if (!header.titleButton()) return;
      // The view may have shown another header of its kind before. The arrow only shows
      // the fold: a tap where it stands tests the group, as on every group's icon side.
      header.rightButton()->setEnabled(true);
      showArrow(*header.titleButton(), !empty, !folded, "PELLUMO_0572", nullptr);
    };
  } else {
    // A resource's card: its servers' icon, the traffic its provider reported with the
    // gauge of it, and the fold mark.
    section.header.height = PLMWireframePanel::serverContentGroupSectionHeaderHeight();
    section.header.configure = [tap, folded = shown.folded, empty = group.tags.empty(), usage = group.usage,
                                icon = resourceIcon(group.imagePath)](PLMRewriteListViewSectionHeaderView& card) {
      // A group's icon springs itself.
      tap(card, card.resourceImageView());
      card.resourceImageView()->setImage(icon);
      card.resourceImageView()->setTintColor(PLMColorPanel::serverColor());
      card.setUnfolded(!folded, !empty);
      card.roundBottomBackground(folded || empty, false);
      card.setProcess(usage ? usage->fraction : 0);
      card.setDescriptionLabelText(usage ? usage->text() : "");
      // Used up: the badge in the delete colour.
      card.setBadgeColor(usage && usage->exhausted() ? PLMColorPanel::deleteColor() : nullptr);
    };
  }
  for (size_t i = 0; i < shown.rows.size(); i++) {
    const std::string& tag = shown.rows[i].id;
    const auto state = latency_->stateOfServer(tag);
    PLMListRow row{.id = tag,
                   .text = PLMText::verbatim(tag),
                   .detail = latencyDetail(state),
                   .accessory = shown.rows[i].marked ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                   .onSelect = [this, tag] { chooseServer(tag); },
                   .menu = serverMenu(tag)};
    const auto features = i < group.features.size() ? group.features[i] : PLMServerListing::Features{};
    row.configure = [state, features](PLMServerListViewCell& server) {
      server.showFeatures(features);
      showCheck(server, state);
    };
    tellFailureOnTap(row, tag, state);
    section.rows.push_back(std::move(row));
  }
  return section;
}

PLMListSection PLMServerListViewController::policySection(const PLMServerListing::Policy& policy,
                                                          const PLMServerListModel::Section& shown) {
  const bool chooses = policy.type == PLMServerListing::kStaticType;
  const bool folded = shown.folded;
  PLMListSection section{
      .id = shown.id,
      .header = {.kind = &PLMServerListPolicySectionHeaderView::kind(),
                 .title = PLMText::verbatim(policy.name),
                 .detail = PLMText::verbatim(routeText(policy)),
                 .height = PLMWireframePanel::serverContentPolicyGroupSectionHeaderHeight(),
                 .clear = true,
                 .menu = policyMenu(policy.name)},
      .kind = chooses ? &PLMServerListViewPolicyCell::kind() : &PLMServerListViewPolicyCell::autoKind(),
      .rowHeight = PLMWireframePanel::serverContentListViewPolicyCellHeight()};
  auto tap = testOnTap([this, name = policy.name] { return testPolicy(name); },
                       [this, name = policy.name] { return togglePolicyFold(name); });
  section.header.configure = [tap, folded, empty = folded || shown.rows.empty(),
                              icon = policyIcon(policy.name, policy.imagePath),
                              type = policy.typeImage](PLMServerListPolicySectionHeaderView& header) {
    // A policy's icon springs with its round backdrop.
    tap(header, header.resourceImageContainerView());
    header.resourceImageView()->setImage(icon.image);
    header.resourceImageView()->setTintColor(icon.tint);
    header.resourceImageContainerView()->setBackgroundColor(icon.backdrop);
    header.policyTypeImage()->setImage(PLMUIImage::named(type));
    header.setUnfolded(!folded);
    header.roundBottomBackground(empty, false);
  };
  for (const auto& shownRow : shown.rows) {
    const std::string& member = shownRow.id;
    const bool marked = shownRow.marked;
    // Members of automatic policies are not chosen, but their menus open.
    const auto state = latency_->stateOfMember(policy.name, member);
    PLMListRow row{.id = member,
                   .text = PLMText::verbatim(described(member)),
                   .detail = latencyDetail(state),
                   .accessory = marked ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                   .menu = memberMenu(policy.name, member),
                   .configure = [state](PLMServerListRowCell& cell) { showCheck(cell, state); }};
    tellFailureOnTap(row, member, state);
    if (chooses) row.onSelect = [this, member, name = policy.name] { chooseMember(member, name); };
    section.rows.push_back(std::move(row));
  }
  return section;
}

PLMServerListViewController::Routes PLMServerListViewController::readRoutes() const {
  if (routesSource) return routesSource();
  if (!statistics_ || !statistics_->policyRoutes()) return {};
  return *statistics_->policyRoutes();
}

bool PLMServerListViewController::refreshRoutes() {
  auto routes = readRoutes();
  if (routes == routes_) return false;
  routes_ = std::move(routes);
  if (isViewLoaded()) reload();
  return true;
}

std::optional<std::string> PLMServerListViewController::currentRoute(const std::string& policy) const {
  return Model::currentRoute(routes_, policy);
}

std::string PLMServerListViewController::routeText(const PLMServerListing::Policy& policy) const {
  if (policy.perConnection) return "";
  auto it = routes_.find(policy.name);
  const std::vector<std::string> route = it == routes_.end() ? std::vector<std::string>() : it->second;
  if (policy.network) return route.size() >= 2 ? routeChain(route) : "";
  if (policy.type != PLMServerListing::kStaticType) return described(currentRoute(policy.name).value_or(""));
  auto choice = staticChoice(policy);
  if (!choice) return "";
  // Where the choice is a policy, the route shows what it leads to.
  if (route.size() >= 3 && route[1] == *choice) return routeChain(route);
  return described(*choice);
}

PLMPolicyIcon PLMServerListViewController::policyIcon(const std::string& name, const std::string& path) {
  // The header that shows this policy when the picture comes is drawn again: the
  // picture lands on that section, not on a header reused for another one meanwhile.
  return PLMPolicyIcon::of(*look_, *images_, name, path, guarded([this] { reload(); }));
}

std::optional<std::string> PLMServerListViewController::staticChoice(const PLMServerListing::Policy& policy) const {
  std::map<std::string, std::string> stored;
  if (auto choice = selections_->selectedTargetForPolicy(policy.name)) stored[policy.name] = *choice;
  return Model::staticChoice(policy, stored);
}

void PLMServerListViewController::chooseServer(const std::string& tag) {
  if (selections_->selectedTargetForProxy() == tag) return;
  haptic(PLMUIFeedbackGenerator::Kind::Selection);
  selections_->selectTargetForProxy(tag);
  reload();
}

void PLMServerListViewController::chooseMember(const std::string& member, const std::string& policy) {
  if (selections_->selectedTargetForPolicy(policy) == member) return;
  haptic(PLMUIFeedbackGenerator::Kind::Selection);
  selections_->selectTarget(member, policy);
  reload();
}

PLMText PLMServerListViewController::latencyDetail(const PLMLatencyTests::State& state) {
  if (state.kind != PLMLatencyTests::State::Kind::Done) return PLMText::verbatim("");
  return PLMText::verbatim(PLMLatencyText::text(state.connectSeconds, state.responseSeconds));
}

void PLMServerListViewController::tellFailureOnTap(PLMListRow& row, const std::string& name,
                                                   const PLMLatencyTests::State& state) {
  const bool failed = state.kind == PLMLatencyTests::State::Kind::Done && state.responseSeconds <= 0;
  std::string title = PLMText("MESSAGE_TEST_FAILED").resolved();
  if (const size_t at = title.find("%@"); at != std::string::npos) title.replace(at, 2, name);
  const PLMText why = state.failure.empty() ? PLMText("MESSAGE_TEST_NO_REASON") : PLMText::verbatim(state.failure);
  // A reader hears the reason with the row, not a bare "✕" (a reused cell is named
  // afresh: by its texts unless its test failed).
  row.configure = [inner = std::move(row.configure),
                   spoken = failed ? title + ": " + why.resolved() : ""](PLMUITableViewCell& cell) {
    if (inner) inner(cell);
    cell.setAccessibilityLabel(spoken);
  };
  if (!failed) return;
  // The "✕" of a failed test says why when tapped.
  row.detailName = "ACCESSIBILITY_TEST_FAILED";
  row.onDetail = [this, title, why] {
    PLMAlert{.title = PLMText::verbatim(title),
             .message = why,
             .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
  };
}

void PLMServerListViewController::showCheck(PLMServerListRowCell& cell, const PLMLatencyTests::State& state) {
  using Kind = PLMLatencyTests::State::Kind;
  cell.setCheckingLatency(state.kind == Kind::Checking);
  // Fast open counts only where the response came.
  cell.setTfoOn(state.kind == Kind::Done && state.connectSeconds > 0 && state.responseSeconds > 0 && state.fastOpen);
}

PLMServerListViewController::HeaderTap PLMServerListViewController::testOnTap(std::function<bool()> test,
                                                                              std::function<bool()> fold) {
  return [this, test = std::move(test), fold = std::move(fold)](PLMUITableViewHeaderFooterView& header,
                                                                std::shared_ptr<PLMUIView> icon) {
    const bool known = headerTaps_.contains(&header);
    headerTaps_[&header] = {test, fold, icon};
    if (known) return;
    auto tap = std::make_shared<PLMUITapGestureRecognizer>(guarded([this](PLMUIGestureRecognizer& tap) {
      auto it = headerTaps_.find(tap.view());
      if (it == headerTaps_.end()) return;
      if (tap.locationInView(tap.view()).x <= kTestRegionWidth) {
        if (it->second.test()) bounceIcon(it->second.icon.lock());
      } else
        it->second.fold();
    }));
    // The header's own button keeps its taps.
    tap->shouldBegin = [](PLMUIGestureRecognizer& g) {
      PLMUIView* view = g.view();
      if (!view) return false;
      for (PLMUIView* hit = view->hitTest(g.locationInView(view)); hit && hit != view; hit = hit->superview())
        if (dynamic_cast<PLMUIControl*>(hit)) return false;
      return true;
    };
    header.addGestureRecognizer(tap);
  };
}

void PLMServerListViewController::bounceIcon(const std::shared_ptr<PLMUIView>& icon) {
  if (!icon) return;
  std::weak_ptr<PLMUIView> weak = icon;
  PLMUIView::animate(
      0.08, 0, PLMUIViewAnimationOptions::CurveEaseOut,
      [&] { icon->setTransform(PLMAffineTransform::scale(1.5, 1.5)); },
      [weak](bool) {
        auto shown = weak.lock();
        if (!shown) return;
        PLMUIView::animateSpring(0.5, 0, 0.3, 1.0, PLMUIViewAnimationOptions::CurveLinear,
                                 [&] { shown->setTransform(PLMAffineTransform::identity()); });
      });
}

PLMLatencyTests::Progress PLMServerListViewController::progress() {
  // Each result redraws the rows that show it; the run's last one the whole list, whose
  // headers follow whether a check runs.
  return guarded([this](const std::string& tag, bool last) {
    if (last) return reload();
    reloadRowsShowing(tag);
  });
}

bool PLMServerListViewController::rowShows(const std::string& name, const std::string& tag) const {
  if (name == tag) return true;
  if (plm_lowercase(name) == kWholeListKey) return selections_->selectedTargetForProxy() == tag;
  auto route = routes_.find(name);
  return route != routes_.end() && route->second.size() >= 2 && route->second.back() == tag;
}

void PLMServerListViewController::reloadRowsShowing(const std::string& tag) {
  reloadRowsWhere([&](const std::string& name) { return rowShows(name, tag); });
}

void PLMServerListViewController::started(bool started) {
  haptic(started ? PLMUIFeedbackGenerator::Kind::ImpactLight : PLMUIFeedbackGenerator::Kind::Error);
  if (started) reload();
}

bool PLMServerListViewController::testGroup(const std::string& key) {
  return startTest(isGroupFolded(key), [&](PLMLatencyTests::Progress progress) {
    return latency_->testServerGroup(key, std::move(progress));
  });
}

bool PLMServerListViewController::testPolicy(const std::string& name) {
  return startTest(!onlyPolicy_ && isPolicyFolded(name),
                   [&](PLMLatencyTests::Progress progress) { return latency_->testPolicy(name, std::move(progress)); });
}

bool PLMServerListViewController::startTest(bool folded, const std::function<bool(PLMLatencyTests::Progress)>& start) {
  // A folded section's rows could not show the results.
  const bool ok = !folded && start(progress());
  started(ok);
  return ok;
}

std::vector<PLMListMenuItem> PLMServerListViewController::serverMenu(const std::string& tag) {
  auto server = servers_->server(tag);
  if (!server) return {};
  std::vector<PLMListMenuItem> items = trafficItems(tag);
  if (!latency_->checking())
    items.push_back({.title = "PELLUMO_0388", .symbol = "waveform.path.ecg", .handler = [this, tag] {
                       if (latency_->testServer(tag, progress())) reload();
                     }});
  if (servers_->canCheckLocation())
    items.push_back({.title = "PELLUMO_0273", .symbol = "info.circle", .handler = [this, tag] { checkLocation(tag); }});
  if (server->hasQRCode)
    items.push_back({.title = "PELLUMO_0146", .symbol = "qrcode", .handler = [this, link = server->link] {
                       if (auto image = PLMQRCode::imageOf(link, PLMQRCode::kServerLinkScale))
                         presentShareSheet({image}, view().get());
                     }});
  items.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, line = server->line] {
                     presentShareSheet({line}, view().get());
                   }});
  for (const auto& group : listing_.groups)
    if (plm_holdsName(group.tags, tag)) {
      items.push_back({.title = "PELLUMO_0580",
                       .symbol = "rectangle.compress.vertical",
                       .handler = [this, key = group.key] { foldSection(groupFolds_, key); }});
      break;
    }
  PLMListMenuItem remove{.title = "PELLUMO_0183", .symbol = "trash"};
  if (server->local) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, tag] {
      withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, tag] { servers_->deleteServer(tag); });
    };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  return withTasks(std::move(items), tag, std::move(remove));
}

std::vector<PLMListMenuItem> PLMServerListViewController::memberMenu(const std::string& policy,
                                                                     const std::string& member) {
  auto server = servers_->server(member);
  std::vector<PLMListMenuItem> items;
  if (server || plm_lowercase(member) == "direct") items = trafficItems(member);
  if (servers_->canCheckLocation()) {
    PLMListMenuItem location{.title = "PELLUMO_0273", .symbol = "info.circle"};
    if (server)
      location.handler = [this, member] { checkLocation(member); };
    else
      location.attributes = PLMUIMenuElementAttributes::Disabled;
    items.push_back(std::move(location));
  }
  if (server)
    items.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, line = server->line] {
                       presentShareSheet({line}, view().get());
                     }});
  items.push_back({.title = "PELLUMO_0580", .symbol = "rectangle.compress.vertical", .handler = [this, policy] {
                     foldSection(policyFolds_, policy);
                   }});
  return withTasks(std::move(items), member, std::nullopt);
}

void PLMServerListViewController::checkLocation(const std::string& tag) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  auto answer = guarded([this, tag](bool success, std::optional<std::string>, std::optional<std::string> description) {
    if (success)
      PLMAlert{.title = "TITLE_SUCCESS",
               .message = PLMText::verbatim(tag + "\n" + description.value_or("")),
               .actions = {{"ACTION_DONE"}}}
          .present(*this);
    else
      PLMAlert{.title = "PELLUMO_0275", .message = "PELLUMO_0274", .actions = {{"ACTION_DONE"}}}.present(*this);
  });
  // The overlay goes with the answer, also when the screen has gone meanwhile.
  servers_->checkLocation(tag, [overlay, answer](bool success, auto title, auto description) mutable {
    overlay->removeHud();
    answer(success, title, description);
  });
}

std::vector<PLMListMenuItem> PLMServerListViewController::withTasks(std::vector<PLMListMenuItem> items,
                                                                    const std::string& parameter,
                                                                    std::optional<PLMListMenuItem> last) {
  auto tasks = tasks_.submenu(*this, parameter);
  if (tasks) items = {{.group = std::move(items)}, std::move(*tasks)};
  if (last) items.push_back(std::move(*last));
  return items;
}

void PLMServerListViewController::foldSection(PLMDictionary& flags, const std::string& key) {
  flags[key] = int64_t(1);
  storeFolds();
  update();
}

std::string PLMServerListViewController::sizeText(uint64_t bytes) {
  constexpr uint64_t kKB = 1ull << 10, kMB = 1ull << 20, kGB = 1ull << 30;
  if (bytes < kKB) return std::to_string(bytes) + " Bytes";
  if (bytes < kMB) return std::to_string(bytes >> 10) + " KB";
  if (bytes < kGB) return std::to_string(bytes >> 20) + " MB";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f GB", double(float(bytes >> 20) / 1024.0f));
  return text;
}

std::vector<PLMListMenuItem> PLMServerListViewController::trafficItems(const std::string& name) const {
  if (!statistics_ || !statistics_->trafficInfoArray()) return {};
  // The engine's last TCP and last UDP record of the name.
  std::shared_ptr<const PLMTrafficInfo> tcp, udp;
  for (const auto& record : *statistics_->trafficInfoArray())
    if (record && record->trafficName == name) (record->type == 0 ? tcp : udp) = record;
  uint64_t upload = 0, download = 0;
  for (const auto& record : {tcp, udp})
    if (record) {
      upload += record->upload;
      download += record->download;
    }
  if (upload == 0 && download == 0) return {};
  auto line = [](const char* key, uint64_t bytes) {
    return PLMText::verbatim(PLMText(key).resolved() + " " + sizeText(bytes));
  };
  return {{.title = line("PELLUMO_0003", upload),
           .symbol = "chevron.up.circle.fill",
           .attributes = PLMUIMenuElementAttributes::Disabled},
          {.title = line("PELLUMO_0004", download),
           .symbol = "chevron.down.circle.fill",
           .attributes = PLMUIMenuElementAttributes::Disabled}};
}

void PLMServerListViewController::showCheckHistory() {
  // The history shows finished batches only: not while a check runs.
  if (latency_->checking() || latency_->checkResults()->cachedServerStatusResults().empty()) return;
  PLMOpen(*this, PLMTo::CheckHistory{latency_->checkResults()->history()});
}

std::vector<PLMListMenuItem> PLMServerListViewController::policyMenu(const std::string& name) {
  PLMListMenuItem reorder{.title = "PELLUMO_0633", .symbol = "line.horizontal.3"};
  if (policies_->linePolicies().empty())
    reorder.attributes = PLMUIMenuElementAttributes::Disabled;
  else
    reorder.handler = [this] { PLMOpen(*this, PLMTo::PolicyOrder{}); };
  auto policy = policies_->policy(name);
  const bool editable = policy && PLMPolicyEntries::editorOf(*policy) != PLMPolicyEntries::Editor::kNone;
  PLMListMenuItem edit{.title = "ACTION_EDIT", .symbol = "square.and.pencil"};
  PLMListMenuItem image{.title = "PELLUMO_0500", .symbol = "square.grid.2x2"};
  if (editable) {
    edit.handler = [this, name] { editPolicy(name); };
    image.handler = [this, name] { choosePolicyImage(name); };
  } else {
    edit.attributes = image.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  PLMListMenuItem colour{
      .title = "PELLUMO_0588", .symbol = "paintpalette", .handler = [this, name] { pickPolicyColor(name); }};
  PLMListMenuItem remove{.title = "ACTION_DELETE", .symbol = "trash"};
  if (policy && PLMPolicyEntries::isDeletable(*policy)) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, name] { askDeletePolicy(name); };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  std::vector<PLMListMenuItem> items{
      {.group = {std::move(reorder), std::move(edit), std::move(image), std::move(colour)}}};
  if (auto tasks = tasks_.submenu(*this, name)) items.push_back(std::move(*tasks));
  items.push_back(std::move(remove));
  return items;
}

void PLMServerListViewController::choosePolicyImage(const std::string& name) {
  PLMOpen(*this, PLMTo::SymbolPicker{.picker = guarded([this, name](const std::string& path) {
                                       if (policies_->setImagePath(name, path)) reloadServerDataSource();
                                     }),
                                     .dismissAfterSelection = true});
}

PLMUIImagePtr PLMServerListViewController::resourceIcon(const std::string& path) {
  return plm_resourceIcon(*images_, path, "proxy-default", guarded([this] { reload(); }));
}

void PLMServerListViewController::askDeletePolicy(const std::string& name) {
  const std::string question =
      PLMText("PELLUMO_0584").resolved() + " " + name + " " + PLMText("TITLE_QUESTION_MARK").resolved();
  PLMAlert{.title = PLMText::verbatim(question),
           .message = "PELLUMO_0582",
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, name] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, name] {
                            if (policies_->deletePolicy(name)) reloadServerDataSource();
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMServerListViewController::pickPolicyColor(const std::string& name) {
  std::optional<int64_t> index;
  if (auto it = look_->policyBackgroundColorMap().find(name); it != look_->policyBackgroundColorMap().end())
    index = it->second.integerValue();
  // Every pick is the policy's colour at once; the picker stays open.
  PLMOpen(*this, PLMTo::ColorPicker{.picker = guarded([this, name](int64_t picked) {
                                      look_->policyBackgroundColorMap()[name] = PLMValue(picked);
                                      reload();
                                    }),
                                    .original = index});
}

void PLMServerListViewController::editPolicy(const std::string& name) {
  // As the configuration has it when the editor opens, not when the menu was built.
  auto policy = policies_->policy(name);
  if (!policy) return;
  switch (PLMPolicyEntries::editorOf(*policy)) {
    case PLMPolicyEntries::Editor::kMembers:
      PLMOpen(*this, PLMTo::PolicyEditor{.policy = std::move(policy)});
      return;
    case PLMPolicyEntries::Editor::kTagPatterns:
      PLMOpen(*this, PLMTo::RegexPolicyEditor{.policy = std::move(policy)});
      return;
    case PLMPolicyEntries::Editor::kNone:
      return;
  }
}

void PLMServerListViewController::addPolicy() {
  // A new policy starts in the editor of tag patterns; its switch leads to named members.
  PLMOpen(*this, PLMTo::RegexPolicyEditor{});
}

std::vector<PLMListMenuItem> PLMServerListViewController::groupMenu(const PLMServerListing::Group& group) {
  if (group.key == PLMServerListing::kLocalKey)
    return {{.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this] { editConfiguration(); }}};
  std::vector<PLMListMenuItem> menu{{.group = resourceMenu_.items(group)}};
  // The tasks run with the server chosen for "proxy", when it is one of this resource's.
  if (auto chosen = selections_->selectedTargetForProxy(); chosen && plm_holdsName(group.tags, *chosen))
    if (auto tasks = tasks_.submenu(*this, *chosen,
                                    {{.title = PLMText::verbatim(*chosen),
                                      .symbol = "checkmark.circle.fill",
                                      .attributes = PLMUIMenuElementAttributes::Disabled}}))
      menu.push_back(std::move(*tasks));
  menu.push_back(resourceMenu_.deleteItem(group.key));
  return menu;
}

void PLMServerListViewController::editConfiguration() {
  PLMOpen(*this, PLMTo::ConfigurationEditor{.quickJump = true});
}

void PLMServerListViewController::addServer() {
  PLMOpen(*this, PLMTo::ServerEditor{});
}
