#pragma once
// A parser's tags option: a list of texts, each row edited in an alert, swiped away, or
// added with the bar's add button. Save hands the list back; closing drops the edits.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"

class PLMResourceParserParamTagsEditViewController : public PLMListSheetViewController {
 public:
  using Update = std::function<void(const std::vector<std::string>& values)>;
  PLMResourceParserParamTagsEditViewController(std::string title, std::string description, std::string placeholder,
                                               std::optional<std::vector<std::string>> values, Update update);
  ~PLMResourceParserParamTagsEditViewController() override;
  std::string className() const override { return "PLMResourceParserParamTagsEditViewController"; }

  const std::vector<std::string>& values() const { return values_; }
  // The alert for the value at `index`; an index outside the list adds one.
  void presentTextAlertForEditingIndex(int64_t index);
  // What OK does with the typed text: blanks around it dropped, blank text ignored.
  void commitText(int64_t index, const std::string& typed);
  // False when the index is no longer in the list.
  bool removeValueAt(int64_t index);
  void addButtonClicked() { presentTextAlertForEditingIndex(-1); }
  void rightButtonClicked();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::string pickerTitle_, pickerDescription_, pickerPlaceholder_;
  std::vector<std::string> values_;
  Update updateBlock_;
};
