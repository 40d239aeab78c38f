#pragma once
// One script-engine run on a card: its identifier and memory, its kind and tag beside
// its number, its times, and the detail text (state, requests, description, log) that
// makes the row as tall as it needs.
#include <memory>
#include <string>

#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUITableView.h"

class PLMJSEngineInfo;

inline constexpr const char* kPLMEventTableViewCellReuseIdentifier = "PLMEventTableViewCellReuseIdentifier";

class PLMEventTableViewCell : public PLMUITableViewCell {
 public:
  PLMEventTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMEventTableViewCell"; }

  const std::shared_ptr<PLMUILabel>& indexLabel() const { return indexLabel_; }
  const std::shared_ptr<PLMUILabel>& identifierLabel() const { return identifierLabel_; }
  const std::shared_ptr<PLMUILabel>& memoryLabel() const { return memoryLabel_; }
  const std::shared_ptr<PLMUILabel>& eventTagLabel() const { return eventTagLabel_; }
  const std::shared_ptr<PLMUILabel>& eventTextLabel() const { return eventTextLabel_; }
  const std::shared_ptr<PLMUILabel>& eventDetailTextLabel() const { return eventDetailTextLabel_; }
  const std::shared_ptr<PLMUIView>& cardView() const { return card_; }
  // Every label shows one blank (a row whose record cannot be read).
  void showBlank();
  // The record's number, memory, identifier, kind icon and tag, its times, and `detail`.
  void show(const PLMJSEngineInfo& record, const PLMUIAttributedString& detail);

 private:
  std::shared_ptr<PLMUILabel> indexLabel_, identifierLabel_, memoryLabel_, eventTagLabel_, eventTextLabel_,
      eventDetailTextLabel_;
  std::shared_ptr<PLMUIView> card_, topSeparatorView_;
};
