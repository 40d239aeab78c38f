// A parser's options: the helper script taken from the parser, the schema read from
// what its functions return, and the calls through the helper off the main queue.
#include "hub/PLMResourceParserSchema.h"

#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "script/PLMJSContext.h"

namespace plm::test {
namespace {

using Options = PLMResourceParserOptions;

std::string valueText(const PLMResourceParserOptionValue& value) {
  if (const bool* on = std::get_if<bool>(&value)) return *on ? "true" : "false";
  if (const auto* text = std::get_if<std::string>(&value)) return "\"" + *text + "\"";
  if (const auto* tags = std::get_if<std::vector<std::string>>(&value)) {
    std::string out = "[";
    for (const auto& tag : *tags) out += (out.size() > 1 ? "," : "") + tag;
    return out + "]";
  }
  return "-";
}

// "v1 switch:k=false select:s=\"a\"(A=a) group(T):[text:t=-]": what a screen reads.
std::string describe(const PLMResourceParserSchemaItem& item) {
  static const char* const kNames[] = {"?", "group", "switch", "select", "text", "tags"};
  std::string out = kNames[int64_t(item.type)];
  if (item.type == PLMResourceParserItemType::Group) {
    out += "(" + item.title.value_or("") + "):[";
    for (const auto& inner : item.items.value_or(std::vector<PLMResourceParserSchemaItem>{}))
      out += (out.back() == '[' ? "" : " ") + describe(inner);
    return out + "]";
  }
  out += ":" + item.key + "=" + valueText(item.value);
  if (item.type == PLMResourceParserItemType::Select) {
    out += "(";
    for (const auto& option : item.options) out += (out.back() == '(' ? "" : ",") + option.label + "=" + option.value;
    out += ")";
  }
  return out;
}

std::string describe(const std::optional<PLMResourceParserSchemaResult>& result) {
  if (!result) return "none";
  std::string out = "v" + std::to_string(result->version);
  for (const auto& item : result->sections) out += " " + describe(item);
  if (result->unknown) out += " unknown=" + *result->unknown;
  return out;
}

constexpr const char* kFunctions =
    "$parser.hashSchema = function () { return {sections: [{type: 'switch', key: 'k', onValue: '1', offValue: '0'}]}; "
    "};\n"
    "$parser.hashToUI = function (hash) { return {sections: [{type: 'text', key: 't', value: hash}], unknown: 'u'}; "
    "};\n"
    "$parser.uiToHash = function (values) { return JSON.stringify(values); };\n";

class ResourceParserOptionsTest : public HomeTest {
 protected:
  void TearDown() override {
    PLMJSContext::setExecutionTimeLimit(PLMJSContext::kDefaultExecutionTimeLimit);
    HomeTest::TearDown();
  }
  static std::optional<std::string> helperOf(const std::string& parser) {
    bool done = false;
    std::optional<std::string> helper;
    Options::helperScript(parser, {.location = "https://h/l#a=1", .tag = "T", .typeName = "filter"},
                          [&](std::optional<std::string> answer) {
                            helper = std::move(answer);
                            done = true;
                          });
    EXPECT_TRUE(eventually([&] { return done; }));
    return helper;
  }
  static std::shared_ptr<Options::Session> open(const std::string& helper) {
    bool done = false;
    std::shared_ptr<Options::Session> session;
    Options::Session::open(helper, {.location = "https://h/l#a=1", .tag = "T", .typeName = "filter"},
                           [&](std::shared_ptr<Options::Session> opened) {
                             session = std::move(opened);
                             done = true;
                           });
    EXPECT_TRUE(eventually([&] { return done; }));
    return session;
  }
  // hashSchema() returning `expression`, read as a schema.
  static std::string schemaOf(const std::string& expression) {
    auto session = open("var $parser = {};\n$parser.hashSchema = function () { return " + expression +
                        "; };\n$parser.hashToUI = function (h) { return {}; };\n"
                        "$parser.uiToHash = function (v) { return ''; };\n");
    if (!session) return "no session";
    bool done = false;
    std::optional<PLMResourceParserSchemaResult> result;
    session->fetchSchema([&](std::optional<PLMResourceParserSchemaResult> answer) {
      result = std::move(answer);
      done = true;
    });
    EXPECT_TRUE(eventually([&] { return done; }));
    return describe(result);
  }
};

TEST_F(ResourceParserOptionsTest, SchemaFormat) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"[1, 2]", "none"},
      {"'text'", "none"},
      {"{}", "v1"},
      {"{version: 2.9}", "v2"},
      {"{version: '2'}", "v1"},
      // A version no integer holds keeps the default.
      {"{version: 1e300}", "v1"},
      {"{version: -Infinity}", "v1"},
      {"{version: NaN}", "v1"},
      {"{sections: 'x', unknown: 'rest'}", "v1 unknown=rest"},
      {"{sections: [1, 'x', null, {type: 'text', key: 'a'}]}", "v1 text:a=-"},
      {"{sections: [{type: 'Switch', key: 'a', onValue: '1', offValue: '0'}]}", "v1"},
      {"{sections: [{type: 'switch', key: 'a', onValue: '1'}]}", "v1"},
      {"{sections: [{type: 'switch', key: 'a', onValue: 1, offValue: 0, value: 'true'}]}", "v1 switch:a=-"},
      {"{sections: [{type: 'switch', key: 'a', onValue: '1', offValue: '0', value: 0}]}", "v1 switch:a=false"},
      {"{sections: [{type: 'switch', key: 'a', onValue: '1', offValue: '0', value: 2}]}", "v1 switch:a=true"},
      {"{sections: [{type: 'select', key: 's', options: [{label: 'A'}]}]}", "v1"},
      {"{sections: [{type: 'select', key: 's', value: 3, options: [{label: 'A'}, {label: 'B', value: ''}, 7, "
       "{label: 2.5, value: 1}]}]}",
       "v1 select:s=\"3\"(B=,2.5=1)"},
      {"{sections: [{type: 'tags', key: 't', value: ['a', 1, null, {}]}]}", "v1 tags:t=[a,1]"},
      {"{sections: [{type: 'text', key: 0, value: true}]}", "v1 text:0=\"1\""},
      {"{sections: [{type: 'text', key: '', value: 'x'}, {type: 'text', value: 'x'}]}", "v1"},
      {"{sections: [{type: 'group', title: 'G', items: [{type: 'group', items: []}, {type: 'text', key: 'a', value: "
       "'x'}, {type: 'nope'}]}, {type: 'group'}]}",
       "v1 group(G):[text:a=\"x\"] group():[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(schemaOf(c.expression), c.expected) << c.expression;
}

TEST_F(ResourceParserOptionsTest, HelperScriptFromTheParser) {
  const std::string helper =
      "var $parser = {};\n"
      "$parser.hashSchema = function () { return {sections: [{type: 'switch', key: 'k', onValue: '1', offValue: "
      "'0'}]}; };\n"
      "$parser.hashToUI = function (hash) { return {sections: [{type: 'text', key: 't', value: hash}], unknown: "
      "'u'}; };\n"
      "$parser.uiToHash = function (values) { return JSON.stringify(values); };\n";
  struct Case {
    std::string parser;
    std::optional<std::string> expected;
  } cases[] = {
      {kFunctions, helper},
      // The parser's own work may throw after the three were stored.
      {std::string(kFunctions) + "throw new Error('no content');\n", helper},
      {"function schema() { return {}; }\n$parser.hashSchema = schema;\n"
       "$parser = Object.assign({hashToUI: function (h) { return {}; }}, $parser);\n"
       "$parser.uiToHash = function named(v) { return ''; };\n",
       "var $parser = {};\n$parser.hashSchema = function schema() { return {}; };\n"
       "$parser.hashToUI = function (h) { return {}; };\n$parser.uiToHash = function named(v) { return ''; };\n"},
      {"$parser.hashSchema = function () {};\n$parser.hashToUI = function () {};\n$parser.uiToHash = (v) => '';\n",
       std::nullopt},
      {"$parser = {hashSchema() {}, hashToUI: function () {}, uiToHash: function () {}};\n", std::nullopt},
      {"$parser.hashSchema = async function () {};\n$parser.hashToUI = function () {};\n"
       "$parser.uiToHash = function () {};\n",
       std::nullopt},
      {"$parser = null;\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(helperOf(c.parser), c.expected) << c.parser;
}

TEST_F(ResourceParserOptionsTest, CallsThroughTheHelper) {
  auto helper = helperOf(std::string(kFunctions) +
                         "function outside() { return 'x'; }\n"
                         "$parser.uiToHash = function (values) {\n"
                         "  if (values.number) return 5;\n"
                         "  if (values.empty) return '';\n"
                         "  if (values.outside) return outside();\n"
                         "  return JSON.stringify(values) + '|' + $resource.type + '|' + $resource.tag;\n"
                         "};\n");
  ASSERT_TRUE(helper);
  auto session = open(*helper);
  ASSERT_TRUE(session);

  bool done = false;
  std::optional<PLMResourceParserSchemaResult> result;
  session->resultFromHash("a=1#b", [&](std::optional<PLMResourceParserSchemaResult> answer) {
    result = std::move(answer);
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(describe(result), "v1 text:t=\"a=1#b\" unknown=u");

  struct Case {
    PLMDictionary values;
    std::optional<std::string> hash;
  } cases[] = {
      {{{"on", PLMResourceParserValueObject(true)},
        {"tags", PLMResourceParserValueObject(std::vector<std::string>{"a", "b"})},
        {"__unknown", PLMValue("u")}},
       R"({"__unknown":"u","on":true,"tags":["a","b"]}|filter|T)"},
      {{{"number", PLMValue(true)}}, std::nullopt},
      {{{"empty", PLMValue(true)}}, ""},
      // Only the three functions travel: the parser's other functions are not there.
      {{{"outside", PLMValue(true)}}, std::nullopt},
  };
  for (auto& c : cases) {
    done = false;
    std::optional<std::string> hash = "unset";
    session->hashFromValues(c.values, [&](std::optional<std::string> answer) {
      hash = std::move(answer);
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_EQ(hash, c.hash) << PLMValue(c.values).description();
  }
}

TEST_F(ResourceParserOptionsTest, EndlessParserStopsOffTheMainQueue) {
  PLMJSContext::setExecutionTimeLimit(0.5);
  // A parser that never ends gives no helper.
  EXPECT_EQ(helperOf(std::string(kFunctions) + "while (true) {}\n"), std::nullopt);

  auto session = open(
      "var $parser = {};\n$parser.hashSchema = function () { while (true) {} };\n"
      "$parser.hashToUI = function (h) { return {}; };\n$parser.uiToHash = function (v) { return ''; };\n");
  ASSERT_TRUE(session);
  bool done = false;
  std::optional<PLMResourceParserSchemaResult> result;
  session->fetchSchema([&](std::optional<PLMResourceParserSchemaResult> answer) {
    result = std::move(answer);
    done = true;
  });
  // The main queue runs on while the script spins.
  bool mainRanFirst = false;
  plm_async_main([&] { mainRanFirst = !done; });
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_TRUE(mainRanFirst);
  EXPECT_FALSE(result);
  // The helper answers again after the stop.
  done = false;
  session->resultFromHash("", [&](std::optional<PLMResourceParserSchemaResult> answer) {
    result = std::move(answer);
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(describe(result), "v1");
}

TEST_F(ResourceParserOptionsTest, DescriptionIsTheFirstDocComment) {
  struct Case {
    const char* script;
    std::optional<std::string> description;
  } cases[] = {
      {"/**\n * Parser\n */\ncode /** two */", "* Parser"},
      {"/***/", ""},
      {"/** */ x", ""},
      {"a */ b /** c */", std::nullopt},
      {"/* plain */", std::nullopt},
      {"/** open", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PLMResourceParserOptions::parserDescription(c.script), c.description) << c.script;
}

}  // namespace
}  // namespace plm::test
