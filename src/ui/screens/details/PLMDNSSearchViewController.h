#pragma once
// The engine's DNS cache, newest answer first, filtered by domain as the user types
// (a case-sensitive substring, the text taken as typed). A row's sheet copies the
// domain or its addresses; the title bar's right button opens the refused requests.
// When the engine keeps its cache in a file (the statistics name it), the screen reads
// that file once when it loads instead of the rows it was given.
//
// Contract: main thread only; the list is a snapshot, never refreshed while shown.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMTunnelStatistics.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMDNSCacheFile;

class PLMDNSSearchViewController : public PLMListSheetViewController {
 public:
  using Rows = PLMTunnelStatistics::DNSCacheRows;
  // `cacheName`: the engine's cache file, read through `file` when the view loads when
  // not empty.
  PLMDNSSearchViewController(Rows cache, std::shared_ptr<PLMDNSCacheFile> file,
                             std::optional<std::string> cacheName = std::nullopt);
  std::string className() const override { return "PLMDNSSearchViewController"; }

  // The rows the tool bars hand over: both families' answers that have addresses,
  // newest first.
  static Rows rowsOfSnapshot(const std::optional<Rows>& IPv4, const std::optional<Rows>& IPv6);
  // Newest first, by answer time (stable).
  static void sortNewestFirst(Rows& rows);

  const Rows& DNSCache() const { return cache_; }
  const Rows& DNSCacheSearchResults() const { return results_; }
  void searchTextDidChange(const std::string& text) override;
  void rejectInfoButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void filter();

  Rows cache_, results_;
  std::shared_ptr<PLMDNSCacheFile> file_;
  std::optional<std::string> cacheName_;
  std::string searchText_;
};
