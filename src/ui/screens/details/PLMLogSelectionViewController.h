#pragma once
// The engine's log files, newest first, with their sizes. A tap shows a file in the
// document viewer (a file over 8 MiB only after asking, and then only its last 1,000
// lines); a swipe shares a file or deletes one that is not the newest; the clear button
// keeps the newest file and the newest request log only; the level button stores the
// log level the engine takes at its next start (nothing is sent to a running engine).
//
// Contract: main thread only. The list is read when the screen is made and again after
// a delete; nothing watches the folder.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"

class PLMUIMenu;
class PLMRequestRecords;

class PLMLogSelectionViewController : public PLMListSheetViewController {
 public:
  // The levels offered, in menu order, and their names (not translated).
  static constexpr int64_t kLevels[] = {3, 7, 15, 31};
  static std::string levelName(int64_t level);

  // `manager`: the request logs whose older runs a clear removes (the shared one by default).
  // `records`: the request-log databases a clear removes with the older log files.
  explicit PLMLogSelectionViewController(std::shared_ptr<PLMRequestRecords> records);
  std::string className() const override { return "PLMLogSelectionViewController"; }

  const std::vector<std::string>& logFileURLs() const { return logFileURLs_; }
  void reloadLogFiles();
  // The word a file is shown by: its name without extension, after the last blank.
  static std::string dateWord(const std::string& path);
  // The text of a file too large to open whole: a header line, then everything after
  // its 1,000th line break from the end; none when unreadable or not UTF-8.
  static std::optional<std::string> tailText(const std::string& path);

  // What a tap on a row does.
  void openLogFile(const std::string& path);
  void clearButtonClicked();
  void confirmDelete(const std::string& path);
  // The level menu as it is now: the stored level carries the check mark.
  std::shared_ptr<PLMUIMenu> logLevelMenu();
  void chooseLogLevel(int64_t level);
  std::shared_ptr<PLMUIButton> clearButton() const { return clearButton_; }
  std::shared_ptr<PLMUIButton> levelButton() const { return levelButton_; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void presentDocument(const std::string& text, const std::string& title, bool scrollToEnd);
  void clear();

  std::shared_ptr<PLMRequestRecords> records_;
  std::vector<std::string> logFileURLs_;
  std::shared_ptr<PLMUIButton> clearButton_, levelButton_;
};
