#pragma once
// The options a resource parser offers, as its hashSchema() and hashToUI() describe
// them, and the hub's road to the parser's functions. The format is the one parser
// scripts write:
//   {version: 1, sections: [item...], unknown: "text hashToUI did not understand"}
//   item: {type: "group"|"switch"|"select"|"text"|"tags", key, label, description,
//          value, onValue, offValue (switch), options: [{label, value}] (select),
//          placeholder, keyboard: "url"|"numeric" (text, tags), title, items (group)}
// An item of an unknown type, without a key (all but a group), a switch without both of
// onValue/offValue or a select without one valid choice is dropped.
//
// Parser scripts run on the options' own queue under the script time limit, never on
// the main queue; every answer comes back on the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMConfigurationManager;
class PLMResourceUpdater;

struct PLMResourceParserSchemaOption {
  std::string label;
  std::string value;

  static std::optional<PLMResourceParserSchemaOption> optionFromDictionary(const PLMValue& value);
};

enum class PLMResourceParserItemType : int64_t { Invalid = 0, Group = 1, Switch = 2, Select = 3, Text = 4, Tags = 5 };
enum class PLMResourceParserKeyboard : int64_t { Default = 0, URL = 1, Numeric = 2 };

// An option's value: none, a switch's boolean, a select's or text's string, a tags list.
using PLMResourceParserOptionValue = std::variant<std::monostate, bool, std::string, std::vector<std::string>>;

struct PLMResourceParserSchemaItem {
  PLMResourceParserItemType type = PLMResourceParserItemType::Invalid;
  std::string key;
  std::optional<std::string> label;
  std::optional<std::string> itemDescription;
  PLMResourceParserOptionValue value;
  std::string onValue, offValue;
  std::vector<PLMResourceParserSchemaOption> options;
  std::optional<std::string> placeholder;
  PLMResourceParserKeyboard keyboardType = PLMResourceParserKeyboard::Default;
  std::optional<std::string> title;
  std::optional<std::vector<PLMResourceParserSchemaItem>> items;

  // The label, or the key when the label is empty.
  std::string name() const { return label && !label->empty() ? *label : key; }
  // The value of a kind when nothing is set: off, "", or an empty list.
  static PLMResourceParserOptionValue emptyValue(PLMResourceParserItemType type);

  static PLMResourceParserItemType typeFromString(const PLMValue& value);
  static PLMResourceParserKeyboard keyboardTypeFromString(const PLMValue& value);
  static PLMResourceParserOptionValue normalizedValueForType(PLMResourceParserItemType type, const PLMValue& raw);
  static std::optional<PLMResourceParserSchemaItem> itemFromDictionary(const PLMValue& value);
};

struct PLMResourceParserSchemaResult {
  int64_t version = 1;
  std::vector<PLMResourceParserSchemaItem> sections;
  std::optional<std::string> unknown;

  static std::optional<PLMResourceParserSchemaResult> resultFromDictionary(const PLMValue& value);
};

// A value as the parser's uiToHash receives it.
PLMValue PLMResourceParserValueObject(const PLMResourceParserOptionValue& value);

// The configured resource parser as the resource form reaches it. The hub owns one
// (hub->parserOptions()), on its resource updater, which keeps a failed update's error.
class PLMResourceParserOptions : public std::enable_shared_from_this<PLMResourceParserOptions> {
 public:
  // `configuration`: whose parser it reads and whose caches keep a download.
  PLMResourceParserOptions(PLMConfigurationManager& configuration, std::shared_ptr<PLMResourceUpdater> updater)
      : configuration_(configuration), updater_(std::move(updater)) {}

  struct Resource {
    std::string location;  // the whole link text, fragment included
    std::string tag;
    std::string typeName;  // "server", "filter", "rewrite"
  };

  // The configured parser's location (resource_parser_url); empty when none is configured.
  std::string parserLocation() const;
  // The configured parser's script, read from the Scripts folder or its cached download,
  // on the options' queue; nullopt when none is configured or it cannot be read.
  void loadParserScript(std::function<void(std::optional<std::string>)> completion) const;
  // The parser's description: the text between its first "/**" and the first "*/"
  // after it, trimmed; nullopt without such a comment.
  static std::optional<std::string> parserDescription(const std::string& script);
  // Fetches the configured parser again (a URL) or reads it again (a file of the Scripts
  // folder) and caches a download; the failure's text is kept under the parser's location
  // in the updater's script errors until a later success. Completes on the main queue,
  // after parserUpdated when a download was cached.
  void updateParser(
      std::function<void(std::optional<std::string> error, std::optional<std::string> script)> completion);
  // The helper script of a parser's three option functions, or nullopt.
  static void helperScript(std::string parserScript, Resource resource,
                           std::function<void(std::optional<std::string>)> completion);
  // A download of the parser was cached (its text).
  PLMSignal<std::string> parserUpdated;

  // One parser helper for as long as an options sheet shows: its context lives on the
  // options' queue and goes with the last reference.
  class Session {
   public:
    // The session, or nullptr when the helper leaves no $parser object.
    static void open(std::string helperScript, Resource resource,
                     std::function<void(std::shared_ptr<Session>)> completion);
    ~Session();
    void fetchSchema(std::function<void(std::optional<PLMResourceParserSchemaResult>)> completion);
    void resultFromHash(std::string hash, std::function<void(std::optional<PLMResourceParserSchemaResult>)> completion);
    // Values by option key (strings, booleans, lists of strings; "__unknown" too).
    void hashFromValues(PLMDictionary values, std::function<void(std::optional<std::string>)> completion);

    struct State;

   private:
    explicit Session(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

 private:
  PLMConfigurationManager& configuration_;
  std::shared_ptr<PLMResourceUpdater> updater_;
};
