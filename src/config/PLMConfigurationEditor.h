#pragma once
// The edits of the configuration text: single entries (add after a section's header,
// replace, delete, comment, move, switch rows), whole sections, remote-resource
// sections, the [mitm] key lines and snippet files.
//
// Application only, on the caller's thread, one at a time. Each reads the file,
// changes only the lines it names and saves the whole text through the validation's
// check-and-save; it answers whether that left no error (a text equal to the file is a
// success without a write). Entries are found by their row, so they must come from the
// current text: reload after every edit. No edit reloads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMConfigurationManager;
class PLMServer;
class PLMPolicy;
class PLMFilter;
class PLMRemoteResource;
class PLMRewrite;
class PLMHTTPBackend;
class PLMTaskEntry;

class PLMConfigurationEditor {
 public:
  explicit PLMConfigurationEditor(PLMConfigurationManager& manager) : manager_(manager) {}
  PLMConfigurationEditor(const PLMConfigurationEditor&) = delete;
  PLMConfigurationEditor& operator=(const PLMConfigurationEditor&) = delete;

  using ResourceArray = std::vector<std::shared_ptr<const PLMRemoteResource>>;
  bool updateDefaultConfigurationByPrependingServer(const std::shared_ptr<const PLMServer>& server);
  // The servers' lines first in [server_local], in their order, with one empty line
  // after them; the section's other lines stay. NO for an empty list or a built-in tag.
  bool updateDefaultConfigurationByPrependingServers(const std::vector<std::shared_ptr<const PLMServer>>& servers);
  bool updateDefaultConfigurationByPrependingFilter(const std::shared_ptr<const PLMFilter>& filter);
  bool updateDefaultConfigurationByPrependingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite);
  bool updateDefaultConfigurationByPrependingPolicy(const std::shared_ptr<const PLMPolicy>& policy);
  bool updateDefaultConfigurationByPrependingSimpleStaticPoliciesWithNames(const std::vector<std::string>& names);
  bool updateDefaultConfigurationByPrependingPolicy(const std::string& name, uint64_t type,
                                                    const std::vector<std::string>& candidates);
  bool updateDefaultConfigurationByPrependingTask(const std::shared_ptr<const PLMTaskEntry>& task);
  bool updateDefaultConfigurationByPrependingMultipleTasks(
      const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks);
  bool updateDefaultConfigurationByPrependingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend);
  bool updateDefaultConfigurationByPrependingRewriteRemoteResource(
      const std::shared_ptr<const PLMRemoteResource>& resource);
  // New resource lines; a URL the manager already lists, or a missing section,
  // changes nothing and answers YES. An empty server tag becomes "Tag-<seconds>".
  bool addRemoteResourceServerURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                  int64_t updateInterval, bool optionalParser, bool insertedResource);
  bool addRemoteResourceFilterURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                  int64_t updateInterval, const std::optional<std::string>& forcedPolicy,
                                  bool optionalParser, bool insertedResource);
  bool addRemoteResourceRewriteURL(const std::optional<std::string>& URLString, const std::optional<std::string>& tag,
                                   int64_t updateInterval, bool optionalParser, bool insertedResource);

  bool updateDefaultConfigurationByReplacingOriginalFilter(const std::shared_ptr<const PLMFilter>& original,
                                                           const std::shared_ptr<const PLMFilter>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalRewrite(const std::shared_ptr<const PLMRewrite>& original,
                                                            const std::shared_ptr<const PLMRewrite>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalTask(const std::shared_ptr<const PLMTaskEntry>& original,
                                                         const std::shared_ptr<const PLMTaskEntry>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalHTTPBackend(
      const std::shared_ptr<const PLMHTTPBackend>& original, const std::shared_ptr<const PLMHTTPBackend>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalPolicy(const std::shared_ptr<const PLMPolicy>& original,
                                                           const std::shared_ptr<const PLMPolicy>& replacement);
  bool updateDefaultConfigurationByReplacingOriginalRemoteResource(
      const std::shared_ptr<const PLMRemoteResource>& original,
      const std::shared_ptr<const PLMRemoteResource>& replacement);
  bool updateDefaultConfigurationByDeletingServer(const std::shared_ptr<const PLMServer>& server);
  bool updateDefaultConfigurationByDeletingFilter(const std::shared_ptr<const PLMFilter>& filter);
  bool updateDefaultConfigurationByDeletingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite);
  bool updateDefaultConfigurationByDeletingTask(const std::shared_ptr<const PLMTaskEntry>& task);
  bool updateDefaultConfigurationByDeletingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend);
  bool updateDefaultConfigurationByDeletingPolicy(const std::shared_ptr<const PLMPolicy>& policy);
  bool updateDefaultConfigurationByDeletingRemoteResource(const std::shared_ptr<const PLMRemoteResource>& resource);
  bool updateDefaultConfigurationByCommentFilter(const std::shared_ptr<const PLMFilter>& filter);
  bool updateDefaultConfigurationByCommentRewrite(const std::shared_ptr<const PLMRewrite>& rewrite);
  // Sets the path on `policy` too once saved.
  bool updateDefaultConfigurationByUpdatingImagePath(const std::string& imagePath,
                                                     const std::shared_ptr<PLMPolicy>& policy);
  bool updateDefaultConfigurationByUpdatingImagePath(const std::string& imagePath,
                                                     const std::shared_ptr<PLMRemoteResource>& resource);
  bool updateDefaultConfigurationByMovingTask(const std::shared_ptr<const PLMTaskEntry>& task, int64_t pace);
  bool updateDefaultConfigurationByMovingHTTPBackend(const std::shared_ptr<const PLMHTTPBackend>& backend,
                                                     int64_t pace);
  bool updateDefaultConfigurationByMovingRemoteResource(const std::shared_ptr<const PLMRemoteResource>& resource,
                                                        int64_t pace);

  bool updateDefaultConfigurationByReplacingServers(const std::vector<std::shared_ptr<const PLMServer>>& servers);
  bool updateDefaultConfigurationByReplacingFilters(const std::vector<std::shared_ptr<const PLMFilter>>& filters);
  bool updateDefaultConfigurationByReplacingRewrites(const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites);
  bool updateDefaultConfigurationByReplacingTasks(const std::vector<std::shared_ptr<const PLMTaskEntry>>& tasks);
  bool updateDefaultConfigurationByReplacingBackends(
      const std::vector<std::shared_ptr<const PLMHTTPBackend>>& backends);
  bool updateDefaultConfigurationByReplacingRewrites(const std::vector<std::shared_ptr<const PLMRewrite>>& rewrites,
                                                     const std::string& hostNames);
  bool updateDefaultConfigurationByResetRewrites();
  bool updateDefaultConfigurationByResetRewritesAndHostName();
  bool updateDefaultConfigurationByResetFilters();
  bool updateDefaultConfigurationByReplacingServerRemoteResources(const ResourceArray& servers,
                                                                  const ResourceArray& filters,
                                                                  const ResourceArray& rewrites);
  bool updateDefaultConfigurationByInsertingServerRemoteResources(const ResourceArray& servers,
                                                                  const ResourceArray& filters,
                                                                  const ResourceArray& rewrites);
  bool updateDefaultConfigurationByReplacingOriginalPolicies(
      const std::vector<std::shared_ptr<const PLMPolicy>>& originals,
      const std::vector<std::shared_ptr<const PLMPolicy>>& replacements);
  bool updateDefaultConfigurationBySwitchingRows(const std::vector<int64_t>& rows,
                                                 const std::vector<int64_t>& replacementRows);
  // Snippet files of the shared profiles folder (the configuration is not touched).
  bool updateDefaultConfigurationByPrependingFilter(const std::shared_ptr<const PLMFilter>& filter,
                                                    const std::string& snippetName);
  bool updateDefaultConfigurationByPrependingRewrite(const std::shared_ptr<const PLMRewrite>& rewrite,
                                                     const std::string& snippetName);

  bool updateDefaultConfigurationBySettingMitMPassphrase(const std::string& passphrase, const std::string& p12);
  bool updateDefaultConfigurationByAddingHostname(const std::string& hostname);
  bool updateDefaultConfigurationByReplacingHostnames(const std::optional<std::string>& hostNames);
  std::vector<std::string> localHostnames();

 private:
  PLMConfigurationManager& manager_;
};
