#include "ui/screens/servers/PLMServerListViewController.h"

#include "hub/PLMImageCache.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMServerEntries.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIGestureRecognizer.h"
#include "ui/screens/resources/PLMResourceIcon.h"
#include "ui/screens/rewrites/PLMRewriteListViewSectionHeaderView.h"
#include "ui/screens/servers/PLMServerListHeaderControls.h"
#include "ui/screens/servers/PLMServerListLatencyRow.h"
#include "ui/screens/servers/PLMServerListPolicySectionHeaderView.h"
#include "ui/screens/servers/PLMServerListViewCell.h"

namespace {
constexpr const char* kWholeListKey = PLMServerListModel::kWholeListKey;
using Controls = PLMServerListHeaderControls;
}  // namespace

PLMServerListViewController::PLMServerListViewController(Stores stores, ListingSource source)
    : PLMServerListViewController({.dismissal = PLMListDismissal::kNone}, std::nullopt, std::move(stores),
                                  std::move(source)) {}

PLMServerListViewController::PLMServerListViewController(PLMListSheetOptions options,
                                                         std::optional<std::string> onlyPolicy, Stores stores,
                                                         ListingSource source)
    : PLMListSheetViewController(options),
      onlyPolicy_(onlyPolicy),
      selections_(stores.selections),
      look_(stores.look),
      statistics_(stores.statistics),
      images_(std::move(stores.images)),
      state_({.selections = stores.selections, .latency = stores.latency, .look = look_, .statistics = statistics_},
             source ? std::move(source)
                    : ListingSource([servers = stores.servers](bool all) { return servers->listing(all); }),
             std::move(onlyPolicy)),
      actions_(
          *this, {.selections = stores.selections, .latency = stores.latency}, [this] { reload(); },
          [this] { return progress(); }),
      menus_(*this,
             {.servers = std::move(stores.servers),
              .policies = std::move(stores.policies),
              .selections = stores.selections,
              .latency = stores.latency,
              .look = look_,
              .statistics = statistics_,
              .engine = std::move(stores.engine),
              .tasks = std::move(stores.tasks)},
             {.listing = [this]() -> const PLMServerListing& { return state_.listing(); },
              .changed = [this] { reloadServerDataSource(); },
              .redraw = [this] { reload(); },
              .foldGroup = [this](const std::string& key) { foldAway(&PLMServerListState::setGroupFolded, key); },
              .foldPolicy = [this](const std::string& name) { foldAway(&PLMServerListState::setPolicyFolded, name); },
              .progress = [this] { return progress(); }}),
      latency_(std::move(stores.latency)) {
  // An own screen shows its policy whatever its kind; the panel every policy unless the
  // user folded the automatic ones away (absent: all shown).
  showNonInteractivePolicies = onlyPolicy_.has_value() || look_->showsNonInteractivePolicies();
  state_.read(showNonInteractivePolicies);
}

std::shared_ptr<PLMServerListViewController> PLMServerListViewController::ofPolicy(const std::string& name,
                                                                                   Stores stores) {
  return std::shared_ptr<PLMServerListViewController>(
      new PLMServerListViewController({.dismissal = PLMListDismissal::kEdgeAndDrag}, name, std::move(stores), nullptr));
}

void PLMServerListViewController::reloadServerDataSource() {
  state_.read(showNonInteractivePolicies);
  reload();
}

void PLMServerListViewController::scrollToChosenServer() {
  if (!isViewLoaded()) return;
  if (isWholeListFolded()) return scrollToTop();
  const auto chosen = selections_->selectedTargetForProxy();
  if (!chosen || state_.listing().servers == 0) return;
  const auto key = Model::groupShowing(state_.listing(), *chosen);
  if (!key) return;
  PLMUITableView& table = tableView();
  if (auto pan = table.panGestureRecognizer()) {
    pan->setEnabled(false);
    pan->setEnabled(true);
  }
  const bool folded = isGroupFolded(*key);
  if (folded) {
    state_.setGroupFolded(*key, false);
    reload();
  }
  if (auto at = rowWithId(Model::groupId(*key), *chosen))
    table.scrollToRow(*at, folded ? PLMUITableViewScrollPosition::Top : PLMUITableViewScrollPosition::None, true);
}

void PLMServerListViewController::showPoliciesFirst() {
  const PLMServerListing& listing = state_.listing();
  if (!isViewLoaded() || onlyPolicy_ || listing.servers == 0 || listing.policies.size() < 5) return;
  if (auto title = sectionWithId(Model::kPoliciesTitleId)) {
    PLMUITableView& table = tableView();
    table.setContentOffset({0, table.rectForHeaderInSection(*title).origin.y - table.contentInset().top}, false);
  }
}

