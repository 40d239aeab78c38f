#pragma once
// The document picker: the page's file chooser. The user picks one file in the browser;
// it is uploaded into a folder of its own under the application's temporary folder
// (PLMUIUploadFile: the server chooses the stored name, the size is capped) and the
// delegate gets the stored file's path. Closing the chooser, or an upload that fails (the
// page tells the user why), answers `documentPickerWasCancelled`. Both answers come after
// the picker was dismissed. Import and open modes behave alike here: the application
// always works on its own copy. The stored copy stays in the temporary folder; a screen
// that keeps the document copies it elsewhere. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "ui/platform/PLMUIPagePanelViewController.h"

class PLMUIDocumentPickerViewController;

class PLMUIDocumentPickerDelegate {
 public:
  virtual ~PLMUIDocumentPickerDelegate() = default;
  // `urls` holds the stored file's path (one file per pick).
  virtual void documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController& picker,
                                                    const std::vector<std::string>& urls) = 0;
  virtual void documentPickerWasCancelled(PLMUIDocumentPickerViewController& picker) {}
};

enum class PLMUIDocumentPickerMode { Import, Open };

class PLMUIDocumentPickerViewController : public PLMUIPagePanelViewController {
 public:
  // `contentTypes` are type identifiers ("public.image", "public.data", ...).
  PLMUIDocumentPickerViewController(std::vector<std::string> contentTypes, PLMUIDocumentPickerMode mode);
  std::string className() const override { return "PLMUIDocumentPickerViewController"; }

  const std::vector<std::string>& contentTypes() const { return contentTypes_; }
  PLMUIDocumentPickerMode mode() const { return mode_; }
  // Held weakly, as the platform does.
  void setDelegate(std::weak_ptr<PLMUIDocumentPickerDelegate> delegate) { delegate_ = std::move(delegate); }

  // What the browser's chooser offers for the types (its "accept" list): empty, any file,
  // when one of them takes any data or is unknown here.
  static std::string acceptList(const std::vector<std::string>& contentTypes);

 protected:
  uint64_t openPanel() override;

 private:
  std::vector<std::string> contentTypes_;
  PLMUIDocumentPickerMode mode_;
  std::weak_ptr<PLMUIDocumentPickerDelegate> delegate_;
};
