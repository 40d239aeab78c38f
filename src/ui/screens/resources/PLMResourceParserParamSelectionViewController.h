#pragma once
// The options a parser offers, to add one: a group's keyed items form a section under
// its title, any other keyed item a section of its own; the footer names each item's
// description. Options already set are greyed and take no tap; a tap on another closes
// the sheet and then hands the item back.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMResourceParserSchema.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMResourceParserParamSelectionViewController : public PLMListSheetViewController {
 public:
  using Picker = std::function<void(const PLMResourceParserSchemaItem& item)>;
  PLMResourceParserParamSelectionViewController(PLMResourceParserSchemaResult schema, std::set<std::string> addedKeys,
                                                Picker picker);
  ~PLMResourceParserParamSelectionViewController() override;
  std::string className() const override { return "PLMResourceParserParamSelectionViewController"; }

  const std::vector<std::vector<PLMResourceParserSchemaItem>>& sectionsItems() const { return sectionsItems_; }
  const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
  void pick(const PLMResourceParserSchemaItem& item);

 protected:
  std::vector<PLMListSection> sections() override;

 private:
  std::vector<std::vector<PLMResourceParserSchemaItem>> sectionsItems_;
  std::vector<std::string> sectionTitles_;
  std::set<std::string> addedKeys_;
  Picker blockPicker_;
};
