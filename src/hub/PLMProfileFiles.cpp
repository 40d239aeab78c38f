#include "hub/PLMProfileFiles.h"

#include <sys/stat.h>

#include <algorithm>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"

namespace {

std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  // A name that only starts with a dot has no extension.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::vector<std::string> visibleNames(const std::string& folder) {
  std::vector<std::string> out;
  auto names = PLMFiles::listDirectory(folder);
  if (!names) return out;
  for (const auto& n : *names)
    if (!n.starts_with(".") && PLMFiles::isRegularFile(PLMFiles::joinPath(folder, n))) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::string> PLMProfileFiles::filesIn(const std::string& folder,
                                                  const std::vector<std::string>& extensions) const {
  std::vector<std::string> out;
  for (const auto& n : visibleNames(folder)) {
    const std::string ext = plm_lowercase(extensionOf(n));
    for (const auto& wanted : extensions)
      if (ext == plm_lowercase(wanted)) {
        out.push_back(PLMFiles::joinPath(folder, n));
        break;
      }
  }
  return out;
}

std::string PLMProfileFiles::sizeText(int64_t bytes) {
  return plm_stringFromByteCount(bytes);
}

std::string PLMProfileFiles::detailText(const std::string& path) const {
  static const PLMDateFormatter kDate("yyyy'/'MM'/'dd' 'HH':'mm':'ss", "en_US_POSIX");
  auto date = PLMFiles::modificationDate(path);
  struct stat st {};
  const int64_t size = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
  return (date ? kDate.stringFromDate(*date) : std::string()) + " - " + sizeText(size);
}

std::string PLMProfileFiles::iconName(const std::string& path) {
  const std::string ext = plm_lowercase(extensionOf(PLMFiles::lastPathComponent(path)));
  if (ext == "js") return "js-file";
  if (ext == "snippet") return "snippet-file";
  return "log-file";
}

std::string PLMProfileFiles::proposedCopyName() {
  std::string model = PLMSystemInfo::model();
  std::replace(model.begin(), model.end(), ' ', '-');
  return model + "-" + plm_randomAlphanumericStringWithLength(8) + ".conf";
}

PLMTypedName PLMProfileFiles::copyName(const std::string& typed) {
  return PLMTypedName::check(typed, ".conf");
}

PLMProfileFiles::Copy PLMProfileFiles::copyConfiguration(const std::string& folder, const std::string& typed,
                                                         const std::vector<std::string>& taken) {
  const PLMTypedName name = copyName(typed);
  if (!name) return {.refusal = name.messageKey()};
  if (folder.empty()) return {.refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
  const std::string target = PLMFiles::joinPath(folder, name.name());
  if (std::find(taken.begin(), taken.end(), target) != taken.end() ||
      std::find(taken.begin(), taken.end(), name.name()) != taken.end() || PLMFiles::exists(target))
    return {.refusal = "ERROR_NAME_TAKEN"};
  auto source = configuration_.URLOfDefaultConfiguration();
  auto text = source ? PLMFiles::readText(*source) : std::nullopt;
  // The copy may travel (the sync folder): the root's key stays in default.conf.
  if (!text || !PLMFiles::writeFileAtomically(target, PLMConfigurationManager::textWithoutMitMSecrets(*text), 0600))
    return {.refusal = "MESSAGE_UNKNOWN_ERROR_MESSAGE"};
  changed.emit(PLMProfileFileChange::Copied, target);
  return {.path = target};
}

bool PLMProfileFiles::remove(const std::string& path) {
  if (!PLMFiles::removeItem(path)) return false;
  changed.emit(PLMProfileFileChange::Removed, path);
  return true;
}

std::optional<std::string> PLMProfileFiles::sharingFolder() const {
  if (!PLMSystemInfo::isiCloudEnabled()) return std::nullopt;
  return PLMFileManager::iCloudProfileDirectoryURL();
}

std::vector<std::string> PLMProfileFiles::sharingRows(const std::string& folder,
                                                      const std::vector<std::string>& recordNames) const {
  std::vector<std::string> out;
  for (const auto& n : visibleNames(folder)) {
    const std::string ext = extensionOf(n);
    if (ext.empty() || ext == "conf" || ext == "snippet") out.push_back(n);
  }
  for (const auto& r : recordNames)
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  return out;
}

std::string PLMProfileFiles::syncMessage(const std::vector<std::string>& updated,
                                         const std::vector<std::string>& missing) {
  std::string message = PLMLanguageManager::text(updated.empty() ? "PELLUMO_0860" : "PELLUMO_0859");
  for (const auto& n : updated) message += "\n" + n;
  if (!missing.empty()) {
    message += "\n\n" + PLMLanguageManager::text("MESSAGE_SHARED_PROFILE_MISSING");
    for (const auto& n : missing) message += "\n" + n;
  }
  return message;
}
