#pragma once
// Keeps the GeoIP country database current: when the open database is older than the
// update interval (standard kPLMMMDBUpdateInterval, seconds; below 1 never), it is
// downloaded from the user's source (standard kPLMMMDBSourceURL) or, with the user's
// licence key, from the vendor's download service, as a tar.gz archive or a bare
// database, checked (a country database whose build time can be read) and installed
// when it is newer than the open one. Every failure leaves the old database in place.
//
// Downloads verify the server's certificate against the system's trust store; a
// server whose certificate fails is never taken a database from.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMDownloadSession.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMGeoIPUpdater : public std::enable_shared_from_this<PLMGeoIPUpdater> {
 public:
  // Why a check ended.
  enum class Outcome { Installed, NotDue, NoSource, DownloadFailed, Refused, NotNewer };
  static constexpr const char* kVendorEndpoint =
      "https://download.maxmind.com/app/geoip_download?edition_id=GeoLite2-Country&license_key=%s&suffix=tar.gz";

  static std::shared_ptr<PLMGeoIPUpdater> create();

  // What the settings screen's update row reports.
  struct Report {
    enum Kind {
      TransportFailed,  // message: the error's text
      BadStatus,        // status
      NoDatabase,       // a name ending neither "tar.gz" nor "mmdb", no body, no member
      WriteFailed,      // message
      NotADatabase,
      NotACountryDatabase,
      SameDate,
      Installed,
      Older,  // `database` may be installed with installOlder()
      InstallFailed,
    } kind = NoDatabase;
    std::string message;
    int64_t status = 0;
    std::string openType, openDescription;  // the open database's, read when the update began
    std::string type, description;          // the downloaded database's
    PLMData database;
  };
  // The vendor's address for a licence key (percent-encoded).
  static std::string vendorURL(const std::string& licenseKey);
  // Downloads `source` now and reports; `done` runs on the main queue while the updater
  // lives. Nothing is installed but a newer country database.
  void updateNow(const std::string& source, std::function<void(Report report)> done);
  // The user's update interval in seconds (standard kPLMMMDBUpdateInterval); -1 when
  // none is stored.
  int64_t updateInterval() const;
  void setUpdateInterval(int64_t seconds);
  // The user's source address as stored (standard kPLMMMDBSourceURL); empty when none.
  std::string sourceURL() const;
  // A blank address removes it.
  void setSourceURL(const std::string& url);
  // The decision on a downloaded body (the steps after the transfer).
  static Report examine(const PLMData& body, const std::string& suggestedName, PLMDate openDate);
  // Installs a database that is older than the open one, on the user's word.
  bool installOlder(const PLMData& database);
  // "<type> yyyy-MM-dd'T'HH:mm:ss'Z'" of a database.
  static std::string description(const std::string& type, PLMDate built);
  // The open country database's description ("" when none is open).
  static std::string openDescription();
  // checkAndUpdateGeoIPDatabase; `done` (optional) runs on the main queue.
  void checkAndUpdateGeoIPDatabase(std::function<void(Outcome outcome)> done = {});

  // The country database inside a tar archive (the entry whose name ends with
  // "GeoLite2-Country.mmdb"), or nullopt.
  static std::optional<PLMData> countryDatabaseInTarArchive(const PLMData& archive);
  // The gzip stream's content, or nullopt when it does not decode.
  static std::optional<PLMData> gunzipped(const PLMData& data);
  // The database a downloaded body carries by its suggested name: a "tar.gz" archive's
  // country member, an "mmdb" body itself; nullopt otherwise.
  static std::optional<PLMData> databaseInBody(const PLMData& body, const std::string& name);
  // Checks a candidate database and installs it when it is newer than `than`.
  static Outcome installIfNewer(const PLMData& database, PLMDate than);

 private:
  PLMGeoIPUpdater() = default;
  using Fetched = std::function<void(std::optional<PLMData> body, std::optional<PLMURLResponse> response,
                                     std::optional<PLMError> error)>;
  // One GET of the source; `done` runs on the main queue while the updater lives.
  void fetch(const std::string& source, Fetched done);
  std::shared_ptr<PLMDownloadSession> session_;
};
