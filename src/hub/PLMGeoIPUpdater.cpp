#include "hub/PLMGeoIPUpdater.h"

#include <zlib.h>

#include <cstring>
#include <limits>

#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMMMDB.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"

namespace {

constexpr size_t kTarBlock = 512;
constexpr size_t kMaximumDatabase = size_t(256) * 1024 * 1024;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string field(const uint8_t* p, size_t length) {
  size_t n = 0;
  while (n < length && p[n]) n++;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// An octal number field, or GNU's base-256 form for large sizes; nullopt when broken.
std::optional<uint64_t> numberField(const uint8_t* p, size_t length) {
  if (p[0] & 0x80) {
    uint64_t value = p[0] & 0x7f;
    for (size_t i = 1; i < length; i++) {
      if (value >> 56) return std::nullopt;
      value = value << 8 | p[i];
    }
    return value;
  }
  uint64_t value = 0;
  size_t i = 0;
  while (i < length && p[i] == ' ') i++;
  bool any = false;
  for (; i < length && p[i] >= '0' && p[i] <= '7'; i++, any = true) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + uint64_t(p[i] - '0');
  }
  return any ? std::optional(value) : std::nullopt;
}

// The file name the server suggests: Content-Disposition's, else the URL's last path
// component.
std::string suggestedFileName(const PLMURLResponse& response) {
  if (auto disposition = response.valueForHTTPHeaderField("Content-Disposition")) {
    const auto at = disposition->find("filename=");
    if (at != std::string::npos) {
      std::string name = disposition->substr(at + 9);
      if (auto end = name.find(';'); end != std::string::npos) name.resize(end);
      name = plm_trimBlanks(name);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      if (!name.empty()) return PLMFiles::lastPathComponent(name);
    }
  }
  auto url = PLMURL::URLWithString(response.URLString);
  return url ? PLMFiles::lastPathComponent(url->path()) : std::string();
}

}  // namespace

std::optional<PLMData> PLMGeoIPUpdater::databaseInBody(const PLMData& body, const std::string& name) {
  if (endsWith(name, "tar.gz")) {
    auto archive = gunzipped(body);
    if (!archive) archive = body;  // a body that is no gzip stream is read as it came
    return countryDatabaseInTarArchive(*archive);
  }
  if (endsWith(name, "mmdb")) return body;
  return std::nullopt;
}

std::shared_ptr<PLMGeoIPUpdater> PLMGeoIPUpdater::create() {
  return std::shared_ptr<PLMGeoIPUpdater>(new PLMGeoIPUpdater());
}

