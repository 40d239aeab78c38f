#pragma once
// Texts of byte counts and rates as the screens write them: one rule of whole units of
// 1024 with a style for each place. Below 2^30 the count is shifted right by 0, 10 or 20
// (truncated, never rounded); from 2^30 on it is (count >> 20) / 1024 in single
// precision with two decimals, so 1,611,661,311 bytes still read 1.50GB.
//
//   style        1023          1536      1,048,576   1,610,612,736
//   Compact      1023B         1KB       1MB         1.50GB
//   Detail       1023Bytes     1KB       1MB         1.50GB
//   Spaced       1023 Bytes    1 KB      1 MB        1.50 GB
//   Folder       1023 B        1 KB      1 MB        1.50 GB
//   Usage        1023 Bytes    1 KB      1 MB        1.50 GB    (TB from 2^40 - 1024 on)
//   Rate         1023B/s       1KB/s     1MB/s       1.50GB/s
//   SpacedRate   1023 B/s      1 KB/s    1 MB/s      1.50 GB/s
//
// Negative counts (a total the engine has not written yet) are the caller's: each
// place shows its own mark for them. File sizes in the file browsers use
// plm_stringFromByteCount (platform/PLMStrings.h), a rule of its own.
#include <cstdint>
#include <string>

enum class PLMByteTextStyle {
  Compact,     // rows, totals, the traffic sheet, reports of server lists
  Detail,      // the request detail's traffic rows
  Spaced,      // the server panel's share sheets
  Folder,      // a captured-session folder's size
  Usage,       // a server list's used traffic
  Rate,        // the speed sheet's rows
  SpacedRate,  // the speed sheet's title
};

// The number and the unit apart, for places that draw them in two fonts; `number`
// carries the blank of the spaced styles ("1 " and "KB").
struct PLMByteTextParts {
  std::string number;
  std::string unit;
  std::string text() const { return number + unit; }
};

PLMByteTextParts plm_byteTextParts(uint64_t count, PLMByteTextStyle style);
std::string plm_byteText(uint64_t count, PLMByteTextStyle style);
