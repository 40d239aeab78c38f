#pragma once
// The text work of the log panel, apart from the view: counting and cutting lines, where
// the tail of a large file starts, and the search of a file's bytes line by line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PLMLogText {

// The most lines shown at once, and the largest file read whole (8 MiB).
inline constexpr size_t kShownLines = 1000;
inline constexpr uint64_t kLargestWholeFile = 8 * 1024 * 1024;
// A file of this size is read and shown whole (else only its tail, when asked).
inline constexpr bool readsWhole(uint64_t size) {
  return size <= kLargestWholeFile;
}

// Lines of a text; "\r\n", "\n" and "\r" each end one. A last line without an ending
// counts.
size_t countLines(std::string_view text);
// The first `n` lines, their endings kept but the last one's dropped; a text of fewer
// lines as it is.
std::string firstLines(std::string_view text, size_t n);
// Where the last `lines` lines begin: the offset of the `lines`-th "\n" from the end (so
// the tail starts with a line ending), of the first "\n" when there are fewer, or the
// length when there is none.
size_t tailStart(std::string_view bytes, size_t lines = kShownLines);

struct Match {
  std::string line;           // with its "\n" when it had one
  size_t at = 0, length = 0;  // the first match, in bytes of `line`
  bool operator==(const Match&) const = default;
};
// The last `limit` lines that contain `needle` ignoring case, in file order. Every line
// counts, the last one also without a final "\n"; lines that are not UTF-8 or empty are
// skipped.
std::vector<Match> searchBytes(std::string_view bytes, std::string_view needle, size_t limit = kShownLines);

}  // namespace PLMLogText
