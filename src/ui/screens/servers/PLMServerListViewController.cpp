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

constexpr const char* kWholeListKey = PLMServerListModel::kWholeListKey;
using Model = PLMServerListModel;

}  // namespace

PLMServerListViewController::PLMServerListViewController(Stores stores, ListingSource source)
    : PLMServerListViewController({.dismissal = PLMListDismissal::kNone}, std::nullopt, std::move(stores),
                                  std::move(source)) {}

PLMServerListViewController::PLMServerListViewController(PLMListSheetOptions options,
                                                         std::optional<std::string> onlyPolicy, Stores stores,
                                                         ListingSource source)
    : PLMListSheetViewController(options),
      onlyPolicy_(std::move(onlyPolicy)),
      servers_(std::move(stores.servers)),
      selections_(std::move(stores.selections)),
      source_(source ? std::move(source)
                     : ListingSource([servers = servers_](bool all) { return servers->listing(all); })),
      latency_(std::move(stores.latency)),
      look_(std::move(stores.look)),
      statistics_(std::move(stores.statistics)),
      images_(std::move(stores.images)),
      menus_(*this,
             {.servers = servers_,
              .policies = std::move(stores.policies),
              .selections = selections_,
              .latency = latency_,
              .look = look_,
              .statistics = statistics_,
              .engine = std::move(stores.engine),
              .tasks = std::move(stores.tasks)},
             {.listing = [this]() -> const PLMServerListing& { return listing_; },
              .changed = [this] { reloadServerDataSource(); },
              .redraw = [this] { reload(); },
              .foldGroup = [this](const std::string& key) { foldSection(folds_.groups, key); },
              .foldPolicy = [this](const std::string& name) { foldSection(folds_.policies, name); },
              .progress = [this] { return progress(); }}) {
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
  std::optional<std::string> key;
  for (const auto& group : listing_.groups)
    if (plm_holdsName(group.tags, *chosen)) key = group.key;
  if (!key) return;
  PLMUITableView& table = tableView();
  if (auto pan = table.panGestureRecognizer()) {
    pan->setEnabled(false);
    pan->setEnabled(true);
  }
  const bool folded = isGroupFolded(*key);
  if (folded) {
    folds_.groups.set(*key, false);
    storeFolds();
    reload();
  }
  if (auto at = rowWithId(Model::groupId(*key), *chosen))
    table.scrollToRow(*at, folded ? PLMUITableViewScrollPosition::Top : PLMUITableViewScrollPosition::None, true);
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
  // Folds: the list's own once read, else the hub's; new groups and policies folded, the
  // resources as a whole not; those of what is gone dropped.
  const PLMServerListFolds old = foldsRead_ ? folds_ : look_->serverListFolds();
  foldsRead_ = true;
  folds_ = {};
  auto keep = [](const PLMListFolds& from, PLMListFolds& to, const std::string& key, bool fresh) {
    to.set(key, from.isFolded(key, fresh));
  };
  keep(old.groups, folds_.groups, PLMServerListing::kLocalKey, true);
  keep(old.groups, folds_.groups, kWholeListKey, false);
  for (const auto& group : listing_.groups) keep(old.groups, folds_.groups, group.key, true);
  // Every policy of the configuration keeps its fold, shown or not.
  const PLMServerListing all = showNonInteractivePolicies ? listing_ : source_(true);
  for (const auto& policy : all.policies) keep(old.policies, folds_.policies, policy.name, true);
  for (const auto& policy : listing_.policies) keep(old.policies, folds_.policies, policy.name, true);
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
  input.folds.groups = folds_.groups.folded;
  input.folds.policies = folds_.policies.folded;
  input.folds.wholeList = isGroupFolded(kWholeListKey);
  input.chosenServer = selections_->selectedTargetForProxy();
  input.latency = [latency = latency_](const std::optional<std::string>& policy, const std::string& name) {
    return policy ? latency->stateOfMember(*policy, name) : latency->stateOfServer(name);
  };
  for (const auto& policy : listing_.policies)
    if (policy.type == PLMServerListing::kStaticType)
      if (auto choice = selections_->selectedTargetForPolicy(policy.name)) input.staticChoices[policy.name] = *choice;
  return input;
}

