#pragma once
// Text helpers only configuration lines need: built-in policy names, line hygiene,
// ports, device lists and the option scanner that finds ", KEY =" in a line. The
// general helpers (blanks, trimming, letter case, integers, hexadecimal, Base64) are
// in platform/PLMStrings.h. Texts are UTF-8.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMStrings.h"
#include "platform/PLMValue.h"

// One of the built-in policy names "proxy", "direct", "reject" in any letter case.
bool plm_isBuiltInPolicyName(std::string_view text);
// Lower-cases a built-in policy name; other names are returned unchanged.
std::string plm_normalizedPolicyName(std::string_view text);

// A line a parser may look at: valid UTF-8 and no control character (C0 other than
// tab, DEL, C1, U+2028/U+2029). Anything else could smuggle a line break or a NUL
// into the configuration file.
bool plm_isAcceptableLine(std::string_view text);
// The text holds a control character or a line break as above (tab allowed).
bool plm_containsControlCharacter(std::string_view text);
// The text holds a line break of the configuration text: CR, LF, U+0085, U+2028 or U+2029.
bool plm_containsLineBreak(std::string_view text);

// A port: 1-65535 written in decimal digits only (leading zeros allowed).
std::optional<uint16_t> plm_portFromText(std::string_view text);

// The items of a "require-devices" value: split at ",", trimmed, empty items dropped.
// nullopt when an item stands twice.
std::optional<std::vector<std::string>> plm_deviceListFromString(std::string_view value);

// The options of a line: every place where ",", white space, the key (letters exact),
// white space and "=" stand. A place is the offset of its comma.
class PLMOptionScan {
 public:
  static constexpr size_t npos = std::string::npos;

  // Scans `line` for the keys. nullopt when a key stands more than once.
  static std::optional<PLMOptionScan> scan(std::string_view line, std::span<const std::string_view> keys);
  // Where the key stands anywhere in `text` (used to refuse values that would inject
  // an option into a written line).
  static bool containsKey(std::string_view text, std::string_view key);

  bool has(std::string_view key) const { return place(key) != npos; }
  size_t place(std::string_view key) const;
  // The earliest place, or npos.
  size_t firstPlace() const;
  // The value of a key: from the "=" after its place to the next place (or the end of
  // the line), blanks trimmed. nullopt when the key is absent.
  std::optional<std::string> value(std::string_view key) const;

 private:
  std::string line_;
  std::vector<std::pair<std::string, size_t>> places_;
  std::vector<size_t> sorted_;
};
