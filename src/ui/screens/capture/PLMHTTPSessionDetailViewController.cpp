#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"

#include <sys/stat.h>

#include "hub/PLMCapturedBody.h"
#include "hub/PLMFavoriteRecords.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/capture/PLMCaptureImages.h"
#include "ui/screens/capture/PLMCaptureShare.h"
#include "ui/screens/capture/PLMHARExport.h"
#include "ui/screens/capture/PLMHTTPContent.h"
#include "ui/screens/capture/PLMHTTPExchangeText.h"
#include "ui/screens/capture/PLMRequestReplay.h"

namespace {

bool fileHasBytes(const std::optional<std::string>& path) {
  struct stat st;
  return path && ::stat(path->c_str(), &st) == 0 && st.st_size > 0;
}

std::optional<std::string> trimmedHeader(const std::optional<PLMData>& bytes) {
  auto text = PLMHTTPContent::headerText(bytes);
  if (!text) return std::nullopt;
  return PLMHTTPContent::trimmed(*text);
}

}  // namespace

PLMHTTPSessionDetailViewController::PLMHTTPSessionDetailViewController(std::shared_ptr<PLMFavoriteRecords> favorites,
                                                                       PLMHTTPRecord record, std::string absoluteURL,
                                                                       std::optional<std::string> modifiedURL)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped, .fullBarButton = true}),
      favorites_(std::move(favorites)),
      record_(std::move(record)),
      absoluteURL_(std::move(absoluteURL)),
      modifiedURL_(std::move(modifiedURL)) {
  if (modifiedURL_ && modifiedURL_->empty()) modifiedURL_.reset();
  requestHeaders_ = trimmedHeader(record_.requestHeaders);
  responseHeaders_ = trimmedHeader(record_.responseHeaders);
  hasRequestBody_ = fileHasBytes(record_.requestBodyFileURL);
  hasResponseBody_ = fileHasBytes(record_.responseBodyFileURL);
}

PLMHTTPSessionDetailViewController::PLMHTTPSessionDetailViewController(std::shared_ptr<PLMFavoriteRecords> favorites,
                                                                       PLMReplayHTTPRecord favorite)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped, .fullBarButton = true}),
      favorites_(std::move(favorites)),
      absoluteURL_(favorite.absoluteURLString.value_or("")),
      favorite_(std::move(favorite)) {
  record_.absoluteURL = favorite_->absoluteURLString;
  record_.requestHeaders = favorite_->requestHeader;
  record_.responseHeaders = favorite_->responseHeader;
  requestHeaders_ = trimmedHeader(record_.requestHeaders);
  responseHeaders_ = trimmedHeader(record_.responseHeaders);
  hasRequestBody_ = favorite_->requestBody && !favorite_->requestBody->empty();
  hasResponseBody_ = favorite_->responseBody && !favorite_->responseBody->empty();
}

PLMHTTPSessionDetailViewController::~PLMHTTPSessionDetailViewController() {
  PLMLogDebug("[{}] Dealloc.", className());
}

std::optional<PLMData> PLMHTTPSessionDetailViewController::storedBody(bool request) const {
  if (favorite_) return request ? favorite_->requestBody : favorite_->responseBody;
  const auto& file = request ? record_.requestBodyFileURL : record_.responseBodyFileURL;
  return file ? PLMFiles::readFile(*file) : std::nullopt;
}

std::optional<std::string> PLMHTTPSessionDetailViewController::requestScriptText() const {
  // A favourite's head as saved, when it is UTF-8; a captured one as shown.
  std::optional<std::string> head = requestHeaders_;
  if (favorite_) {
    head.reset();
    if (favorite_->requestHeader) {
      std::string text(favorite_->requestHeader->begin(), favorite_->requestHeader->end());
      if (plm_isValidUTF8(text)) head = std::move(text);
    }
  }
  if (!head) return std::nullopt;
  return PLMHTTPContent::requestScript(absoluteURL_, head, hasRequestBody_ ? storedBody(true) : std::nullopt);
}

void PLMHTTPSessionDetailViewController::convertButtonClicked() {
  if (auto script = requestScriptText()) PLMOpen(*this, PLMTo::ScriptEditor{.script = *script});
}

