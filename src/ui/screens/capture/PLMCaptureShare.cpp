#include "ui/screens/capture/PLMCaptureShare.h"

#include "platform/PLMFiles.h"
#include "ui/kit/PLMListSheetViewController.h"

namespace PLMCaptureShare {

void item(PLMListSheetViewController& sheet, const std::string& path, PLMUIView* source) {
  auto share = sheet.presentShareSheet({PLMUIActivityFile::atPath(path)}, source);
  share->setCompletionWithItemsHandler([path](const std::string&, bool) { PLMFiles::removeItem(path); });
}

void text(PLMListSheetViewController& sheet, const std::string& file, std::string_view text, PLMUIView* source) {
  if (!PLMFiles::writeFileAtomically(file, text)) return;
  item(sheet, file, source);
}

}  // namespace PLMCaptureShare
