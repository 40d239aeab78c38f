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

#include "ui/kit/PLMListSheetViewController.h"

class PLMServerCheckResults;
class PLMURLCheckerResult;

class PLMServerStatusHistoryViewController : public PLMListSheetViewController {
 public:
  using Batch = std::vector<std::shared_ptr<const PLMURLCheckerResult>>;
  // `results`: none: the shared hub's.
  explicit PLMServerStatusHistoryViewController(std::shared_ptr<PLMServerCheckResults> results = nullptr);
  ~PLMServerStatusHistoryViewController() override;
  std::string className() const override { return "PLMServerStatusHistoryViewController"; }

  const std::vector<Batch>& batches() const { return batches_; }
  // A row's lines: the figures, then (when the server answered) its response head
  // without trailing CR LF pairs; `answered` when a response time was measured.
  struct Detail {
    std::string figures;
    std::string response;
    bool answered = false;
  };
  static Detail detailOf(const PLMURLCheckerResult& result);
  // A batch's title: its first check's time, "MM/dd HH:mm:ss".
  static std::string titleOf(const Batch& batch);
  void infoButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::vector<Batch> batches_;
};
