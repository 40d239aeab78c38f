#pragma once
// How the resource screens share a remote resource's add link: as a QR code, or
// written to a ".applink" file of the temporary folder that goes once the share sheet
// closes, however it ends. Without a link (or a file) nothing is shown. `offer` asks
// which, in an action sheet that also offers the resource's location.
#include <optional>
#include <string>

class PLMListSheetViewController;
class PLMUIView;

struct PLMResourceSharing {
  static void shareQRCode(PLMListSheetViewController& from, const std::optional<std::string>& link, PLMUIView* source);
  static void shareLinkFile(PLMListSheetViewController& from, const std::optional<std::string>& link,
                            PLMUIView* source);
  static void offer(PLMListSheetViewController& from, const std::optional<std::string>& link,
                    const std::string& location, PLMUIView* source);
};
