#pragma once
// Compiles the routing rules of a configuration into one SQLite file in the group's
// filter_pool folder, which the engine's filter manager opens read-only. Used by the
// application before it starts or reloads the engine, and by the engine itself when a
// home holds only a configuration.
//
// A database is built under a hidden temporary name in filter_pool and renamed into
// place only when it is complete, so a reader never sees a half-written file. Its
// time stamp (seconds since 1970) is the installed file's creation date; the engine
// opens the newest database created at or before the time stamp it is given.
//
// Class operations only; they keep no state, so they may run on any queue, but two
// builds should not race for the same time stamp (both callers use one queue).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

class PLMFilter;

class PLMFilterDatabaseBuilder {
 public:
  using FilterList = std::vector<std::shared_ptr<const PLMFilter>>;

  // Builds and installs a database from the filters in configuration order. Answers
  // the number of duplicate rules left out (0 or more) and sets `timeStamp`; answers
  // -1 (with `error` filled, `timeStamp` and filter_pool untouched) when no database
  // was installed.
  static int64_t setupFilterDatabaseForFilters(const FilterList& filters, double* timeStamp, PLMError* error = nullptr);

  // Whether the newest database can serve the current configuration file (it is newer
  // than the file's last change and carries the current format tag); its time stamp
  // goes to `timeStamp` when given.
  static bool reusableLatestDatabaseWithTimestamp(double* timeStamp);

  // Creation date of the newest database in filter_pool; nullopt without one, or when
  // the newest file does not carry the current format tag.
  static std::optional<PLMDate> creationDateOfLatestFilterDatabase();

  // Whether a filter_pool entry name can be a database (also the reader's test).
  static bool isDatabaseFileName(const std::string& name);
};
