#pragma once
// What the screens keep of their look: the order of the dashboard's panels, the
// interface size, the folds of the server, policy and rewrite lists, the policies' colours
// and the user's own colours, the event viewer's kind and request listing, and the server
// list's scroll offset.
//
// Contract: main queue only. The order and the size are announced when they change (the
// order by updatePanelOrder, the size by toggleInterfaceSize), and so are the dashboard
// settings' tool-bar choices; the hub relays the request-recording switch of the
// switches store to `networkActivityChanged`.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

// The folds of one list by key: the keys the user has folded and those unfolded; a key in
// neither is new to the list, which decides how it starts.
struct PLMListFolds {
  std::set<std::string> folded, unfolded;
  // Whether `key` is folded; `fallback` for a key new to the list.
  bool isFolded(const std::string& key, bool fallback) const;
  void set(const std::string& key, bool folded);
  bool operator==(const PLMListFolds&) const = default;
};

// The server list's folds: its groups by key ("local", a resource's hash, and "proxy" for
// the resources as a whole) and its policies by name.
struct PLMServerListFolds {
  PLMListFolds groups, policies;
  bool operator==(const PLMServerListFolds&) const = default;
};

class PLMDashboardLook {
 public:
  using PanelOrder = std::vector<PLMPanelKind>;

  // Loads the stored look. `bigScreen`: the large-screen idiom, whose size follows the
  // window and is never the stored one.
  explicit PLMDashboardLook(bool bigScreen);

  // ---- panel order: a permutation of the five kinds, 0 1 2 3 4 by default
  const PanelOrder& panelNames() const { return panelNames_; }
  // Keeps a valid order (five numbers, each kind once), else the default; stores it and
  // announces it; answers the order kept.
  PanelOrder updatePanelOrder(const std::optional<PLMArray>& order);
  PanelOrder updatePanelOrder(const PanelOrder& order);
  // The position of a kind in the strip, or -1; the kind at a position, or none.
  int64_t positionOfKind(PLMPanelKind kind) const;
  std::optional<PLMPanelKind> kindAtPosition(int64_t position) const;

  // ---- interface size
  PLMInterfaceSize currentInterfaceSize() const { return userInterfaceSize_; }
  // Stores the size and announces it.
  void toggleInterfaceSize(PLMInterfaceSize size);
  // Sets the size without storing it, on a big screen only.
  void updateInterfaceSize(PLMInterfaceSize size);
  bool currentCellReversed() const { return false; }
  void togglePanelCellOrderSequence() {}

  // ---- folds of the server list, stored as they always were: two dictionaries of flags
  // (a key to 1: folded, to 0: unfolded), the groups' in the app group's defaults and the
  // policies' in the app's own
  const PLMServerListFolds& serverListFolds() const { return serverListFolds_; }
  // Keeps and stores them.
  void setServerListFolds(PLMServerListFolds folds);
  // Stores them again (the app leaving), once any were read or set.
  void saveServerListFolds() const;

  // ---- the rewrite list's unfolded sections, by key (a resource's address, "" for the
  // local rules), kept in memory only: every section starts folded at each start, and
  // one unfolded stays so in every rewrite list made afterwards.
  const std::set<std::string>& unfoldedRewriteSections() const { return unfoldedRewriteSections_; }
  void setUnfoldedRewriteSections(std::set<std::string> keys) { unfoldedRewriteSections_ = std::move(keys); }

  // ---- colours: screens change the maps in place, savePolicyBackgroundColorMap stores them
  PLMDictionary& policyBackgroundColorMap() { return policyBackgroundColorMap_; }
  PLMArray& customizedColors() { return customizedColors_; }
  // The user's own colour for indexes from 50 on (index - 50 into customizedColors);
  // none when the index has none (the caller uses the theme's colour).
  std::optional<PLMValue> customizedPolicyBackgroundColor(int64_t index) const;
  void savePolicyBackgroundColorMap();
  // Whether the user's colour at `position` may be deleted: not while it is the chosen
  // swatch (`selectedIndex`), nor while a configured policy (`policyNames`) is mapped to it.
  bool canDeleteCustomizedColor(size_t position, std::optional<int64_t> selectedIndex,
                                const std::vector<std::string>& policyNames) const;
  // Deletes the user's colour at `position`: names mapped to it lose their entry and
  // names mapped to a later one follow it down, so every policy keeps its colour.
  void deleteCustomizedColor(size_t position);

  // ---- the panels' tool-bar: the choice of a slot's item, kept in the defaults under
  // the slot's key (kPLMPanelToolbarItem<n>PreferAlternateAction)
  int64_t toolbarItem(const char* key) const;
  // Stores each (key, choice); toolbarItemsChanged when one changed.
  void storeToolbarItems(const std::vector<std::pair<const char*, int64_t>>& items);

  // ---- whether the server list shows the policies of other kinds than static (all
  // shown until the user hides them; the choice is kept)
  bool showsNonInteractivePolicies() const;
  void setShowsNonInteractivePolicies(bool shown);

  // ---- the event viewer's choices, kept: the kind of engines it lists (the stored
  // number, 0 while none is stored) and whether an engine's full text lists its
  // requests (listed until the user turns that off)
  int64_t eventViewerKind() const;
  void setEventViewerKind(int64_t kind);
  bool eventViewerListsRequests() const;
  void setEventViewerListsRequests(bool listed);

  // ---- the server list's scroll offset, kept in memory only
  std::pair<double, double> serverContentViewContentOffset() const { return serverContentViewContentOffset_; }
  void setServerContentViewContentOffset(std::pair<double, double> offset) { serverContentViewContentOffset_ = offset; }

  PLMSignal<PanelOrder> panelOrderChanged;
  PLMSignal<PLMInterfaceSize> interfaceSizeChanged;
  // The dashboard settings stored new tool-bar items or tool-bar switches.
  PLMSignal<> toolbarItemsChanged;
  PLMSignal<> toolbarStateChanged;
  // The request-recording switch changed (the panels' images follow it).
  PLMSignal<> networkActivityChanged;

 private:
  PanelOrder storePanelOrder(const std::optional<PLMArray>& order);

  bool bigScreen_ = false;
  PanelOrder panelNames_;
  PLMInterfaceSize userInterfaceSize_ = PLMInterfaceSize::Full;
  PLMServerListFolds serverListFolds_;
  bool serverListFoldsKnown_ = false;
  PLMDictionary policyBackgroundColorMap_;
  PLMArray customizedColors_;
  std::pair<double, double> serverContentViewContentOffset_{0, 0};
  std::set<std::string> unfoldedRewriteSections_;
};
