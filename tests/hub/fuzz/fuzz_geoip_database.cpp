// GeoIP databases from outside: the country database a download brings (a tar.gz
// archive or a bare file, from the user's source or the vendor's), and the databases a
// user opens with the application. Byte 0 picks the road, the rest is the body:
//   0  a download named "...tar.gz" (gunzip, the tar reader, the database checks)
//   1  a download named "...mmdb", newer than the open database
//   2  the same, older: installed on the user's word
//   3  an ASN database opened with the application
// Whatever is installed then answers lookups of IPv4 and IPv6 addresses.
//
// Invariants: a database reported installed is the open one, of the type and build
// time the report gives; an ASN database installed answers lookups; nothing else is
// installed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PLMTemporaryHome.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMMMDB.h"
#include "hub/PLMGeoIPUpdater.h"
#include "platform/PLMFiles.h"

// Debian's libmaxminddb (1.7.1) keeps the pool of a metadata section it fails to read
// (a few KiB per file refused); the leak is the library's, not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libmaxminddb.so\n";
}

namespace fuzz_geoip_database {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void lookups() {
  auto& db = PLMMMDB::sharedDB();
  for (const char* ip : {"1.2.3.4", "8.8.8.8", "2001:db8::1", "::1", "::ffff:1.2.3.4", "not an address"}) {
    (void)db.lookupString(std::string(ip));
    (void)db.asnLookupString(std::string(ip));
    (void)db.asnInfoFromIPStringInfoRomIPString(std::string(ip));
    (void)db.countryNameFromIPString(std::string(ip));
  }
  (void)PLMMMDB::currentDatabaseInfo();
  (void)PLMMMDB::currentASNDatabaseInfo();
}

// Back to no database at all for the next input.
void forget() {
  PLMMMDB::closeDatabases();
  for (const auto& folder : {PLMFileManager::MMDBDirectoryURL(), PLMFileManager::ASNMMDBDirectoryURL()}) {
    PLMFiles::removeItem(folder);
    PLMFiles::createDirectories(folder, 0700);
  }
  PLMMMDB::openDatabases();
}

}  // namespace fuzz_geoip_database

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_geoip_database;
  // Goes with the process, its folder with it.
  static plm::test::TemporaryHome home("pellumo-fuzz-geoip");
  (void)home;
  if (size < 1 || size > (1 << 20)) return 0;
  forget();
  const PLMData body(data + 1, data + size);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      const auto report = PLMGeoIPUpdater::examine(
          body, data[0] % 4 == 0 ? "GeoLite2-Country.tar.gz" : "GeoLite2-Country.mmdb", PLMDate::fromUnix(0));
      if (report.kind == PLMGeoIPUpdater::Report::Installed) {
        check(PLMMMDB::currentDatabaseTypeString() == report.type);
        check(report.description == PLMGeoIPUpdater::description(report.type, PLMMMDB::currentDatabaseDate()));
      } else {
        check(!PLMMMDB::currentDatabaseTypeString());
      }
      break;
    }
    case 2: {
      const auto report = PLMGeoIPUpdater::examine(body, "GeoLite2-Country.mmdb", PLMDate::fromUnix(1e12));
      check(report.kind != PLMGeoIPUpdater::Report::Installed);
      if (report.kind == PLMGeoIPUpdater::Report::Older && PLMGeoIPUpdater::create()->installOlder(report.database))
        check(PLMMMDB::currentDatabaseTypeString() == report.type);
      break;
    }
    default:
      if (PLMMMDB::updateWithASNDatabase(body)) check(PLMMMDB::currentASNDatabaseTypeString().has_value());
      break;
  }
  lookups();
  return 0;
}
