#include "ui/screens/details/PLMRejectInfoTableViewCell.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/platform/PLMUIControls.h"

PLMRejectInfoTableViewCell::PLMRejectInfoTableViewCell(PLMUITableViewCellStyle, std::string reuseIdentifier)
    : PLMUITableViewCell(PLMUITableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  setSelectionStyle(PLMUITableViewCellSelectionStyle::None);
  textLabel()->setFont(PLMFontPanel::markFont());
  textLabel()->setTextColor(PLMColorPanel::textColor());
  detailTextLabel()->setFont(PLMUIFont::systemFont(15, PLMUIFontWeight::Regular));
  detailTextLabel()->setTextColor(PLMColorPanel::textColor());
  detailTextLabel()->setNumberOfLines(0);
}

void PLMRejectInfoTableViewCell::willMoveToSuperview(PLMUIView* newSuperview) {
  PLMUITableViewCell::willMoveToSuperview(newSuperview);
  plm_adoptInsetGroupedBackground(*this, newSuperview);
}
