#include "ui/screens/tasks/PLMScriptEditViewController.h"

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMScriptFiles.h"
#include "hub/PLMTaskStore.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMEditorView.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/kit/PLMTextHighlighter.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/tasks/PLMScriptRun.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"

namespace {

constexpr double kRehighlightDelay = 2.0;

// "<the last group of a new UUID>.js"
std::string newScriptName() {
  const std::string uuid = PLMSystemInfo::UUIDString();
  const auto dash = uuid.rfind('-');
  return (dash == std::string::npos ? uuid : uuid.substr(dash + 1)) + ".js";
}

void setButton(PLMUIButton& button, const char* image) {
  auto picture = PLMTaskListViewCell::image(image);
  button.setImage(picture, PLMUIControlState::Normal);
  button.setImage(picture, PLMUIControlState::Highlighted);
}

}  // namespace

PLMScriptEditViewController::PLMScriptEditViewController(Mode mode, Stores stores)
    : mode_(mode), stores_(std::move(stores)) {
  setModalInPresentation(true);
}

PLMScriptEditViewController::~PLMScriptEditViewController() {
  PLMLogDebug("[PLMScriptEditViewController] Dealloc.");
}

std::shared_ptr<PLMScriptEditViewController> PLMScriptEditViewController::forFile(
    const std::string& path, const std::optional<std::string>& cachedMD5, Stores stores) {
  std::shared_ptr<PLMScriptEditViewController> editor(new PLMScriptEditViewController(Mode::File, std::move(stores)));
  editor->fileURL_ = path;
  editor->cachedMD5_ = cachedMD5;
  return editor;
}

std::shared_ptr<PLMScriptEditViewController> PLMScriptEditViewController::forScript(const std::string& script,
                                                                                    Stores stores) {
  std::shared_ptr<PLMScriptEditViewController> editor(new PLMScriptEditViewController(Mode::Text, std::move(stores)));
  editor->tempScript_ = script;
  return editor;
}

std::shared_ptr<PLMScriptEditViewController> PLMScriptEditViewController::forCron(const std::string& cron,
                                                                                  Stores stores) {
  std::shared_ptr<PLMScriptEditViewController> editor(
      new PLMScriptEditViewController(Mode::NewScript, std::move(stores)));
  editor->cronString_ = cron;
  return editor;
}

std::string PLMScriptEditViewController::sampleScript() {
  return PLMFiles::readText(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "task-sample")).value_or("");
}

PLMEditorView& PLMScriptEditViewController::editorView() const {
  return *view_->editorView();
}

bool PLMScriptEditViewController::runsJavaScript() const {
  return !language || *language == "javascript";
}

std::string PLMScriptEditViewController::currentText() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMScriptEditViewController::loadView() {
  view_ = std::make_shared<PLMTextDisplayView>(true);
  setView(view_);
}

