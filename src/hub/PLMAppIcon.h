#pragma once
// The application's icon as the desktop shows it: the `Icon=` line of the user's desktop
// entry ($XDG_DATA_HOME/applications/pellumo.desktop, made from the bundled one when
// missing) and the picture of that name in the user's icon theme folder
// ($XDG_DATA_HOME/icons/hicolor/scalable/apps). The primary icon is "pellumo"; the
// alternates are "AppIcon-1" to "AppIcon-9", drawn by the artwork "app-mark" and
// "app-mark-1" to "app-mark-9".
//
// Contract: main queue. A choice writes the picture and the entry and reads the entry
// back; once it reads back as asked, the store emits `changed` with the icon's name
// (none: the primary). A refused or failed choice emits nothing.
#include <optional>
#include <string>

#include "platform/PLMSignal.h"

class PLMAppIcon {
 public:
  static constexpr const char* kPrimaryIcon = "pellumo";
  static std::string desktopEntryPath();
  // The alternate icon's name, or none for the primary icon (and for a missing entry).
  std::optional<std::string> alternateIconName() const;
  // Puts the icon's picture in the theme folder, writes the entry's icon (none: the
  // primary) and reads it back; false when either cannot be written or the entry does
  // not read back as asked. A name outside the alternates is refused.
  bool setAlternateIconName(const std::optional<std::string>& name);
  // 0 for the primary icon, 1-9 for "AppIcon-1" to "AppIcon-9", -1 for anything else.
  static int iconNumber(const std::optional<std::string>& name);
  // Where the picture of the icon `icon` goes, and the artwork of icon number `number`.
  static std::string iconThemePath(const std::string& icon);
  static std::string artworkOf(int number);

  // The desktop entry's icon is now the one named (none: the primary).
  PLMSignal<std::optional<std::string>> changed;
};
