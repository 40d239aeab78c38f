#pragma once
// The bodies of captured exchanges as the capture screens show, search and export them:
// a stored body may still carry the chunk framing of chunked transfer and the
// compression its Content-Encoding names; both are undone here, once for every screen.
// Also the small header-text helpers the screens share. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/PLMEncoding.h"
#include "platform/PLMValue.h"

namespace PLMHTTPContent {

// The chunk framing removed: each "size[;ext]\r\n" line is read as hexadecimal, its
// bytes taken, the two after them skipped. Fails (nullopt) for a chunk that runs past
// the end, a size that overflows, or nothing gathered (also a body of only the zero
// chunk). Never reads past the end of `body`.
std::optional<PLMData> dechunked(PLMBytes body);

// Whether the header text declares chunked transfer ("\r\nTransfer-Encoding: chunked",
// case ignored).
bool isChunked(std::string_view headers);

// The compression a header line "Content-Encoding: <name>" names: 1 gzip, 2 deflate,
// 3 br, 4 zstd, 0 none (gzip tested first, then the others; case ignored).
int compressOption(std::string_view headers);

// The body for display: de-chunked when chunked, then its one named coding undone.
// nullopt without a body or header text, or when either step fails or gives nothing.
std::optional<PLMData> parseHTTPContent(const std::optional<PLMData>& body, const std::optional<std::string>& headers);

// The fuller decoding of the folder export: every coding of the Content-Encoding list
// undone, the last applied first (HTTP lists codings in the order they were applied).
// Without a body or header text the body as it is; nullopt when de-chunking or a
// required decoder fails. lz4, lzfse and lzma bytes that do not decode, and names
// not known here, leave the bytes as they are.
std::optional<PLMData> parseHTTPBodyContent(const std::optional<PLMData>& body,
                                            const std::optional<std::string>& headers);

// The request as a script for the script editor: the head's method, header lines and
// the body decoded for display in the head's charset (no body text when either step
// fails), filled into the application's request template. nullopt when the head has no
// method or header line, or the template is missing.
std::optional<std::string> requestScript(const std::string& url, const std::optional<std::string>& head,
                                         const std::optional<PLMData>& body);

// A stored header block as text: UTF-8, else ISO Latin-1; nullopt for no or empty bytes.
std::optional<std::string> headerText(const std::optional<PLMData>& bytes);
// Bytes as text in the IANA encoding named (UTF-8, ISO-8859-1, US-ASCII and what ICU
// knows); nullopt when they do not decode.
std::optional<std::string> textInEncoding(PLMBytes bytes, const std::string& encoding);
// Spaces, tabs and line breaks removed at both ends.
std::string trimmed(std::string_view text);
// "B", "KB", "MB" in whole units, "GB" with two decimals: 1536 -> "1KB".
std::string sizeText(uint64_t bytes);

}  // namespace PLMHTTPContent
