#include "platform/PLMArchiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <tuple>

#include "PLMBinaryPropertyLists.h"
#include "PLMTestSupport.h"

namespace {

using plm::test::concat;
// A record with a nested record, to check tagging and registration.
class TestPoint : public PLMArchivable {
 public:
  int64_t x = 0;
  std::string name;
  std::shared_ptr<const TestPoint> next;
  std::string archiveClassName() const override { return "TestPoint"; }
  void encodeWithCoder(PLMCoder& c) const override {
    c.encodeInteger("x", x);
    c.encodeObject("name", PLMValue(name));
    if (next) c.encodeObject("next", PLMValue(next));
  }
  static std::shared_ptr<TestPoint> initWithCoder(const PLMCoder& c) {
    auto p = std::make_shared<TestPoint>();
    p->x = c.decodeInteger("x");
    p->name = c.decodeString("name").value_or("");
    p->next = c.decodeObject("next").objectAs<TestPoint>();
    return p;
  }
};
PLM_REGISTER_ARCHIVABLE(TestPoint)
}  // namespace

TEST(PLMArchiver, NestedRecordsAndValuesRoundTrip) {
  auto inner = std::make_shared<TestPoint>();
  inner->x = -5;
  inner->name = "inner";
  auto outer = std::make_shared<TestPoint>();
  outer->x = 1LL << 40;
  outer->name = "outer";
  outer->next = inner;
  PLMDictionary payload{{"point", PLMValue(outer)},
                        {"list", PLMArray{PLMValue(1), PLMValue(), PLMValue("two")}},
                        {"blob", PLMValue(plm_data(std::string("\0\1\2", 3)))},
                        {"when", PLMValue(PLMDate{123.5})},
                        {"flag", PLMValue(true)},
                        {"real", PLMValue(2.25)}};
  auto data = PLMArchiver::archivedDataWithRootObject(PLMValue(payload));
  ASSERT_FALSE(data.empty());
  auto back = PLMArchiver::unarchiveObjectWithData(data);
  ASSERT_TRUE(back.has_value());
  auto point = (*back)["point"].objectAs<TestPoint>();
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, 1LL << 40);
  EXPECT_EQ(point->name, "outer");
  ASSERT_TRUE(point->next);
  EXPECT_EQ(point->next->x, -5);
  EXPECT_EQ((*back)["list"], PLMValue(PLMArray{PLMValue(1), PLMValue(), PLMValue("two")}));
  EXPECT_EQ((*back)["blob"], payload["blob"]);
  EXPECT_EQ((*back)["when"], payload["when"]);
  EXPECT_EQ((*back)["flag"], PLMValue(true));
  EXPECT_EQ((*back)["real"], PLMValue(2.25));
}

TEST(PLMArchiver, PlainDictionaryHoldingTheClassKeyStaysPlain) {
  PLMDictionary tricky{{"$class", PLMValue("TestPoint")}, {"x", PLMValue(3)}};
  auto back = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(PLMValue(tricky)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, PLMValue(tricky));
}

TEST(PLMArchiver, UnknownClassesAndMalformedInputGiveNothing) {
  PLMDictionary forged{{"$archiver", PLMValue("PLMKeyedArchiver")},
                       {"$top", PLMDictionary{{"$class", PLMValue("NotRegistered")}}}};
  EXPECT_FALSE(PLMArchiver::unarchiveObjectWithData(PLMPropertyList::binaryData(PLMValue(forged))));
  EXPECT_FALSE(PLMArchiver::unarchiveObjectWithData({}));
  EXPECT_FALSE(PLMArchiver::unarchiveObjectWithData(plm_data("bplist00 garbage that is not a plist")));
  // Truncations and random flips of a valid archive never crash.
  auto good = PLMArchiver::archivedDataWithRootObject(PLMValue(PLMDictionary{{"a", PLMValue("b")}}));
  std::mt19937 rng(7);
  for (size_t cut = 0; cut < good.size(); cut++) {
    PLMData part(good.begin(), good.begin() + static_cast<long>(cut));
    (void)PLMArchiver::unarchiveObjectWithData(part);
  }
  for (int i = 0; i < 2000; i++) {
    PLMData bad = good;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    (void)PLMArchiver::unarchiveObjectWithData(bad);
  }
}

TEST(PLMArchiver, NullRootRoundTripsAsNull) {
  auto back = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(PLMValue()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isNull());
}

// ---- hostile property lists: what reaches the engine through its control socket

