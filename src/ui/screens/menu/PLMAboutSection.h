#pragma once
// The settings' last section, about the application: the system and the device (each
// copied from its menu), the licences, privacy, the appearance choice and the app icon,
// with the version in the footer.
#include <cstdint>
#include <functional>
#include <string>

#include "ui/kit/PLMListRow.h"

class PLMAppIcon;
class PLMUIViewController;

namespace PLMAboutSection {

// The rows open their sheets over `from`, which runs their handlers only while it lives;
// `chooseAppearance` gets the chosen style (0 system, 1 light, 2 dark).
PLMListSection make(PLMUIViewController& from, const PLMAppIcon& appIcon,
                    std::function<void(int64_t)> chooseAppearance);

}  // namespace PLMAboutSection
