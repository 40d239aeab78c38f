#include "ui/screens/tasks/PLMScriptEditViewController.h"

#include "foundation/PLMFileManager.h"
#include "hub/PLMScriptFiles.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "ui/kit/PLMCodeStyleChooser.h"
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

void setButton(PLMUIButton& button, const char* image) {
  auto picture = PLMTaskListViewCell::image(image);
  button.setImage(picture, PLMUIControlState::Normal);
  button.setImage(picture, PLMUIControlState::Highlighted);
}

}  // namespace

PLMScriptEditViewController::PLMScriptEditViewController(Mode mode, Stores stores)
    : mode_(mode), stores_(std::move(stores)), saving_(*this, [this] { closeEditor(); }) {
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
  PLMChooseCodeStyle(*this, [weak = weak_from_this()] {
    if (auto self = std::static_pointer_cast<PLMScriptEditViewController>(weak.lock())) self->highlightAgain();
  });
}

void PLMScriptEditViewController::chooseStyle(int64_t style) {
  if (PLMStoreCodeStyle(style)) highlightAgain();
}

// The text highlighted again in the style stored, under the busy indicator.
void PLMScriptEditViewController::highlightAgain() {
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

void PLMScriptEditViewController::saveButtonClicked() {
  const std::string text = currentText();
  switch (mode_) {
    case Mode::File: {
      if (PLMFiles::readText(fileURL_) != text) {
        if (!saving_.write(fileURL_, text)) return;
        if (cachedMD5_) stores_.scripts->updateCache(text, *cachedMD5_);
      }
      return closeEditor();
    }
    case Mode::Text:
      if (text.empty()) return closeEditor();
      return saving_.askName(text);
    case Mode::NewScript: {
      if (text.empty() || !onSaved) return closeEditor();
      const std::string name = PLMScriptSaving::newName();
      const std::string path = PLMFiles::joinPath(PLMFileManager::sharedScriptsDirectoryURL(), name);
      if (!saving_.write(path, text)) return;
      auto saved = onSaved;
      const std::string cron = cronString_;
      return closeEditor([saved, text, path, cron, name] { saved(text, path, cron, name); });
    }
  }
}
