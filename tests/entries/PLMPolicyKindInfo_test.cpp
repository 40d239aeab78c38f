// The facts of the policy kinds that the router and the policy screens act on.
#include "entries/PLMPolicyKindInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Kind = PLMPolicyKindInfo;

// The keywords of the kinds that have the fact, in type order.
std::vector<std::string> kindsWhere(const std::function<bool(const Kind&)>& fact) {
  std::vector<std::string> names;
  for (const Kind& kind : Kind::all())
    if (fact(kind)) names.emplace_back(kind.name);
  return names;
}

using Names = std::vector<std::string>;

TEST(PLMPolicyKindInfo, KeywordsAreTheLineWordsOfTypesOneToTen) {
  ASSERT_EQ(Kind::all().size(), 10u);
  for (const Kind& kind : Kind::all()) {
    EXPECT_EQ(Kind::of(kind.type), &kind);
    EXPECT_EQ(PLMPolicy::typeFromString(kind.name), kind.type) << kind.name;
    EXPECT_EQ(PLMPolicy::stringFromType(kind.type), std::string(kind.name));
  }
  EXPECT_EQ(Kind::of(kPLMPolicyTypeNone), nullptr);
  EXPECT_EQ(Kind::of(11), nullptr);
  EXPECT_EQ(PLMPolicy::stringFromType(11), std::nullopt);
  for (const char* text : {"", "Static", "static ", "round_robin", "least-connected"})
    EXPECT_EQ(PLMPolicy::typeFromString(text), kPLMPolicyTypeNone) << text;
}

// How a route passes each kind: which kinds it follows into, where it ends and whose
// name interrupts a connection, which member a listing may show.
TEST(PLMPolicyKindInfo, RouteFactsOfEachKind) {
  EXPECT_EQ(kindsWhere([](const Kind& k) { return !k.choosesMember(); }), (Names{"proxy", "direct", "reject"}));
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.followsMember(); }), (Names{"static", "ssid"}));
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.balancing(); }),
            (Names{"available", "round-robin", "dest-hash", "least-conn", "url-latency-benchmark"}));
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.checkable(); }), (Names{"available", "url-latency-benchmark"}));
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.memberPerConnection(); }),
            (Names{"round-robin", "dest-hash", "least-conn"}));
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.timedChecks; }), (Names{"url-latency-benchmark"}));
}

// The editors save a group only when the initialiser builds it from the members left.
TEST(PLMPolicyKindInfo, HowManyCandidatesEachKindIsBuiltWith) {
  struct Case {
    PLMPolicyType type;
    Names built;  // with 0, 1, 2 and 3 candidates
  };
  const Case cases[] = {
      {kPLMPolicyTypeStatic, {"1", "2", "3"}},         {kPLMPolicyTypeAvailable, {"2", "3"}},
      {kPLMPolicyTypeRoundRobin, {"2", "3"}},          {kPLMPolicyTypeDestinationHash, {"2", "3"}},
      {kPLMPolicyTypeLeastConnected, {"2", "3"}},      {kPLMPolicyTypeSSID, {"2"}},
      {kPLMPolicyTypeURLLatencyBenchmark, {"2", "3"}},
  };
  const PLMPolicy::Candidates members{"A", "B", "C"};
  for (const Case& c : cases) {
    Names built;
    for (size_t count = 0; count <= members.size(); count++) {
      PLMPolicy::Candidates some(members.begin(), members.begin() + count);
      if (PLMPolicy::initWithType(c.type, std::string("P"), some, std::nullopt)) built.push_back(std::to_string(count));
    }
    EXPECT_EQ(built, c.built) << c.type;
  }
  // The built-ins are made as asked, without candidates.
  auto proxy = PLMPolicy::initWithType(kPLMPolicyTypeProxy, std::string("proxy"), members, std::nullopt);
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy->candidates().empty());
}

// The editors open for the groups; the regex editor's type picker lists its options
// from the table in this order, without least-conn.
TEST(PLMPolicyKindInfo, EditorsAndTheTypePickersOptions) {
  const Names groups{"static", "available", "round-robin", "dest-hash", "least-conn", "url-latency-benchmark"};
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.group; }), groups);
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.editorFields & kPLMPolicyEditorMembers; }), groups);
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.editorFields & kPLMPolicyEditorTagPatterns; }), groups);
  EXPECT_EQ(kindsWhere([](const Kind& k) { return k.editorFields & kPLMPolicyEditorTypeOption; }),
            (Names{"static", "available", "round-robin", "dest-hash", "url-latency-benchmark"}));
}

TEST(PLMPolicyKindInfo, TypeIconsOfThePolicyHeaders) {
  struct Case {
    PLMPolicyType type;
    const char* symbol;
    const char* cellular;
  };
  const Case cases[] = {
      {kPLMPolicyTypeStatic, "policy-static", "policy-static"},
      {kPLMPolicyTypeAvailable, "policy-available", "policy-available"},
      {kPLMPolicyTypeRoundRobin, "policy-round-robin", "policy-round-robin"},
      {kPLMPolicyTypeDestinationHash, "policy-dest-hash", "policy-dest-hash"},
      {kPLMPolicyTypeLeastConnected, "policy-least-conn", "policy-least-conn"},
      {kPLMPolicyTypeSSID, "policy-ssid", "policy-ssid-cellular"},
      {kPLMPolicyTypeURLLatencyBenchmark, "policy-url-latency-benchmark", "policy-url-latency-benchmark"},
      {kPLMPolicyTypeProxy, "policy-static", "policy-static"},
      {kPLMPolicyTypeNone, "policy-static", "policy-static"},
      {42, "policy-static", "policy-static"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kind::symbolOf(c.type, false), c.symbol) << c.type;
    EXPECT_EQ(Kind::symbolOf(c.type, true), c.cellular) << c.type;
  }
}

}  // namespace
