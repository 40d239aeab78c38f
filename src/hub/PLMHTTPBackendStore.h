#pragma once
// The configuration's [http_backend] section as the backend screens see it: plain
// records in file order, the backend a set of typed fields makes, the edits of the
// section, and the backend server's settings in the app group (switch, address, port),
// which the engine reads when it starts. An edit only checks and saves; the screen then
// calls reloadAndPost with the notification its change asks for.
//
// Contract: main queue. Records are values: an edit names a backend by its line and
// row as they were read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PLMBackendRecord {
  std::string line;
  int32_t row = 0;
  std::string tag, host, path, scriptLocation, imageLocation;  // empty: none
  bool enabled = true;
  bool operator==(const PLMBackendRecord&) const = default;
};

class PLMHTTPBackendStore {
 public:
  static std::vector<PLMBackendRecord> backends();
  static std::optional<PLMBackendRecord> parse(std::string_view line, int32_t row = 0);

  struct Fields {
    std::string tag, host, path, scriptLocation, imageLocation;
  };
  // The backend the fields make (trimmed; empty tag, host and image unset), enabled;
  // none when the path or the script location is empty, the path does not compile,
  // the script location is neither a file name nor http(s), or the line does not read
  // back.
  static std::optional<PLMBackendRecord> make(const Fields& fields);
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

  // ---- edits (saved only)
  // First in [http_backend]; the section is made when missing.
  static bool prepend(const PLMBackendRecord& backend);
  static bool replace(const PLMBackendRecord& original, const PLMBackendRecord& replacement);
  static bool remove(const PLMBackendRecord& backend);
  // Moves the backend's line to the place of `target` (the lines between close up).
  static bool move(const PLMBackendRecord& backend, const PLMBackendRecord& target);
  static void reloadAndPost(const char* name);

  // ---- the backend server's settings
  static bool isOn();
  static void setOn(bool on);
  static std::string address();
  static uint16_t port();
  // Checks the typed address and port (trimmed of blanks and tabs): the address is an
  // IPv4 or IPv6 address or "localhost" (refused: PELLUMO_0512), the port the number of
  // its leading digits from 9999 to 65535 (refused: PELLUMO_0513); the text key of the
  // refusal, or none once both are stored.
  static std::optional<std::string> storeAddressAndPort(const std::string& address, const std::string& port);
};
