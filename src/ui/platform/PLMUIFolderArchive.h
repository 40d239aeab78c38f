#pragma once
// A folder handed over as one file: an uncompressed POSIX tar archive (ustar) of the
// folder, its entries named "<folder name>/<path inside>", so unpacking it anywhere
// gives the folder back. Regular files and folders only: a link inside is left out
// (it could point anywhere on the machine), as is anything that is neither. Any thread.
#include <optional>
#include <string>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"

namespace PLMUIFolderArchive {

// The archive held in memory: a shared folder is a handful of exported records.
inline constexpr size_t kMaxArchiveLength = 256u << 20;

// nullopt with the reason when the folder cannot be read, an entry's name does not fit
// the format (more than 255 bytes) or the archive would pass kMaxArchiveLength.
std::optional<PLMData> tarOfFolder(const std::string& folder, PLMError* error = nullptr);

}  // namespace PLMUIFolderArchive
