#pragma once
// The server panel's list: the server groups (local, then each enabled server resource)
// with the server chosen for "proxy" marked, then the policies with their members, the
// current choice of each marked. Choosing a server or a static policy's member stores it
// through the state hub, which sends the policy map to the engine; choosing what is
// already chosen does nothing. A static policy without a valid choice gets its first
// member chosen when it is shown. Members of automatic policies only show.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMServerListing.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMPolicySelections;

class PLMServerListViewController : public PLMListSheetViewController {
 public:
  using ListingSource = std::function<PLMServerListing(bool showNonInteractivePolicies)>;
  // `selections`: none: the shared hub's. `source`: none: the shared configuration.
  explicit PLMServerListViewController(std::shared_ptr<PLMPolicySelections> selections = nullptr,
                                       ListingSource source = nullptr);
  std::string className() const override { return "PLMServerListViewController"; }

  // Reads the listing again (after a configuration change) and shows it.
  void reloadServerDataSource();
  const PLMServerListing& listing() const { return listing_; }
  // The count shown in a group's header: the number, or the capped text past 999.
  static std::string countText(size_t count);

  bool showNonInteractivePolicies = false;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListSection groupSection(const PLMServerListing::Group& group);
  PLMListSection policySection(const PLMServerListing::Policy& policy);
  // The static policy's choice; a missing or stale one becomes the first member.
  std::optional<std::string> staticChoice(const PLMServerListing::Policy& policy);
  void chooseServer(const std::string& tag);
  void chooseMember(const std::string& member, const std::string& policy);

  std::shared_ptr<PLMPolicySelections> selections_;
  ListingSource source_;
  PLMServerListing listing_;
  std::vector<size_t> observers_;
};
