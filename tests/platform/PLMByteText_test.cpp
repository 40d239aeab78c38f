#include "platform/PLMByteText.h"

#include <gtest/gtest.h>

namespace {
using S = PLMByteTextStyle;
}  // namespace

// Every style at the unit borders: whole units truncate, gigabytes come from whole
// mebibytes in single precision, and the usage text alone goes on to terabytes.
TEST(PLMByteText, StylesAtTheUnitBorders) {
  struct Row {
    uint64_t count;
    S style;
    const char* text;
  };
  const Row rows[] = {
      {0, S::Compact, "0B"},
      {1023, S::Compact, "1023B"},
      {1024, S::Compact, "1KB"},
      {1536, S::Compact, "1KB"},
      {1048575, S::Compact, "1023KB"},
      {1048576, S::Compact, "1MB"},
      {1073741823, S::Compact, "1023MB"},
      {1073741824, S::Compact, "1.00GB"},
      {1610612736, S::Compact, "1.50GB"},
      {1611661311, S::Compact, "1.50GB"},  // one byte short of the next MiB
      {10737418240, S::Compact, "10.00GB"},
      {UINT64_MAX, S::Compact, "17179869184.00GB"},
      {1023, S::Detail, "1023Bytes"},
      {1024, S::Detail, "1KB"},
      {1610612736, S::Detail, "1.50GB"},
      {512, S::Spaced, "512 Bytes"},
      {3500000, S::Spaced, "3 MB"},
      {5368709120, S::Spaced, "5.00 GB"},
      {(1ull << 40), S::Spaced, "1024.00 GB"},
      {1023, S::Folder, "1023 B"},
      {1536, S::Folder, "1 KB"},
      {1073741824, S::Folder, "1.00 GB"},
      {512, S::Usage, "512 Bytes"},
      {(1ull << 40) - 1024, S::Usage, "1024.00 GB"},
      {(1ull << 40) - 1023, S::Usage, "1.00 TB"},
      {(1ull << 40) * 3 / 2, S::Usage, "1.50 TB"},
      {1023, S::Rate, "1023B/s"},
      {1024, S::Rate, "1KB/s"},
      {1048575, S::Rate, "1023KB/s"},
      {1048576, S::Rate, "1MB/s"},
      {1073741823, S::Rate, "1023MB/s"},
      {1073741824, S::Rate, "1.00GB/s"},
      {0, S::SpacedRate, "0 B/s"},
      {1536, S::SpacedRate, "1 KB/s"},
      {1610612736, S::SpacedRate, "1.50 GB/s"},
  };
  for (const Row& r : rows) EXPECT_EQ(plm_byteText(r.count, r.style), r.text) << r.count << " style " << int(r.style);
}

// Places that draw the number and the unit in two fonts get them apart.
TEST(PLMByteText, PartsSplitNumberAndUnit) {
  auto parts = plm_byteTextParts(3500000, S::Usage);
  EXPECT_EQ(parts.number, "3 ");
  EXPECT_EQ(parts.unit, "MB");
  parts = plm_byteTextParts(5368709120, S::Compact);
  EXPECT_EQ(parts.number, "5.00");
  EXPECT_EQ(parts.unit, "GB");
}
