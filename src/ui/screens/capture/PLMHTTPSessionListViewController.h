#pragma once
// The captured exchanges of one record folder, newest first: per row the index, the
// time (the directory's name in an imported folder), the method, the traffic up and
// down, the URL and the status with the media type and body size; an image response
// shows its body as a thumbnail. A row opens the exchange; the search button filters
// the rows by URL, headers and decoded bodies (PLMSearchOptionViewController).
//
// The folder is read once, when the screen first shows; captures that arrive later
// show when the folder is opened again.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIAttributedString.h"

class PLMRequestRecords;
class PLMHTTPSessionListViewCell;

class PLMHTTPSessionListViewController : public PLMListSheetViewController {
 public:
  // `records` reads the captured exchanges' files.
  PLMHTTPSessionListViewController(std::shared_ptr<PLMRequestRecords> records, std::string folder,
                                   bool imported = false);
  ~PLMHTTPSessionListViewController() override;
  std::string className() const override { return "PLMHTTPSessionListViewController"; }

  // The exchange directories of a folder in display order: names compared as numbers,
  // the largest first; plain files and empty directories left out.
  static std::vector<std::string> sessionDirectories(const std::string& folder);
  // The folder's records in display order, indexed n down to 1 (the oldest is 1), with
  // the request method read from the request head; in an imported folder each record's
  // tag is its directory's name.
  static std::vector<PLMHTTPRecord> loadRecords(const PLMRequestRecords& records, const std::string& folder,
                                                bool imported);

  // The content line of a response head: status, media type and body size
  // ("200  text/html • 1KB"), and whether the response is an image.
  struct ContentLine {
    PLMUIAttributedString text;
    bool image = false;
  };
  static ContentLine contentLine(const std::optional<std::string>& responseHeaders, int64_t responseBodySize);
  // "%02lld" below 100 records, "%03lld" below 1000, else "%04lld".
  static std::string indexText(int64_t index, size_t recordCount);

  // ---- search: fields 1 URL, 2 request headers, 3 request body, 4 response headers,
  // 5 response body; a field with an empty text takes no part; all others must match.
  using SearchOptions = std::map<int, std::string>;
  static std::vector<PLMHTTPRecord> filterRecords(const std::vector<PLMHTTPRecord>& records,
                                                  const SearchOptions& options);
  void reloadSearchResultsWithOptions(const SearchOptions& options);
  // The bar's search button opens the search form; the list sheet's text search stays.
  using PLMListSheetViewController::searchButtonClicked;
  void searchButtonClicked();

  void load();
  bool loaded() const { return loaded_; }
  const std::vector<PLMHTTPRecord>& records() const { return records_; }
  const std::vector<PLMHTTPRecord>& searchResultRecords() const { return searchResultRecords_; }
  const SearchOptions& searchOptions() const { return searchOptions_; }
  void openRecord(const PLMHTTPRecord& record);

 protected:
  void sheetDidLoad() override;
  void viewDidAppear(bool animated) override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListRow rowFor(const PLMHTTPRecord& record);
  void loadThumbnail(const PLMHTTPRecord& record, PLMHTTPSessionListViewCell& cell);

  std::shared_ptr<PLMRequestRecords> exchanges_;
  std::string folder_;
  bool imported_ = false;
  bool loaded_ = false;
  std::vector<PLMHTTPRecord> records_, searchResultRecords_;
  SearchOptions searchOptions_;
};
