#pragma once
// The exchange of a logged request, opened from its request detail: the captured
// exchange as PLMHTTPSessionDetailViewController shows it, and under the URLs what
// worked on the request: the script engine that made it, or the rewrite lines applied
// to it. A line whose script ran in an engine opens that engine's log, as does the
// engine's row; any other line is copied from its menu. A request whose capture is gone
// (or never was) still opens: its heads and bodies say so, and its share button opens
// the URL.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"

class PLMDashboardLook;
class PLMFavoriteRecords;
class PLMRequestRecords;

class PLMHTTPRecordViewController : public PLMHTTPSessionDetailViewController {
 public:
  struct Stores {
    // The engines' records and the requests they made.
    std::shared_ptr<PLMRequestRecords> records;
    // Whether an engine's log lists its requests, as the event viewer does.
    std::shared_ptr<PLMDashboardLook> look;
    // Where the exchange is kept as a favourite.
    std::shared_ptr<PLMFavoriteRecords> favorites;
  };
  // What the request log tells of the request.
  struct Request {
    std::optional<PLMHTTPRecord> record;  // none: not captured
    std::string absoluteURL;
    std::optional<std::string> modifiedURL;
    std::optional<std::string> rewrite;  // the rewrite lines applied, one a line
    std::optional<std::string> forwardEngine, backwardEngine, fetchEngine;
  };
  PLMHTTPRecordViewController(Request request, Stores stores);
  // The section of what worked on the request (its rows known by the engine's identifier
  // or the rewrite line), and the row of a head or body that was not captured.
  static constexpr const char* kWorkedOnId = "worked on";
  static constexpr const char* kNotCapturedRowId = "not captured";
  std::string className() const override { return "PLMHTTPRecordViewController"; }

  bool hasExchange() const { return hasExchange_; }
  const std::vector<std::string>& rewriteLines() const { return rewriteLines_; }
  // The engine a rewrite line's script ran in: the response side's for a rule on the
  // response, else the request side's; none for a line that reads as no rule.
  std::optional<std::string> engineOfRewrite(const std::string& line) const;
  // The log sheet of the engine of that identifier in the newest request log; nothing
  // when the log has no such engine.
  void openEngineLog(const std::string& identifier);
  // The share button: with an exchange the sheet (open the URL, HAR, the folder),
  // without one the URL opened at once.
  void requestShareButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  PLMListSection workedOnSection();

  Stores stores_;
  bool hasExchange_;
  std::vector<std::string> rewriteLines_;
  std::optional<std::string> forwardEngine_, backwardEngine_, fetchEngine_;
};