void PLMServerListViewController::sheetDidLoad() {
  if (onlyPolicy_) setSheetTitle(PLMText::verbatim(*onlyPolicy_));
  if (!statistics_) return;
  statisticsChanged_ =
      statistics_->statisticsChanged.connect(guarded([this](const PLMStatisticsStore::Snapshot&) { refreshRoutes(); }));
  usageChanged_ = statistics_->serverResourceTrafficUsageUpdated.connect(guarded([this](const std::string&) {
    state_.readUsage();
    reload();
  }));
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
  for (const auto& section : Model::of(state_.input()))
    out.push_back((this->*kMakers[size_t(section.kind)].make)(section));
  return out;
}

PLMListSection PLMServerListViewController::marginSection(const Model::Section& shown) {
  // The policy's card starts clear of the sheet's title bar.
  return {.id = shown.id, .header = {.height = PLMWireframePanel::marginTop()}};
}

PLMListSection PLMServerListViewController::emptySection(const Model::Section& shown) {
  PLMListSection section{.id = shown.id, .header = historyHeader(PLMText::verbatim(" "), nullptr)};
  section.rows.push_back({.id = Model::kAddServerId,
                          .kind = &PLMServerListViewNoServerCell::kind(),
                          .text = "MESSAGE_NO_SERVER",
                          .height = 220,
                          .button = "PELLUMO_0809",
                          .onButton = [this] { actions_.addServer(); }});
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
                       .onButton = [this] { actions_.showCheckHistory(); },
                       .clear = true};
  // The arrow folds the server groups as a whole, with two groups or more; with fewer it
  // is not drawn and the title is no control.
  const bool folds = fold && state_.listing().groups.size() >= 2;
  if (folds) header.onTap = Controls::testOrFold(fold, fold, nullptr);
  header.configure = [this, historyShown, folds, folded = isWholeListFolded(), fold](PLMTableViewHeaderView& card) {
    card.rightButton()->setEnabled(historyShown);
    if (auto& arrow = card.titleButton())
      Controls::showArrow(*this, *arrow, folds, !folded, PLMText::verbatim(plm_uppercase(kWholeListKey)), fold);
  };
  return header;
}

PLMListSection PLMServerListViewController::policiesTitleSection(const Model::Section& shown) {
  // The policies' title shows or hides the automatic policies (when the configuration
  // has any); its button makes a new policy, also while there is none.
  auto toggle = [this] { return toggleNonInteractivePolicies(); };
  const bool folds = state_.listing().automaticPolicies;
  PLMListHeader header{.kind = &PLMListHeaders::headerTitleButton,
                       .title = "PELLUMO_0578",
                       .button = "ACTION_NEW_POLICY",
                       .onButton = [this] { actions_.addPolicy(); },
                       .clear = true};
  if (folds) header.onTap = Controls::testOrFold(toggle, toggle, nullptr);
  header.configure = [this, folds, shown = showNonInteractivePolicies, toggle](PLMTableViewHeaderView& card) {
    card.rightButton()->setEnabled(true);
    if (card.titleButton()) Controls::showArrow(*this, *card.titleButton(), folds, shown, "PELLUMO_0578", toggle);
  };
  return {.id = shown.id, .header = std::move(header)};
}

bool PLMServerListViewController::toggleNonInteractivePolicies() {
  if (actions_.refusedWhileChecking()) return false;
  showNonInteractivePolicies = !showNonInteractivePolicies;
  look_->setShowsNonInteractivePolicies(showNonInteractivePolicies);
  // Every policy is the list shown before hiding, or after showing.
  const size_t before = state_.listing().policies.size();
  state_.read(showNonInteractivePolicies);
  // Without automatic policies nothing shown changes.
  if (!isViewLoaded() || before == state_.listing().policies.size()) return true;
  if (onlyPolicy_ || state_.listing().servers == 0) {
    reload();
    return true;
  }
  // Only the automatic policies' sections come or go; the rest of the list stays.
  Controls::turnArrow(headerWithId<PLMTableViewHeaderView>(Model::kPoliciesTitleId), showNonInteractivePolicies);
  update();
  return true;
}

bool PLMServerListViewController::toggleWholeList() {
  if (actions_.refusedWhileChecking()) return false;
  // One group has nothing to fold away.
  if (state_.listing().groups.size() < 2) return false;
  state_.setGroupFolded(kWholeListKey, !isGroupFolded(kWholeListKey));
  // Only the groups' sections go or come back; the rest of the list stays.
  Controls::turnArrow(headerWithId<PLMTableViewHeaderView>(Model::kTopId), !isWholeListFolded());
  update();
  return true;
}