void PLMScriptEditViewController::viewDidLoad() {
  PLMEditorView& editor = editorView();
  editor.setEditable(true);
  editor.setFont(PLMFontPanel::monoDetailTextFont());
  editor.setTextColor(PLMColorPanel::textColor());
  std::string text;
  switch (mode_) {
    case Mode::File:
      text = PLMFiles::readText(fileURL_).value_or("");
      break;
    case Mode::Text:
      text = tempScript_;
      break;
    case Mode::NewScript:
      text = sampleScript();
      break;
  }
  highlightedTextEnabled_ = text.size() < kHighlightLimit;
  editor.setText(text);

  auto weak = std::weak_ptr<PLMScriptEditViewController>(
      std::static_pointer_cast<PLMScriptEditViewController>(shared_from_this()));
  auto on = [weak](PLMUIButton& button, void (PLMScriptEditViewController::*action)()) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto self = weak.lock()) ((*self).*action)();
    });
  };
  view_->titleBarButton()->setHidden(true);
  auto right = view_->rightButton();
  if (saveDisabled) {
    on(*right, &PLMScriptEditViewController::exportButtonClicked);
  } else {
    setButton(*right, "save-button");
    right->setAccessibilityLabel(PLMText("ACCESSIBILITY_SAVE").resolved());
    on(*right, &PLMScriptEditViewController::saveButtonClicked);
  }
  auto dismiss = view_->dismissButton();
  setButton(*dismiss, "close-button");
  on(*dismiss, &PLMScriptEditViewController::cancelButtonClicked);
  auto extra = view_->extraButton(), alternate = view_->alternateButton();
  auto run = highlightedTextEnabled_ ? alternate : extra;
  run->setAccessibilityLabel(PLMText("ACCESSIBILITY_RUN_SCRIPT").resolved());
  if (highlightedTextEnabled_) {
    extra->setAccessibilityLabel(PLMText("ACCESSIBILITY_CODE_STYLE").resolved());
    setButton(*extra, "style-button");
    on(*extra, &PLMScriptEditViewController::styleButtonClicked);
    setButton(*alternate, "edit-execution");
    on(*alternate, &PLMScriptEditViewController::executionButtonClicked);
    alternate->setHidden(!runsJavaScript());
  } else {
    setButton(*extra, "edit-execution");
    on(*extra, &PLMScriptEditViewController::executionButtonClicked);
    extra->setHidden(!runsJavaScript());
    alternate->setHidden(true);
  }
  if (highlightedTextEnabled_) highlightAll();
  editor.setSelectedRange(0, 0);
  editor.setContentOffset({editor.contentOffset().x, -editor.contentInset().top});
  editor.setTextDelegate(std::static_pointer_cast<PLMUITextViewDelegate>(
      std::static_pointer_cast<PLMScriptEditViewController>(shared_from_this())));
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), nullptr, view_->textView().get());
  openedText_ = currentText();
  askBeforeClosing(
      "MESSAGE_DISCARD_SCRIPT", [this] { return hasUnsavedChanges(); }, [this] { closeEditor(); });
}

bool PLMScriptEditViewController::hasUnsavedChanges() const {
  return view_ && currentText() != openedText_;
}

void PLMScriptEditViewController::highlightAll() {
  PLMEditorView& editor = editorView();
  const auto selection = editor.selectedRange();
  editor.setHighlightedText(PLMTextHighlighter::highlightedString(
      language.value_or("javascript"), editor.text(), PLMColorPanel::isDarkMode(), PLMFontPanel::monoDetailTextFont()));
  editor.setSelectedRange(selection.first, selection.second);
}

void PLMScriptEditViewController::textViewDidChange(PLMUITextView&) {
  if (!highlightedTextEnabled_ || rendering_ || currentText().empty()) return;
  rendering_ = true;
  // The editor stays until the pending highlight has run.
  auto self = std::static_pointer_cast<PLMScriptEditViewController>(shared_from_this());
  PLMUIClock::shared().after(kRehighlightDelay, [self] { self->rehighlight(); });
}

// The fresh highlight's attributes over the text as it stands; the text, the
// selection and the scroll stay.
void PLMScriptEditViewController::rehighlight() {
  if (view_) {
    PLMEditorView& editor = editorView();
    const auto selection = editor.selectedRange();
    const auto offset = editor.contentOffset();
    auto fresh = PLMTextHighlighter::highlightedString(language.value_or("javascript"), editor.text(),
                                                       PLMColorPanel::isDarkMode(), PLMFontPanel::monoDetailTextFont());
    if (fresh.string() == editor.text()) editor.setHighlightedText(std::move(fresh));
    editor.setSelectedRange(selection.first, selection.second);
    editor.setContentOffset(offset);
  }
  rendering_ = false;
}

void PLMScriptEditViewController::styleButtonClicked() {
  const int64_t style = PLMSystemInfo::codeEditorStyle();
  const char* names[] = {"PELLUMO_0418", "PELLUMO_0419", "PELLUMO_0420"};
  const char* current = style == 1 || style == 2 ? names[style] : names[0];
  std::vector<PLMAlert::Action> actions;
  for (int64_t i = 0; i < 3; i++)
    actions.push_back({names[i], PLMUIAlertActionStyle::Default, false, [this, i] { chooseStyle(i); }});
  actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  PLMAlert{.message = PLMText::verbatim(PLMText("PELLUMO_0421").resolved() + " - " + PLMText(current).resolved()),
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = std::move(actions)}
      .present(*this);
}

