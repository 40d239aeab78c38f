#pragma once
// The settings' last section, about the application: the system and the device (each
// copied from its menu), the licences, privacy, the appearance choice, the app icon and
// the feedback mail, with the version in the footer.
#include <cstdint>
#include <functional>
#include <string>

#include "ui/kit/PLMListRow.h"

class PLMAppIcon;
class PLMUIViewController;

namespace PLMAboutSection {

inline constexpr const char* kFeedbackAddress = "support@pellumo.app";

// A mail link to the support address; the subject names the device, the system and the
// application's version so that a report says where it comes from.
std::string feedbackMailURL();

// The rows open their sheets over `from`, which runs their handlers only while it lives;
// `chooseAppearance` gets the chosen style (0 system, 1 light, 2 dark).
PLMListSection make(PLMUIViewController& from, const PLMAppIcon& appIcon,
                    std::function<void(int64_t)> chooseAppearance);

}  // namespace PLMAboutSection
