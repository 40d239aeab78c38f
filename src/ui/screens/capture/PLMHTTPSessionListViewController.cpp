#include "ui/screens/capture/PLMHTTPSessionListViewController.h"

#include <algorithm>

#include "foundation/PLMRequestInfo.h"
#include "hub/PLMCapturedBody.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMSymbolGallery.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/capture/PLMCaptureImages.h"
#include "ui/screens/capture/PLMCapturedSessions.h"
#include "ui/screens/capture/PLMHTTPContent.h"
#include "ui/screens/capture/PLMHTTPSessionListViewCell.h"

PLMHTTPSessionListViewController::PLMHTTPSessionListViewController(std::shared_ptr<PLMRequestRecords> records,
                                                                   std::string folder, bool imported)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      exchanges_(std::move(records)),
      folder_(std::move(folder)),
      imported_(imported) {}

PLMHTTPSessionListViewController::~PLMHTTPSessionListViewController() {
  PLMLogDebug("[PLMHTTPSessionListViewController] Dealloc.");
}

void PLMHTTPSessionListViewController::sheetDidLoad() {
  if (auto close = container().dismissButton()) close->setAccessibilityLabel(PLMText("ACCESSIBILITY_CLOSE").resolved());
  setSheetTitle(PLMText::verbatim(PLMFiles::lastPathComponent(folder_)));
  auto search = setBarButton(PLMListBarSlot::kRight, "magnifyingglass", [this] { searchButtonClicked(); });
  auto glass = PLMUIImage::systemImage("magnifyingglass");
  search->setImage(glass, PLMUIControlState::Normal);
  search->setImage(glass, PLMUIControlState::Highlighted);
  search->setAccessibilityLabel(PLMText("ACCESSIBILITY_CAPTURE_SEARCH").resolved());
  // Nothing is touched or dismissed before the exchanges show.
  beginFirstLoad();
}

void PLMHTTPSessionListViewController::viewDidAppear(bool animated) {
  PLMListSheetViewController::viewDidAppear(animated);
  if (loaded_) return;
  PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), guarded([this] { load(); }));
}

void PLMHTTPSessionListViewController::load() {
  if (loaded_) return;
  records_ = PLMCapturedSessions::loadRecords(*exchanges_, folder_, imported_);
  searchResultRecords_ = records_;
  loaded_ = true;
  reload();
  endFirstLoad();
}

void PLMHTTPSessionListViewController::reloadSearchResultsWithOptions(const SearchOptions& options) {
  withLoadingOverlay(PLMTimingPanel::shortestAnimationInterval(), [this, options] {
    searchOptions_ = options;
    searchResultRecords_ = PLMCapturedSessions::filterRecords(records_, options);
    reload();
  });
}

void PLMHTTPSessionListViewController::searchButtonClicked() {
  std::vector<std::string> hosts;
  for (const auto& r : records_) {
    if (!r.absoluteURL) continue;
    auto url = PLMURL::URLWithString(*r.absoluteURL);
    if (!url || !url->host() || url->host()->empty()) continue;
    if (std::find(hosts.begin(), hosts.end(), *url->host()) == hosts.end()) hosts.push_back(*url->host());
  }
  PLMOpen(*this, PLMTo::SessionSearchOptions{.options = searchOptions_,
                                             .completion = guarded([this](const SearchOptions& options) {
                                               reloadSearchResultsWithOptions(options);
                                             }),
                                             .domains = std::move(hosts)});
}

void PLMHTTPSessionListViewController::openRecord(const PLMHTTPRecord& record) {
  PLMOpen(*this, PLMTo::HTTPExchange{.record = record, .absoluteURL = record.absoluteURL.value_or("")});
}

