#pragma once
// One captured exchange: its URL, the request head and body, the response head and
// body. A body opens as text, as highlighted JSON, as hex, as an image, or goes to the
// share sheet, always decoded first (chunk framing, content coding). The export button
// offers the exchange as a HAR file or as an exchange folder; the script button opens
// the request as a script in the script editor.
//
// PLMHTTPFavoriteDetailViewController is the same screen on a favourite: its bodies
// are the saved bytes, it offers no saving as a favourite (the script button takes
// that place), and its shares carry the favourite's name. PLMHTTPRecordViewController
// is the same screen on a logged request, with the rewrites and engines that worked on it.
#include <optional>
#include <string>

#include "foundation/PLMEncoding.h"
#include "foundation/PLMHTTPRecord.h"
#include "hub/PLMFavoriteRecords.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/capture/PLMHTTPSessionDetailRows.h"

class PLMHTTPSessionDetailViewController : public PLMListSheetViewController {
 public:
  // `modifiedURL`: the URL a rewrite sent the request to; shown under the URL when not
  // empty. `favorites`: where the exchange is saved as a favourite.
  PLMHTTPSessionDetailViewController(std::shared_ptr<PLMFavoriteRecords> favorites, PLMHTTPRecord record,
                                     std::string absoluteURL, std::optional<std::string> modifiedURL = std::nullopt);
  ~PLMHTTPSessionDetailViewController() override;
  std::string className() const override { return "PLMHTTPSessionDetailViewController"; }

  using BodyView = PLMHTTPSessionDetailRows::BodyView;
  // A body row's tap: `request` picks the side.
  void openBody(bool request, BodyView view, PLMUIView* source = nullptr);
  void exportButtonClicked();
  void shareHarButtonClicked();
  void shareButtonClicked();
  // Asks a name and saves the exchange as a favourite under it.
  void favoriteButtonClicked();
  bool saveFavorite(const std::string& typedName);
  // Sends the recorded request again and shows the answer (PLMRequestReplay).
  void playButtonClicked();
  // The recorded exchange as plain text (request line, header fields, bodies decoded,
  // JSON re-indented), shared as "request-<seconds>.txt".
  std::string textDump() const;
  void shareTextDump();
  // The request as a script (PLMHTTPContent::requestScript); nullopt: no script button.
  std::optional<std::string> requestScriptText() const;
  void convertButtonClicked();
  // The stored body of a side: the body file's bytes, or a favourite's saved bytes.
  std::optional<PLMData> storedBody(bool request) const;

  const PLMHTTPRecord& record() const { return record_; }
  const std::string& absoluteURL() const { return absoluteURL_; }
  const std::optional<std::string>& requestHeaders() const { return requestHeaders_; }
  const std::optional<std::string>& responseHeaders() const { return responseHeaders_; }
  bool hasRequestBody() const { return hasRequestBody_; }
  bool hasResponseBody() const { return hasResponseBody_; }
  const std::optional<PLMReplayHTTPRecord>& favorite() const { return favorite_; }
  const std::shared_ptr<PLMUIButton>& convertButton() const { return convertButton_; }

 protected:
  PLMHTTPSessionDetailViewController(std::shared_ptr<PLMFavoriteRecords> favorites, PLMReplayHTTPRecord favorite);
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void fail(const char* message);
  std::optional<std::string> decodedBodyText(bool request) const;

  std::shared_ptr<PLMFavoriteRecords> favorites_;
  PLMHTTPRecord record_;
  std::string absoluteURL_;
  std::optional<std::string> modifiedURL_;
  std::optional<std::string> requestHeaders_, responseHeaders_;
  bool hasRequestBody_ = false, hasResponseBody_ = false;
  std::shared_ptr<PLMUIButton> playButton_, convertButton_;
  std::optional<PLMReplayHTTPRecord> favorite_;
};

class PLMHTTPFavoriteDetailViewController : public PLMHTTPSessionDetailViewController {
 public:
  PLMHTTPFavoriteDetailViewController(std::shared_ptr<PLMFavoriteRecords> favorites, PLMReplayHTTPRecord favorite)
      : PLMHTTPSessionDetailViewController(std::move(favorites), std::move(favorite)) {}
  std::string className() const override { return "PLMHTTPFavoriteDetailViewController"; }
};
