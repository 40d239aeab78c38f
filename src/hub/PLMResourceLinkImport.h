#pragma once
// The remote resources a share link brings (the query "remote-resource=" of
// pellumo:///update-configuration and /add-resource: a percent-encoded JSON object whose
// members "server_remote", "filter_remote" and "rewrite_remote" are arrays of resource
// lines). They are parsed here, shown by the screen as lines, then put into the
// configuration in place of its own resources or beside them, and fetched.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMRemoteResource;
class PLMResourceUpdater;

class PLMResourceLinkImport {
 public:
  enum Kind { Servers, Filters, Rewrites };
  static constexpr size_t kKindCount = 3;

  // None unless the query starts with "remote-resource=", decodes to a JSON object and
  // holds at least one line that parses; lines that do not parse are left out.
  static std::optional<PLMResourceLinkImport> fromQuery(const std::string& query);

  // The resources of one kind as configuration lines, in the link's order.
  std::vector<std::string> lines(Kind kind) const;
  // Puts them into the configuration (beside its own when `add`, else in their place)
  // and answers whether it changed. When it did, the link's resources are downloaded;
  // once they all answered (or no list download is left), the configuration is saved
  // again, reloaded and announced to the hub by the updater's configuration (then `done`
  // runs on the main queue), and for `add` the scripts and bodies of the
  // added rewrite lists' enabled rewrites are fetched.
  bool apply(bool add, PLMResourceUpdater& resources, std::function<void()> done = {}) const;

 private:
  static void fetchRewriteScripts(PLMResourceUpdater& updater,
                                  const std::vector<std::shared_ptr<const PLMRemoteResource>>& lists);
  using Resources = std::vector<std::shared_ptr<PLMRemoteResource>>;
  std::array<Resources, kKindCount> resources_;
};
