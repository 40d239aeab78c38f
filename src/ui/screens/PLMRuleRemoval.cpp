#include "ui/screens/PLMRuleRemoval.h"

#include "ui/kit/PLMAlert.h"

void plm_askBeforeRemovingRule(PLMUIViewController& screen, const std::string& line, std::function<void()> remove) {
  PLMAlert{.title = "TITLE_REMOVE_RULE",
           .message = PLMText::verbatim(line),
           .actions = {{"PELLUMO_0183", PLMUIAlertActionStyle::Destructive, false, std::move(remove)},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(screen);
}
