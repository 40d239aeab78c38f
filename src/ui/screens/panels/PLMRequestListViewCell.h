#pragma once
// A row of the activity list and of the request search: start time and connection
// number, destination with its marks, filter, policy with the byte counts, method and
// URL. The cell only arranges and styles; apply() puts one row's content in and sets
// every label and mark, so a reused cell keeps nothing of its last row.
#include <memory>

#include "ui/platform/PLMUITableView.h"
#include "ui/screens/panels/PLMRequestRowContent.h"

inline constexpr const char* kPLMRequestListViewCellReuseIdentifier = "PLMRequestListViewCellReuseIdentifier";

class PLMRequestListViewCell : public PLMUITableViewCell {
 public:
  PLMRequestListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMRequestListViewCell"; }

  void apply(const PLMRequestRowContent& row);
  void setSeparatorHidden(bool hidden) { separator_->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { topLine_->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { bottomLine_->setHidden(hidden); }
  // The row's height at a width: the fixed lines, plus the URL wrapped by character.
  double heightForWidth(double width) const override;
  static constexpr double kFixedHeight = 85;
  void layoutSubviews() override;
  // The destination mark's image name for a destination code ("" for a code above 6,
  // which leaves the image as it was).
  static const char* destinationImageName(uint64_t destination);

  const std::shared_ptr<PLMUILabel>& birthDateLabel() const { return birthDate_; }
  const std::shared_ptr<PLMUILabel>& indexLabel() const { return index_; }
  const std::shared_ptr<PLMUILabel>& targetLabel() const { return target_; }
  const std::shared_ptr<PLMUILabel>& filterLabel() const { return filter_; }
  const std::shared_ptr<PLMUILabel>& policyLabel() const { return policy_; }
  const std::shared_ptr<PLMUILabel>& downloadLabel() const { return download_; }
  const std::shared_ptr<PLMUILabel>& uploadLabel() const { return upload_; }
  const std::shared_ptr<PLMUILabel>& requestURLLabel() const { return url_; }
  const std::shared_ptr<PLMUILabel>& requestMethodLabel() const { return method_; }
  const std::shared_ptr<PLMUIImageView>& destinationMarkView() const { return destination_; }
  const std::shared_ptr<PLMUIImageView>& mitmImageView() const { return mitm_; }

 private:
  std::shared_ptr<PLMUILabel> birthDate_, index_, target_, filter_, policy_, download_, upload_, url_, method_;
  std::shared_ptr<PLMUIImageView> destination_, mitm_, httpClient_, checker_, rewrite_, backend_, cellular_, filterDNS_,
      policyDNS_;
  std::shared_ptr<PLMUIView> topLine_, separator_, bottomLine_;
  bool rewriteFolded_ = false;
  double urlHeight(double contentWidth) const;
  static double urlLeft();
};
