#include "ui/screens/menu/PLMAboutSection.h"

#include "foundation/PLMSystemInfo.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/menu/PLMAppIconViewController.h"

namespace PLMAboutSection {

PLMListSection make(PLMUIViewController& from, const PLMAppIcon& appIcon,
                    std::function<void(int64_t)> chooseAppearance) {
  const std::string system = PLMSystemInfo::systemName() + " " + PLMSystemInfo::systemVersion() + " (" +
                             PLMSystemInfo::systemVersionBuild().value_or("") + ")";
  auto fact = [](const char* title, std::string value) {
    return PLMListRow{.kind = &PLMListCells::rightDetailDefault,
                      .text = title,
                      .detail = PLMText::verbatim(value),
                      .menu = {{.title = "ACTION_COPY", .symbol = "doc.on.doc", .handler = [value] {
                                  PLMUIPasteboard::general().setString(value);
                                }}}};
  };
  const int64_t style = PLMColorPanel::interfaceStyleSetting();
  return {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0337", .clear = true},
          .footer = {.kind = &PLMListHeaders::footer,
                     .title = PLMText::verbatim("pellumo " + PLMSystemInfo::shortVersionString() + "-" +
                                                PLMSystemInfo::bundleVersion())},
          .rows = {fact("PELLUMO_0843", system),
                   fact("PELLUMO_0331", PLMSystemInfo::shortDeviceID()),
                   {.text = "PELLUMO_0338",
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [&from] { PLMOpen(from, PLMTo::Licenses{}); }},
                   {.text = "PELLUMO_0339",
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [&from] { PLMOpen(from, PLMTo::Privacy{}); }},
                   {.text = "PELLUMO_0714",
                    .accessory = PLMListAccessory::kDisclosure,
                    .choice = PLMListChoice{"PELLUMO_0714",
                                            {{"PELLUMO_0715", 0}, {"PELLUMO_0716", 1}, {"PELLUMO_0717", 2}},
                                            style,
                                            std::move(chooseAppearance)}},
                   {.text = "PELLUMO_0690",
                    .detail = PLMAppIconViewController::currentIconLabel(appIcon),
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [&from] { PLMOpen(from, PLMTo::AppIcons{}); }}}};
}

}  // namespace PLMAboutSection
