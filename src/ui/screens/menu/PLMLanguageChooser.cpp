#include "ui/screens/menu/PLMLanguageChooser.h"

#include <string>

#include "foundation/PLMLanguageManager.h"
#include "ui/kit/PLMAlert.h"

void PLMChooseLanguage(PLMUIViewController& from, std::function<void()> chosen) {
  // The in-app chooser: the new language applies at the next start.
  const int64_t current = PLMLanguageManager::appLanguage();
  const std::string name = current == 2 ? "简体中文" : "ENGLISH";
  auto choose = [&from, chosen, current](int64_t language) {
    if (language == current) return;
    PLMLanguageManager::setPendingAppLanguage(language);
    if (chosen) chosen();
    PLMAlert{.title = "TITLE_SUCCESS",
             .message = "PELLUMO_0075",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(from);
  };
  PLMAlert{.message = PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0074") + " - " + name),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{PLMText::verbatim("English"), PLMUIAlertActionStyle::Default, false, [choose] { choose(1); }},
                       {PLMText::verbatim("简体中文"), PLMUIAlertActionStyle::Default, false, [choose] { choose(2); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(from);
}
