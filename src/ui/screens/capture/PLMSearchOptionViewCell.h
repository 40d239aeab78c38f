#pragma once
// A search field of the session search with its quick fills: the field's title, the
// field, and under it a strip of text buttons (request methods, content kinds) that put
// their text into the field.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/PLMListCellKind.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUITableView.h"

class PLMSearchOptionViewCell : public PLMUITableViewCell {
 public:
  PLMSearchOptionViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMSearchOptionViewCell"; }
  const std::shared_ptr<PLMUILabel>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<PLMUITextField>& textField() const { return textField_; }
  // The strip's buttons, one per text; buttons past the texts are hidden.
  const std::vector<std::shared_ptr<PLMUIButton>>& fillButtons() const { return fills_; }
  void showFills(const std::vector<std::string>& texts);
  // Title and field from the row; the field is the row's typing field.
  static const PLMListCellKind& kind();
  static constexpr size_t kMostFills = 5;

 private:
  std::shared_ptr<PLMUILabel> titleLabel_;
  std::shared_ptr<PLMUITextField> textField_;
  std::shared_ptr<PLMUIView> separator_;
  std::vector<std::shared_ptr<PLMUIButton>> fills_;
};
