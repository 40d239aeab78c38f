#pragma once
// The remote resources of the configuration (server, filter and rewrite lists fetched
// from a location) as the resource screens see them, and the saves of the field input
// sheet: editing one resource's line, adding a new one once its entries were fetched
// and cached, and taking pasted server links into the local servers.
//
// Every save checks first and writes afterwards: a refusal leaves the configuration as
// it was. A save that the reload then refuses is rolled back to the text before it and
// reported with the reload's reason.
//
// Contract: main queue only; `fetch` completes on the main queue. The hub owns one
// (hub->resourceInput()), on the configuration it is given and its resource updater;
// its saves announce themselves (`written`).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMSignal.h"

class PLMPolicyReplacement;
class PLMPolicySelections;
class PLMResourceUpdater;
class PLMServer;

class PLMResourceInput : public std::enable_shared_from_this<PLMResourceInput> {
 public:
  enum class Kind : uint8_t { Server = 0, Filter = 1, Rewrite = 2 };
  PLMResourceInput(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> updater);

  struct Resource {
    Kind kind = Kind::Server;
    int64_t row = -1;  // its line in the configuration
    std::string URLString, tag, policyName, hash;
    bool enabled = true, optionalParser = false, inserted = false;
    int64_t updateInterval = 172800;
    bool asPolicy = false;  // a server resource that is also a policy
  };
  std::vector<Resource> resources(Kind kind) const;
  // The configured policies' names, in configuration order.
  std::vector<std::string> policyNames() const;
  std::string resourceParserURLString() const;
  // Every file of the shared Profiles folder a resource can name (not hidden, a name that
  // makes a URL), sorted: what the resource form's picker lists.
  static std::vector<std::string> profileFiles();

  // What the sheet holds when done is pressed (or when a fetch completes).
  struct Input {
    Kind kind = Kind::Server;
    std::string location;  // the whole text, fragment included
    std::string tag;
    int64_t updateInterval = 172800;
    bool optionalParser = false, inserted = false;
    // A filter resource's forced policy as chosen (PROXY, DIRECT, REJECT in upper case);
    // none while the switch is off.
    std::optional<std::string> forcedPolicy;
    // A filter list that is to become the local filters ([filter_local]) rather than a
    // resource: no other resource's location counts, and nothing is cached or added.
    bool localFilters = false;
  };

  // What the sheet shows after a save: an alert (title key, message as shown) or none.
  struct Outcome {
    std::string title;    // TITLE_ERROR, TITLE_SUCCESS; empty: no alert
    std::string message;  // the text shown
    bool close = false;   // the sheet closes (after the alert for a success)
    bool written = false;
    bool structural = false;  // editing: the change reloads entries, so a wait is shown
    bool error() const { return title == "TITLE_ERROR"; }
  };

  // The location text as the sheet takes it: blanks and tabs trimmed at both ends.
  static std::string trimmedLocation(const std::string& text);
  // Splits at the first "#": the location proper and the fragment.
  static std::pair<std::string, std::string> splitLocation(const std::string& text);

  // Editing the resource at `original.row` (it must still be the line there). A server
  // resource whose location changed is fetched again at once through the updater.
  Outcome edit(const Resource& original, const Input& input);

  // Adding: the checks that come before a fetch (an empty text, a duplicate, a space);
  // none when the fetch may start.
  std::optional<Outcome> checkNew(const Input& input) const;
  // The fetched entries of a new resource, held until they are saved.
  struct Fetched;
  using FetchCompletion = std::function<void(std::shared_ptr<Fetched>)>;
  // Fetches the location (its part before "#"; a name without a scheme is a file of the
  // shared profiles folder) through the kind's download, with the parser when asked.
  void fetch(const Input& input, FetchCompletion completion) const;
  // The fetched entries cached and the line added, the configuration reloaded and the
  // change announced; errors of the fetch, an empty fetch and refused tags come back
  // with nothing written.
  Outcome addFetched(const Input& input, const Fetched& fetched);

  // A fetched filter list that is to become the local filters: its filters (each with
  // the forced policy when one was chosen) and the policy names that need mapping; none
  // with the refusal of a failed or empty fetch, or of unknown names while the
  // configuration has no policy to map them onto.
  struct LocalFilters {
    std::shared_ptr<PLMPolicyReplacement> replacement;
    Outcome refusal;
  };
  LocalFilters localFiltersFetched(const Input& input, const Fetched& fetched) const;
  // Downloaded filter lines as they are to become the local filters (PLMPolicyReplacement).
  std::shared_ptr<PLMPolicyReplacement> replacementOf(const std::vector<std::string>& filterLines) const;
  // Writes them as they route (every name known): how many were written, or the refusal.
  Outcome replaceLocalFilters(const PLMPolicyReplacement& filters, PLMPolicySelections& selections);

  // Pasted server links: "ss://A ss://B" or "ssr://X%20ssr://Y" (also "%7C", "|", blanks).
  static std::vector<std::string> linksInText(const std::string& text);
  // One link goes first into [server_local], several go first in their order; every
  // local server stays. A tag already used or a built-in policy's name refuses all.
  Outcome addServerLinks(const std::string& text);
  // Text without a link goes to the user's resource parser, when one is usable: true then.
  bool parsesServerText(const std::string& text) const;
  // The parser's answer to the text (type "uri"): the lines that are servers are taken as
  // pasted links are; none gives PELLUMO_0505. The parser runs on its runner's queue
  // under its time limit; `done` comes on the main queue, not after the hub went.
  void addParsedServers(const std::string& text, std::function<void(Outcome)> done);

  // A save wrote the configuration: the kind of what it wrote (pasted links: Server;
  // local filters: Filter), after the reload and the configuration's announcement.
  PLMSignal<Kind> written;

 private:
  PLMConfigurationManager& manager() const;
  Outcome editing(const Resource& original, const Input& input);
  Outcome adding(const Input& input, const Fetched& fetched);
  static Outcome replacing(const PLMPolicyReplacement& filters, PLMPolicySelections& selections);
  Outcome addingLinks(const std::string& text);
  Outcome addingServers(const std::vector<std::shared_ptr<PLMServer>>& servers);
  Outcome announced(Outcome outcome, Kind kind);
  std::string usableResourceParser() const;

  PLMConfigurationAccess configuration_;
  std::shared_ptr<PLMResourceUpdater> updater_;
};
