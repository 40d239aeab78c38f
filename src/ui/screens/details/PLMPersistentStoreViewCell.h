#pragma once
// The row of one stored entry: its mark (a named entry, or one known only by its key's
// hash), its key over a preview of its data, and the data's size at the right of the key,
// in a label of its own that never gives way to a long key.
//
// The row's text is the key, its detail the preview, its image the mark; the size comes
// through the row's configure (setSizeText).
#include <memory>
#include <string>

#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMListCellKind.h"

class PLMPersistentStoreViewCell : public PLMUITableViewCell {
 public:
  PLMPersistentStoreViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMPersistentStoreViewCell"; }
  static const PLMListCellKind& kind();

  const std::shared_ptr<PLMUIImageView>& entryImageView() const { return entryImage_; }
  const std::shared_ptr<PLMUILabel>& primaryLabel() const { return primary_; }
  const std::shared_ptr<PLMUILabel>& secondaryLabel() const { return secondary_; }
  const std::shared_ptr<PLMUILabel>& sizeLabel() const { return size_; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }
  void setSizeText(const std::string& text) { size_->setText(text); }
  void willMoveToSuperview(PLMUIView* newSuperview) override;

 private:
  std::shared_ptr<PLMUIImageView> entryImage_;
  std::shared_ptr<PLMUILabel> primary_, secondary_, size_;
  PLMCellHairlines lines_;
};
