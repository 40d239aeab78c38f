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

#include "platform/PLMValue.h"

class PLMDownloadSession;

class PLMGeoIPUpdater : public std::enable_shared_from_this<PLMGeoIPUpdater> {
 public:
  // Why a check ended.
  enum class Outcome { Installed, NotDue, NoSource, DownloadFailed, Refused, NotNewer };
  static constexpr const char* kVendorEndpoint =
      "https://download.maxmind.com/app/geoip_download?edition_id=GeoLite2-Country&license_key=%s&suffix=tar.gz";

  static std::shared_ptr<PLMGeoIPUpdater> create();
  // checkAndUpdateGeoIPDatabase; `done` (optional) runs on the main queue.
  void checkAndUpdateGeoIPDatabase(std::function<void(Outcome outcome)> done = {});

  // The country database inside a tar archive (the entry whose name ends with
  // "GeoLite2-Country.mmdb"), or nullopt.
  static std::optional<PLMData> countryDatabaseInTarArchive(const PLMData& archive);
  // The gzip stream's content, or nullopt when it does not decode.
  static std::optional<PLMData> gunzipped(const PLMData& data);
  // Checks a candidate database and installs it when it is newer than `than`.
  static Outcome installIfNewer(const PLMData& database, PLMDate than);

 private:
  PLMGeoIPUpdater() = default;
  std::shared_ptr<PLMDownloadSession> session_;
};
