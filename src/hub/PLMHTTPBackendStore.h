#pragma once
// The configuration's [http_backend] section as the backend screens see it: plain
// records in file order, the backend a set of typed fields makes, the edits of the
// section, and the backend server's settings in the app group (switch, address, port),
// which the engine reads when it starts.
//
// Contract: main queue. The hub owns one (hub->httpBackends()). An edit of the section
// checks and saves; once saved, the store reloads the configuration, announces to the hub
// what the change was (the hub's reload round follows when the engine must take it) and emits `changed`. A refused edit
// changes nothing and emits nothing. A stored switch, address or port emits `serverChanged`. Records are values: an
// edit names a backend by its line and row as they were read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMSignal.h"

class PLMResourceUpdater;

struct PLMBackendRecord {
  std::string line;
  int32_t row = 0;
  std::string tag, host, path, scriptLocation, imageLocation;  // empty: none
  bool enabled = true;
  bool operator==(const PLMBackendRecord&) const = default;
};

class PLMHTTPBackendStore {
 public:
  // `resources`: where the backends' scripts are fetched and their errors kept.
  PLMHTTPBackendStore(PLMConfigurationAccess configuration, std::shared_ptr<PLMResourceUpdater> resources);

  std::vector<PLMBackendRecord> backends() const;
  static std::optional<PLMBackendRecord> parse(std::string_view line, int32_t row = 0);

  struct Fields {
    std::string tag, host, path, scriptLocation, imageLocation;
  };
  // The backend the fields make (trimmed; empty tag, host and image unset), enabled;
  // none when the path or the script location is empty, the path does not compile,
  // the script location is neither a file name nor http(s), or the line does not read
  // back.
  static std::optional<PLMBackendRecord> make(const Fields& fields);
  // Why the fields make no backend, for the editor to say: the field at fault (a member
  // of Fields; none when no single field is) and what is wrong with it. None when
  // `make` takes them.
  enum class Problem : uint8_t { kEmpty, kNoExpression, kNoLocation, kUnreadLine };
  struct Refusal {
    std::string Fields::*field = nullptr;
    Problem problem = Problem::kUnreadLine;
  };
  static std::optional<Refusal> refusalOf(const Fields& fields);
  // The same for an edit: the original's switch and device restriction kept.
  static std::optional<PLMBackendRecord> edited(const PLMBackendRecord& original, const Fields& fields);
  static Fields fieldsOf(const PLMBackendRecord& backend);
  // Tag, host, path, script and image.
  static bool isEqual(const PLMBackendRecord& a, const PLMBackendRecord& b);
  // What the endpoint serves: host, path and script.
  static bool isContentEqual(const PLMBackendRecord& a, const PLMBackendRecord& b);
  static std::optional<PLMBackendRecord> toggled(const PLMBackendRecord& backend);
  // The text before "#" has no URL scheme: a file of the shared Scripts folder.
  static bool isLocal(const std::string& scriptLocation);

  // ---- edits
  // First in [http_backend]; the section is made when missing. Reaches the engine.
  bool prepend(const PLMBackendRecord& backend);
  // The editor's replacement; it reaches the engine only when the replacement is enabled
  // and serves something else (host, path or script).
  bool replace(const PLMBackendRecord& original, const PLMBackendRecord& replacement);
  // The backend switched on or off (an off one's last script error goes).
  bool toggle(const PLMBackendRecord& backend);
  // The line deleted (its script's last error goes).
  bool remove(const PLMBackendRecord& backend);
  // Moves the backend's line to the place of `target` (the lines between close up); the
  // order decides which backend answers when paths overlap, so the engine takes it.
  bool move(const PLMBackendRecord& backend, const PLMBackendRecord& target);

  // ---- the backend server's settings
  bool isOn() const;
  void setOn(bool on);
  std::string address() const;
  uint16_t port() const;
  // Checks the typed address and port (trimmed of blanks and tabs): the address is an
  // IPv4 or IPv6 address or "localhost" (refused: PELLUMO_0512), the port the number of
  // its leading digits from 9999 to 65535 (refused: PELLUMO_0513); the text key of the
  // refusal, or none once both are stored.
  std::optional<std::string> storeAddressAndPort(const std::string& address, const std::string& port);

  // The section was edited through this store.
  PLMSignal<> changed;
  // The backend server's switch, address or port was stored.
  PLMSignal<> serverChanged;

 private:
  bool saved(bool ok, PLMConfigurationEdit edit);
  void forgetScriptError(const std::string& location);

  PLMConfigurationAccess configuration_;
  std::shared_ptr<PLMResourceUpdater> resources_;
};
