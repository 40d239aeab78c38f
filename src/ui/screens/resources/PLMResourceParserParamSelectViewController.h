#pragma once
// The choices of a parser's select option: one row per choice, the value now set
// checked (exact match). A tap hands the choice's value back and closes the sheet.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMResourceParserSchema.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMResourceParserParamSelectViewController : public PLMListSheetViewController {
 public:
  using Picker = std::function<void(const std::string& value)>;
  PLMResourceParserParamSelectViewController(std::string title, std::vector<PLMResourceParserSchemaOption> options,
                                             std::optional<std::string> defaultValue, Picker picker);
  ~PLMResourceParserParamSelectViewController() override;
  std::string className() const override { return "PLMResourceParserParamSelectViewController"; }

  void pick(const PLMResourceParserSchemaOption& option);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::string pickerTitle_;
  std::vector<PLMResourceParserSchemaOption> optionArray_;
  std::optional<std::string> defaultValue_;
  Picker blockPicker_;
};
