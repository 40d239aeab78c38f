#include "ui/screens/tasks/PLMScriptSaving.h"

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"

PLMScriptSaving::PLMScriptSaving(PLMUIViewController& editor, std::function<void()> close)
    : editor_(editor), close_(std::move(close)) {}

std::string PLMScriptSaving::newName() {
  const std::string uuid = PLMSystemInfo::UUIDString();
  const auto dash = uuid.rfind('-');
  return (dash == std::string::npos ? uuid : uuid.substr(dash + 1)) + ".js";
}

bool PLMScriptSaving::write(const std::string& path, const std::string& text) {
  PLMError error;
  if (PLMFiles::writeFile(path, text.data(), text.size(), 0644, &error)) return true;
  PLMLogError("[PLMScriptEditViewController] {} not written: {}", path, error.message);
  std::string message = PLMText("ERROR_SCRIPT_NOT_WRITTEN").resolved();
  if (auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, error.message);
  PLMAlert::tell(editor_, "TITLE_ERROR", PLMText::verbatim(message));
  return false;
}

void PLMScriptSaving::askName(const std::string& text) {
  PLMAlert{.title = "PELLUMO_0450",
           .message = "PELLUMO_0451",
           .fields = {{.text = newName(), .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this, text](const PLMAlert::Handler::Texts& fields) { saveUnderName(fields.at(0), text); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(editor_);
}

void PLMScriptSaving::saveUnderName(const std::string& typed, const std::string& text) {
  const PLMTypedName checked = PLMTypedName::check(typed);
  if (checked.refusal == PLMTypedName::Refusal::Empty) return;
  if (!checked) return PLMAlert::tell(editor_, "TITLE_ERROR", checked.messageKey());
  const std::string& name = checked.name();
  const std::string path = PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), name);
  auto save = [this, path, text] {
    if (write(path, text)) close_();
  };
  if (!PLMFiles::exists(path)) return save();
  PLMAlert{.title = PLMText::verbatim(name),
           .message = "MESSAGE_REPLACE_SCRIPT_FILE",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Destructive, false, save},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(editor_);
}
