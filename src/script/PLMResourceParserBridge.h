#pragma once
// Parser options. A resource parser may offer options, kept in the fragment of a
// resource's link (the text after its first "#"), by three functions it stores in its
// global $parser: hashSchema() gives every option it offers, hashToUI(fragment) the
// options a fragment sets, uiToHash(values) the fragment of a set of values.
//
// The extractor runs the parser once and keeps the source text of the three functions
// (each written with the `function` keyword) as a helper script; the bridge runs that
// helper in a context of its own and calls the functions. Both run script on the
// calling thread under the contexts' time limit: callers keep them off the main queue.
// Answers are the values the script returns, converted; the hub reads them as a schema.
#include <memory>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMJSContext;

// What the script sees in $resource; an absent or empty input reads as "".
struct PLMResourceParserInput {
  std::string location;
  std::string tag;
  std::optional<std::string> additionalInfo;
  std::optional<std::string> typeName;  // "server", "filter", "rewrite"
};

class PLMResourceParserScriptExtractor {
 public:
  // "var $parser = {};\n" and one "$parser.<name> = <source>;\n" per function, or
  // nullopt when the script is empty, leaves no $parser object, lacks one of the three
  // as a `function`, or was stopped by the time limit.
  static std::optional<std::string> extractedHelperScript(const std::string& parserScript,
                                                          const PLMResourceParserInput& input);
};

class PLMResourceParserBridge {
 public:
  // None for an empty helper, one that leaves no $parser object, or no context to be had.
  static std::unique_ptr<PLMResourceParserBridge> create(const std::string& helperScript,
                                                         const PLMResourceParserInput& input);
  ~PLMResourceParserBridge();

  // hashSchema(): the object it returns, or nullopt.
  std::optional<PLMDictionary> fetchSchema();
  // hashToUI(fragment), none counting as "".
  std::optional<PLMDictionary> resultFromHash(const std::optional<std::string>& hash);
  // uiToHash(values): the string it returns (a primitive string only), or nullopt.
  std::optional<std::string> hashFromValues(const PLMDictionary& values);

  // $parser[name](...arguments): the result converted, nullopt for undefined, null, a
  // throw or a stop.
  std::optional<PLMValue> invokeRawFunction(const std::string& name, const PLMArray& arguments);
  // The same, when the result is an object that converts to a dictionary.
  std::optional<PLMDictionary> invokeFunction(const std::string& name, const PLMArray& arguments);

 private:
  explicit PLMResourceParserBridge(std::shared_ptr<PLMJSContext> context);
  std::shared_ptr<PLMJSContext> helperContext_;
};
