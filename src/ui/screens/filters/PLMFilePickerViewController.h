#pragma once
// The file picker: the files an opener hands over (profiles, snippets or scripts of
// the shared folders), each with its kind's icon, name, date and size. A tap hands the
// file's name back and closes the sheet; in profile mode it asks first, and the right
// button saves a copy of the configuration as a new profile under a typed name (no
// path separator, no leading dot). A row's swipe shares, shows (UTF-8 text only) and,
// after asking, deletes its file.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"

class PLMProfileFiles;

class PLMFilePickerViewController : public PLMListSheetViewController {
 public:
  using Picker = std::function<void(const std::string& name)>;
  PLMFilePickerViewController(std::string title, std::vector<std::string> paths, Picker picker,
                              std::shared_ptr<PLMProfileFiles> files);
  // Profile mode over the Profiles folder's ".conf" files ("Local Profiles" or
  // "iCloud Profiles").
  static std::shared_ptr<PLMFilePickerViewController> forProfiles(std::vector<std::string> paths, Picker picker,
                                                                  std::shared_ptr<PLMProfileFiles> files);
  std::string className() const override { return "PLMFilePickerViewController"; }

  const std::vector<std::string>& fileURLArray() const { return paths_; }
  bool rightButtonVisible() const { return profileMode_; }
  void pick(const std::string& path);
  void copyButtonClicked();
  // Writes the copy under the typed name; false when nothing was written.
  bool copyConfiguration(const std::string& typed);
  void deleteFile(const std::string& path);
  // The swipe's actions of a row, nearest the edge first (delete, view, share).
  std::vector<PLMListSwipeAction> swipeActions(const std::string& path);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::string title_;
  std::vector<std::string> paths_;
  std::shared_ptr<PLMProfileFiles> files_;
  Picker picker_;
  bool profileMode_ = false;
};
