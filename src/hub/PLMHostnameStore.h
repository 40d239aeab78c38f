#pragma once
// The host names whose HTTPS traffic is inspected, as the host-name search lists them:
// the names of each enabled inserted rewrite resource, the local names of [mitm]'s
// hostname key, then the names of each other enabled rewrite resource (duplicates
// kept); and the edits of the local names. An edit only checks and saves; the screen
// then calls reloadAndPost, so the hub reloads the engine.
//
// Contract: main queue.
#include <optional>
#include <string>
#include <vector>

struct PLMHostRecord {
  std::string hostname;
  std::string resourceURL, resourceTag;  // empty URL: a local name
  bool local() const { return resourceURL.empty(); }
  bool operator==(const PLMHostRecord&) const = default;
};

class PLMHostnameStore {
 public:
  static std::vector<PLMHostRecord> hosts();
  // The records whose name holds `text`, ignoring case; all of them for an empty text.
  static std::vector<PLMHostRecord> search(const std::vector<PLMHostRecord>& hosts, const std::string& text);
  // The typed text as one host name: trimmed of blanks and tabs; none when empty or when
  // it holds a comma, a blank or a control character (which would make it several names
  // or break the line).
  static std::optional<std::string> hostToken(const std::string& typed);

  // Puts the name first in the hostname list (a line is made after [mitm] when there is
  // none); false without [mitm] or when the save is refused.
  static bool add(const std::string& hostname);
  // The local names of `hosts` in their order, joined by ", ", as the whole hostname value.
  static bool replaceLocal(const std::vector<PLMHostRecord>& hosts);
  static void reloadAndPost();
};
