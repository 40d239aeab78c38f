#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "hub/PLMCapturedBody.h"
#include "hub/PLMFavoriteRecords.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/capture/PLMCaptureImages.h"
#include "ui/screens/capture/PLMCaptureShare.h"
#include "ui/screens/capture/PLMHARExport.h"
#include "ui/screens/capture/PLMHTTPContent.h"
#include "ui/screens/capture/PLMRequestReplay.h"

namespace {

using W = PLMWireframePanel;
const PLMListCellKind kRecordCell = PLMListCellKind::plain("PLMHTTPRecordTableViewCellReuseIdentifier");
const PLMListCellKind kTextCell = PLMListCellKind::plain("PLMHTTPRecordTableViewCellHTTPHeaderReuseIdentifier");
constexpr const char* kBodyRows[] = {"PELLUMO_0156", "PELLUMO_0157", "PELLUMO_0158", "PELLUMO_0165", "PELLUMO_0159"};

bool fileHasBytes(const std::optional<std::string>& path) {
  struct stat st;
  return path && ::stat(path->c_str(), &st) == 0 && st.st_size > 0;
}

std::optional<std::string> trimmedHeader(const std::optional<PLMData>& bytes) {
  auto text = PLMHTTPContent::headerText(bytes);
  if (!text) return std::nullopt;
  return PLMHTTPContent::trimmed(*text);
}

// Lines split at CR LF or LF.
std::vector<std::string> headerLines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find('\n', from);
    std::string line = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

PLMUIAttributedString headerString(const std::string& headers, bool request) {
  PLMUIAttributedString out;
  const auto font = PLMFontPanel::HTTPRecordFont();
  const auto text = PLMColorPanel::textColor();
  const auto primary = PLMColorPanel::httpRecordPrimaryColor();
  const auto secondary = PLMColorPanel::httpRecordSecondaryColor();
  const auto lines = headerLines(headers);
  if (const size_t blank = lines[0].find(' '); blank != std::string::npos) {
    out.append(lines[0].substr(0, blank + 1), {.font = font, .foregroundColor = request ? secondary : text});
    out.append(lines[0].substr(blank + 1), {.font = font, .foregroundColor = request ? text : secondary});
  }
  for (size_t i = 1; i < lines.size(); i++) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    out.append("\n");
    out.append(lines[i].substr(0, colon + 1), {.font = font, .foregroundColor = primary});
    if (colon + 1 < lines[i].size()) out.append(lines[i].substr(colon + 1), {.font = font, .foregroundColor = text});
  }
  return out;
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
  auto play = plm_captureImage("play");
  playButton_->setImage(play, PLMUIControlState::Normal);
  playButton_->setImage(play, PLMUIControlState::Highlighted);
  playButton_->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_REPLAY").resolved());
  if (!favorite_) {
    auto favorite = setBarButton(PLMListBarSlot::kAlternate, "favorite-button", [this] { favoriteButtonClicked(); });
    auto star = plm_captureImage("favorite-button");
    favorite->setImage(star, PLMUIControlState::Normal);
    favorite->setImage(star, PLMUIControlState::Highlighted);
    favorite->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SAVE_FAVORITE").resolved());
  }
  // Nothing to replay without a head of header lines.
  playButton_->setHidden(!PLMHTTPRecord::extractHeadersFromRequest(requestHeaders_));
  // The script button shows only for a request that makes a script; on a favourite it
  // takes the place of the save button.
  if (playButton_->isHidden() || !requestScriptText()) return;
  convertButton_ = setBarButton(favorite_ ? PLMListBarSlot::kAlternate : PLMListBarSlot::kOptional, "script-button",
                                [this] { convertButtonClicked(); });
  auto script = plm_captureImage("script-button");
  convertButton_->setImage(script, PLMUIControlState::Normal);
  convertButton_->setImage(script, PLMUIControlState::Highlighted);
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
  const auto& headers = request ? requestHeaders_ : responseHeaders_;
  if (!(request ? hasRequestBody_ : hasResponseBody_)) return std::nullopt;
  auto decoded = PLMHTTPContent::parseHTTPContent(storedBody(request), headers);
  if (!decoded || decoded->empty()) return std::nullopt;
  if (auto json = prettyJSON(std::string(decoded->begin(), decoded->end()))) return json;
  auto text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), PLMHTTPRecord::encodingFromContentType(headers));
  if (!text) text = PLMHTTPContent::textInEncoding(plm_bytes(*decoded), "US-ASCII");
  return text;
}