std::vector<PLMListSection> PLMServerListViewController::sections() {
  // One maker per kind of section the model tells, in the order of the kinds.
  using Maker = PLMListSection (PLMServerListViewController::*)(const Model::Section&);
  static constexpr struct {
    Model::Kind kind;
    Maker make;
  } kMakers[] = {
      {Model::Kind::Margin, &PLMServerListViewController::marginSection},
      {Model::Kind::Empty, &PLMServerListViewController::emptySection},
      {Model::Kind::Top, &PLMServerListViewController::topSection},
      {Model::Kind::Group, &PLMServerListViewController::groupSection},
      {Model::Kind::PoliciesTitle, &PLMServerListViewController::policiesTitleSection},
      {Model::Kind::Policy, &PLMServerListViewController::policySection},
  };
  static_assert(std::size(kMakers) == size_t(Model::Kind::Policy) + 1);
  static_assert([] {
    for (size_t i = 0; i < std::size(kMakers); i++)
      if (kMakers[i].kind != Model::Kind(i)) return false;
    return true;
  }());
  std::vector<PLMListSection> out;
  for (const auto& section : Model::of(modelInput()))
    out.push_back((this->*kMakers[size_t(section.kind)].make)(section));
  return out;
}

PLMListSection PLMServerListViewController::marginSection(const Model::Section& shown) {
  // The policy's card starts clear of the sheet's title bar.
  return {.id = shown.id, .header = {.height = PLMWireframePanel::marginTop()}};
}

