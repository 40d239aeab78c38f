// Query building and answer parsing: byte-exact known answers, the same queries read
// back by dnspython, and answers laid out by dnspython read by our parser.
#include "dns/PLMDNSMessage.h"

#include <gtest/gtest.h>

#include "DNSTestSupport.h"

using namespace plm::test;
using M = PLMDNSMessage;

namespace {

std::string hexOf(const PLMData& d) {
  return hexFromBytes(d);
}

// Answers laid out by dnspython, one interpreter run for all of them.
std::vector<PLMData> answersBytes(const std::vector<nlohmann::json>& requests) {
  auto out = dnsWire(nlohmann::json(requests));
  std::vector<PLMData> bytes;
  if (!out.is_array() || out.size() != requests.size()) {
    ADD_FAILURE() << "dnspython gave no answers";
    return std::vector<PLMData>(requests.size());
  }
  for (const auto& item : out) bytes.push_back(bytesFromHex(item["hex"].get<std::string>()));
  return bytes;
}
PLMData answerBytes(const nlohmann::json& request) {
  return answersBytes({request})[0];
}

nlohmann::json answerRequest(const std::string& qname, const std::string& qtype, int id, const nlohmann::json& records,
                             bool tc = false, const std::string& rcode = "NOERROR") {
  return {{"op", "answer"},     {"qname", qname}, {"qtype", qtype}, {"id", id},
          {"records", records}, {"tc", tc},       {"rcode", rcode}};
}

}  // namespace

TEST(PLMDNSMessage, QueriesMatchTheKnownBytes) {
  EXPECT_EQ(hexOf(M::constructIPv4QueryPayloadWithDomain("a.bc", 0x1234, false)),
            "12340100000100000000000001610262630000010001");
  EXPECT_EQ(hexOf(M::constructIPv4QueryPayloadWithDomain("a.bc", 0x1234, true)),
            "12340100000100000000000101610262630000010001"
            "0000291000000000000000");
  const PLMData doq = M::quicConstructIPv4QueryPayloadWithDomain("a.bc");
  ASSERT_EQ(doq.size(), 130u);
  EXPECT_EQ(hexOf(PLMData(doq.begin(), doq.begin() + 39)),
            "0080"
            "000001000001000000000001"
            "016102626300"
            "00010001"
            "0000291000000000"
            "00005f"
            "000c005b");
  EXPECT_EQ(PLMData(doq.begin() + 39, doq.end()), PLMData(91, 0));
  // AAAA differs only in QTYPE.
  EXPECT_EQ(hexOf(M::constructIPv6QueryPayloadWithDomain("a.bc", 0x1234, false)),
            "12340100000100000000000001610262630000"
            "1c0001");
}

TEST(PLMDNSMessage, PaddedFormsFillToMultiplesOf128) {
  struct Case {
    size_t length, padding, message;
  } cases[] = {{1, 94, 128}, {4, 91, 128}, {94, 1, 128}, {95, 128, 256}, {96, 127, 256}, {253, 98, 384}};
  for (const auto& c : cases) {
    std::string name;
    while (name.size() < c.length) name += name.size() % 60 == 59 ? "." : "a";
    if (name.back() == '.') name.back() = 'b';
    ASSERT_EQ(name.size(), c.length);
    EXPECT_EQ(M::paddingLength(c.length), c.padding) << c.length;
    EXPECT_EQ(M::dohConstructIPv4QueryPayloadWithDomain(name, 7).size(), c.message) << c.length;
    const PLMData doq = M::quicConstructIPv6QueryPayloadWithDomain(name);
    EXPECT_EQ(doq.size(), c.message + 2) << c.length;
    EXPECT_EQ((doq[0] << 8 | doq[1]), int(c.message));
  }
}