std::string PLMHTTPSessionDetailViewController::textDump() const {
  std::string text = PLMHTTPRecord::methodFromRequest(requestHeaders_).value_or("") + " " + absoluteURL_ + "\n\n{\n";
  const auto fields = PLMHTTPRecord::extractHeadersFromRequest(requestHeaders_).value_or(PLMHTTPHeaderFields{});
  for (size_t i = 0; i < fields.size(); i++)
    text += "'" + fields[i].first + "' : '" + fields[i].second + "'" + (i + 1 < fields.size() ? ",\n" : "\n");
  text += "}\n\n";
  if (auto body = decodedBodyText(true)) text += *body + "\n\n";
  if (responseHeaders_ && !responseHeaders_->empty()) text += "\n\n\n\n" + *responseHeaders_ + "\n\n";
  if (auto body = decodedBodyText(false)) text += *body + "\n\n";
  return text;
}

void PLMHTTPSessionDetailViewController::shareTextDump() {
  const std::string file =
      PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(),
                         "request-" + std::to_string(int64_t(PLMDate::now().unixSeconds())) + ".txt");
  PLMCaptureShare::text(*this, file, textDump(), playButton_.get());
}

PLMUIAttributedString PLMHTTPSessionDetailViewController::attributedStringOfAbsoluteURL(const std::string& url) {
  return PLMUIAttributedString(url,
                               {.font = PLMFontPanel::HTTPRecordFont(), .foregroundColor = PLMColorPanel::textColor()});
}

PLMUIAttributedString PLMHTTPSessionDetailViewController::attributedStringOfRequestHeader(const std::string& headers) {
  return headerString(headers, true);
}

PLMUIAttributedString PLMHTTPSessionDetailViewController::attributedStringOfResponseHeader(const std::string& headers) {
  return headerString(headers, false);
}

std::optional<std::string> PLMHTTPSessionDetailViewController::prettyJSON(const std::string& text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
  return parsed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PLMHTTPSessionDetailViewController::hexString(PLMBytes bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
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
      auto pretty = prettyJSON(*text);
      if (!pretty) return fail("PELLUMO_0164");
      PLMOpen(*this, PLMTo::HTTPBody{.text = std::move(*pretty), .language = "json"});
      return;
    }
    case BodyView::Hex:
      PLMOpen(*this, PLMTo::HTTPBody{.text = hexString(plm_bytes(*decoded))});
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

PLMListSection PLMHTTPSessionDetailViewController::bodySection(bool request) {
  const bool has = request ? hasRequestBody_ : hasResponseBody_;
  PLMListSection section{
      .header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup, .title = request ? "PELLUMO_0152" : "PELLUMO_0154"},
      .kind = &kRecordCell,
      .rowHeight = W::iOS26CellHeightSettings()};
  if (!has) {
    section.rows.push_back({.text = "PELLUMO_0162", .enabled = false});
    return section;
  }
  for (int i = 0; i < 5; i++) {
    PLMListRow row{.text = kBodyRows[i], .accessory = PLMListAccessory::kDisclosure};
    row.onSelect = [this, request, i] {
      PLMUIView* source = nullptr;
      openBody(request, BodyView(i), source);
    };
    section.rows.push_back(std::move(row));
  }
  return section;
}

std::vector<PLMListSection> PLMHTTPSessionDetailViewController::sections() {
  auto textRow = [](PLMUIAttributedString text) {
    PLMListRow row{.text = PLMText::verbatim(text.string())};
    row.configure = [text](PLMUITableViewCell& cell) {
      auto label = cell.textLabel();
      label->setNumberOfLines(0);
      // The label is measured in its own font: the header's, not the row's default.
      label->setFont(PLMFontPanel::HTTPRecordFont());
      label->setAttributedText(text);
      cell.setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
    };
    return row;
  };
  auto headerSection = [&](const char* title, const std::optional<std::string>& headers, bool request) {
    PLMListSection section{.header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup, .title = title},
                           .kind = &kTextCell};
    section.rows.push_back(textRow(
        headers ? (request ? attributedStringOfRequestHeader(*headers) : attributedStringOfResponseHeader(*headers))
                : PLMUIAttributedString()));
    return section;
  };
  PLMListSection url{.header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup,
                                .title = "PELLUMO_0155",
                                .height = W::simpleHeaderViewTopSectionHeaderHeight()},
                     .kind = &kTextCell};
  url.rows.push_back(textRow(attributedStringOfAbsoluteURL(absoluteURL_)));
  if (modifiedURL_) url.rows.push_back(textRow(attributedStringOfAbsoluteURL(*modifiedURL_)));
  std::vector<PLMListSection> out;
  out.push_back(std::move(url));
  out.push_back(headerSection("PELLUMO_0151", requestHeaders_, true));
  out.push_back(bodySection(true));
  out.push_back(headerSection("PELLUMO_0153", responseHeaders_, false));
  out.push_back(bodySection(false));
  return out;
}
