#include "ui/screens/resources/PLMScanCodeViewController.h"

#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

PLMAlert scanAlert(const PLMCodeScan::Decision& d, std::function<void()> after = {}) {
  PLMAlert alert{.title = PLMText::key(d.title), .message = PLMText::verbatim(d.message)};
  if (after)
    alert.actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true, std::move(after)}};
  else
    alert.actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}};
  return alert;
}

// The server editor when it is the screen, or the first child of it.
bool isServerEditor(PLMUIViewController* screen) {
  return PLMScreenTable::application().stands<PLMTo::ServerEditor>(screen);
}

}  // namespace

PLMScanCodeViewController::PLMScanCodeViewController(std::shared_ptr<PLMCodeScan> scan)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kNone, .modalInPresentation = true}),
      scan_(std::move(scan)) {}

PLMScanCodeViewController::~PLMScanCodeViewController() {
  stopCamera();
  PLMLogDebug("[PLMScanCodeViewController] Dealloc.");
}

void PLMScanCodeViewController::sheetDidLoad() {
  setSheetTitle("ACCESSIBILITY_SCAN_QR_CODE");
  setBarButton(PLMListBarSlot::kLeft, "close-button", [this] {
    cancelButtonClicked();
  })->setAccessibilityLabel(PLMText("ACTION_CANCEL").resolved());
  startCamera();
}

// Frames are read off the main queue's turn as they come; one without a code asks for
// the next, the first with one stops the camera and is acted on.
void PLMScanCodeViewController::startCamera() {
  if (camera_) return;
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  camera_ = PLMUIPageServices::shared().watchCamera([weak](std::optional<std::string> path) {
    auto self = std::static_pointer_cast<PLMScanCodeViewController>(weak.lock());
    if (!self) return false;
    if (!path) {
      // No camera (none, refused or closed): the image upload remains.
      self->camera_ = 0;
      return false;
    }
    auto text = PLMCodeScan::decodeImage(PLMFiles::readFile(*path).value_or(PLMData()));
    if (!text || self->handling_) return true;
    self->camera_ = 0;
    self->handleScanResult(text, PLMCodeScan::Source::Camera);
    return false;
  });
}

void PLMScanCodeViewController::stopCamera() {
  if (!camera_) return;
  PLMUIPageServices::shared().closePanel(camera_);
  camera_ = 0;
}

std::vector<PLMListSection> PLMScanCodeViewController::sections() {
  return {{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                      .title = "ACCESSIBILITY_SCAN_QR_CODE",
                      .detail = "MESSAGE_SCAN_QR_IMAGE",
                      .clear = true},
           .rows = {{.kind = &PLMListCells::rightDetailPop, .text = "ACTION_BROWSE", .onSelect = [this] {
                       importButtonClicked();
                     }}}}};
}

void PLMScanCodeViewController::cancelButtonClicked() {
  stopCamera();
  dismissNonInteractively();
}

void PLMScanCodeViewController::importButtonClicked() {
  auto picker = std::make_shared<PLMUIDocumentPickerViewController>(std::vector<std::string>{"public.image"},
                                                                    PLMUIDocumentPickerMode::Import);
  picker->setDelegate(std::dynamic_pointer_cast<PLMUIDocumentPickerDelegate>(shared_from_this()));
  presentViewController(picker, true);
}

// Only the first file counts; the uploaded copy goes once it is read.
void PLMScanCodeViewController::documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController&,
                                                                     const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const auto bytes = PLMFiles::readFile(urls.front());
  for (const auto& url : urls) PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(url));
  handleQRCodeImage(bytes.value_or(PLMData()));
}

void PLMScanCodeViewController::handleQRCodeImage(const PLMData& bytes) {
  bool isImage = false;
  auto text = PLMCodeScan::decodeImage(bytes, &isImage);
  if (!isImage) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = "PELLUMO_0625",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    return;
  }
  handleScanResult(text, PLMCodeScan::Source::Image);
}

void PLMScanCodeViewController::handleScanResult(const std::optional<std::string>& text, PLMCodeScan::Source source) {
  // One result at a time; later ones are dropped while it is handled.
  if (handling_) return;
  handling_ = true;
  PLMLogDebug("[PLMScanCodeViewController] Scan result of {} characters", text ? text->size() : 0);
  scan_->decide(text, source, guarded([this, source](PLMCodeScan::Decision decision) {
                  handling_ = false;
                  act(decision, source);
                }));
}

void PLMScanCodeViewController::act(const PLMCodeScan::Decision& d, PLMCodeScan::Source) {
  if (!d.closeScanner) {
    scanAlert(d).present(*this);
    return;
  }
  stopCamera();
  std::weak_ptr<PLMUIViewController> presenter;
  if (auto* below = presentingViewController()) presenter = below->weak_from_this();
  if (d.kind == PLMCodeScan::Decision::Kind::OpenLink) {
    dismissNonInteractively([presenter, link = d.link] {
      auto open = [link] { PLMUIApplication::shared().openURL(link); };
      if (auto below = presenter.lock(); below && below->presentingViewController())
        below->dismissViewControllerAnimated(true, open);
      else
        open();
    });
    return;
  }
  auto alert = scanAlert(d, d.added ? std::function<void()>([presenter] {
                           auto below = presenter.lock();
                           if (below && isServerEditor(below.get())) below->dismissViewControllerAnimated(true);
                         })
                                    : std::function<void()>());
  dismissNonInteractively([presenter, alert] {
    if (auto below = presenter.lock()) alert.present(*below);
  });
}
