#pragma once
// Small helpers the tunnel-side stores share: directory listings by creation date,
// removal of a database with its companion files, local date fields for names, and
// the line splitting the stored rows need.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMValue.h"

struct PLMDatedEntry {
  std::string path;
  PLMDate created;
};

// The visible entries of a directory (top level only, names starting with "." skipped)
// whose names end in `suffix`, oldest first by creation date (PLMFiles::creationDate,
// the helper every process uses); entries without a readable date are left out.
// nullopt when the directory cannot be listed.
std::optional<std::vector<PLMDatedEntry>> plm_entriesByCreationDate(const std::string& directory,
                                                                    std::string_view suffix = {});

// Removes a database file whose name ends in "db", then its companions with "db-journal",
// "db-shm" and "db-wal" in place of "db". Errors are ignored.
void plm_removeDatabaseFiles(const std::string& path);

// The calendar fields of a date in local time.
struct PLMLocalDate {
  long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
PLMLocalDate plm_localDate(PLMDate date);

// Appends to a file and flushes it to storage before closing; the file is created when
// `create` is set, else a missing file writes nothing. Answers whether all was written.
bool plm_appendToFile(const std::string& path, const void* bytes, size_t size, bool create);

// The lines of a text: split at "\n", "\r" or "\r\n" (one terminator); a terminator at
// the very end opens no further line, and an empty text has no lines.
std::vector<std::string> plm_lines(std::string_view text);
