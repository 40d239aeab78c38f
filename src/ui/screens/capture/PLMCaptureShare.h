#pragma once
// The capture screens' shares of a file or folder written only to be shared (a HAR
// document, an exchange folder, a request's text): the share sheet points at `source` on
// a large screen, and the item is removed once the sheet closes.
#include <string>
#include <string_view>

class PLMListSheetViewController;
class PLMUIView;

namespace PLMCaptureShare {

void item(PLMListSheetViewController& sheet, const std::string& path, PLMUIView* source);
// Writes `text` to `file` first; nothing is shared when the write fails.
void text(PLMListSheetViewController& sheet, const std::string& file, std::string_view text, PLMUIView* source);

}  // namespace PLMCaptureShare