namespace {

using plm::test::binaryPlist;
using plm::test::bytesFromHex;

PLMData ref(uint32_t index) {
  return {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index)};
}

// {"$archiver": "PLMKeyedArchiver", "$top": {key: value}} with the key and value
// objects given.
PLMData archiveWith(const PLMData& key, const PLMData& value) {
  return binaryPlist({concat({{0xD2}, ref(1), ref(2), ref(3), ref(4)}), plm_data(std::string("\x59$archiver")),
                      plm_data(std::string("\x54$top")), plm_data(std::string("\x5F\x10\x10PLMKeyedArchiver")),
                      concat({{0xD1}, ref(5), ref(6)}), key, value});
}

// Arrays nested `depth` deep, each holding the next.
PLMData nestedArrays(uint32_t depth) {
  std::vector<PLMData> objects;
  for (uint32_t i = 0; i + 1 < depth; i++) objects.push_back(concat({{0xA1}, ref(i + 1)}));
  objects.push_back({0xA0});
  return binaryPlist(objects);
}

}  // namespace

TEST(PLMArchiver, StringsHoldingUPlus0000AreRefusedWithoutAborting) {
  // The frame that took the engine down: a UTF-16 string "a", U+0000 at the top.
  const PLMData frame =
      bytesFromHex("62706c6973743030620061000008000000000000010100000000000000010000000000000000000000000000000d");
  ASSERT_EQ(frame.size(), 46u);
  EXPECT_FALSE(PLMPropertyList::fromData(frame));
  EXPECT_FALSE(PLMArchiver::unarchiveObjectWithData(frame));
  const PLMData good = plm_data(std::string("\x51k"));
  for (const auto& [name, key, value] : std::vector<std::tuple<std::string, PLMData, PLMData>>{
           {"UTF-16 key", bytesFromHex("6200e90000"), good},
           {"ASCII key", bytesFromHex("53610062"), good},
           {"UTF-16 value", good, bytesFromHex("6200e90000")},
           {"ASCII value", good, bytesFromHex("53610062")},
           // Such a key, archived again, could not be read back the same.
           {"key that is not UTF-8", bytesFromHex("5261ff"), good},
       }) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(PLMArchiver::unarchiveObjectWithData(archiveWith(key, value)));
  }
  // The same shape with clean texts is read: the refusals above are the texts'.
  auto clean = PLMArchiver::unarchiveObjectWithData(archiveWith(bytesFromHex("6200e90062"), bytesFromHex("5161")));
  ASSERT_TRUE(clean);
  EXPECT_EQ(*clean, PLMValue(PLMDictionary{{"\xC3\xA9"
                                            "b",
                                            PLMValue("a")}}));
}

TEST(PLMArchiver, TextsThatAreNotUTF8AreWrittenAndReadWithReplacementCharacters) {
  // libplist wrote "\xC3" as a string it could not read, losing the whole archive.
  const PLMValue broken(PLMDictionary{{"value", PLMValue(std::string("\xC3"))},
                                      {"cut", PLMValue(std::string("a\xFF"
                                                                   "b"))},
                                      {"k\xC3", PLMValue(1)}});
  auto back = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(broken));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, PLMValue(PLMDictionary{{"value", PLMValue("\xEF\xBF\xBD")},
                                          {"cut", PLMValue("a\xEF\xBF\xBD"
                                                           "b")},
                                          {"k\xEF\xBF\xBD", PLMValue(1)}}));
  // Bytes in an ASCII string (a list written elsewhere) read as they will be written.
  auto ascii =
      PLMArchiver::unarchiveObjectWithData(archiveWith(plm_data(std::string("\x51k")), bytesFromHex("5261ff")));
  ASSERT_TRUE(ascii);
  EXPECT_EQ(*ascii, PLMValue(PLMDictionary{{"k", PLMValue("a\xEF\xBF\xBD")}}));
}

