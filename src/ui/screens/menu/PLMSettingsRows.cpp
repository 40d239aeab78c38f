#include "ui/screens/menu/PLMSettingsRows.h"

#include <algorithm>

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMGeoIPUpdater.h"
#include "ui/kit/PLMImage.h"

namespace PLMSettingsRows {

namespace {

// The outbound mode rows in table order.
struct ModeRow {
  const char* title;
  const char* image;
  PLMOutboundMode mode;
};
constexpr ModeRow kModeRows[] = {
    {"PELLUMO_0307", "traffic-mode-proxy-small", PLMOutboundMode::Proxy},
    {"PELLUMO_0306", "traffic-mode-direct-small", PLMOutboundMode::Direct},
    {"PELLUMO_0308", "traffic-mode-filter-small", PLMOutboundMode::Filter},
};

PLMListOption intervalOption(int64_t seconds) {
  if (seconds <= 0) return {"PELLUMO_0170", seconds};
  return {PLMText::verbatim(intervalText(seconds)), seconds};
}

}  // namespace

std::string intervalText(int64_t n) {
  struct Unit {
    int64_t above, per;
    const char* key;
  };
  static constexpr Unit kUnits[] = {
      {172800, 86400, "PELLUMO_0641"}, {3600, 3600, "PELLUMO_0640"}, {60, 60, "PELLUMO_0639"}, {0, 1, "PELLUMO_0638"}};
  if (n <= 0) return PLMLanguageManager::text("PELLUMO_0170");
  for (const auto& unit : kUnits)
    if (n > unit.above) return std::to_string(n / unit.per) + " " + PLMLanguageManager::text(unit.key);
  return {};
}

PLMListRow interval(const char* sheetTitle, int64_t value, const std::vector<int64_t>& choices,
                    std::function<void(int64_t)> chosen) {
  std::vector<PLMListOption> options;
  for (int64_t seconds : choices) options.push_back(intervalOption(seconds));
  if (std::none_of(choices.begin(), choices.end(), [&](int64_t s) { return s == value; }))
    options.push_back(intervalOption(value));
  return PLMListRow{.text = "PELLUMO_0576",
                    .accessory = PLMListAccessory::kDisclosure,
                    .choice = PLMListChoice{sheetTitle, options, value, std::move(chosen)}};
}

PLMListSection outbound(std::optional<PLMOutboundMode> mode, int64_t interface,
                        std::function<void(PLMOutboundMode)> chooseMode, std::function<void(int64_t)> chooseInterface) {
  static const std::vector<PLMListOption> kInterfaces{
      {"PELLUMO_0682", 0}, {"PELLUMO_0683", 1}, {"PELLUMO_0684", 2}, {"PELLUMO_0700", 4}};
  std::vector<PLMListRow> rows;
  for (const auto& row : kModeRows)
    rows.push_back({.kind = &PLMListCells::checkMark,
                    .text = row.title,
                    .image = PLMImage::imageNamed(row.image),
                    .accessory = mode == row.mode ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                    .onSelect = [chooseMode, m = row.mode] { chooseMode(m); }});
  rows.push_back({.text = "PELLUMO_0680",
                  .accessory = PLMListAccessory::kDisclosure,
                  .choice = PLMListChoice{"PELLUMO_0680", kInterfaces,
                                          interface == 1 || interface == 2 || interface == 4 ? interface : 0,
                                          std::move(chooseInterface)}});
  return {.header = {.kind = &PLMListHeaders::headerInsetGroup, .title = "PELLUMO_0305", .clear = true},
          .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = "PELLUMO_0309"},
          .rows = std::move(rows)};
}

// The database in use, or that none is installed yet.
PLMText geoIPInUse() {
  const std::string open = PLMGeoIPUpdater::openDescription();
  if (open.empty()) return "MESSAGE_GEOIP_NONE";
  return PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0342") + open);
}

PLMListSection geoIP(int64_t seconds, std::function<void(int64_t)> chooseInterval, std::function<void()> editSource,
                     std::function<void()> update) {
  return {.header = {.kind = &PLMListHeaders::headerInsetGroup,
                     .title = "PELLUMO_0340",
                     .button = "PELLUMO_0573",
                     .onButton = std::move(editSource),
                     .clear = true},
          .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = geoIPInUse()},
          .rows = {interval("PELLUMO_0577", seconds, {-1, 604800, 2592000}, std::move(chooseInterval)),
                   {.kind = &PLMListCells::rightDetailPop, .text = "PELLUMO_0341", .onSelect = std::move(update)}}};
}

}  // namespace PLMSettingsRows