void PLMHTTPSessionListViewController::loadThumbnail(const PLMHTTPRecord& record, PLMHTTPSessionListViewCell& cell) {
  const auto& thumbnail = cell.optionalImageView();
  if (!thumbnail) return;
  thumbnail->setImage(plm_captureImage("placeholder"));
  auto headers = PLMHTTPContent::headerText(record.responseHeaders);
  if (!record.responseBodyFileURL || !headers) return;
  std::weak_ptr<PLMUITableViewCell> weakCell = std::static_pointer_cast<PLMUITableViewCell>(cell.shared_from_this());
  const int64_t index = record.index;
  const std::string file = *record.responseBodyFileURL;
  PLMUIClock::shared().after(0, guarded([weakCell, index, file, headers] {
                               auto cell = std::dynamic_pointer_cast<PLMHTTPSessionListViewCell>(weakCell.lock());
                               // The row may show another record by now (a search reloaded it): only its own goes in.
                               if (!cell || cell->tag() != index || !cell->optionalImageView()) return;
                               auto decoded = PLMHTTPContent::parseHTTPContent(PLMFiles::readFile(file), headers);
                               if (!decoded) return;
                               auto icon = PLMCapturedBody::image(*decoded);
                               if (!icon || icon->width <= 1 || icon->height <= 1) return;
                               cell->optionalImageView()->setImage(plm_imageFromIconImage(*icon));
                             }));
}

namespace {
// A traffic figure after its mark, the mark 5 points under the baseline.
PLMUIAttributedString trafficText(const char* mark, uint64_t bytes, const PLMUIColorPtr& color) {
  PLMUIAttributedString text = PLMUIAttributedString::attachment(plm_captureImage(mark), {0, -5, 18, 18});
  text.append(PLMHTTPContent::sizeText(bytes), {.font = PLMFontPanel::smallMarkFont(), .foregroundColor = color});
  return text;
}
}  // namespace

std::string PLMHTTPSessionListViewController::rowId(const PLMHTTPRecord& record) {
  return std::to_string(record.index);
}

PLMListRow PLMHTTPSessionListViewController::rowFor(const PLMHTTPRecord& record) {
  const auto headers = PLMCapturedSessions::utf8(record.responseHeaders);
  auto content =
      PLMCapturedSessions::contentLine(headers && !headers->empty() ? headers : std::nullopt, record.responseBodySize);
  PLMHTTPSessionListViewCell::Content shown{
      .index = PLMCapturedSessions::indexText(record.index, records_.size()),
      .birthDate = record.tag.value_or(record.requestDateString.value_or("")),
      .method = PLMRequestInfo::markStringFromHTTPMethod(record.requestMethod.value_or("")).value_or(""),
      .url = record.absoluteURL.value_or("N/A"),
      .upload = trafficText("request-body", uint64_t(record.upSize), PLMColorPanel::uploadTextColor()),
      .download = trafficText("response-body", uint64_t(record.downSize), PLMColorPanel::downloadTextColor()),
      .contentType = content.text,
  };
  PLMListRow row{.id = rowId(record),
                 .kind = content.image ? &PLMHTTPSessionListViewCell::imageKind() : nullptr,
                 .text = PLMText::verbatim(shown.index + "  " + shown.birthDate),
                 .detail = PLMText::verbatim(shown.url),
                 .onSelect = [this, record] { openRecord(record); }};
  row.configure = [this, record, shown](PLMUITableViewCell& plain) {
    auto& cell = static_cast<PLMHTTPSessionListViewCell&>(plain);
    cell.setTag(record.index);
    cell.show(shown);
    loadThumbnail(record, cell);
  };
  return row;
}

std::vector<PLMListSection> PLMHTTPSessionListViewController::sections() {
  PLMListSection section{.id = kExchangesId,
                         .kind = &PLMHTTPSessionListViewCell::plainKind(),
                         // A row is as tall as its whole URL.
                         .rowHeight = PLMUITableView::kCellDimension};
  for (const auto& record : searchResultRecords_) section.rows.push_back(rowFor(record));
  return {std::move(section)};
}