TEST(PLMDNSMessage, DnspythonReadsEveryQueryForm) {
  PLM_REQUIRE_DNSPYTHON();
  struct Case {
    const char* name;
    uint16_t qtype;
    M::Form form;
  } cases[] = {{"example.test", M::kTypeA, M::Form::Plain},
               {"Mixed-Case_label.example.test", M::kTypeAAAA, M::Form::Plain},
               {"example.test", M::kTypeA, M::Form::PlainEDNS0},
               {"a.b", M::kTypeAAAA, M::Form::DoH},
               {"x.y.z.example.test", M::kTypeA, M::Form::DoQ}};
  nlohmann::json requests = nlohmann::json::array();
  for (const auto& c : cases) {
    PLMData query = M::queryPayload(c.name, c.qtype, 0xBEEF, c.form);
    if (c.form == M::Form::DoQ) query.erase(query.begin(), query.begin() + 2);
    requests.push_back({{"op", "parse-query"}, {"hex", hexOf(query)}});
  }
  auto out = dnsWire(requests);
  ASSERT_TRUE(out.is_array());
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out[i]["qname"], c.name);
    EXPECT_EQ(out[i]["qtype"], c.qtype == M::kTypeA ? "A" : "AAAA");
    EXPECT_EQ(out[i]["qclass"], "IN");
    EXPECT_EQ(out[i]["flags"], "RD");
    EXPECT_EQ(out[i]["questions"], 1);
    EXPECT_EQ(out[i]["id"], c.form == M::Form::DoQ ? 0 : 0xBEEF);
    EXPECT_EQ(out[i]["edns"], c.form != M::Form::Plain);
    if (c.form != M::Form::Plain) {
      EXPECT_EQ(out[i]["payload"], 4096);
    }
    const bool padded = c.form == M::Form::DoH || c.form == M::Form::DoQ;
    if (padded) {
      EXPECT_EQ(out[i]["padding"], M::paddingLength(std::strlen(c.name)));
      EXPECT_EQ(out[i]["length"].get<int>() % 128, 0);
    } else {
      EXPECT_TRUE(out[i]["padding"].is_null());
    }
  }
}

TEST(PLMDNSMessage, QueryNamesAreChecked) {
  const std::string label63(63, 'a'), label64(64, 'a');
  std::string longest;  // 253 characters
  while (longest.size() < 240) longest += label63.substr(0, 59) + ".";
  longest += std::string(253 - longest.size(), 'c');
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"example.test", true},
               {"localhost", true},
               {"_sip._udp.example.test", true},
               {"x-1.Example.TEST", true},
               {label63 + ".test", true},
               {longest, true},
               {longest + "c", false},
               {label64 + ".test", false},
               {"", false},
               {".", false},
               {".example.test", false},
               {"example.test.", false},
               {"example..test", false},
               {"exa mple.test", false},
               {"ex\x01mple.test", false},
               {"b\xC3\xBC"
                "cher.test",
                false},
               {"2001:db8::1", false},
               {"a*.test", false}};
  for (const auto& c : cases) EXPECT_EQ(M::isValidQueryName(c.name), c.valid) << '"' << c.name << '"';
}

TEST(PLMDNSMessage, AnswersLaidOutByDnspythonAreRead) {
  PLM_REQUIRE_DNSPYTHON();
  struct Case {
    const char* what;
    nlohmann::json request;
    uint16_t qtype;
    std::optional<std::string> addresses;
    uint32_t ttl;
    int truncated;
  } cases[] = {
      {"CNAME then two A records",
       answerRequest("w.test", "A", 0x0102,
                     {{"w.test", "CNAME", "c.test.", 60},
                      {"c.test", "A", "192.0.2.7", 300},
                      {"c.test", "A", "198.51.100.9", 120}}),
       M::kTypeA, "192.0.2.7 198.51.100.9", 120, 0},
      {"AAAA records in their text form",
       answerRequest(
           "six.test", "AAAA", 9,
           {{"six.test", "AAAA", "2001:db8:0:0:0:0:0:1", 30}, {"six.test", "AAAA", "2001:db8::ff00:42:8329", 40}}),
       M::kTypeAAAA, "2001:db8::1 2001:db8::ff00:42:8329", 40, 0},
      {"A parse of an AAAA answer", answerRequest("six.test", "AAAA", 9, {{"six.test", "AAAA", "2001:db8::1", 30}}),
       M::kTypeA, "", 77, 0},
      {"A record of 16 bytes is ignored",
       answerRequest(
           "odd.test", "A", 3,
           {{"odd.test", "GENERIC-A", "000102030405060708090a0b0c0d0e0f", 50}, {"odd.test", "A", "192.0.2.8", 10}}),
       M::kTypeA, "192.0.2.8", 10, 0},
      {"truncated without answers", answerRequest("big.test", "A", 4, nlohmann::json::array(), true), M::kTypeA,
       std::nullopt, 77, 1},
      {"truncated with only a CNAME", answerRequest("big.test", "A", 4, {{"big.test", "CNAME", "x.test.", 5}}, true),
       M::kTypeA, "", 77, 1},
      {"NXDOMAIN", answerRequest("none.test", "A", 5, nlohmann::json::array(), false, "NXDOMAIN"), M::kTypeA,
       std::nullopt, 77, 0},
  };
  std::vector<nlohmann::json> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  const auto answers = answersBytes(requests);
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const PLMData& bytes = answers[i];
    ASSERT_FALSE(bytes.empty());
    uint32_t ttl = 77;
    uint16_t id = 0;
    int truncated = 9;
    auto addresses = M::addressesFromAnswer(bytes.data(), bytes.size(), c.qtype, &ttl, &id, &truncated);
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(ttl, c.ttl);
    EXPECT_EQ(id, c.request["id"].get<int>());
    EXPECT_EQ(truncated, c.truncated);
  }
}

