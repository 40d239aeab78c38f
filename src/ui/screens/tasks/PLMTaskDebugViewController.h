#pragma once
// The log of one script run, read-only, with a share button. It shows a given text (a
// plain or a styled log), or follows a log file the engine appends to: every write
// replaces the text with the whole file and scrolls to its end. A followed file is
// deleted 5 s after the sheet goes. The title shows the task's picture, or its name.
// Opened with a script and nothing else, it runs the script itself, inside the
// application (PLMAppScriptRun), and shows the log as it grows.
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/platform/PLMUIAttributedString.h"

class PLMTextDisplayView;
class PLMFolderWatch;
class PLMLoadingIndicatorView;

class PLMAppScriptRun;

class PLMTaskDebugViewController : public PLMLeftToRightTransitioningController {
 public:
  // The seconds after the sheet goes when a followed log file is deleted.
  static constexpr double kLogDeletionDelay = 5.0;

  // `runs`: what runs `script` inside the application.
  PLMTaskDebugViewController(std::optional<std::string> script, std::shared_ptr<PLMAppScriptRun> runs);

  ~PLMTaskDebugViewController() override;
  std::string className() const override { return "PLMTaskDebugViewController"; }

  void setTaskLog(std::string log) { taskLog_ = std::move(log); }
  void setAttributedTaskLog(PLMUIAttributedString log) { attributedTaskLog_ = std::move(log); }
  void setTaskLogLocation(std::string path) { taskLogLocation_ = std::move(path); }
  const std::optional<std::string>& taskLogLocation() const { return taskLogLocation_; }
  void setDelayLoadContent(bool delay) { delayLoadContent_ = delay; }
  void setTextFont(PLMUIFontPtr font) { textFont_ = std::move(font); }
  // A title button: the icon (on the background image, else a tile) or the title.
  void setCustomizedTitle(const std::string& title, PLMUIImagePtr image, PLMUIImagePtr backgroundImage);
  const std::string& customizedTitle() const { return title_; }

  // Follows the file: every write shows it again; replaces an earlier file.
  void observeLogLocation(const std::string& path);
  // Runs the script in the application; its lines are added to the log as they come.
  // With no context free it says so at once.
  void fireTaskWithScript(const std::string& script);
  // The indicator of a run in the application, until nothing of the run is pending.
  bool isRunning() const;
  std::string shownText() const;
  PLMTextDisplayView& displayView() const { return *view_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void shareButtonClicked();
  void dismissButtonClicked();
  void titleButtonClicked();

 private:
  void showFile();
  void appendLine(const std::string& line);

  std::optional<std::string> script_, taskLog_, taskLogLocation_;
  std::optional<PLMUIAttributedString> attributedTaskLog_;
  bool delayLoadContent_ = true, viewAlreadyAppeared_ = false, redrawPending_ = false;
  PLMUIFontPtr textFont_;
  std::string title_;
  PLMUIImagePtr titleImage_, titleBackground_;
  std::shared_ptr<PLMTextDisplayView> view_;
  std::shared_ptr<PLMFolderWatch> watch_;
  std::shared_ptr<PLMLoadingIndicatorView> indicator_;
  std::shared_ptr<PLMAppScriptRun> runs_;
};
