#include "hub/PLMAppIcon.h"

#include <cstdlib>

#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

namespace {

std::optional<std::string> iconLine(const std::string& entry) {
  for (const auto& line : plm_split(entry, "\n"))
    if (line.starts_with("Icon=")) return line.substr(5);
  return std::nullopt;
}

// The entry with its icon replaced (the first group's line, added there when missing).
std::string withIcon(const std::string& entry, const std::string& icon) {
  std::string out;
  bool done = false, inFirstGroup = false;
  for (const auto& line : plm_split(entry, "\n")) {
    if (line.starts_with('[')) {
      if (inFirstGroup && !done) {
        out += "Icon=" + icon + "\n";
        done = true;
      }
      inFirstGroup = !done && line == "[Desktop Entry]";
    }
    if (line.starts_with("Icon=") && inFirstGroup) {
      if (!done) out += "Icon=" + icon + "\n";
      done = true;
      continue;
    }
    out += line + "\n";
  }
  if (!done) out += "Icon=" + icon + "\n";
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

}  // namespace

std::string PLMAppIcon::desktopEntryPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = data && *data ? data : "";
  if (base.empty()) {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/share";
  }
  return base + "/applications/pellumo.desktop";
}

int PLMAppIcon::iconNumber(const std::optional<std::string>& name) {
  if (!name || *name == kPrimaryIcon) return 0;
  if (name->size() == 9 && name->starts_with("AppIcon-") && (*name)[8] >= '1' && (*name)[8] <= '9')
    return (*name)[8] - '0';
  return -1;
}

std::optional<std::string> PLMAppIcon::alternateIconName() const {
  auto entry = PLMFiles::readText(desktopEntryPath());
  auto icon = entry ? iconLine(*entry) : std::nullopt;
  if (!icon || *icon == kPrimaryIcon) return std::nullopt;
  return icon;
}

std::string PLMAppIcon::iconThemePath(const std::string& icon) {
  return PLMFiles::joinPath(
      PLMFiles::deletingLastPathComponent(PLMFiles::deletingLastPathComponent(desktopEntryPath())),
      "icons/hicolor/scalable/apps/" + icon + ".svg");
}

std::string PLMAppIcon::artworkOf(int number) {
  return number == 0 ? "app-mark" : "app-mark-" + std::to_string(number);
}

bool PLMAppIcon::setAlternateIconName(const std::optional<std::string>& name) {
  const int number = iconNumber(name);
  if (number < 0) return false;
  // The entry names its icon; the desktop finds it in the user's icon theme folder, where
  // the chosen picture is put under that name.
  const std::string icon = name.value_or(kPrimaryIcon);
  auto picture = PLMFiles::readFile(
      PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "images/" + artworkOf(number) + ".svg"));
  const std::string installed = iconThemePath(icon);
  if (!picture || !PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(installed)) ||
      !PLMFiles::writeFile(installed, picture->data(), picture->size()))
    return false;
  const std::string path = desktopEntryPath();
  auto entry = PLMFiles::readText(path);
  if (!entry) entry = PLMFiles::readText(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "pellumo.desktop"));
  if (!entry) entry = std::string("[Desktop Entry]\nType=Application\nName=pellumo\nExec=pellumo %u\n");
  if (!PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(path)) ||
      !PLMFiles::writeFileAtomically(path, std::string_view(withIcon(*entry, icon))))
    return false;
  const auto shown = name && *name != kPrimaryIcon ? name : std::nullopt;
  if (alternateIconName() != shown) return false;
  changed.emit(shown);
  return true;
}
