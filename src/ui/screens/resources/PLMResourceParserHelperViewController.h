#pragma once
// The options of the resource parser for one resource: the options its fragment sets,
// as the parser's hashToUI reads them, one row each (switch, select, text, tags). Rows
// are changed in place or in their editor, swiped away, or added from the parser's
// schema; save hands the fragment uiToHash builds back to the opener and closes. The
// sheet never writes the configuration. Script calls run off the main queue through
// the hub; until the parser's helper answers, save and add do nothing.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMResourceParserSchema.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMResourceParserHelperViewController : public PLMListSheetViewController {
 public:
  using SaveHash = std::function<void(const std::string& hash)>;
  // `resource.location`: the whole link text; `currentHash`: the text after its first "#".
  PLMResourceParserHelperViewController(std::string helperScript, PLMResourceParserOptions::Resource resource,
                                        std::string currentHash, SaveHash saveHash);
  ~PLMResourceParserHelperViewController() override;
  std::string className() const override { return "PLMResourceParserHelperViewController"; }

  bool hasBridge() const { return session_ != nullptr; }
  // The helper answered (with a session or without one) and the fragment was read.
  bool isLoaded() const { return loaded_; }
  const std::vector<PLMResourceParserSchemaItem>& visibleItems() const { return visibleItems_; }
  const std::map<std::string, PLMResourceParserOptionValue>& editedValues() const { return editedValues_; }

  void addButtonClicked();
  void rightButtonClicked();
  void openEditor(const std::string& key);
  bool removeOption(const std::string& key);

 protected:
  void sheetDidLoad() override;
  void viewDidAppear(bool animated) override;
  std::vector<PLMListSection> sections() override;

 private:
  void reloadFromHash(const std::string& hash);
  void append(const PLMResourceParserSchemaItem& item);
  const PLMResourceParserSchemaItem* itemFor(const std::string& key) const;
  void maybeAddOnFirstLoad();

  std::string helperScript_;
  PLMResourceParserOptions::Resource resource_;
  std::string currentHash_;
  SaveHash saveHash_;
  std::shared_ptr<PLMResourceParserOptions::Session> session_;
  std::optional<PLMResourceParserSchemaResult> currentResult_;
  std::vector<PLMResourceParserSchemaItem> visibleItems_;
  std::map<std::string, PLMResourceParserOptionValue> editedValues_;
  std::optional<std::string> unknownString_;
  bool loaded_ = false;
  bool appeared_ = false;
  bool firstLoading_ = true;
  bool saving_ = false;
  std::shared_ptr<PLMUIButton> saveButton_, addButton_;
};
