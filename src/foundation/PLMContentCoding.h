#pragma once
// HTTP's content codings (RFC 9110 section 8.4.1) for the clients of our own: gzip
// (and x-gzip), deflate, br, zstd and identity. Stateless; any thread.
#include <cstddef>
#include <optional>
#include <string_view>

#include "foundation/PLMEncoding.h"

// The decoded body; nullopt for a coding we do not know, input that does not decode or
// ends early, or output past `limit`. Concatenated gzip members decode as one body;
// "deflate" takes a zlib stream or the raw deflate data many servers send instead;
// bytes named gzip that do not begin like gzip come back as they are.
std::optional<PLMData> plm_decodeContentCoding(std::string_view coding, PLMBytes data,
                                               size_t limit = PLMEncoding::kDefaultDecompressedSizeLimit);