PLMListSection PLMServerListViewController::emptySection(const Model::Section& shown) {
  PLMListSection section{.id = shown.id, .header = historyHeader(PLMText::verbatim(" "), nullptr)};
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
  if (folds) header.onTap = testOrFold(fold, fold, nullptr);
  header.configure = [this, historyShown, folds, folded = isWholeListFolded(), fold](PLMTableViewHeaderView& card) {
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

PLMListSection PLMServerListViewController::policiesTitleSection(const Model::Section& shown) {
  // The policies' title shows or hides the automatic policies (when the configuration
  // has any); its button makes a new policy, also while there is none.
  auto toggle = [this] { return toggleNonInteractivePolicies(); };
  const bool folds = listing_.automaticPolicies;
  PLMListHeader header{.kind = &PLMListHeaders::headerTitleButton,
                       .title = "PELLUMO_0578",
                       .button = "ACTION_NEW_POLICY",
                       .onButton = [this] { addPolicy(); },
                       .clear = true};
  if (folds) header.onTap = testOrFold(toggle, toggle, nullptr);
  header.configure = [this, folds, shown = showNonInteractivePolicies, toggle](PLMTableViewHeaderView& card) {
    card.rightButton()->setEnabled(true);
    if (card.titleButton()) showArrow(*card.titleButton(), folds, shown, "PELLUMO_0578", toggle);
  };
  return {.id = shown.id, .header = std::move(header)};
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
  look_->setServerListFolds(folds_);
}

bool PLMServerListViewController::isGroupFolded(const std::string& key) const {
  return folds_.groups.isFolded(key, false);
}

bool PLMServerListViewController::isPolicyFolded(const std::string& name) const {
  return folds_.policies.isFolded(name, false);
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
  folds_.groups.set(kWholeListKey, !isGroupFolded(kWholeListKey));
  storeFolds();
  // Only the groups' sections go or come back; the rest of the list stays.
  turnArrow(Model::kTopId, !isWholeListFolded());
  update();
  return true;
}

PLMListSection PLMServerListViewController::topSection(const Model::Section& shown) {
  PLMListSection section{
      .id = shown.id,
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
  return group != listing_.groups.end() && flipFold(folds_.groups, key, !group->tags.empty());
}

bool PLMServerListViewController::togglePolicyFold(const std::string& name) {
  if (onlyPolicy_) return false;
  auto policy =
      std::find_if(listing_.policies.begin(), listing_.policies.end(), [&](const auto& p) { return p.name == name; });
  return policy != listing_.policies.end() && flipFold(folds_.policies, name, !policy->candidates.empty());
}

bool PLMServerListViewController::flipFold(PLMListFolds& folds, const std::string& key, bool hasRows) {
  if (!hasRows) return false;
  folds.set(key, !folds.isFolded(key, false));
  storeFolds();
  // Only the section's rows fade in or out; its header turns its arrow.
  update();
  return true;
}

void PLMServerListViewController::setAllFolded(bool folded) {
  for (const auto& group : listing_.groups) folds_.groups.set(group.key, folded);
  for (const auto& policy : listing_.policies) folds_.policies.set(policy.name, folded);
  storeFolds();
  if (isViewLoaded()) reload();
}

PLMListSection PLMServerListViewController::groupSection(const Model::Section& shown) {
  const PLMServerListing::Group& group = *shown.group;
  const bool local = group.key == PLMServerListing::kLocalKey;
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
                 .menu = menus_.groupMenu(group),
                 // A group's icon springs itself.
                 .onTap = testOrFold([this, key = group.key] { return testGroup(key); },
                                     [this, key = group.key] { return toggleGroupFold(key); },
                                     [this, id = shown.id]() -> std::shared_ptr<PLMUIView> {
                                       auto card = headerWithId<PLMRewriteListViewSectionHeaderView>(id);
                                       return card ? card->resourceImageView() : nullptr;
                                     })},
      .kind = &PLMServerListViewCell::kind(),
      .rowHeight = PLMWireframePanel::serverContentListViewCellHeight()};
  if (local) {
    // The arrow at the title shows the fold; the whole header takes the taps.
    section.header.configure = [this, folded = shown.folded,
                                empty = group.tags.empty()](PLMTableViewHeaderView& header) {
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
    section.header.configure = [folded = shown.folded, empty = group.tags.empty(), usage = group.usage,
                                icon = resourceIcon(group.imagePath)](PLMRewriteListViewSectionHeaderView& card) {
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
    const auto& state = shown.rows[i].latency;
    PLMListRow row{.id = tag,
                   .text = PLMText::verbatim(tag),
                   .detail = latencyDetail(state),
                   .accessory = shown.rows[i].marked ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                   .onSelect = [this, tag] { chooseServer(tag); },
                   .menu = menus_.serverMenu(tag)};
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

PLMListSection PLMServerListViewController::policySection(const Model::Section& shown) {
  const PLMServerListing::Policy& policy = *shown.policy;
  const bool chooses = policy.type == PLMServerListing::kStaticType;
  const bool folded = shown.folded;
  PLMListSection section{
      .id = shown.id,
      .header = {.kind = &PLMServerListPolicySectionHeaderView::kind(),
                 .title = PLMText::verbatim(policy.name),
                 .detail = PLMText::verbatim(shown.route),
                 .height = PLMWireframePanel::serverContentPolicyGroupSectionHeaderHeight(),
                 .clear = true,
                 .menu = menus_.policyMenu(policy.name),
                 // A policy's icon springs with its round backdrop.
                 .onTap = testOrFold([this, name = policy.name] { return testPolicy(name); },
                                     [this, name = policy.name] { return togglePolicyFold(name); },
                                     [this, id = shown.id]() -> std::shared_ptr<PLMUIView> {
                                       auto card = headerWithId<PLMServerListPolicySectionHeaderView>(id);
                                       return card ? card->resourceImageContainerView() : nullptr;
                                     })},
      .kind = chooses ? &PLMServerListViewPolicyCell::kind() : &PLMServerListViewPolicyCell::autoKind(),
      .rowHeight = PLMWireframePanel::serverContentListViewPolicyCellHeight()};
  section.header.configure = [folded, empty = folded || shown.rows.empty(),
                              icon = policyIcon(policy.name, policy.imagePath),
                              type = policy.typeImage](PLMServerListPolicySectionHeaderView& header) {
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
    const auto& state = shownRow.latency;
    PLMListRow row{.id = member,
                   .text = PLMText::verbatim(Model::described(member)),
                   .detail = latencyDetail(state),
                   .accessory = marked ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                   .menu = menus_.memberMenu(policy.name, member),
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

PLMPolicyIcon PLMServerListViewController::policyIcon(const std::string& name, const std::string& path) {
  // The header that shows this policy when the picture comes is drawn again: the
  // picture lands on that section, not on a header reused for another one meanwhile.
  return PLMPolicyIcon::of(*look_, *images_, name, path, guarded([this] { reload(); }));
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

std::function<void(PLMPoint)> PLMServerListViewController::testOrFold(
    std::function<bool()> test, std::function<bool()> fold, std::function<std::shared_ptr<PLMUIView>()> icon) {
  return [test = std::move(test), fold = std::move(fold), icon = std::move(icon)](PLMPoint at) {
    if (at.x > kTestRegionWidth) {
      fold();
      return;
    }
    // The icon of the header tapped, before the test's start draws the list again.
    const auto tapped = icon ? icon() : nullptr;
    if (test()) bounceIcon(tapped);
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

void PLMServerListViewController::foldSection(PLMListFolds& folds, const std::string& key) {
  folds.set(key, true);
  storeFolds();
  update();
}

void PLMServerListViewController::showCheckHistory() {
  // The history shows finished batches only: not while a check runs.
  if (latency_->checking() || latency_->checkResults()->cachedServerStatusResults().empty()) return;
  PLMOpen(*this, PLMTo::CheckHistory{latency_->checkResults()->history()});
}

PLMUIImagePtr PLMServerListViewController::resourceIcon(const std::string& path) {
  return plm_resourceIcon(*images_, path, "proxy-default", guarded([this] { reload(); }));
}

void PLMServerListViewController::addPolicy() {
  // A new policy starts in the editor of tag patterns; its switch leads to named members.
  PLMOpen(*this, PLMTo::RegexPolicyEditor{});
}

void PLMServerListViewController::addServer() {
  PLMOpen(*this, PLMTo::ServerEditor{});
}
