#pragma once
// GeoIP lookups: the country of an IP address and its autonomous system, from the
// newest MaxMind database file of the group's GeoLite2 and ASNGeoLite2 folders (by
// creation date). Each process opens them once, memory-mapped. Lookups may run on any
// thread, also while an update swaps a database in.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMMMDB {
 public:
  // Kinds of database files.
  enum Kind : int64_t { Unknown = 0, Country = 1, ASN = 2 };

  // The one instance; opens the databases on first use.
  static PLMMMDB& sharedDB();

  // The two-letter ISO code of the address's country, or nullopt.
  std::optional<std::string> lookupString(const std::optional<std::string>& ip) const;
  // The autonomous system number, or -1.
  int64_t asnLookupString(const std::optional<std::string>& ip) const;
  // The autonomous system's organisation, or nullopt.
  std::optional<std::string> asnInfoFromIPStringInfoRomIPString(const std::optional<std::string>& ip) const;
  // The country's name in the current locale (ICU's default), or nullopt.
  std::optional<std::string> countryNameFromIPString(const std::optional<std::string>& ip) const;

  // The open database's build time; the Unix epoch when none is open.
  static PLMDate currentDatabaseDate();
  static PLMDate currentASNDatabaseDate();
  static std::optional<std::string> currentDatabaseTypeString();
  static std::optional<std::string> currentASNDatabaseTypeString();
  // "<type>, <build date>", or nullopt when none is open.
  static std::optional<std::string> currentDatabaseInfo();
  static std::optional<std::string> currentASNDatabaseInfo();

  // Facts of a database file (opened and closed again).
  static std::optional<std::string> typeStringFromDatabase(const std::string& path);
  static int64_t typeFromDatabase(const std::string& path);
  static std::optional<PLMDate> dateFromDatabase(const std::string& path);
  static std::optional<PLMDate> dateFromASNDatabase(const std::string& path);
  static std::optional<std::string> verifyDatabaseWithFilePath(const std::string& path);
  static std::optional<std::string> verifyASNDatabaseWithFilePath(const std::string& path);

  // Stores a newer database under a time-stamped name and opens it in place of the
  // current one. The file is written atomically; a database that cannot be opened is
  // removed again and the current one stays open.
  static bool updateWithDatabase(const PLMData& bytes);
  static bool updateWithASNDatabase(const PLMData& bytes);

  // Opens both databases from their folders as at first use (a new process; tests).
  // In the tunnel the oldest file of a folder holding several is removed first.
  static void openDatabases();
  // Closes both (tests).
  static void closeDatabases();

 private:
  PLMMMDB() = default;
};