bool PLMServerListViewController::toggleGroupFold(const std::string& key) {
  if (!state_.flipGroupFold(key)) return false;
  // Only the section's rows fade in or out; its header turns its arrow.
  update();
  return true;
}

bool PLMServerListViewController::togglePolicyFold(const std::string& name) {
  if (onlyPolicy_ || !state_.flipPolicyFold(name)) return false;
  update();
  return true;
}

void PLMServerListViewController::foldAway(void (PLMServerListState::*set)(const std::string&, bool),
                                           const std::string& key) {
  (state_.*set)(key, true);
  update();
}

void PLMServerListViewController::setAllFolded(bool folded) {
  state_.setAllFolded(folded);
  if (isViewLoaded()) reload();
}

PLMListSection PLMServerListViewController::topSection(const Model::Section& shown) {
  PLMListSection section{
      .id = shown.id,
      .header = historyHeader(PLMText::verbatim(plm_uppercase(kWholeListKey)), [this] { return toggleWholeList(); })};
  section.header.menu = {{.title = "PELLUMO_0012",
                          .symbol = "point.topleft.down.curvedto.point.bottomright.up",
                          .handler = [this] { actions_.showPolicyStatus(); }}};
  return section;
}

PLMListSection PLMServerListViewController::groupSection(const Model::Section& shown) {
  const PLMServerListing::Group& group = *shown.group;
  const bool local = group.key == PLMServerListing::kLocalKey;
  // A resource's card shows its count at its right end, the Local heading beside its title.
  const PLMText count = PLMText::verbatim(Model::countText(group.tags.size()));
  PLMListSection section{
      .id = shown.id,
      .header = {.kind = local ? &PLMListHeaders::headerTitleButton : &PLMRewriteListViewSectionHeaderView::kind(),
                 .title = local ? PLMText("PELLUMO_0572") : PLMText::verbatim(group.title),
                 .detail = local ? PLMText() : count,
                 .count = local ? count : PLMText(),
                 .button = local ? PLMText("PELLUMO_0809") : PLMText(),
                 .onButton = [this] { actions_.addServer(); },
                 .clear = true,
                 .menu = menus_.groupMenu(group),
                 // A group's icon springs itself.
                 .onTap = Controls::testOrFold([this, key = group.key] { return testGroup(key); },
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
      Controls::showArrow(*this, *header.titleButton(), !empty, !folded, "PELLUMO_0572", nullptr);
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
    const auto features = i < group.features.size() ? group.features[i] : PLMServerListing::Features{};
    PLMListRow row{.id = tag,
                   .text = PLMText::verbatim(tag),
                   .accessory = shown.rows[i].marked ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                   .onSelect = [this, tag] { actions_.chooseServer(tag); },
                   .menu = menus_.serverMenu(tag),
                   .configure = [features](PLMServerListViewCell& server) { server.showFeatures(features); }};
    plm_showLatency(row, tag, shown.rows[i].latency, *this);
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
                 .onTap = Controls::testOrFold([this, name = policy.name] { return testPolicy(name); },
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
    header.show(icon, type, folded, empty);
  };
  for (const auto& shownRow : shown.rows) {
    const std::string& member = shownRow.id;
    // Members of automatic policies are not chosen, but their menus open.
    PLMListRow row{.id = member,
                   .text = PLMText::verbatim(Model::described(member)),
                   .accessory = shownRow.marked ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                   .menu = menus_.memberMenu(policy.name, member)};
    plm_showLatency(row, member, shownRow.latency, *this);
    if (chooses) row.onSelect = [this, member, name = policy.name] { actions_.chooseMember(member, name); };
    section.rows.push_back(std::move(row));
  }
  return section;
}

bool PLMServerListViewController::refreshRoutes() {
  if (!state_.readRoutes()) return false;
  if (isViewLoaded()) reload();
  return true;
}

PLMPolicyIcon PLMServerListViewController::policyIcon(const std::string& name, const std::string& path) {
  // The header that shows this policy when the picture comes is drawn again: the
  // picture lands on that section, not on a header reused for another one meanwhile.
  return PLMPolicyIcon::of(*look_, *images_, name, path, guarded([this] { reload(); }));
}

PLMUIImagePtr PLMServerListViewController::resourceIcon(const std::string& path) {
  return plm_resourceIcon(*images_, path, "proxy-default", guarded([this] { reload(); }));
}

PLMLatencyTests::Progress PLMServerListViewController::progress() {
  // Each result redraws the rows that show it; the run's last one the whole list, whose
  // headers follow whether a check runs.
  return guarded([this](const std::string& tag, bool last) {
    if (last) return reload();
    const auto chosen = selections_->selectedTargetForProxy();
    reloadRowsWhere([&](const std::string& name) { return Model::rowShows(name, tag, state_.routes(), chosen); });
  });
}
