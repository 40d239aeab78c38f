#pragma once
// The latest batches of server latency checks, newest first (the hub keeps nine, and a
// run joins them when the next one starts): one section per batch, titled by the time
// of its first check, and one row per checked server telling the relay, the connect
// time, the TLS handshake, the test URL with its response and total times, and the HTTP
// response head. The title of a row is green when the check measured a response, red
// otherwise. The info button explains the figures.
//
// Contract: main thread only. The batches are a snapshot taken at creation: later checks
// do not change an open screen.
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMServerCheckResults.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMServerStatusHistoryViewController : public PLMListSheetViewController {
 public:
  using Batch = PLMServerCheckResults::HistoryBatch;
  // The hub's filed batches (PLMServerCheckResults::history), newest first.
  explicit PLMServerStatusHistoryViewController(std::vector<Batch> batches);
  ~PLMServerStatusHistoryViewController() override;
  std::string className() const override { return "PLMServerStatusHistoryViewController"; }

  const std::vector<Batch>& batches() const { return batches_; }
  void infoButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::vector<Batch> batches_;
};
