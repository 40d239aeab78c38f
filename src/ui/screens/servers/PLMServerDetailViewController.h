#pragma once
// The quick editor that adds one Shadowsocks server: address, port, cipher method,
// password and an optional tag. Done adds the line through the hub (first in the local
// servers) and closes with the line shown; a refused field shows its alert and keeps
// every value. Cancel writes nothing.
#include <string>

#include "hub/PLMServerEntries.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMServerDetailViewController : public PLMListSheetViewController {
 public:
  PLMServerDetailViewController();
  std::string className() const override { return "PLMServerDetailViewController"; }

  // The typed values (the method's name as chosen).
  PLMServerEntries::NewServer fields;
  void doneButtonClicked();
  // Opens the picker of the cipher methods (the method row).
  void chooseMethod();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
};
