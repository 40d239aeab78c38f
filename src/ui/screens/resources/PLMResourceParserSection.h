#pragma once
// The resource form's parser section: the parser switch; with a parser configured, its
// location and description below, and the rows that update it and open its options
// (while it offers some for the resource). Once the form has loaded, the configured
// parser is read and its option functions are looked for.
//
// Contract: main queue only. The section lives as long as its form, whose location it
// reads and an options save rewrites (the fragment); what comes back after the form
// went (a read or updated parser, an options save) does nothing.
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/PLMListRow.h"

class PLMListSheetViewController;
class PLMResourceParserOptions;

class PLMResourceParserSection {
 public:
  // `location`: the form's location; `tag` and `typeName` describe the resource to the
  // parser.
  PLMResourceParserSection(PLMListSheetViewController& form, std::shared_ptr<PLMResourceParserOptions> parser,
                           std::string& location, std::string tag, std::string typeName);

  // Reads the configured parser (none configured: the switch only).
  void load();
  // `enabled`: the form's parser switch. The section "parser": rows "parser", "options",
  // "update".
  PLMListSection section(bool& enabled);
  // The parser's options for the location's fragment; a save writes the fragment back.
  void openOptions();
  // Fetches the parser again; an error is said, a new script read for its options.
  void updateParser();

  // The parser's option functions, once read (none: the options row is hidden).
  const std::optional<std::string>& helperScript() const { return helperScript_; }
  const std::optional<std::string>& parserDescription() const { return parserDescription_; }
  // The parser was read and its option functions looked for.
  bool parserRead() const { return parserRead_; }

 private:
  void readOptions(const std::optional<std::string>& script);

  PLMListSheetViewController& form_;
  std::shared_ptr<PLMResourceParserOptions> parser_;
  std::string& location_;
  const std::string tag_, typeName_;
  std::string parserURLString_;
  bool parserRead_ = false;
  std::optional<std::string> helperScript_;
  std::optional<std::string> parserDescription_;
};
