// Fuzzes the configuration text model and the validation: any bytes as a text must
// validate without crashing, every line's range must address exactly that line, and
// every section range must lie inside the text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/PLMConfigurationManager.h"
#include "config/PLMConfigurationSections.h"
#include "config/PLMConfigurationTextEntries.h"
#include "config/PLMConfigurationValidation.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMServer.h"

namespace {

// Localized texts read the shared defaults of a home: give this process its own.
struct ScratchHome {
  std::string path;
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-config-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
    setenv("PELLUMO_HOME", path.c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchHome home;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto& manager = PLMConfigurationManager::sharedManager();

  PLMError first, second;
  bool valid = manager.validation().validateConfiguration(text, &first);
  if (manager.validation().validateConfiguration(text, &second) != valid || !(first == second)) std::abort();

  int64_t length = PLMConfigurationText::utf16Length(text);
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    if (!(PLMConfigurationSections::lineRangeForRow(line.row, text) == line.range)) std::abort();
    std::string bytes = text.substr(line.byteOffset, line.byteLength);
    auto same = PLMConfigurationText::replacingRange(text, line.range, bytes);
    if (!same || *same != text) std::abort();
    return line.row < 64;
  });
  for (uint64_t section = 0; section <= 12; section++) {
    for (auto range : {PLMConfigurationSections::rangeForSection(section, text),
                       PLMConfigurationSections::markRangeForSection(section, text)}) {
      if (range.found() && (range.location < 0 || range.length < 0 || range.end() > length)) std::abort();
    }
  }
  for (auto range : {PLMConfigurationSections::rangeForMitMPassphraseInConfiguration(text),
                     PLMConfigurationSections::rangeForMitMHostNameInConfiguration(text)}) {
    if (range.found() && range.end() > length) std::abort();
  }
  PLMConfigurationTextEntries::enumerateServersFromString(text, [](auto, const PLMError*) {});
  PLMConfigurationTextEntries::enumerateFiltersFromString(text, [](auto, const PLMError*) {});
  PLMConfigurationTextEntries::enumeratePolicessFromString(text, [](auto, const PLMError*) {});
  PLMConfigurationTextEntries::fetchMitMDomainsFromString(text, [](auto, const PLMError*) {});
  return 0;
}
