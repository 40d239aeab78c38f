#include "ui/screens/servers/PLMPolicySaveAnswer.h"

#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"

bool PLMAnswerUnsavedPolicy(PLMListSheetViewController& editor, const PLMPolicyEntries::Saved& saved) {
  using Kind = PLMPolicyEntries::Saved::Kind;
  switch (saved.kind) {
    case Kind::kIgnored:
      return true;
    case Kind::kRefused:
      PLMAlert{.title = "TITLE_ERROR",
               .message = PLMText::verbatim(plm_fillObjects(PLMText::key(saved.refusal).resolved(), saved.arguments)),
               .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
          .present(editor);
      return true;
    case Kind::kUnchanged:
      editor.dismissNonInteractively();
      return true;
    case Kind::kSaved:
      return false;
  }
  return false;
}