TEST(PLMDNSMessage, CircumventedAddressesAreDroppedButTheTTLStays) {
  PLM_REQUIRE_DNSPYTHON();
  const auto answers = answersBytes(
      {answerRequest("c.test", "A", 1, {{"c.test", "A", "127.0.0.1", 30}, {"c.test", "A", "192.0.2.7", 40}}),
       answerRequest("c.test", "A", 1, {{"c.test", "A", "127.0.0.1", 30}})});
  const PLMData& both = answers[0];
  const PLMData& loopOnly = answers[1];
  M::ParseOptions options;
  options.circumvent = [](const std::string& a) { return a.starts_with("127."); };
  uint32_t ttl = 0;
  EXPECT_EQ(M::addressesFromAnswer(both.data(), both.size(), M::kTypeA, &ttl, nullptr, nullptr, options), "192.0.2.7");
  EXPECT_EQ(ttl, 40u);
  ttl = 0;
  EXPECT_EQ(M::addressesFromAnswer(loopOnly.data(), loopOnly.size(), M::kTypeA, &ttl, nullptr, nullptr, options), "");
  EXPECT_EQ(ttl, 30u);
}

TEST(PLMDNSMessage, BrokenMessagesParseAsNothingAndLeaveTheOutputs) {
  PLM_REQUIRE_DNSPYTHON();
  const PLMData good = answerBytes(answerRequest("b.test", "A", 0x4242, {{"b.test", "A", "192.0.2.1", 9}}));
  ASSERT_GT(good.size(), 20u);
  const std::vector<PLMData> broken = {PLMData(), PLMData(11, 0), PLMData(good.begin(), good.end() - 1),
                                       PLMData(good.begin(), good.begin() + 20)};
  for (const auto& bytes : broken) {
    uint32_t ttl = 5;
    uint16_t id = 6;
    int truncated = 7;
    EXPECT_EQ(M::addressesFromAnswer(bytes.data(), bytes.size(), M::kTypeA, &ttl, &id, &truncated), std::nullopt);
    EXPECT_EQ(ttl, 5u);
    EXPECT_EQ(id, 6);
    EXPECT_EQ(truncated, 7);
  }
}

TEST(PLMDNSMessage, DoQAnswersAreReadBehindTheirLength) {
  PLM_REQUIRE_DNSPYTHON();
  const PLMData message = answerBytes(answerRequest("q.test", "A", 0, {{"q.test", "A", "192.0.2.44", 12}}));
  PLMData framed = M::quicConstructQueryPayloadWithQueryData(message);
  uint32_t ttl = 0;
  EXPECT_EQ(M::addressesFromQuicAnswer(framed, M::kTypeA, &ttl), "192.0.2.44");
  EXPECT_EQ(ttl, 12u);
  EXPECT_EQ(M::queryResponseDataFromQuicDNSAnswer(framed), message);
  PLMData trailing = framed;
  trailing.insert(trailing.end(), {1, 2, 3});
  EXPECT_EQ(M::addressesFromQuicAnswer(trailing, M::kTypeA, &ttl), "192.0.2.44");
  PLMData cut(framed.begin(), framed.end() - 1);
  EXPECT_EQ(M::addressesFromQuicAnswer(cut, M::kTypeA, &ttl), std::nullopt);
  EXPECT_EQ(M::queryResponseDataFromQuicDNSAnswer(cut), std::nullopt);
  EXPECT_EQ(M::queryResponseDataFromQuicDNSAnswer(PLMData{0}), std::nullopt);
}

