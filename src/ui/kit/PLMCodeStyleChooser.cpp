#include "ui/kit/PLMCodeStyleChooser.h"

#include <vector>

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMAlert.h"

void PLMChooseCodeStyle(PLMUIViewController& from, std::function<void()> chosen) {
  const int64_t style = PLMSystemInfo::codeEditorStyle();
  const char* names[] = {"PELLUMO_0418", "PELLUMO_0419", "PELLUMO_0420"};
  const char* current = style == 1 || style == 2 ? names[style] : names[0];
  std::vector<PLMAlert::Action> actions;
  for (int64_t i = 0; i < 3; i++)
    actions.push_back({names[i], PLMUIAlertActionStyle::Default, false, [chosen, i] {
                         if (PLMStoreCodeStyle(i) && chosen) chosen();
                       }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.message = PLMText::verbatim(PLMText("PELLUMO_0421").resolved() + " - " + PLMText(current).resolved()),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(from);
}

bool PLMStoreCodeStyle(int64_t style) {
  const int64_t current = PLMSystemInfo::codeEditorStyle();
  if (style == (current == 1 || current == 2 ? current : 0)) return false;
  PLMSystemInfo::setCodeEditorStyle(style);
  return true;
}