std::optional<PLMData> PLMGeoIPUpdater::gunzipped(const PLMData& data) {
  if (data.size() < 2 || data[0] != 0x1f || data[1] != 0x8b) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  PLMData out;
  uint8_t buffer[65536];
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = uInt(data.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    if (out.size() > kMaximumDatabase * 2) status = Z_MEM_ERROR;
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<PLMData> PLMGeoIPUpdater::countryDatabaseInTarArchive(const PLMData& archive) {
  std::string longName;
  for (size_t at = 0; at + kTarBlock <= archive.size();) {
    const uint8_t* header = archive.data() + at;
    if (std::all_of(header, header + kTarBlock, [](uint8_t b) { return b == 0; })) return std::nullopt;
    auto size = numberField(header + 124, 12);
    if (!size || *size > archive.size()) return std::nullopt;
    const size_t data = at + kTarBlock;
    if (data + *size > archive.size()) return std::nullopt;
    std::string name = field(header, 100);
    if (std::memcmp(header + 257, "ustar", 5) == 0) {
      const std::string prefix = field(header + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (!longName.empty()) name = std::exchange(longName, std::string());
    const char type = char(header[156]);
    if (type == 'L') {
      longName = field(archive.data() + data, size_t(*size));
    } else if (type == 'x') {
      // A pax header: its "path" record names the next entry.
      const std::string records(reinterpret_cast<const char*>(archive.data() + data), size_t(*size));
      for (const auto& line : plm_split(records, "\n"))
        if (auto eq = line.find(" path="); eq != std::string::npos) longName = line.substr(eq + 6);
    } else if ((type == '0' || type == '\0') && endsWith(name, "GeoLite2-Country.mmdb")) {
      return PLMData(archive.begin() + long(data), archive.begin() + long(data + *size));
    }
    at = data + (size_t(*size) + kTarBlock - 1) / kTarBlock * kTarBlock;
  }
  return std::nullopt;
}

PLMGeoIPUpdater::Outcome PLMGeoIPUpdater::installIfNewer(const PLMData& database, PLMDate than) {
  if (database.empty() || database.size() > kMaximumDatabase) return Outcome::Refused;
  const std::string candidate = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "MMDB_tmp.mmdb");
  if (!PLMFiles::writeFile(candidate, database.data(), database.size())) return Outcome::Refused;
  const auto built = PLMMMDB::dateFromDatabase(candidate);
  const int64_t type = PLMMMDB::typeFromDatabase(candidate);
  PLMFiles::removeItem(candidate);
  if (!built || type != PLMMMDB::Country) {
    PLMLogError("[PLMDashboardManager] The downloaded GeoIP file is no country database.");
    return Outcome::Refused;
  }
  if (*built <= than) return Outcome::NotNewer;
  if (!PLMMMDB::updateWithDatabase(database)) return Outcome::Refused;
  PLMLogInfo("[PLMDashboardManager] Installed the GeoIP country database of {:.0f}.", built->unixSeconds());
  return Outcome::Installed;
}

int64_t PLMGeoIPUpdater::updateInterval() const {
  auto defaults = PLMUserDefaults::standard();
  return defaults->objectForKey(kPLMMMDBUpdateInterval).isNull() ? -1 : defaults->integerForKey(kPLMMMDBUpdateInterval);
}

void PLMGeoIPUpdater::setUpdateInterval(int64_t seconds) {
  PLMUserDefaults::standard()->setInteger(kPLMMMDBUpdateInterval, seconds);
}

std::string PLMGeoIPUpdater::sourceURL() const {
  return PLMUserDefaults::standard()->stringForKey(kPLMMMDBSourceURL).value_or("");
}

void PLMGeoIPUpdater::setSourceURL(const std::string& url) {
  const std::string value = plm_trimBlanks(url);
  if (value.empty())
    PLMUserDefaults::standard()->removeObjectForKey(kPLMMMDBSourceURL);
  else
    PLMUserDefaults::standard()->setObject(kPLMMMDBSourceURL, value);
}

void PLMGeoIPUpdater::checkAndUpdateGeoIPDatabase(std::function<void(Outcome)> done) {
  auto finish = [done](Outcome outcome) {
    if (done) plm_async_main([done, outcome] { done(outcome); });
  };
  const int64_t stored = PLMUserDefaults::standard()->integerForKey(kPLMMMDBUpdateInterval);
  const int64_t interval = stored < 1 ? std::numeric_limits<int64_t>::max() : stored;
  PLMMMDB::sharedDB();
  const double age = PLMDate::now().unixSeconds() - PLMMMDB::currentDatabaseDate().unixSeconds();
  if (!(age > double(interval))) return finish(Outcome::NotDue);

  std::string source = plm_trimBlanks(PLMUserDefaults::standard()->stringForKey(kPLMMMDBSourceURL).value_or(""));
  if (source.empty()) {
    const auto key = PLMSystemInfo::mmdbLicenseKey();
    if (!key || key->empty()) return finish(Outcome::NoSource);
    source = vendorURL(*key);
  }
  const PLMDate than = PLMMMDB::currentDatabaseDate();
  fetch(source, [than, finish](std::optional<PLMData> body, std::optional<PLMURLResponse> response,
                               std::optional<PLMError> error) {
    if (error || !response || response->statusCode != 200 || !body || body->empty()) {
      PLMLogError("[PLMDashboardManager] The GeoIP download failed: {}",
                  error ? error->message : "status " + std::to_string(response ? response->statusCode : 0));
      return finish(Outcome::DownloadFailed);
    }
    auto database = databaseInBody(*body, suggestedFileName(*response));
    if (!database) return finish(Outcome::Refused);
    finish(installIfNewer(*database, than));
  });
}

void PLMGeoIPUpdater::fetch(const std::string& source, Fetched done) {
  std::weak_ptr<PLMGeoIPUpdater> weak = shared_from_this();
  PLMDownloadSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = std::chrono::seconds(60);
  auto session = PLMDownloadSession::sessionWithConfiguration(
      configuration, PLMDispatchQueue::serial("com.ambrelio.pellumo.dashboard-manager.geoip-queue"));
  PLMURLRequest request;
  request.URLString = source;
  request.setValue(PLMSystemInfo::HTTPUserAgent(), "User-Agent");
  request.setValue("Pellumo", "X-Requested-With");
  auto task = session->dataTaskWithRequest(
      request, [weak, session, done](std::optional<PLMData> body, std::optional<PLMURLResponse> response,
                                     std::optional<PLMError> error) {
        session->invalidateAndCancel();
        plm_async_main([weak, done, body = std::move(body), response = std::move(response), error] {
          if (!weak.lock()) return;
          done(body, response, error);
        });
      });
  task->resume();
}

std::string PLMGeoIPUpdater::vendorURL(const std::string& licenseKey) {
  char url[1024];
  std::snprintf(url, sizeof url, kVendorEndpoint, plm_percentEncode(licenseKey, PLMPercentSet::URIComponent).c_str());
  return url;
}

std::string PLMGeoIPUpdater::description(const std::string& type, PLMDate built) {
  static const PLMDateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss'Z'", "en_GB", "UTC");
  return type + " " + formatter.stringFromDate(built);
}

std::string PLMGeoIPUpdater::openDescription() {
  PLMMMDB::sharedDB();
  auto type = PLMMMDB::currentDatabaseTypeString();
  if (!type) return {};
  return description(*type, PLMMMDB::currentDatabaseDate());
}

void PLMGeoIPUpdater::updateNow(const std::string& source, std::function<void(Report)> done) {
  PLMMMDB::sharedDB();
  const PLMDate openDate = PLMMMDB::currentDatabaseDate();
  const std::string openType = PLMMMDB::currentDatabaseTypeString().value_or("");
  const std::string open = openDescription();
  fetch(source, [done, openDate, openType, open](std::optional<PLMData> body, std::optional<PLMURLResponse> response,
                                                 std::optional<PLMError> error) {
    Report report;
    if (error || !response) {
      report.kind = Report::TransportFailed;
      report.message = error ? error->message : std::string();
    } else if (response->statusCode != 200) {
      report.kind = Report::BadStatus;
      report.status = response->statusCode;
    } else {
      report = examine(body.value_or(PLMData()), suggestedFileName(*response), openDate);
    }
    report.openType = openType;
    report.openDescription = open;
    done(std::move(report));
  });
}

PLMGeoIPUpdater::Report PLMGeoIPUpdater::examine(const PLMData& body, const std::string& name, PLMDate openDate) {
  Report report;
  auto database = body.empty() ? std::nullopt : databaseInBody(body, name);
  if (!database) return report;
  const std::string working = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "MMDB_tmp.mmdb");
  PLMError error;
  if (!PLMFiles::writeFile(working, database->data(), database->size(), 0600, &error)) {
    report.kind = Report::WriteFailed;
    report.message = error.message;
    return report;
  }
  const auto built = PLMMMDB::dateFromDatabase(working);
  const auto type = PLMMMDB::typeStringFromDatabase(working);
  const int64_t kind = PLMMMDB::typeFromDatabase(working);
  PLMFiles::removeItem(working);
  if (!built) {
    report.kind = Report::NotADatabase;
    return report;
  }
  report.type = type.value_or("");
  report.description = description(report.type, *built);
  if (kind != PLMMMDB::Country) {
    report.kind = Report::NotACountryDatabase;
    return report;
  }
  if (*built == openDate) {
    report.kind = Report::SameDate;
  } else if (*built < openDate) {
    report.kind = Report::Older;
    report.database = std::move(*database);
  } else {
    // The open database stays in use unless the new one opens.
    report.kind = PLMMMDB::updateWithDatabase(*database) ? Report::Installed : Report::InstallFailed;
  }
  return report;
}

bool PLMGeoIPUpdater::installOlder(const PLMData& database) {
  return PLMMMDB::updateWithDatabase(database);
}
