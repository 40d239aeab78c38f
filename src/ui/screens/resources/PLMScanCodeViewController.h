#pragma once
// The QR scanner: the page's camera sends frames while the scanner shows, and the first
// one holding a code is acted on (the camera's alerts close the scanner first); an image
// picked on the page is decoded the same way. Codes are acted on through the hub: a link of the application's own
// scheme is opened (the scanner and the server editor below it close first); a server link, or a text the resource
// parser turns into a server line, becomes a new local server, and the success alert's button closes the server editor.
// An image without a usable code says so and the scanner stays.
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMCodeScan.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"

class PLMScanCodeViewController : public PLMListSheetViewController, public PLMUIDocumentPickerDelegate {
 public:
  // `scan`: what a scanned text does.
  explicit PLMScanCodeViewController(std::shared_ptr<PLMCodeScan> scan);
  ~PLMScanCodeViewController() override;
  std::string className() const override { return "PLMScanCodeViewController"; }

  void importButtonClicked();
  void cancelButtonClicked();
  void documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController& picker,
                                            const std::vector<std::string>& urls) override;
  // The picked image's bytes, decoded and acted on.
  void handleQRCodeImage(const PLMData& bytes);
  // A code's text as the camera gives it.
  void handleScanResult(const std::optional<std::string>& text, PLMCodeScan::Source source);
  // The camera's panel on the page (0 while it is closed).
  uint64_t cameraPanel() const { return camera_; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void act(const PLMCodeScan::Decision& decision, PLMCodeScan::Source source);
  void startCamera();
  void stopCamera();
  bool handling_ = false;
  uint64_t camera_ = 0;
  std::shared_ptr<PLMCodeScan> scan_;
};
