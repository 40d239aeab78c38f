#pragma once
// The favourites: saved exchanges, newest first, searched by method, name or URL. A
// row opens the favourite's detail; its swipe actions delete it, open its request as a
// script, share it as an exchange folder or export it as HAR. The export button shares
// every favourite (also those a search hides) as one HAR file or as exchange folders
// (a tar archive on the page), and imports such an archive uploaded from the page:
// each folder becomes a favourite named by it, a name in use gets "-00001", ...; the
// clear button removes them all.
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMFavoriteRecords.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"

class PLMHTTPFavoriteViewController : public PLMListSheetViewController, public PLMUIDocumentPickerDelegate {
 public:
  explicit PLMHTTPFavoriteViewController(std::shared_ptr<PLMFavoriteRecords> favorites);
  ~PLMHTTPFavoriteViewController() override;
  std::string className() const override { return "PLMHTTPFavoriteViewController"; }

  void reloadReplayHTTPRecord();
  const std::vector<PLMReplayHTTPRecord>& records() const { return records_; }
  const std::vector<PLMReplayHTTPRecord>& searchResultRecords() const { return searchResultRecords_; }
  static bool matches(const PLMReplayHTTPRecord& record, const std::string& text);
  void searchTextDidChange(const std::string& text) override;
  void openRecord(const PLMReplayHTTPRecord& record);
  void deleteRecord(const std::string& name);
  void favoriteClearButtonClicked();
  void exportReplayRecordToHAR(const PLMReplayHTTPRecord& record);
  void shareRecord(const PLMReplayHTTPRecord& record);
  // The request text of a favourite, as its detail's script button makes it.
  static std::optional<std::string> requestText(const PLMReplayHTTPRecord& record);
  void openRequestText(const PLMReplayHTTPRecord& record);

  // The export button's sheet and its actions.
  void exportButtonClicked();
  void shareHarButtonClicked();
  void shareButtonClicked();
  void importButtonClicked();
  // An uploaded archive of exchange folders, imported on a worker queue; the upload is
  // deleted once read, and the result is told on the main queue.
  void importArchive(const std::string& path);
  void documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController& picker,
                                            const std::vector<std::string>& urls) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void archiveImported(std::optional<size_t> added);
  void filter();
  std::shared_ptr<PLMFavoriteRecords> favorites_;
  std::vector<PLMReplayHTTPRecord> records_, searchResultRecords_;
  std::string searchText_;
  std::shared_ptr<PLMUIButton> clearButton_;
};
