#include "foundation/PLMMMDB.h"

#include <maxminddb.h>
#include <strings.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMStoreSupport.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"

namespace {

using Handle = std::shared_ptr<MMDB_s>;

struct Slot {
  const char* name;          // file name stem, e.g. "GeoLite2-Country"
  const char* missingError;  // "Error - MMDB No such file in %s"
  const char* lookupError;
  std::string (*directory)();
  Handle handle;
};

std::mutex gSlotsMutex;
Slot gCountry{"GeoLite2-Country", "Error - MMDB No such file in %s", "Error - MMDB lookup IP %s error",
              &PLMFileManager::MMDBDirectoryURL, nullptr};
Slot gASN{"GeoLite2-ASN", "Error - ASN MMDB No such file in %s", "Error - ASN MMDB lookup IP %s error",
          &PLMFileManager::ASNMMDBDirectoryURL, nullptr};

// These messages go to the process's standard error (the system log of a service).
void systemLog(const char* format, const std::string& argument) {
  std::fprintf(stderr, format, argument.c_str());
  std::fputc('\n', stderr);
}

Handle openHandle(const std::string& path) {
  auto* db = new MMDB_s{};
  if (MMDB_open(path.c_str(), MMDB_MODE_MASK, db) != MMDB_SUCCESS) {
    delete db;
    return nullptr;
  }
  return Handle(db, [](MMDB_s* d) {
    MMDB_close(d);
    delete d;
  });
}

Handle current(Slot& slot) {
  std::lock_guard<std::mutex> lock(gSlotsMutex);
  return slot.handle;
}

void install(Slot& slot, Handle handle) {
  std::lock_guard<std::mutex> lock(gSlotsMutex);
  slot.handle = std::move(handle);  // lookups still holding the old one keep it mapped
}

void openSlot(Slot& slot) {
  std::string dir = slot.directory();
  auto entries = plm_entriesByCreationDate(dir);
  if (!entries) {
    systemLog(slot.missingError, dir);
    install(slot, nullptr);
    return;
  }
  if (entries->empty()) {
    install(slot, nullptr);
    return;
  }
  // One file per start goes, so the tunnel keeps at most two per kind.
  if (PLMSystemInfo::isPacketTunnelExtensionApp() && entries->size() > 1) {
    PLMFiles::removeItem(entries->front().path);
  }
  const std::string& newest = entries->back().path;
  Handle h = openHandle(newest);
  if (!h) systemLog(slot.missingError, newest);
  install(slot, std::move(h));
}

std::string typeString(const MMDB_s& db) {
  return db.metadata.database_type ? db.metadata.database_type : "";
}
PLMDate buildDate(const MMDB_s& db) {
  return PLMDate::fromUnix(double(db.metadata.build_epoch));
}

// The platform's standard date text: "2025-03-07 10:00:00 +0000".
std::string standardText(PLMDate date) {
  time_t t = static_cast<time_t>(date.unixSeconds());
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

std::optional<std::string> info(const Handle& h) {
  if (!h) return std::nullopt;
  return typeString(*h) + ", " + standardText(buildDate(*h));
}

template <class Read>
auto withFile(const std::string& path, Read read) -> decltype(read(std::declval<const MMDB_s&>())) {
  if (path.empty()) return std::nullopt;
  Handle h = openHandle(path);
  if (!h) return std::nullopt;
  return read(*h);
}

// Looks the text up; nullopt on an error (logged) or when there is no entry.
std::optional<MMDB_lookup_result_s> lookup(const Slot& slot, const Handle& h, const std::string& ip) {
  int gaiError = 0, mmdbError = MMDB_SUCCESS;
  MMDB_lookup_result_s result = MMDB_lookup_string(h.get(), ip.c_str(), &gaiError, &mmdbError);
  if (gaiError != 0 || mmdbError != MMDB_SUCCESS) {
    systemLog(slot.lookupError, ip);
    return std::nullopt;
  }
  if (!result.found_entry) return std::nullopt;
  return result;
}

std::optional<std::string> stringAt(MMDB_lookup_result_s& result, const char* first, const char* second) {
  MMDB_entry_data_s data{};
  int status = second ? MMDB_get_value(&result.entry, &data, first, second, nullptr)
                      : MMDB_get_value(&result.entry, &data, first, nullptr);
  if (status != MMDB_SUCCESS || !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return std::nullopt;
  return std::string(data.utf8_string, data.data_size);
}

bool update(Slot& slot, const PLMData& bytes) {
  auto t = plm_localDate(PLMDate::now());
  char name[128];
  std::snprintf(name, sizeof name, "%s-%04ld%02ld%02ld_%02ld%02ld%02ld.mmdb", slot.name, t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string directory = slot.directory();
  std::string path = directory + "/" + name;
  // Checked under a hidden name first, so a broken download never becomes the newest
  // file; the rename gives a new inode, so a database still mapped under the same
  // name stays intact.
  std::string candidate = directory + "/." + name + ".part";
  if (!PLMFiles::writeFileAtomically(candidate, bytes)) return false;
  Handle h = openHandle(candidate);
  if (!h || ::rename(candidate.c_str(), path.c_str()) != 0) {
    systemLog(slot.missingError, path);
    PLMFiles::removeItem(candidate);
    return false;
  }
  install(slot, std::move(h));
  return true;
}

}  // namespace

PLMMMDB& PLMMMDB::sharedDB() {
  static PLMMMDB* db = [] {
    openDatabases();
    return new PLMMMDB();
  }();
  return *db;
}

void PLMMMDB::openDatabases() {
  openSlot(gCountry);
  openSlot(gASN);
}

void PLMMMDB::closeDatabases() {
  install(gCountry, nullptr);
  install(gASN, nullptr);
}

std::optional<std::string> PLMMMDB::lookupString(const std::optional<std::string>& ip) const {
  Handle h = current(gCountry);
  if (!h || !ip) return std::nullopt;
  auto result = lookup(gCountry, h, *ip);
  if (!result) return std::nullopt;
  return stringAt(*result, "country", "iso_code");
}

int64_t PLMMMDB::asnLookupString(const std::optional<std::string>& ip) const {
  Handle h = current(gASN);
  if (!h || !ip) return -1;
  auto result = lookup(gASN, h, *ip);
  if (!result) return -1;
  MMDB_entry_data_s data{};
  if (MMDB_get_value(&result->entry, &data, "autonomous_system_number", nullptr) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UINT32) {
    return -1;
  }
  return data.uint32;
}

std::optional<std::string> PLMMMDB::asnInfoFromIPStringInfoRomIPString(const std::optional<std::string>& ip) const {
  Handle h = current(gASN);
  if (!h || !ip) return std::nullopt;
  auto result = lookup(gASN, h, *ip);
  if (!result) return std::nullopt;
  return stringAt(*result, "autonomous_system_organization", nullptr);
}

std::optional<std::string> PLMMMDB::countryNameFromIPString(const std::optional<std::string>& ip) const {
  auto code = lookupString(ip);
  if (!code || code->empty()) return std::nullopt;
  std::string locale = "_" + *code;
  UChar name[256];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getDisplayCountry(locale.c_str(), uloc_getDefault(), name, 256, &status);
  // ICU answers the code itself, with a warning, for a region it has no name for.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) return std::nullopt;
  return plm_utf8FromUTF16(std::u16string_view(name, static_cast<size_t>(length)));
}

PLMDate PLMMMDB::currentDatabaseDate() {
  Handle h = current(gCountry);
  return h ? buildDate(*h) : PLMDate::fromUnix(0);
}

PLMDate PLMMMDB::currentASNDatabaseDate() {
  Handle h = current(gASN);
  return h ? buildDate(*h) : PLMDate::fromUnix(0);
}

std::optional<std::string> PLMMMDB::currentDatabaseTypeString() {
  Handle h = current(gCountry);
  return h ? std::optional<std::string>(typeString(*h)) : std::nullopt;
}

std::optional<std::string> PLMMMDB::currentASNDatabaseTypeString() {
  Handle h = current(gASN);
  return h ? std::optional<std::string>(typeString(*h)) : std::nullopt;
}

std::optional<std::string> PLMMMDB::currentDatabaseInfo() {
  return info(current(gCountry));
}
std::optional<std::string> PLMMMDB::currentASNDatabaseInfo() {
  return info(current(gASN));
}

std::optional<std::string> PLMMMDB::typeStringFromDatabase(const std::string& path) {
  return withFile(path, [](const MMDB_s& db) { return std::optional<std::string>(typeString(db)); });
}

int64_t PLMMMDB::typeFromDatabase(const std::string& path) {
  auto type = typeStringFromDatabase(path);
  if (!type) return Unknown;
  if (!strcasecmp(type->c_str(), "GeoLite2-Country") || !strcasecmp(type->c_str(), "GeoIP2-Country")) return Country;
  if (!strcasecmp(type->c_str(), "GeoLite2-ASN")) return ASN;
  return Unknown;
}

std::optional<PLMDate> PLMMMDB::dateFromDatabase(const std::string& path) {
  return withFile(path, [](const MMDB_s& db) { return std::optional<PLMDate>(buildDate(db)); });
}

std::optional<PLMDate> PLMMMDB::dateFromASNDatabase(const std::string& path) {
  return dateFromDatabase(path);
}

std::optional<std::string> PLMMMDB::verifyDatabaseWithFilePath(const std::string& path) {
  return withFile(path, [](const MMDB_s& db) {
    return std::optional<std::string>(typeString(db) + ", " + standardText(buildDate(db)));
  });
}

std::optional<std::string> PLMMMDB::verifyASNDatabaseWithFilePath(const std::string& path) {
  return verifyDatabaseWithFilePath(path);
}

bool PLMMMDB::updateWithDatabase(const PLMData& bytes) {
  return update(gCountry, bytes);
}
bool PLMMMDB::updateWithASNDatabase(const PLMData& bytes) {
  return update(gASN, bytes);
}
