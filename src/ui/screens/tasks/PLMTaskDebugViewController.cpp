#include "ui/screens/tasks/PLMTaskDebugViewController.h"

#include "hub/PLMAppScriptRun.h"
#include "hub/PLMFolderWatch.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMRoundedCorner.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIClock.h"

PLMTaskDebugViewController::PLMTaskDebugViewController(std::optional<std::string> script,
                                                       std::shared_ptr<PLMAppScriptRun> runs)
    : script_(std::move(script)), runs_(std::move(runs)) {}

PLMTaskDebugViewController::~PLMTaskDebugViewController() {
  if (watch_) watch_->cancel();
  // The engine may still be writing: the file goes a little later.
  if (taskLogLocation_)
    PLMUIClock::shared().after(kLogDeletionDelay, [path = *taskLogLocation_] { PLMFiles::removeItem(path); });
  PLMLogDebug("[PLMTaskDebugViewController] Dealloc.");
}

void PLMTaskDebugViewController::setCustomizedTitle(const std::string& title, PLMUIImagePtr image,
                                                    PLMUIImagePtr backgroundImage) {
  title_ = title;
  titleImage_ = std::move(image);
  titleBackground_ = std::move(backgroundImage);
}

void PLMTaskDebugViewController::loadView() {
  view_ = std::make_shared<PLMTextDisplayView>(false);
  setView(view_);
}

void PLMTaskDebugViewController::viewDidLoad() {
  using W = PLMWireframePanel;
  auto weak = std::weak_ptr<PLMUIViewController>(weak_from_this());
  auto on = [weak](PLMUIButton& button, void (PLMTaskDebugViewController::*action)()) {
    button.addTarget(PLMUIControlEvent::TouchUpInside, [weak, action](PLMUIControl&) {
      if (auto self = std::static_pointer_cast<PLMTaskDebugViewController>(weak.lock())) ((*self).*action)();
    });
  };
  if (titleImage_) {
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    button->setImage(titleImage_, PLMUIControlState::Normal);
    button->setImage(titleImage_, PLMUIControlState::Highlighted);
    button->setBackgroundColor(titleBackground_ ? PLMUIColor::clearColor() : PLMColorPanel::separatorColor());
    if (titleBackground_) {
      button->setBackgroundImage(titleBackground_, PLMUIControlState::Normal);
      button->setBackgroundImage(titleBackground_, PLMUIControlState::Highlighted);
    }
    button->setFrame({{0, 0}, {W::iconWidth(), W::iconWidth()}});
    PLMRoundedCorner::addRoundedCornerWithRadius(*button, W::smallRoundedRadius());
    view_->setTitleBarButton(button);
  } else if (!title_.empty()) {
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    button->setTitle(title_, PLMUIControlState::Normal);
    button->setTitle(title_, PLMUIControlState::Highlighted);
    view_->setTitleBarButton(button);
  }
  if (auto title = view_->titleBarButton()) on(*title, &PLMTaskDebugViewController::titleButtonClicked);
  view_->rightButton()->setHidden(false);
  on(*view_->rightButton(), &PLMTaskDebugViewController::shareButtonClicked);
  on(*view_->dismissButton(), &PLMTaskDebugViewController::dismissButtonClicked);
  if (auto drag = view_->dragDismissPanGestureRecognizer()) drag->setEnabled(true);
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), view_->dragDismissPanGestureRecognizer(),
                         view_->textView().get());
  PLMUITextView& text = *view_->textView();
  text.setEditable(false);
  text.setFont(textFont_ ? textFont_ : PLMFontPanel::monoDetailTextFont());
  text.setTextColor(PLMColorPanel::textColor());
  if (!delayLoadContent_ && attributedTaskLog_) text.setAttributedText(attributedTaskLog_);
}

