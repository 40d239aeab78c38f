#include "foundation/PLMLanguageManager.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

namespace {
struct Table {
  bool present = false;
  std::map<std::string, std::string> texts;
};

std::mutex gMutex;
std::map<std::string, Table>& tables() {
  static auto* t = new std::map<std::string, Table>();
  return *t;
}

const Table& tableFor(const std::string& folder, const std::string& name) {
  std::string dir = PLMProcessInfo::resourceDirectory() + "/" + folder + ".lproj";
  std::string key = dir + "/" + name;
  auto& all = tables();
  auto it = all.find(key);
  if (it != all.end()) return it->second;
  Table t;
  t.present = PLMFiles::isDirectory(dir);
  if (auto text = PLMFiles::readText(dir + "/" + name + ".json")) {
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_object()) {
      for (auto& [k, v] : json.items()) {
        if (v.is_string()) t.texts[k] = v.get<std::string>();
      }
    } else {
      PLMLogError("[PLMLanguageManager] Malformed string table {}", name);
    }
  }
  return all.emplace(key, std::move(t)).first->second;
}
}  // namespace

std::optional<std::string> PLMLanguageManager::stringForKey(const std::string& key) {
  int64_t language = appLanguage();
  std::string folder = "en", table = "Localization";
  switch (language) {
    case 0:
    case 1:
      break;
    case 2:
      folder = "zh-Hans";
      break;
    case 3:
      folder = "zh-Hant";
      break;
    default:
      table = "Localizable";
      break;
  }
  std::lock_guard<std::mutex> l(gMutex);
  const Table& t = tableFor(folder, table);
  if (!t.present) return std::nullopt;
  if (auto it = t.texts.find(key); it != t.texts.end()) return it->second;
  // The other tables hold fewer texts than the English one: a key one lacks reads in
  // English rather than as the bare key.
  if (folder != "en" || table != "Localization") {
    const Table& english = tableFor("en", "Localization");
    if (auto it = english.texts.find(key); it != english.texts.end()) return it->second;
  }
  return key;
}

std::string PLMLanguageManager::text(const std::string& key) {
  return stringForKey(key).value_or(key);
}

std::string PLMLanguageManager::counted(uint64_t count, const std::string& key) {
  std::string words = text(key);
  if (count == 1)
    if (std::string one = text(key + "_ONE"); one != key + "_ONE") words = std::move(one);
  const std::string figure = std::to_string(count);
  if (const size_t at = words.find("%@"); at != std::string::npos) return words.replace(at, 2, figure);
  return figure + " " + words;
}

int64_t PLMLanguageManager::appLanguage() {
  return PLMUserDefaults::group()->integerForKey(kPLMAppLanguage);
}

void PLMLanguageManager::setAppLanguage(int64_t language) {
  // The system localization always wins on this platform, as on a phone.
  if (preferSystemLocalization()) return;
  PLMUserDefaults::group()->setInteger(kPLMAppLanguage, language);
}

int64_t PLMLanguageManager::pendingAppLanguage() {
  return PLMUserDefaults::group()->integerForKey(kPLMPendingAppLanguage);
}

void PLMLanguageManager::setPendingAppLanguage(int64_t language) {
  if (language == 0) {
    PLMUserDefaults::group()->removeObjectForKey(kPLMPendingAppLanguage);
  } else {
    PLMUserDefaults::group()->setInteger(kPLMPendingAppLanguage, language);
  }
}

int64_t PLMLanguageManager::languageForLocalization(const std::string& localization) {
  if (localization.rfind("zh-Hant", 0) == 0) return TraditionalChinese;
  if (localization.rfind("zh-Hans", 0) == 0 || localization.rfind("zh-", 0) == 0) return SimplifiedChinese;
  return English;
}

std::string PLMLanguageManager::systemPreferredLocalization() {
  std::string value;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (auto colon = value.find(':'); colon != std::string::npos) value = value.substr(0, colon);
  if (auto dot = value.find_first_of(".@"); dot != std::string::npos) value = value.substr(0, dot);
  for (auto& c : value) {
    if (c == '_') c = '-';
  }
  if (value.empty() || value == "C" || value == "POSIX") return "en";
  // Linux names the script by region; the phone's preferred localization names it.
  if (value == "zh-TW") return "zh-Hant-TW";
  if (value == "zh-CN" || value == "zh-SG") return "zh-Hans-" + value.substr(3);
  return value;
}

void PLMLanguageManager::initializeForApplication() {
  if (PLMProcessInfo::kind() != PLMProcessKind::App) return;
  PLMUserDefaults::group()->setInteger(kPLMAppLanguage, languageForLocalization(systemPreferredLocalization()));
}

void PLMLanguageManager::reset() {
  std::lock_guard<std::mutex> l(gMutex);
  tables().clear();
}
