#pragma once
// A folder handed over as one file: an uncompressed POSIX tar archive (ustar) of the
// folder, its entries named "<folder name>/<path inside>", so unpacking it anywhere
// gives the folder back. Regular files and folders only: a link inside is left out
// (it could point anywhere on the machine), as is anything that is neither. Any thread.
#include <optional>
#include <string>
#include <vector>

#include "foundation/PLMEncoding.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

namespace PLMUIFolderArchive {

// The archive held in memory: a shared folder is a handful of exported records.
inline constexpr size_t kMaxArchiveLength = 256u << 20;

// nullopt with the reason when the folder cannot be read, an entry's name does not fit
// the format (more than 255 bytes) or the archive would pass kMaxArchiveLength.
std::optional<PLMData> tarOfFolder(const std::string& folder, PLMError* error = nullptr);

// The regular files of an uploaded tar archive (ustar, with GNU long names and pax
// "path" records as other tools write them), in archive order, as their names stand in
// it: nothing is unpacked to disk, so a name is only a label the caller checks.
// Folders, links and other kinds are skipped. nullopt with the reason for bytes that
// are not such an archive or an entry that runs past the end.
struct File {
  std::string path;
  PLMData bytes;
};
std::optional<std::vector<File>> filesOfArchive(PLMBytes archive, PLMError* error = nullptr);

}  // namespace PLMUIFolderArchive
