#pragma once
// The menu's configuration profile tiles: a new snippet of a kind asked for; the
// configuration imported from a file the page's chooser uploads (reviewed in the editor,
// whose save replaces it; the uploaded copy never stays); an exported copy shared and
// removed once the share sheet closes; the download sheet; the sample configuration;
// the sample restored, asked first. Import, download and restore are refused, with the
// reason, while the configuration follows a linked profile.
//
// Contract: main queue only. The menu holds the actions and they live as long as it;
// the answers are presented by it. They are the chooser's delegate while it is open.
#include <memory>
#include <string>
#include <vector>

#include "platform/PLMValue.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"

class PLMListSheetViewController;
class PLMProfiles;

class PLMProfileActions : public PLMUIDocumentPickerDelegate, public std::enable_shared_from_this<PLMProfileActions> {
 public:
  PLMProfileActions(PLMListSheetViewController& menu, std::shared_ptr<PLMProfiles> profiles);

  void createSnippet();
  // The page's file chooser; a picked configuration opens in the editor.
  void importProfile();
  void documentPicked(const PLMData& bytes);
  // Only the first file counts; the uploaded copies go once read.
  void documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController& picker,
                                            const std::vector<std::string>& urls) override;
  void exportProfile();
  void downloadProfile();
  void viewSampleProfile();
  void restoreProfile();

 private:
  PLMListSheetViewController& menu_;
  std::shared_ptr<PLMProfiles> profiles_;
};
