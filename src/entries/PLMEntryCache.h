#pragma once
// Scripts and bodies that entries refer to by location (rewrites, HTTP backends) and
// the cache names of remote resources. The caches are filled by the configuration
// manager and the state hub; entries only read them, under the MD5 name of the whole
// location text ("#" part included).
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMValue.h"

// MD5 of the text as 32 lower-case hex digits; nullopt for an absent or empty text.
std::optional<std::string> plm_entryMD5Name(const std::optional<std::string>& text);

// The file of a script location in the script cache; nullopt without a location.
std::optional<std::string> plm_cachedScriptFile(const std::optional<std::string>& location);
// The cached text of a script location, read as UTF-8; nullopt when absent or unreadable.
std::optional<std::string> plm_cachedScriptOfLocation(const std::optional<std::string>& location);
// The cached script under an MD5 name. A name that is not a plain file name (a path,
// "..") finds nothing: names may come from scripts.
std::optional<std::string> plm_cachedScriptWithMD5Name(const std::optional<std::string>& name);
// The same for bodies in the data cache.
std::optional<PLMData> plm_cachedDataOfLocation(const std::optional<std::string>& location);
std::optional<PLMData> plm_cachedDataWithMD5Name(const std::optional<std::string>& name);

// A body location the caches can be filled from: a URL reference whose scheme, when it
// has one, is http or https (a scheme-less text is a local name). Other schemes are
// never fetched. Empty texts are refused.
bool plm_isFetchableLocation(std::string_view location);
// A script location: the same test on its text before the first "#" (the rest is
// the script's argument).
bool plm_isFetchableScriptLocation(std::string_view location);
// The scheme of a URL text when it begins with one (RFC 3986: a letter, then letters,
// digits, "+", "-", "." up to ":"); nullopt otherwise.
std::optional<std::string> plm_URLSchemeOf(std::string_view text);
