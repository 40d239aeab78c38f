#pragma once
// Traffic per target name (a connection's domain, else its address) from the request
// logs (PLMDomainTrafficRows): download and upload over UDP and over TCP, the TCP connections, and the totals
// of the names shown. It reads the newest request log, or one of the 8 newest, or the
// sum of those 8 (the history menu); the search field keeps, as it is typed in, the
// names that contain the text ignoring case; the order menu sorts by name, by total bytes or
// by TCP connections.
//
// Contract: main thread only. The records store reads the logs on its queue and the
// result is applied while the screen lives; the screen reads them when it loads and on
// a history choice only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/details/PLMDomainTrafficRows.h"

class PLMRequestRecords;

class PLMDomainTrafficViewController : public PLMListSheetViewController {
 public:
  using Totals = PLMDomainTrafficRows::Totals;
  static constexpr size_t kHistoryLimit = 8;

  explicit PLMDomainTrafficViewController(std::shared_ptr<PLMRequestRecords> records);
  std::string className() const override { return "PLMDomainTrafficViewController"; }

  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::string>& searchedNameResults() const { return shown_; }
  const std::vector<std::string>& allDatabaseURLs() const { return allDatabaseURLs_; }
  bool showAllTrafficRecords() const { return showAll_; }
  uint64_t searchOrder() const { return searchOrder_; }
  std::string totalUpload() const;
  std::string totalDownload() const;
  // True once the first read is shown.
  bool loaded() const { return loaded_; }

  void reloadTrafficInfo();
  void chooseDatabase(const std::string& url);
  void chooseAllDatabases();
  void chooseOrder(uint64_t order);
  std::shared_ptr<PLMUIMenu> historyMenu();
  std::shared_ptr<PLMUIMenu> orderMenu();
  void searchButtonClicked(const std::string& text) override;
  void searchTextDidChange(const std::string& text) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void apply(Totals tcp, Totals udp);
  void refresh();
  void refreshMenus();

  std::shared_ptr<PLMRequestRecords> records_;
  std::vector<std::string> names_, shown_, allDatabaseURLs_;
  Totals tcp_, udp_;
  std::optional<std::string> currentDatabaseURL_;
  std::string searchText_;
  uint64_t searchOrder_ = PLMDomainTrafficRows::kByName;
  uint64_t shownUpload_ = 0, shownDownload_ = 0;
  bool showAll_ = false, loaded_ = false;
  std::shared_ptr<PLMUIButton> historyButton_, orderButton_;
  std::shared_ptr<PLMUILabel> downloadTotal_, uploadTotal_;
};
