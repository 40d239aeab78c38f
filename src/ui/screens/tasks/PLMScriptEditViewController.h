#pragma once
// The script editor: reads, highlights, runs, exports and saves a script. It opens on a
// file (a local script, or the cached copy of a remote one, which is kept in step), on
// a text that is not a file yet, or on a new script for a schedule (the task list then
// makes the task). Texts under 30,000 characters are highlighted, again 2 s after the
// first change of a burst of typing; the style is shared by every code view. Running
// sends the text to the engine and follows its log in the task log sheet.
//
// Closing it with edits not saved asks first whether to discard them. Where a save
// writes, and what it refuses, is PLMScriptSaving's.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/platform/PLMUITextInput.h"
#include "ui/screens/tasks/PLMScriptSaving.h"

class PLMEngineControl;
class PLMScriptFiles;
class PLMTextDisplayView;
class PLMEditorView;
class PLMTaskDebugViewController;

class PLMScriptEditViewController : public PLMLeftToRightTransitioningController, public PLMUITextViewDelegate {
 public:
  static constexpr size_t kHighlightLimit = 30000;
  enum class Mode { File, Text, NewScript };

  // The engine that runs the script being edited; the scripts whose cached copy a saved
  // file updates.
  struct Stores {
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMScriptFiles> scripts;
  };
  static std::shared_ptr<PLMScriptEditViewController> forFile(const std::string& path,
                                                              const std::optional<std::string>& cachedMD5,
                                                              Stores stores);
  static std::shared_ptr<PLMScriptEditViewController> forScript(const std::string& script, Stores stores);
  static std::shared_ptr<PLMScriptEditViewController> forCron(const std::string& cron, Stores stores);
  // The bundle's sample task script.
  static std::string sampleScript();
  ~PLMScriptEditViewController() override;
  std::string className() const override { return "PLMScriptEditViewController"; }

  // Set before the view loads: the right button exports instead of saving.
  bool saveDisabled = false;
  // The highlighting language; none: JavaScript (the only language that runs).
  std::optional<std::string> language;
  // New-script mode: the text, the file it was written to, the schedule and the file name.
  std::function<void(const std::string& text, const std::string& path, const std::string& cron,
                     const std::string& name)>
      onSaved;

  Mode mode() const { return mode_; }
  // The file edited (file mode), else empty.
  const std::string& filePath() const { return fileURL_; }
  bool highlightedTextEnabled() const { return highlightedTextEnabled_; }
  bool rendering() const { return rendering_; }
  bool runsJavaScript() const;
  std::string currentText() const;
  PLMTextDisplayView& displayView() const { return *view_; }
  PLMEditorView& editorView() const;

  void loadView() override;
  void viewDidLoad() override;
  // Closes the editor; with edits not saved, asks first whether to discard them.
  void cancelButtonClicked();
  // The text differs from the one the editor opened with.
  bool hasUnsavedChanges() const;
  void saveButtonClicked();
  void exportButtonClicked();
  void executionButtonClicked();
  void styleButtonClicked();
  void chooseStyle(int64_t style);
  // Text mode: where the text is written under a name the user types.
  PLMScriptSaving& saving() { return saving_; }

  void textViewDidChange(PLMUITextView& view) override;

 private:
  PLMScriptEditViewController(Mode mode, Stores stores);
  void highlightAll();
  void rehighlight();
  void highlightAgain();
  void closeEditor(std::function<void()> completion = {});

  Mode mode_;
  Stores stores_;
  std::string fileURL_;
  std::optional<std::string> cachedMD5_;
  std::string cronString_, tempScript_, openedText_;
  bool highlightedTextEnabled_ = false, rendering_ = false;
  std::shared_ptr<PLMTextDisplayView> view_;
  PLMScriptSaving saving_;
};
