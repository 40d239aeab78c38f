#include "ui/screens/tasks/PLMTaskDetailViewController.h"

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

std::string detailTrimmed(const std::string& text) {
  const auto a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

PLMTaskDetailViewController::PLMTaskDetailViewController(std::optional<PLMTaskRecord> task,
                                                         std::shared_ptr<PLMTaskStore> tasks)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .dismissal = PLMListDismissal::kEdge,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      originalTask_(std::move(task)),
      tasks_(std::move(tasks)) {
  if (originalTask_) {
    tag = originalTask_->tag;
    schedule = originalTask_->crontab;
    script = originalTask_->scriptLocation;
    image = originalTask_->imageLocation;
  } else {
    schedule = PLMText("PELLUMO_0622").resolved();
  }
}

void PLMTaskDetailViewController::sheetDidLoad() {
  PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); });
  askBeforeClosing("MESSAGE_DISCARD_TASK", [this] { return hasUnsavedChanges(); });
}

bool PLMTaskDetailViewController::hasUnsavedChanges() const {
  if (!originalTask_)
    return !tag.empty() || !script.empty() || !image.empty() || schedule != PLMText("PELLUMO_0622").resolved();
  return tag != originalTask_->tag || schedule != originalTask_->crontab || script != originalTask_->scriptLocation ||
         image != originalTask_->imageLocation;
}

std::vector<PLMListSection> PLMTaskDetailViewController::sections() {
  const bool eventTask = originalTask_ && originalTask_->type != 0;
  auto field = [](PLMText title, std::string& value, PLMText placeholder) {
    PLMListRow row = PLMListRow::typing(std::move(title), value, std::move(placeholder));
    row.field->verbatim = true;
    return row;
  };
  PLMListRow scheduleRow = field(eventTask ? "PELLUMO_0489" : "PELLUMO_0498", schedule, "PELLUMO_0622");
  scheduleRow.enabled = !eventTask;
  PLMListRow scriptRow = field("PELLUMO_0499", script, PLMText::verbatim("request.js"));
  std::string pick = PLMText(PLMSystemInfo::isiCloudFolderEnabled() ? "PELLUMO_0755" : "PELLUMO_0754").resolved();
  for (auto& c : pick) c = char(std::toupper(static_cast<unsigned char>(c)));
  scriptRow.button = PLMText::verbatim(pick);
  scriptRow.onButton = [this] { presentFilePicker(); };
  PLMListRow imageRow =
      field(PLMText::verbatim(PLMText("PELLUMO_0500").resolved() + PLMText("PELLUMO_0591").resolved()), image,
            PLMText::verbatim("https://example.com/icon.png"));
  imageRow.button = "PELLUMO_0541";
  imageRow.onButton = [this] { presentSymbolPicker(); };
  return {{.header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0472", .detail = "PELLUMO_0471"},
           .kind = &PLMListCells::textField,
           .rowHeight = PLMWireframePanel::rewriteDetailViewCellHeight(),
           .rows = {field("PELLUMO_0175", tag, "PELLUMO_0175"), std::move(scheduleRow), std::move(scriptRow),
                    std::move(imageRow)}}};
}

void PLMTaskDetailViewController::refuse(const char* key, const std::string& value) {
  std::string message = PLMText(key).resolved();
  if (const size_t at = message.find("%@"); at != std::string::npos) message.replace(at, 2, value);
  PLMAlert{.title = "TITLE_ERROR",
           .message = PLMText::verbatim(message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMTaskDetailViewController::doneButtonClicked() {
  view()->endEditing(true);
  const std::string t = detailTrimmed(tag), c = detailTrimmed(schedule), s = detailTrimmed(script),
                    i = detailTrimmed(image);
  // Each refusal names the field and what it must hold.
  if (c.empty()) return refuse("MESSAGE_TASK_SCHEDULE_EMPTY");
  if (s.empty()) return refuse("MESSAGE_TASK_SCRIPT_EMPTY");
  auto built = PLMTaskStore::make(c, t, s, i, true);
  if (!built)
    return PLMTaskStore::acceptsNewSchedule(c) ? refuse("MESSAGE_TASK_SCRIPT", s) : refuse("MESSAGE_TASK_SCHEDULE", c);
  // The line must read back as the same task (a tag holding ", enabled=false" does not).
  auto reread = PLMTaskStore::parse(built->line);
  if (!reread || !PLMTaskStore::isEqual(*reread, *built)) return refuse("MESSAGE_TASK_TAG", t);
  auto success = [this](const PLMTaskRecord& task) {
    PLMAlert{.title = "TITLE_SUCCESS",
             .message = PLMText::verbatim(task.line),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true, [this] { dismissNonInteractively(); }}}}
        .present(*this);
  };
  if (originalTask_) {
    if (PLMTaskStore::isEqual(*built, *originalTask_)) return dismissNonInteractively();
    auto edited = PLMTaskStore::edited(*originalTask_, c, t, s, i);
    if (!edited) return refuse("MESSAGE_TASK_SCHEDULE", c);
    const PLMTaskRecord task = *edited;
    if (!tasks_->replace(*originalTask_, task)) {
      PLMAlert{.title = "TITLE_ERROR",
               .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE",
               .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
          .present(*this);
      return;
    }
    return success(task);
  }
  if (!tasks_->prepend(*built)) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    return;
  }
  success(*built);
}

void PLMTaskDetailViewController::cancelButtonClicked() {
  closeAskingFirst();
}

void PLMTaskDetailViewController::presentFilePicker() {
  view()->endEditing(true);
  std::vector<PLMAlert::Action> actions;
  for (const auto& name : PLMTaskStore::localScriptNames())
    actions.push_back({PLMText::verbatim(name), PLMUIAlertActionStyle::Default, false, [this, name] {
                         script = name;
                         reload();
                       }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.title = PLMText::verbatim(std::string(PLMSystemInfo::isiCloudFolderEnabled() ? "iCloud " : "Local ") +
                                      "Scripts"),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}

void PLMTaskDetailViewController::presentSymbolPicker() {
  view()->endEditing(true);
  PLMOpen(*this, PLMTo::SymbolPicker{.picker = guarded([this](const std::string& chosen) {
                                       image = chosen;
                                       reload();
                                     })});
}
