#pragma once
// Profile sharing: the profiles of the sync folder (and records whose file is gone),
// each marked when it is published as a record. A tap publishes or withdraws it; the
// sync button uploads every published profile whose file changed and says which; the
// copy button saves the configuration as a new profile of the folder. Until a sync
// folder is chosen the sheet only says so.
#include <memory>
#include <string>
#include <vector>

#include "foundation/PLMFileManagerCloudKit.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMProfileFiles;

class PLMShareProfileViewController : public PLMListSheetViewController {
 public:
  explicit PLMShareProfileViewController(std::shared_ptr<PLMProfileFiles> files);
  std::string className() const override { return "PLMShareProfileViewController"; }

  const std::vector<std::string>& fileNames() const { return fileNames_; }
  const std::vector<std::string>& selectedFileNames() const { return selectedFileNames_; }
  bool loaded() const { return loaded_; }
  bool busy() const { return busy_ > 0; }
  // The first load (on the first appearance), a share switched, the sync, the copy.
  void load();
  void toggle(const std::string& name);
  void syncButtonClicked();
  void copyButtonClicked();
  bool copyConfiguration(const std::string& typed);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
  void viewDidAppear(bool animated) override;

 private:
  // Runs `then` on the main queue after the cloud's answer, while the sheet lives,
  // with the loading overlay shown meanwhile.
  template <class F>
  auto continuation(F then);
  void fail(const std::optional<PLMError>& error, bool closes);
  std::vector<std::string> missingShared() const;

  std::shared_ptr<PLMProfileFiles> files_;
  std::optional<std::string> folder_;
  std::vector<std::string> fileNames_, selectedFileNames_;
  std::vector<PLMCKRecord> recordArray_;
  std::shared_ptr<PLMUIButton> syncButton_;
  bool appeared_ = false, loaded_ = false;
  int busy_ = 0;
};
