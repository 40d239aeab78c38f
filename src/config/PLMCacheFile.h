#pragma once
// Inside the configuration library only: the files of the URL-keyed caches (remote
// resources, scripts, data), named by the MD5 of a URL.
#include <optional>
#include <string>
#include <string_view>

namespace plm::config {

// The file named `name` + `suffix` in the directory; nullopt without a name (or with an
// empty one), for an empty directory, or for a name that is no plain file name (names
// are URL digests, nothing else is ours).
std::optional<std::string> cacheFilePath(const std::string& directory, const std::optional<std::string>& name,
                                         std::string_view suffix = "");

// Writes the bytes (atomically) unless the file already holds exactly them, in which
// case only its modification date moves. Answers whether the file holds them
// afterwards; `written` tells whether new content went to the file.
bool updateCacheFile(const std::string& path, std::string_view bytes, bool* written);

}  // namespace plm::config
