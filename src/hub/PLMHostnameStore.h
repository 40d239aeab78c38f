#pragma once
// The host names whose HTTPS traffic is inspected, as the host-name search lists them:
// the names of each enabled inserted rewrite resource, the local names of [mitm]'s
// hostname key, then the names of each other enabled rewrite resource (duplicates
// kept); and the edits of the local names.
//
// Contract: main queue. An edit checks and saves the configuration; once saved, the
// store reloads it, announces the change to the hub (whose reload round follows, so the
// engine takes it) and then emits `changed`.
// A refused edit changes nothing and emits nothing.
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMSignal.h"

struct PLMHostRecord {
  std::string hostname;
  std::string resourceURL, resourceTag;  // empty URL: a local name
  bool local() const { return resourceURL.empty(); }
  bool operator==(const PLMHostRecord&) const = default;
};

class PLMHostnameStore {
 public:
  explicit PLMHostnameStore(PLMConfigurationAccess configuration);

  std::vector<PLMHostRecord> hosts() const;
  // The records whose name holds `text`, ignoring case; all of them for an empty text.
  static std::vector<PLMHostRecord> search(const std::vector<PLMHostRecord>& hosts, const std::string& text);
  // The typed text as one host name: trimmed of blanks and tabs; none when empty or when
  // it holds a comma, a blank or a control character (which would make it several names
  // or break the line).
  static std::optional<std::string> hostToken(const std::string& typed);

  // Puts the name first in the hostname list (a line is made after [mitm] when there is
  // none); false without [mitm] or when the save is refused.
  bool add(const std::string& hostname);
  // The local names of `hosts` in their order, joined by ", ", as the whole hostname value.
  bool replaceLocal(const std::vector<PLMHostRecord>& hosts);

  // The local names were edited through this store.
  PLMSignal<> changed;

 private:
  bool saved(bool ok);

  PLMConfigurationAccess configuration_;
};
