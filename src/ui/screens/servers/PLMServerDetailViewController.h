#pragma once
// The quick editor that adds one Shadowsocks server: address, port, cipher method,
// password and an optional tag. Done adds the line through the hub (first in the local
// servers) and closes with the line shown; a refused field shows its alert and keeps
// every value. Cancel writes nothing. Its bottom tabs start a new filter or rewrite rule
// in its place.
#include <array>
#include <string>

#include "hub/PLMServerEntries.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/PLMEditorTabs.h"

class PLMServerDetailViewController : public PLMListSheetViewController {
 public:
  // `fadeIn`: the tabs spring up when the editor first shows (off where it takes another
  // editor's place).
  // `servers`: where the server is added (the store announces it).
  explicit PLMServerDetailViewController(std::shared_ptr<PLMServerEntries> servers, bool fadeIn = true);
  std::string className() const override { return "PLMServerDetailViewController"; }

  // The typed values (the method's name as chosen).
  PLMServerEntries::NewServer fields;
  void doneButtonClicked();
  // Opens the picker of the cipher methods (the method row).
  void chooseMethod();
  PLMEditorTabs& tabs() { return tabs_; }
  void viewDidAppear(bool animated) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // The fields as typed, in one value.
  std::array<std::string, 5> typed() const {
    return {fields.address, fields.port, fields.method, fields.password, fields.tag};
  }
  std::array<std::string, 5> opened_;
  std::shared_ptr<PLMServerEntries> servers_;
  PLMEditorTabs tabs_;
};
