#pragma once
// The sheet that downloads a configuration from a URL, typed or picked from the history
// of earlier ones (newest first, without user and password). A valid text closes the
// sheet and opens in the configuration editor, whose save replaces the configuration;
// a failure says why and keeps the URL.
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMConfigurationDownload.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMConfigurationDownloadViewController : public PLMListSheetViewController {
 public:
  // `download`: the download and the addresses downloaded before.
  explicit PLMConfigurationDownloadViewController(std::shared_ptr<PLMConfigurationDownload> download);
  ~PLMConfigurationDownloadViewController() override;
  std::string className() const override { return "PLMConfigurationDownloadViewController"; }

  // The input row's text.
  std::string URLString;
  const std::vector<std::string>& URLHistory() const { return history_; }
  void doneButtonClicked();
  void historyClearButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::shared_ptr<PLMConfigurationDownload> download_;
  std::vector<std::string> history_;
  bool downloading_ = false;
};
