#pragma once
// A cached DNS answer's row (the DNS panel's list and the DNS cache search): the type
// mark and the domain, the answer time with the query's duration, and the answering
// server and the addresses in two pills. An expired answer dims its mark, pills, server
// and addresses.
#include <memory>
#include <string>

#include "ui/kit/PLMGenericCells.h"

inline constexpr const char* kPLMDNSTableViewCellReuseIdentifier = "PLMDNSTableViewCellReuseIdentifier";

struct PLMDNSRowContent;

class PLMDNSTableViewCell : public PLMUITableViewCell {
 public:
  PLMDNSTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMDNSTableViewCell"; }
  const std::shared_ptr<PLMUILabel>& timeLabel() const { return timeLabel_; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUILabel>& responseServerLabel() const { return serverLabel_; }
  const std::shared_ptr<PLMUILabel>& responseAnswerLabel() const { return answerLabel_; }
  const std::shared_ptr<PLMUIImageView>& typeImageView() const { return typeImage_; }
  // Type 0 shows "type-a", 1 "type-aaaa", others keep the image; expired dims to 0.6.
  void setResultType(uint64_t type, bool expired);
  // Every label and mark of a row at once.
  void show(const PLMDNSRowContent& row);
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }
  const PLMCellHairlines& hairlines() const { return lines_; }
  // The row's height at a width: the fixed lines and the pills, the addresses wrapped.
  double heightForWidth(double width) const override;
  void layoutSubviews() override;

 private:
  struct Frames;
  // Where everything stands at a content width; heightForWidth and layoutSubviews share it.
  Frames framesForWidth(double width) const;

  std::shared_ptr<PLMUILabel> timeLabel_, primaryLabel_, serverLabel_, answerLabel_;
  std::shared_ptr<PLMUIView> serverPill_, answerPill_;
  std::shared_ptr<PLMUIImageView> typeImage_;
  PLMCellHairlines lines_;
};