void PLMHTTPSessionDetailViewController::sheetDidLoad() {
  // The URL and the heads take the height their wrapped lines need; body rows keep theirs.
  tableView().setRowHeight(PLMUITableView::kAutomaticDimension);
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  auto share = setBarButton(PLMListBarSlot::kRight, "export-button", [this] { exportButtonClicked(); });
  share->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_EXPORT").resolved());
  playButton_ = setBarButton(PLMListBarSlot::kExtra, "play", [this] { playButtonClicked(); });
  plm_setCaptureImage(*playButton_, "play");
  playButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_REPLAY").resolved());
  if (!favorite_) {
    auto favorite = setBarButton(PLMListBarSlot::kAlternate, "favorite-button", [this] { favoriteButtonClicked(); });
    plm_setCaptureImage(*favorite, "favorite-button");
    favorite->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SAVE_FAVORITE").resolved());
  }
  // Nothing to replay without a head of header lines.
  playButton_->setHidden(!PLMHTTPRecord::extractHeadersFromRequest(requestHeaders_));
  // The script button shows only for a request that makes a script; on a favourite it
  // takes the place of the save button.
  if (playButton_->isHidden() || !requestScriptText()) return;
  convertButton_ = setBarButton(favorite_ ? PLMListBarSlot::kAlternate : PLMListBarSlot::kOptional, "script-button",
                                [this] { convertButtonClicked(); });
  plm_setCaptureImage(*convertButton_, "script-button");
  convertButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SCRIPT").resolved());
}

void PLMHTTPSessionDetailViewController::favoriteButtonClicked() {
  PLMAlert{.title = "PELLUMO_0400",
           .message = "PELLUMO_0401",
           .fields = {{.verbatim = true}},
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Default},
                       {"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const PLMAlert::Handler::Texts& texts) {
                          const std::string name = texts.empty() ? "" : texts[0];
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                                             [this, name] { saveFavorite(name); });
                        }}}}
      .present(*this);
}

bool PLMHTTPSessionDetailViewController::saveFavorite(const std::string& typedName) {
  const PLMTypedName name = PLMTypedName::check(typedName);
  if (!name) {
    PLMAlert{.title = "TITLE_ERROR", .message = name.messageKey(), .actions = {{"ACTION_DONE"}}}.present(*this);
    return false;
  }
  PLMReplayHTTPRecord favorite{.absoluteURLString = absoluteURL_,
                               .requestHeader = record_.requestHeaders,
                               .responseHeader = record_.responseHeaders};
  if (hasRequestBody_ && record_.requestBodyFileURL)
    favorite.requestBody = PLMFiles::readFile(*record_.requestBodyFileURL);
  if (hasResponseBody_ && record_.responseBodyFileURL)
    favorite.responseBody = PLMFiles::readFile(*record_.responseBodyFileURL);
  if (favorites_->save(favorite, name.name())) return true;
  PLMAlert{.title = "TITLE_ERROR", .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE", .actions = {{"ACTION_DONE"}}}.present(
      *this);
  return false;
}

void PLMHTTPSessionDetailViewController::playButtonClicked() {
  auto body = hasRequestBody_ ? storedBody(true) : std::nullopt;
  auto request = PLMRequestReplay::requestFor(absoluteURL_, requestHeaders_, body);
  if (!request) return;
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  PLMRequestReplay::replay(std::move(*request), [this, weak, overlay](std::string text) {
    overlay->removeHud();
    if (!weak.lock()) return;
    PLMAlert{.title = "PELLUMO_0397",
             .message = PLMText::verbatim(text),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true},
                         {"PELLUMO_0404", PLMUIAlertActionStyle::Default, false, [this] { shareTextDump(); }}}}
        .present(*this);
  });
}

std::optional<std::string> PLMHTTPSessionDetailViewController::decodedBodyText(bool request) const {
  if (!(request ? hasRequestBody_ : hasResponseBody_)) return std::nullopt;
  return PLMHTTPExchangeText::decodedBody(storedBody(request), request ? requestHeaders_ : responseHeaders_);
}

