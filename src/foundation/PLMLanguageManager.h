#pragma once
// Every text shown to the user is looked up by key. Tables live in the resource
// folder as <folder>.lproj/<table>.json (an object of key -> text), for the folders
// "en", "zh-Hans" and "zh-Hant". A key missing from its table answers the key itself.
#include <cstdint>
#include <optional>
#include <string>

class PLMLanguageManager {
 public:
  enum Language : int64_t { Unset = 0, English = 1, SimplifiedChinese = 2, TraditionalChinese = 3 };

  // nullopt only when the language's table folder is missing.
  static std::optional<std::string> stringForKey(const std::string& key);
  // The text for a key, or the key when no table is there (the common call).
  static std::string text(const std::string& key);
  // A count with its words: the "<key>_ONE" text for one (where the table has it), the
  // key's own text otherwise; the count stands at "%@", else before the text.
  static std::string counted(uint64_t count, const std::string& key);

  static int64_t appLanguage();
  static void setAppLanguage(int64_t language);
  static int64_t pendingAppLanguage();
  static void setPendingAppLanguage(int64_t language);
  static bool preferSystemLocalization() { return true; }

  // The language a preferred localization ("zh-Hant-TW", "fr") chooses.
  static int64_t languageForLocalization(const std::string& localization);
  // The system's first preferred localization, from LANGUAGE/LC_ALL/LC_MESSAGES/LANG.
  static std::string systemPreferredLocalization();
  // Application start: stores the language of the system localization.
  static void initializeForApplication();
  // Drops loaded tables (tests switch resource folders).
  static void reset();
};
