#include "platform/PLMArchiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "PLMTestSupport.h"

namespace {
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
