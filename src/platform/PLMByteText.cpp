#include "platform/PLMByteText.h"

#include <array>
#include <cstdio>

namespace {

constexpr uint64_t kKiB = 1ull << 10, kMiB = 1ull << 20, kGiB = 1ull << 30;
// A server list's used traffic turns to terabytes 1023 bytes short of 2^40.
constexpr uint64_t kUsageTerabytesFrom = (1ull << 40) - 1023;

// One row per style, in the order of PLMByteTextStyle.
struct StyleRow {
  PLMByteTextStyle style;
  const char* separator;             // between number and unit
  std::array<const char*, 5> units;  // bytes, KB, MB, GB, TB
  bool terabytes;
};
constexpr std::array kStyles{
    StyleRow{PLMByteTextStyle::Compact, "", {"B", "KB", "MB", "GB", nullptr}, false},
    StyleRow{PLMByteTextStyle::Detail, "", {"Bytes", "KB", "MB", "GB", nullptr}, false},
    StyleRow{PLMByteTextStyle::Spaced, " ", {"Bytes", "KB", "MB", "GB", nullptr}, false},
    StyleRow{PLMByteTextStyle::Folder, " ", {"B", "KB", "MB", "GB", nullptr}, false},
    StyleRow{PLMByteTextStyle::Usage, " ", {"Bytes", "KB", "MB", "GB", "TB"}, true},
    StyleRow{PLMByteTextStyle::Rate, "", {"B/s", "KB/s", "MB/s", "GB/s", nullptr}, false},
    StyleRow{PLMByteTextStyle::SpacedRate, " ", {"B/s", "KB/s", "MB/s", "GB/s", nullptr}, false},
};
static_assert([] {
  for (size_t i = 0; i < kStyles.size(); i++)
    if (size_t(kStyles[i].style) != i) return false;
  return true;
}());

std::string whole(uint64_t n, const char* separator) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llu%s", static_cast<unsigned long long>(n), separator);
  return buffer;
}

// Two decimals of (n >> shift) / 1024 computed in single precision, as the figures
// have always been shown.
std::string fraction(uint64_t n, unsigned shift, const char* separator) {
  char buffer[48];
  const float value = static_cast<float>(n >> shift) / 1024.0f;
  std::snprintf(buffer, sizeof buffer, "%.2f%s", static_cast<double>(value), separator);
  return buffer;
}

}  // namespace

PLMByteTextParts plm_byteTextParts(uint64_t count, PLMByteTextStyle style) {
  const StyleRow& row = kStyles[size_t(style)];
  if (count < kKiB) return {whole(count, row.separator), row.units[0]};
  if (count < kMiB) return {whole(count >> 10, row.separator), row.units[1]};
  if (count < kGiB) return {whole(count >> 20, row.separator), row.units[2]};
  if (row.terabytes && count >= kUsageTerabytesFrom) return {fraction(count, 30, row.separator), row.units[4]};
  return {fraction(count, 20, row.separator), row.units[3]};
}

std::string plm_byteText(uint64_t count, PLMByteTextStyle style) {
  return plm_byteTextParts(count, style).text();
}
