#pragma once
// File-system helpers shared by every process.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

namespace PLMFiles {

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
// mkdir -p; existing directories keep their mode. Answers whether the path is a directory.
bool createDirectories(const std::string& path, mode_t mode = 0755, PLMError* error = nullptr);
bool removeItem(const std::string& path, PLMError* error = nullptr);  // file or whole tree
std::optional<PLMData> readFile(const std::string& path, PLMError* error = nullptr);
std::optional<std::string> readText(const std::string& path, PLMError* error = nullptr);
// Temporary file beside the target, flushed, then renamed over it: readers see the
// old or the new content, never a part. `durable` also syncs the data to disk first.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode = 0644,
                         PLMError* error = nullptr, bool durable = true);
inline bool writeFileAtomically(const std::string& path, const PLMData& d, mode_t mode = 0644, PLMError* e = nullptr,
                                bool durable = true) {
  return writeFileAtomically(path, d.data(), d.size(), mode, e, durable);
}
inline bool writeFileAtomically(const std::string& path, std::string_view s, mode_t mode = 0644, PLMError* e = nullptr,
                                bool durable = true) {
  return writeFileAtomically(path, s.data(), s.size(), mode, e, durable);
}
// Writes every byte to a descriptor, retrying short and interrupted writes.
bool writeAll(int fd, const void* bytes, size_t size);
// Plain write (truncate and write in place).
bool writeFile(const std::string& path, const void* bytes, size_t size, mode_t mode = 0644, PLMError* error = nullptr);
// Files of a folder someone else made (a received dump): a link among them may point
// at a key or a huge file elsewhere, and what is taken in leaves again with a later
// export. These open without following a link (the last path component; a link put in
// place meanwhile is refused too) and take only a regular file, read in blocks: never
// a buffer sized from what the file claims.
// A regular file of at most `limit` bytes. nullopt with the reason otherwise: ELOOP for
// a link, ENOTSUP for anything else that is no regular file, EFBIG past the limit.
std::optional<PLMData> readReceivedFile(const std::string& path, uint64_t limit, PLMError* error = nullptr);
// The same copied into `to` (written with `mode`), spending `budget` (bytes left for
// the whole copy of which this file is a part): EFBIG when the file needs more. A part
// of `to` written before a failure is removed.
bool copyReceivedFile(const std::string& from, const std::string& to, mode_t mode, uint64_t& budget,
                      PLMError* error = nullptr);
// Whether the path itself (not what a link names) is a directory.
bool isRealDirectory(const std::string& path);
// Names of the entries of a directory (no "." or ".."), unsorted; nullopt when unreadable.
std::optional<std::vector<std::string>> listDirectory(const std::string& path, PLMError* error = nullptr);

// Dates. The creation date is our own "user.pellumo.creation-date" attribute when set,
// else the file system's birth time, else the modification time; every process uses
// this one helper so they agree on which file is newest.
std::optional<PLMDate> creationDate(const std::string& path);
bool setCreationDate(const std::string& path, PLMDate date);
std::optional<PLMDate> modificationDate(const std::string& path);
bool setModificationDate(const std::string& path, PLMDate date);
std::optional<PLMDate> accessDate(const std::string& path);

// Extended attributes; `name` is given without the "user." prefix Linux requires.
bool setExtendedAttribute(const std::string& path, const std::string& name, const PLMData& value);
std::optional<PLMData> extendedAttribute(const std::string& path, const std::string& name);
bool removeExtendedAttribute(const std::string& path, const std::string& name);

// The do-not-back-up and hidden flags of the original platform, kept as attributes.
bool setExcludedFromBackup(const std::string& path, bool excluded);
bool isExcludedFromBackup(const std::string& path);
bool setHidden(const std::string& path, bool hidden);
bool isHidden(const std::string& path);

// A file name from outside input: non-empty, no "/", not "." or "..", no NUL.
bool isSafeFileName(std::string_view name);
// `relative` joined under `directory` when it stays inside it: no absolute path, no
// ".." component, no empty or NUL-holding component. nullopt otherwise.
std::optional<std::string> safeChildPath(const std::string& directory, std::string_view relative);

std::string joinPath(std::string_view a, std::string_view b);
std::string lastPathComponent(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);

}  // namespace PLMFiles
