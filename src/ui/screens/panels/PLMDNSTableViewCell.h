#pragma once
// A cached DNS answer's row (the DNS cache search): the answer time with the query's
// duration, the domain, then the answer's addresses and the answering server, each
// behind a small pill; the IPv4/IPv6 mark and a disclosure arrow at the right. Every
// line is one line high, so every row is kHeight points. An expired answer dims its
// mark, pills, addresses and server.
#include <memory>
#include <string>

#include "ui/kit/PLMGenericCells.h"

inline constexpr const char* kPLMDNSTableViewCellReuseIdentifier = "PLMDNSTableViewCellReuseIdentifier";

struct PLMDNSRowContent;
class PLMCondensedLabel;

class PLMDNSTableViewCell : public PLMUITableViewCell {
 public:
  // From the top: margin, time, domain, gap, addresses, gap, server, margin.
  static constexpr double kTop = 12, kTimeHeight = 21, kDomainHeight = 18, kLineGap = 3, kLineHeight = 14, kBottom = 12;
  static constexpr double kHeight =
      kTop + kTimeHeight + kDomainHeight + kLineGap + kLineHeight + kLineGap + kLineHeight + kBottom;
  static constexpr double kPillWidth = 34, kPillHeight = 12;

  PLMDNSTableViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMDNSTableViewCell"; }
  const std::shared_ptr<PLMUILabel>& timeLabel() const { return timeLabel_; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primaryLabel_; }
  const std::shared_ptr<PLMUILabel>& responseServerLabel() const { return serverLabel_; }
  const std::shared_ptr<PLMUILabel>& responseAnswerLabel() const { return answerLabel_; }
  const std::shared_ptr<PLMUIView>& serverMarkBackgroundView() const { return serverPill_; }
  const std::shared_ptr<PLMUIView>& answerMarkBackgroundView() const { return answerPill_; }
  const std::shared_ptr<PLMUIImageView>& typeImageView() const { return typeImage_; }
  const std::shared_ptr<PLMUIImageView>& disclosureIndicator() const { return disclosure_; }
  const std::shared_ptr<PLMUIView>& separatorView() const { return lines_.separator; }
  const std::shared_ptr<PLMUIView>& topSeparatorView() const { return lines_.top; }
  const std::shared_ptr<PLMUIView>& bottomSeparatorView() const { return lines_.bottom; }
  // Type 0 shows "type-a", 1 "type-aaaa", others keep the image; expired dims to 0.6.
  void setResultType(uint64_t type, bool expired);
  // Every label and mark of a row at once.
  void show(const PLMDNSRowContent& row);
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }
  double heightForWidth(double) const override { return kHeight; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<PLMUILabel> timeLabel_, primaryLabel_, serverLabel_, answerLabel_;
  std::shared_ptr<PLMUIView> serverPill_, answerPill_;
  std::shared_ptr<PLMUIImageView> typeImage_, disclosure_;
  PLMCellHairlines lines_;
};
