#pragma once
// The configuration as plain text with its syntax colours, edited in full: the current
// file (with the section jump in the find button's menu), or a text to review before it
// replaces the configuration (an import, a download). Save checks and saves through the
// hub and closes; a text the check refuses keeps the editor open with the text as typed
// and the reason, which names the line. Closing it (its button, Escape, a dismissal
// gesture) with edits not saved asks first whether to discard them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/kit/PLMLeftToRightTransitioningController.h"

class PLMHistories;
class PLMImageCache;
class PLMProfiles;
class PLMTextView;

class PLMConfigurationEditViewController : public PLMLeftToRightTransitioningController {
 public:
  // `histories`: the linked profile (a linked one is not edited here); `images`: the
  // policies' icons, loaded again after a save.
  struct Stores {
    std::shared_ptr<PLMHistories> histories;
    std::shared_ptr<PLMImageCache> images;
    // The configuration's text and its save.
    std::shared_ptr<PLMProfiles> profiles;
  };
  explicit PLMConfigurationEditViewController(Stores stores);
  ~PLMConfigurationEditViewController() override;
  std::string className() const override { return "PLMConfigurationEditViewController"; }

  // Set before the editor shows; later changes are not read.
  void setImportedConfiguration(std::string text) { importedConfiguration_ = std::move(text); }
  // The editor's title in place of the linked profile's file or the application's name.
  void setFileTitle(std::string title) { fileTitle_ = std::move(title); }
  const std::optional<std::string>& fileTitle() const { return fileTitle_; }
  const std::optional<std::string>& importedConfiguration() const { return importedConfiguration_; }
  void setQuickJumpEnabled(bool on) { quickJumpEnabled_ = on; }
  // The section header the caret goes to once the editor has appeared.
  void setInitialSection(std::string header) { initialSection_ = std::move(header); }
  bool quickJumpEnabled() const { return quickJumpEnabled_; }

  // The twelve section headers the jump knows, in its order.
  static const std::vector<std::string>& sectionHeaders();
  // The first occurrence of the header at a line's start after spaces only, followed by
  // white space, as a byte range from the line break before it; none when not found.
  static std::optional<std::pair<size_t, size_t>> rangeOfSectionString(const std::string& header,
                                                                       const std::string& text);

  PLMTextView& editorView() const { return *view_; }
  std::string text() const;
  void setText(const std::string& text);
  // Puts the caret at the header's place and scrolls there; nothing for a missing one.
  void jumpToSection(const std::string& header);

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;

  void saveButtonClicked();
  void cancelButtonClicked();
  // The text differs from the one the editor opened with.
  bool hasUnsavedChanges() const;

 protected:
  void interactiveDismissalWillBegin() override;

 private:
  void scrollToRange(std::pair<size_t, size_t> range);

  Stores stores_;
  std::shared_ptr<PLMTextView> view_;
  std::optional<std::string> originalConfiguration_, importedConfiguration_, initialSection_, fileTitle_;
  bool quickJumpEnabled_ = false;
  bool hasBeenAppeared_ = false, hasBeenDidAppeared_ = false;
};
