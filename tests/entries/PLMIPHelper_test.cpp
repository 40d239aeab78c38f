#include "platform/PLMIPHelper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "PLMTestSupport.h"

namespace {

using plm::test::hexFromBytes;

struct AddressRow {
  std::string kind, text, python;
};

// What Python's ipaddress says (fixtures/make_ip_table.py writes the table).
std::vector<AddressRow> pythonTable() {
  std::vector<AddressRow> rows;
  std::ifstream in(plm::test::fixturePath("fixtures/ip_table.txt"));
  for (std::string line; std::getline(in, line);) {
    size_t a = line.find('\t'), b = line.rfind('\t');
    if (a == std::string::npos || a == b) continue;
    rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return rows;
}

}  // namespace

TEST(PLMIPHelper, AgreesWithPythonAndInetPton) {
  auto rows = pythonTable();
  ASSERT_GT(rows.size(), 50u);
  for (const AddressRow& row : rows) {
    if (row.kind == "v4") {
      EXPECT_EQ(PLMIPHelper::isIPv4Address(row.text), row.python != "invalid") << row.text;
      in_addr raw;
      EXPECT_EQ(inet_pton(AF_INET, row.text.c_str(), &raw) == 1, row.python != "invalid") << row.text;
      if (row.python != "invalid") {
        char value[16];
        std::snprintf(value, sizeof value, "%08x", PLMIPHelper::rawHostOrderIPFromIPv4Address(row.text));
        EXPECT_EQ(value, row.python) << row.text;
      }
    } else if (row.kind == "v6") {
      EXPECT_EQ(PLMIPHelper::isIPv6Address(row.text), row.python != "invalid") << row.text;
      PLMRawIPv6 raw;
      bool converted = PLMIPHelper::rawIP(raw, row.text);
      unsigned char libc[16];
      EXPECT_EQ(converted, inet_pton(AF_INET6, row.text.c_str(), libc) == 1) << row.text;
      if (row.text.find('%') == std::string::npos) {
        EXPECT_EQ(converted, row.python != "invalid") << row.text;
        if (converted) {
          EXPECT_EQ(hexFromBytes(raw), row.python) << row.text;
        }
      }
    } else if (row.kind == "net6") {
      // A prefix without "/" is a host route to Python; a CIDR text here needs the "/".
      if (row.text.find('/') == std::string::npos) continue;
      PLMRawIPv6 min, max;
      bool ok = PLMIPHelper::minRawIP(min, max, row.text);
      EXPECT_EQ(ok, row.python != "invalid") << row.text;
      if (ok) {
        EXPECT_EQ(hexFromBytes(min) + "-" + hexFromBytes(max), row.python) << row.text;
      }
    }
  }
}

TEST(PLMIPHelper, TestsAndConversions) {
  EXPECT_TRUE(PLMIPHelper::isIPv6Address("  ::1"));
  EXPECT_TRUE(PLMIPHelper::isIPv6Address("::1 \t"));
  EXPECT_TRUE(PLMIPHelper::isIPv6Address("fe80::1%en0"));
  EXPECT_FALSE(PLMIPHelper::isIPv6Address("fe80::1%"));
  EXPECT_FALSE(PLMIPHelper::isIPv6Address("2001:db8::/32"));
  EXPECT_FALSE(PLMIPHelper::isIPv6Address(std::string(100, ':')));
  EXPECT_EQ(PLMIPHelper::rawHostOrderIPFromIPv4Address("192.0.2.1"), 0xC0000201u);
  EXPECT_EQ(PLMIPHelper::rawHostOrderIPFromIPv4Address("10.1"), 0x0A000001u);  // inet_aton short form
  EXPECT_EQ(PLMIPHelper::rawHostOrderIPFromIPv4Address("host.test"), 0u);
  PLMRawIPv6 raw;
  raw.fill(0xAA);
  EXPECT_FALSE(PLMIPHelper::rawIP(raw, std::nullopt));
  EXPECT_EQ(raw, PLMRawIPv6{});  // zeroed on failure
}

TEST(PLMIPHelper, PrefixMasksAndRanges) {
  EXPECT_EQ(hexFromBytes(*PLMIPHelper::prefixMask(4)).substr(0, 4), "f000");
  EXPECT_EQ(hexFromBytes(*PLMIPHelper::prefixMask(12)).substr(0, 6), "fff000");
  EXPECT_EQ(hexFromBytes(*PLMIPHelper::prefixMask(0)), std::string(32, '0'));
  EXPECT_EQ(hexFromBytes(*PLMIPHelper::prefixMask(128)), std::string(32, 'f'));
  EXPECT_FALSE(PLMIPHelper::prefixMask(-1));
  EXPECT_FALSE(PLMIPHelper::prefixMask(129));
  PLMRawIPv6 in, out;
  ASSERT_TRUE(PLMIPHelper::rawIP(in, "2001:db8::1"));
  out.fill(7);
  EXPECT_FALSE(PLMIPHelper::minRawIP(out, in, 129));
  EXPECT_EQ(out[0], 7);  // untouched
  PLMRawIPv6 min, max;
  ASSERT_TRUE(PLMIPHelper::minRawIP(min, max, in, 0));
  EXPECT_EQ(hexFromBytes(min), std::string(32, '0'));
  EXPECT_EQ(hexFromBytes(max), std::string(32, 'f'));
  // Outputs may alias the input.
  ASSERT_TRUE(PLMIPHelper::minRawIP(in, max, in, 16));
  EXPECT_EQ(hexFromBytes(in), "20010000000000000000000000000000");
  EXPECT_EQ(hexFromBytes(max), "2001ffffffffffffffffffffffffffff");
  for (const char* bad : {"2001:db8::/0032", "2001:db8::/+32", "2001:db8::/3x", "/32", ""})
    EXPECT_FALSE(PLMIPHelper::minRawIP(min, max, std::string_view(bad))) << bad;
}

TEST(PLMIPHelper, Containment) {
  EXPECT_TRUE(PLMIPHelper::IP6CIDR("2001:db8::/32", "2001:db8:1::5"));
  EXPECT_FALSE(PLMIPHelper::IP6CIDR("2001:db8::/32", "2001:db9::1"));
  EXPECT_FALSE(PLMIPHelper::IP6CIDR("2001:db8::/32", "192.0.2.1"));
  EXPECT_FALSE(PLMIPHelper::IP6CIDR("", "::1"));
  EXPECT_TRUE(PLMIPHelper::IP6CIDR("::/0", "ffff::1"));
  PLMRawIPv6 a, b;
  PLMIPHelper::rawIP(a, "2001:db8::1");
  PLMIPHelper::rawIP(b, "2001:db8::2");
  EXPECT_TRUE(PLMIPHelper::IPv6Left(a, a));
  EXPECT_TRUE(PLMIPHelper::IPv6Left(b, a));
  EXPECT_FALSE(PLMIPHelper::IPv6Left(a, b));
}