TEST(PLMDNSMessage, ADoQAnswerIsReadWholeFromPiecesAndNothingAfter) {
  // A 5-byte message behind its length, then 3 bytes that belong to no answer.
  const PLMData stream = {0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 'x', 'y', 'z'};
  struct Case {
    std::vector<size_t> pieces;
  };
  const std::vector<Case> cases = {{{10}}, {{1, 9}}, {{2, 8}}, {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, {{3, 4, 3}}};
  for (const auto& c : cases) {
    M::QuicAnswerReader reader;
    size_t at = 0, taken = 0;
    for (size_t n : c.pieces) {
      taken += reader.take(stream.data() + at, n);
      at += n;
    }
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(taken, 7u) << "the bytes after the answer are not taken";
    EXPECT_EQ(reader.bytes(), PLMData(stream.begin(), stream.begin() + 7));
  }
  struct Cut {
    PLMData bytes;
    size_t wanted;
  };
  for (const auto& c : std::vector<Cut>{{{}, 2}, {{0x00}, 2}, {{0x00, 0x05, 'h'}, 7}, {{0xFF, 0xFF, 1}, 65537}}) {
    M::QuicAnswerReader reader;
    reader.take(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(reader.complete());
    EXPECT_EQ(reader.wanted(), c.wanted);
  }
  M::QuicAnswerReader empty;
  const uint8_t zero[] = {0x00, 0x00, 0x01};
  EXPECT_EQ(empty.take(zero, sizeof zero), 2u);
  EXPECT_TRUE(empty.complete()) << "a zero length announces an empty message";
}

TEST(PLMDNSMessage, OnlyTheAnswerToOurQuestionCounts) {
  PLM_REQUIRE_DNSPYTHON();
  const auto answers = answersBytes({answerRequest("ask.test", "A", 0x7777, {{"ask.test", "A", "192.0.2.1", 9}}),
                                     answerRequest("other.test", "A", 0x7777, {{"other.test", "A", "192.0.2.1", 9}}),
                                     answerRequest("ask.test.x", "A", 0x7777, nlohmann::json::array()),
                                     answerRequest("ask.test", "AAAA", 0x7777, nlohmann::json::array())});
  const PLMData& good = answers[0];
  PLMData noQR = good;
  noQR[2] &= 0x7F;
  PLMData statusOpcode = good;
  statusOpcode[2] |= 0x10;  // opcode 2
  const PLMData& otherName = answers[1];
  const PLMData& longerName = answers[2];
  const PLMData& otherType = answers[3];
  PLMData cut(good.begin(), good.begin() + 12 + 10 + 4);  // header and question only
  struct Case {
    const char* what;
    PLMData bytes;
    uint16_t id;
    const char* name;
    bool accepted;
  } cases[] = {{"the answer", good, 0x7777, "ask.test", true},
               {"letter case of the name", good, 0x7777, "ASK.Test", true},
               {"cut after the question", cut, 0x7777, "ask.test", true},
               {"another identifier", good, 0x7776, "ask.test", false},
               {"a query, not an answer", noQR, 0x7777, "ask.test", false},
               {"another opcode", statusOpcode, 0x7777, "ask.test", false},
               {"another name", otherName, 0x7777, "ask.test", false},
               {"a longer name", longerName, 0x7777, "ask.test", false},
               {"another type", otherType, 0x7777, "ask.test", false},
               {"too short", PLMData(good.begin(), good.begin() + 11), 0x7777, "ask.test", false}};
  for (const auto& c : cases)
    EXPECT_EQ(M::isAnswerToQuestion(c.bytes.data(), c.bytes.size(), c.id, c.name, M::kTypeA), c.accepted) << c.what;
}

TEST(PLMDNSMessage, RelayDescriptionNamesTheARecords) {
  PLM_REQUIRE_DNSPYTHON();
  const auto answers = answersBytes(
      {answerRequest(
           "d.test", "A", 1,
           {{"d.test", "CNAME", "e.test.", 9}, {"e.test", "A", "192.0.2.1", 300}, {"e.test", "A", "192.0.2.2", 300}}),
       answerRequest("d.test", "A", 1, {{"d.test", "CNAME", "e.test.", 9}}),
       answerRequest("d.test", "AAAA", 1, {{"d.test", "AAAA", "2001:db8::1", 9}}),
       answerRequest("d.test", "A", 1, nlohmann::json::array())});
  EXPECT_EQ(M::descriptionOfDNSAnswer(answers[0], true), "192.0.2.1 192.0.2.2 ttl=300");
  EXPECT_EQ(M::descriptionOfDNSAnswer(answers[1], false), "") << "a CNAME alone";
  EXPECT_EQ(M::descriptionOfDNSAnswer(answers[2], false), "") << "AAAA records are not described";
  EXPECT_EQ(M::descriptionOfDNSAnswer(answers[3], false), std::nullopt);
  EXPECT_EQ(M::descriptionOfDNSAnswer(PLMData{1, 2, 3}, false), std::nullopt);
}