TEST(PLMArchiver, DeepOrSharedContainersAreRefusedBeforeLibplistReadsThem) {
  // 100,000 levels (a 900 KB frame) overflowed the stack inside libplist.
  const PLMData deep = nestedArrays(100000);
  EXPECT_GT(deep.size(), 800000u);
  EXPECT_FALSE(PLMPropertyList::fromData(deep));
  EXPECT_FALSE(PLMArchiver::unarchiveObjectWithData(deep));
  // The same in XML, a million levels deep.
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 1000000; i++) xml += "<array>";
  for (int i = 0; i < 1000000; i++) xml += "</array>";
  xml += "</plist>";
  EXPECT_FALSE(PLMPropertyList::fromData(plm_data(xml)));
  // Within the limit the same shape is read.
  EXPECT_TRUE(PLMPropertyList::fromData(nestedArrays(60)));
  // One array referenced twice by each level: libplist copies it per reference, 2^40
  // nodes from 41 objects.
  std::vector<PLMData> bomb;
  for (uint32_t i = 0; i < 40; i++) bomb.push_back(concat({{0xA2}, ref(i + 1), ref(i + 1)}));
  bomb.push_back({0xA0});
  EXPECT_FALSE(PLMPropertyList::fromData(binaryPlist(bomb)));
  // A container that holds itself.
  EXPECT_FALSE(PLMPropertyList::fromData(binaryPlist({concat({{0xA1}, ref(0)})})));
  // Shared texts and numbers are what libplist writes itself: still read.
  auto shared = PLMPropertyList::fromData(binaryPlist({concat({{0xA2}, ref(1), ref(1)}), {0x10, 0x07}}));
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, PLMValue(PLMArray{PLMValue(7), PLMValue(7)}));
}

TEST(PLMArchiver, BrokenObjectTablesAreRefused) {
  const PLMData good = binaryPlist({concat({{0xA1}, ref(1)}), {0x10, 0x07}});
  ASSERT_TRUE(PLMPropertyList::fromData(good));
  struct Case {
    std::string name;
    PLMData plist;
  };
  PLMData offsetPastTable = good;
  offsetPastTable[good.size() - 32 - 1] = 0xF0;  // object 1 starts inside the trailer
  PLMData countTooLarge = good;
  countTooLarge[good.size() - 32 + 15] = 0xFF;
  PLMData wideReferences = good;
  wideReferences[good.size() - 32 + 7] = 9;
  const std::vector<Case> cases = {
      {"reference past the objects", binaryPlist({concat({{0xA1}, ref(7)})})},
      {"data longer than the file", binaryPlist({{0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xF0}})},
      {"array longer than the file", binaryPlist({{0xAF, 0x12, 0x7F, 0xFF, 0xFF, 0xFF}})},
      {"dictionary with a number for a key", binaryPlist({concat({{0xD1}, ref(1), ref(1)}), {0x10, 0x01}})},
      {"offset past the table", offsetPastTable},
      {"object count past the table", countTooLarge},
      {"references of nine bytes", wideReferences},
      {"unknown object type", binaryPlist({{0x70}})},
      {"only a header", plm_data(std::string("bplist00"))},
  };
  for (const auto& c : cases) EXPECT_FALSE(PLMPropertyList::fromData(c.plist)) << c.name;
}

TEST(PLMArchiver, DatesBeyondThirtyTwoBitSecondsAreWrittenAsTheNearestOne) {
  struct Case {
    double seconds, written;
  };
  const double high = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
  for (const auto& c : std::vector<Case>{{1e12, high + 0.999999},
                                         {-1e12, low - 0.999999},
                                         {std::numeric_limits<double>::infinity(), high + 0.999999},
                                         // The last second at either end keeps its fraction.
                                         {low - 0.25, low - 0.25},
                                         {high + 0.5, high + 0.5},
                                         {std::numeric_limits<double>::quiet_NaN(), 0},
                                         {-12.5, -12.5},
                                         {123456.25, 123456.25}}) {
    SCOPED_TRACE(c.seconds);
    auto back = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(PLMDate{c.seconds}));
    ASSERT_TRUE(back && back->date());
    EXPECT_EQ(back->date()->secondsSinceReferenceDate, c.written);
  }
}

TEST(PLMArchiver, AnXMLStringHoldingUPlus0000IsRefusedByTheReader) {
  // The shape check looks only at nesting in XML: a raw U+0000 reaches libplist, which
  // keeps it in the string, and the reader refuses it; the character reference
  // libplist refuses itself.
  for (const std::string& text : {std::string("a\0b", 3), std::string("a&#0;b"), std::string("a&#x0;b")}) {
    SCOPED_TRACE(text.size());
    const std::string xml =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>" + text + "</string></dict></plist>";
    EXPECT_FALSE(PLMPropertyList::fromData(plm_data(xml)));
  }
  const std::string clean =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>ab</string></dict></plist>";
  EXPECT_EQ(PLMPropertyList::fromData(plm_data(clean)), PLMValue(PLMDictionary{{"k", PLMValue("ab")}}));
}
