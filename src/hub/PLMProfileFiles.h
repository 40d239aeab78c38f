#pragma once
// The files of the file picker and of profile sharing as values: the listed names of a
// shared folder, a file's second line (its date and size), the copy of the
// configuration as a new profile under a typed name, the rows of profile sharing (the
// sync folder's profiles, then records whose file is gone) and the sync's message.
// Profile records themselves are the file manager's (foundation/PLMFileManagerCloudKit.h).
//
// Contract: main queue, except where a function says it only reads. A copy written or
// a file removed through this store is announced by `changed` (its kind and path).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMTypedName.h"
#include "platform/PLMSignal.h"

enum class PLMProfileFileChange { Copied, Removed };

class PLMConfigurationManager;

class PLMProfileFiles {
 public:
  // `configuration`: whose file the copies are made of.
  explicit PLMProfileFiles(PLMConfigurationManager& configuration) : configuration_(configuration) {}

  // The regular, visible files directly in `folder` whose extension is one of
  // `extensions` ignoring case, sorted by name (plain comparison), as paths.
  std::vector<std::string> filesIn(const std::string& folder, const std::vector<std::string>& extensions) const;
  // "1023 B", "1.00 KB", "10.0 KB", "100 KB".
  static std::string sizeText(int64_t bytes);
  // "yyyy/MM/dd HH:mm:ss - <size>" of a file (the date empty when it has none).
  std::string detailText(const std::string& path) const;
  // The icon of a file: "js-file", "snippet-file" or "log-file".
  static std::string iconName(const std::string& path);

  // The copy's proposal: "<model, blanks as '-'>-<8 letters and digits>.conf".
  static std::string proposedCopyName();
  // The typed name trimmed, ".conf" appended unless it ends so (exact case), or the
  // name rule's refusal.
  static PLMTypedName copyName(const std::string& typed);
  // Writes the configuration (without the root's secrets) into `folder` under the typed
  // name: the new file's path, or the text key of why not (the name refused, `taken`
  // holding it or a file of that name, a failed write).
  struct Copy {
    std::optional<std::string> path;
    const char* refusal = nullptr;
  };
  Copy copyConfiguration(const std::string& folder, const std::string& typed, const std::vector<std::string>& taken);
  // Removes a listed file; false when it could not be removed.
  bool remove(const std::string& path);

  // ---- profile sharing
  // The sync folder's profiles folder; none until a sync folder is chosen.
  std::optional<std::string> sharingFolder() const;
  // The names listed: the folder's files whose extension is "", "conf" or "snippet"
  // (exact case), sorted, then each record's name not listed yet, in record order.
  std::vector<std::string> sharingRows(const std::string& folder, const std::vector<std::string>& recordNames) const;
  // The sync's message: PELLUMO_0859 and a line per updated name, or PELLUMO_0860 when
  // nothing changed; then the shared names whose file is missing, which were skipped.
  static std::string syncMessage(const std::vector<std::string>& updated, const std::vector<std::string>& missing);

  PLMSignal<PLMProfileFileChange, std::string> changed;

 private:
  PLMConfigurationManager& configuration_;
};