void PLMScriptEditViewController::chooseStyle(int64_t style) {
  const int64_t current = PLMSystemInfo::codeEditorStyle();
  if (style == (current == 1 || current == 2 ? current : 0)) return;
  PLMSystemInfo::setCodeEditorStyle(style);
  auto overlay = std::make_shared<PLMLoadingIndicatorView>();
  view_->addSubview(overlay);
  overlay->showHud();
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), [weak, overlay] {
    if (auto self = std::static_pointer_cast<PLMScriptEditViewController>(weak.lock())) self->highlightAll();
    overlay->removeHud();
  });
}

void PLMScriptEditViewController::executionButtonClicked() {
  plm_runScriptWithLog(*this, stores_.engine, currentText());
}

void PLMScriptEditViewController::exportButtonClicked() {
  setUsingInteractiveTransitioning(false);
  auto sheet = std::make_shared<PLMUIActivityViewController>(std::vector<PLMUIActivityItem>{currentText()},
                                                             std::vector<std::string>{});
  sheet->setExcludedActivityTypes({kPLMUIActivityTypeSaveToCameraRoll});
  sheet->setPopoverSourceView(view_->rightButton().get());
  presentViewController(sheet, true);
}

void PLMScriptEditViewController::cancelButtonClicked() {
  closeAskingFirst();
}

void PLMScriptEditViewController::closeEditor(std::function<void()> completion) {
  if (view_) view_->textView()->setSelectedRange(0, 0);
  dismissNonInteractively(std::move(completion));
}

bool PLMScriptEditViewController::writeFile(const std::string& path, const std::string& text) {
  PLMError error;
  if (PLMFiles::writeFile(path, text.data(), text.size(), 0644, &error)) return true;
  PLMLogError("[PLMScriptEditViewController] {} not written: {}", path, error.message);
  std::string message = PLMText("ERROR_SCRIPT_NOT_WRITTEN").resolved();
  if (auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, error.message);
  PLMAlert::tell(*this, "TITLE_ERROR", PLMText::verbatim(message));
  return false;
}

void PLMScriptEditViewController::saveButtonClicked() {
  const std::string text = currentText();
  switch (mode_) {
    case Mode::File: {
      if (PLMFiles::readText(fileURL_) != text) {
        if (!writeFile(fileURL_, text)) return;
        if (cachedMD5_) stores_.scripts->updateCache(text, *cachedMD5_);
      }
      return closeEditor();
    }
    case Mode::Text: {
      if (text.empty()) return closeEditor();
      PLMAlert{
          .title = "PELLUMO_0450",
          .message = "PELLUMO_0451",
          .fields = {{.text = newScriptName(), .verbatim = true}},
          .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                       [this, text](const PLMAlert::Handler::Texts& fields) { saveUnderName(fields.at(0), text); }},
                      {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
          .present(*this);
      return;
    }
    case Mode::NewScript: {
      if (text.empty() || !onSaved) return closeEditor();
      const std::string name = newScriptName();
      const std::string path = PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), name);
      if (!writeFile(path, text)) return;
      auto saved = onSaved;
      const std::string cron = cronString_;
      return closeEditor([saved, text, path, cron, name] { saved(text, path, cron, name); });
    }
  }
}

void PLMScriptEditViewController::saveUnderName(const std::string& typed, const std::string& text) {
  const PLMTypedName checked = PLMTypedName::check(typed);
  if (checked.refusal == PLMTypedName::Refusal::Empty) return;
  if (!checked) return PLMAlert::tell(*this, "TITLE_ERROR", checked.messageKey());
  const std::string& name = checked.name();
  const std::string path = PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), name);
  auto write = [this, path, text] {
    if (writeFile(path, text)) closeEditor();
  };
  if (!PLMFiles::exists(path)) return write();
  PLMAlert{.title = PLMText::verbatim(name),
           .message = "MESSAGE_REPLACE_SCRIPT_FILE",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Destructive, false, write},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}
