#include "ui/screens/resources/PLMResourceSharing.h"

#include "hub/PLMResourceLists.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/platform/PLMUIActivityViewController.h"

void PLMResourceSharing::shareQRCode(PLMListSheetViewController& from, const std::optional<std::string>& link,
                                     PLMUIView* source) {
  if (!link) return;
  if (auto image = PLMQRCode::imageOf(*link, PLMQRCode::kResourceLinkScale)) from.presentShareSheet({image}, source);
}

void PLMResourceSharing::shareLinkFile(PLMListSheetViewController& from, const std::optional<std::string>& link,
                                       PLMUIView* source) {
  if (!link) return;
  auto file = PLMResourceLists::exportAppLink(*link);
  if (!file) return;
  auto sheet = from.presentShareSheet({PLMUIActivityFile::atPath(*file)}, source);
  sheet->setCompletionWithItemsHandler([path = *file](const std::string&, bool) {
    plm_async(PLMDispatchQueue::global(PLMQos::Utility), [path] { PLMFiles::removeItem(path); });
  });
}
