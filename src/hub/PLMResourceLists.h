#pragma once
// The remote-resource lists as the resource list screen shows them (each row with its
// download state, last update and last error) and what it does to them: switch a
// resource on or off, delete it, move it among its kind, fetch one or all again, and
// the link that adds it to another configuration.
//
// Contract: main queue only. The hub owns one (hub->resourceLists()). Edits are saved,
// loaded again and announced (to the engine only when they concern it); a refused edit
// changes nothing and answers false.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMResourceInput.h"

class PLMResourceUpdater;
class PLMHistories;

class PLMResourceLists {
 public:
  using Kind = PLMResourceInput::Kind;
  using Resource = PLMResourceInput::Resource;

  PLMResourceLists(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceInput> input,
                   std::shared_ptr<PLMResourceUpdater> updater, std::shared_ptr<PLMHistories> histories);

  struct Row {
    Resource resource;
    bool remote = true;     // a URL, not a file of the Profiles folder
    bool updating = false;  // its download runs now
    std::string time;       // the last update as read, a status text, or empty
    std::string error;      // the last download's error
    // A filter resource's forced policy as shown, and its colour code: 1 direct, 2 proxy,
    // 3 reject, 4 a server's tag, 5 a policy's name, 0 neither, 6 none.
    std::string badge;
    int badgeCode = 6;
  };
  std::vector<Row> rows(Kind kind) const;
  bool isUpdating(const Resource& resource) const;
  // False while the configuration follows a linked profile at an http(s) URL.
  bool isConfigurationCanBeChanged() const;

  bool setEnabled(const Resource& resource, bool enabled);
  bool remove(const Resource& resource);
  // `moved` takes the place of `target` (both of one kind); the ones between close up.
  bool move(const Resource& moved, const Resource& target);
  void update(const Resource& resource);
  // The enabled resources of the kind that are not being fetched; false when none.
  bool updateAll(Kind kind);

  // The link that adds the resource elsewhere ("pellumo:///add-resource?...").
  std::optional<std::string> shareLink(const Resource& resource) const;
  // The link written to "YYYYMMDD_hhmmss.applink" in the temporary folder; its path.
  static std::optional<std::string> exportAppLink(const std::string& link);

 private:
  void saved(bool concernsEngine) const;

  PLMConfigurationAccess configuration_;
  std::shared_ptr<PLMResourceInput> input_;
  std::shared_ptr<PLMResourceUpdater> updater_;
  std::shared_ptr<PLMHistories> histories_;
};