std::string PLMHTTPSessionDetailViewController::textDump() const {
  return PLMHTTPExchangeText::dump({.absoluteURL = absoluteURL_,
                                    .requestHeaders = requestHeaders_,
                                    .responseHeaders = responseHeaders_,
                                    .requestBody = decodedBodyText(true),
                                    .responseBody = decodedBodyText(false)});
}

void PLMHTTPSessionDetailViewController::shareTextDump() {
  const std::string file =
      PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(),
                         "request-" + std::to_string(int64_t(PLMDate::now().unixSeconds())) + ".txt");
  PLMCaptureShare::text(*this, file, textDump(), playButton_.get());
}

void PLMHTTPSessionDetailViewController::fail(const char* message) {
  PLMAlert{.title = "TITLE_ERROR", .message = message, .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMHTTPSessionDetailViewController::openBody(bool request, BodyView view, PLMUIView* source) {
  const auto& headers = request ? requestHeaders_ : responseHeaders_;
  auto stored = storedBody(request);
  if (!stored || stored->empty()) return;
  auto decoded = PLMHTTPContent::parseHTTPContent(stored, headers);
  if (!decoded) return fail("PELLUMO_0163");
  const std::string encoding = PLMHTTPRecord::encodingFromContentType(headers);
  switch (view) {
    case BodyView::Text:
      PLMOpen(*this, PLMTo::HTTPBody{.raw = std::move(*decoded), .encoding = encoding});
      return;
    case BodyView::JSON: {
      auto text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), encoding);
      if (!text) text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), "US-ASCII");
      if (!text) return;
      auto pretty = PLMHTTPExchangeText::prettyJSON(*text);
      if (!pretty) return fail("PELLUMO_0164");
      PLMOpen(*this, PLMTo::HTTPBody{.text = std::move(*pretty), .language = "json"});
      return;
    }
    case BodyView::Hex:
      PLMOpen(*this, PLMTo::HTTPBody{.text = PLMHTTPExchangeText::hex(plm_bytes(*decoded))});
      return;
    case BodyView::Image: {
      auto icon = PLMCapturedBody::image(*decoded);
      if (!icon) return fail("PELLUMO_0166");
      PLMOpen(*this, PLMTo::Image{plm_imageFromIconImage(*icon)});
      return;
    }
    case BodyView::Share:
      presentShareSheet({PLMUIActivityFile::withData(std::move(*decoded), request ? "request_body" : "response_body")},
                        source);
      return;
  }
}

void PLMHTTPSessionDetailViewController::exportButtonClicked() {
  PLMAlert{.style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true},
                       {"PELLUMO_0887", PLMUIAlertActionStyle::Default, false, [this] { shareHarButtonClicked(); }},
                       {"PELLUMO_0159", PLMUIAlertActionStyle::Default, false, [this] { shareButtonClicked(); }}}}
      .present(*this);
}

void PLMHTTPSessionDetailViewController::shareHarButtonClicked() {
  withLoadingOverlay(0, [this] {
    const auto exchange =
        favorite_ ? PLMHARExport::exchangeOfFavorite(*favorite_) : PLMHARExport::exchangeOfRecord(record_);
    const std::string document = PLMHARExport::documentOf({exchange}, PLMHARExport::Decoding::Display);
    PLMCaptureShare::text(*this, record_.defaultURLForExportHar(), document,
                          container().titleBar()->rightButton().get());
  });
}

void PLMHTTPSessionDetailViewController::shareButtonClicked() {
  const std::string folder = record_.defaultURLForDump();
  if (favorite_)
    favorite_->dumpToDirectoryOfURL(folder);
  else
    record_.dumpToDirectoryOfURL(folder);
  PLMCaptureShare::item(*this, folder, container().titleBar()->rightButton().get());
}

std::vector<PLMListSection> PLMHTTPSessionDetailViewController::sections() {
  return PLMHTTPSessionDetailRows::sections({.absoluteURL = absoluteURL_,
                                             .modifiedURL = modifiedURL_,
                                             .requestHeaders = requestHeaders_,
                                             .responseHeaders = responseHeaders_,
                                             .hasRequestBody = hasRequestBody_,
                                             .hasResponseBody = hasResponseBody_},
                                            [this](bool request, BodyView view) { openBody(request, view); });
}