void PLMTaskDebugViewController::viewDidAppear(bool) {
  if (viewAlreadyAppeared_) return;
  viewAlreadyAppeared_ = true;
  PLMUITextView& text = *view_->textView();
  if (script_ && !attributedTaskLog_ && !taskLog_ && !taskLogLocation_) {
    taskLog_ = PLMAppScriptRun::headLine() + "\n\n";
    text.setText(*taskLog_);
    indicator_ = PLMLoadingIndicatorView::initWithContainerView(view_.get());
    indicator_->showHud();
    fireTaskWithScript(*script_);
  } else if (attributedTaskLog_) {
    if (delayLoadContent_) text.setAttributedText(attributedTaskLog_);
  } else if (taskLog_) {
    text.setText(*taskLog_);
  }
  if (taskLogLocation_) {
    showFile();
    observeLogLocation(*taskLogLocation_);
  }
}

void PLMTaskDebugViewController::showFile() {
  if (!taskLogLocation_) return;
  view_->textView()->setText(PLMFiles::readText(*taskLogLocation_).value_or(""));
}

void PLMTaskDebugViewController::observeLogLocation(const std::string& path) {
  if (watch_) watch_->cancel();
  watch_.reset();
  taskLogLocation_ = path;
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  watch_ = PLMFolderWatch::watchWrites(path, PLMDispatchQueue::main(), [weak] {
    auto self = std::static_pointer_cast<PLMTaskDebugViewController>(weak.lock());
    if (!self) return;
    self->showFile();
    self->view_->scrollToEnd();
  });
}

void PLMTaskDebugViewController::fireTaskWithScript(const std::string& script) {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<PLMTaskDebugViewController>(weak.lock()); };
  PLMAppScriptRun::Handlers handlers{.onLine =
                                         [self](const std::string& line) {
                                           if (auto sheet = self()) sheet->appendLine(line);
                                         },
                                     .onException =
                                         [self](const std::string& text) {
                                           if (auto sheet = self())
                                             PLMAlert::tell(*sheet, PLMText::verbatim("Exception"),
                                                            PLMText::verbatim(text));
                                         },
                                     .onFinished =
                                         [self] {
                                           auto sheet = self();
                                           if (!sheet || !sheet->indicator_) return;
                                           sheet->indicator_->removeHud();
                                           sheet->indicator_.reset();
                                         }};
  if (runs_->start(script, std::move(handlers))) return;
  // Every context of the kind is taken: nothing runs, so no end would ever stop the
  // indicator.
  if (indicator_) {
    indicator_->removeHud();
    indicator_.reset();
  }
  PLMAlert::tell(*this, "TITLE_ERROR", "TASK_RUN_NO_FREE_CONTEXT");
}

void PLMTaskDebugViewController::appendLine(const std::string& line) {
  if (!taskLog_) taskLog_.emplace();
  taskLog_->append(line).append(1, '\n');
  if (!view_ || redrawPending_) return;
  // A burst of lines is drawn once, after the last of it: each drawing copies and
  // measures the whole log.
  redrawPending_ = true;
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  PLMDispatchQueue::main()->async([weak] {
    auto self = std::static_pointer_cast<PLMTaskDebugViewController>(weak.lock());
    if (!self) return;
    self->redrawPending_ = false;
    self->view_->textView()->setText(*self->taskLog_);
    self->view_->scrollToEnd();
  });
}

bool PLMTaskDebugViewController::isRunning() const {
  return indicator_ && indicator_->isShown();
}

std::string PLMTaskDebugViewController::shownText() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMTaskDebugViewController::shareButtonClicked() {
  setUsingInteractiveTransitioning(false);
  auto sheet = std::make_shared<PLMUIActivityViewController>(std::vector<PLMUIActivityItem>{shownText()},
                                                             std::vector<std::string>{});
  sheet->setExcludedActivityTypes({kPLMUIActivityTypeSaveToCameraRoll});
  sheet->setPopoverSourceView(view_->rightButton().get());
  presentViewController(sheet, true);
}

void PLMTaskDebugViewController::dismissButtonClicked() {
  view_->textView()->setSelectedRange(0, 0);
  dismissNonInteractively();
}

void PLMTaskDebugViewController::titleButtonClicked() {
  PLMUITextView& text = *view_->textView();
  text.setContentOffset({text.contentOffset().x, -text.contentInset().top}, true);
}
