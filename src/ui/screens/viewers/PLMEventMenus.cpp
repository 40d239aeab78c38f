#include "ui/screens/viewers/PLMEventMenus.h"

#include <filesystem>

#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMLanguageManager.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/viewers/PLMEventRecords.h"

namespace PLMEventMenus {

std::shared_ptr<PLMUIMenu> history(const std::vector<std::string>& urls, const std::optional<std::string>& current,
                                   std::function<void(const std::string&)> pick, std::function<void()> clear) {
  std::vector<PLMUIMenuElementPtr> databases;
  for (const auto& url : urls) {
    auto action = PLMUIAction::make(std::filesystem::path(url).stem().string(), PLMUIImage::systemImage("doc"),
                                    [pick, url](PLMUIAction&) { pick(url); });
    if (current == url) action->setState(PLMUIMenuElementState::On);
    databases.push_back(action);
  }
  auto clearAction = PLMUIAction::make(
      PLMLanguageManager::text("PELLUMO_0614"), PLMUIImage::systemImage("trash"), [clear](PLMUIAction&) { clear(); },
      urls.size() >= 2 ? PLMUIMenuElementAttributes::Destructive : PLMUIMenuElementAttributes::Disabled);
  return PLMUIMenu::make(PLMLanguageManager::text("PELLUMO_0611"),
                         {PLMUIMenu::make("", std::move(databases), PLMUIMenuOptions::DisplayInline), clearAction});
}

std::shared_ptr<PLMUIMenu> requestInfo(bool on, std::function<void(bool)> choose) {
  auto offItem = PLMUIAction::make(PLMLanguageManager::text("PELLUMO_0888"), PLMUIImage::systemImage("number"),
                                   [choose](PLMUIAction&) { choose(false); });
  auto onItem = PLMUIAction::make(PLMLanguageManager::text("PELLUMO_0889"), PLMUIImage::systemImage("list.triangle"),
                                  [choose](PLMUIAction&) { choose(true); });
  (on ? onItem : offItem)->setState(PLMUIMenuElementState::On);
  return PLMUIMenu::make(PLMLanguageManager::text("PELLUMO_0890"),
                         {PLMUIMenu::make("", {offItem, onItem}, PLMUIMenuOptions::DisplayInline)});
}

std::vector<PLMListMenuItem> ofRecord(const PLMJSEngineInfo& r, RecordState state, RecordActions actions) {
  if (state.expanded)
    return {{.title = "ACTION_COPY", .symbol = "doc.on.doc", .handler = [logs = r.engineLogs.value_or("")] {
               std::string copied;
               for (const auto& m : PLMEventRecords::logMessages(logs, false)) copied += m + "\n";
               PLMUIPasteboard::general().setString(copied);
             }}};
  std::vector<PLMListMenuItem> items;
  items.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = std::move(actions.share)});
  if (state.evaluates)
    items.push_back({.title = "PELLUMO_0374", .symbol = "play.circle", .handler = std::move(actions.evaluate)});
  if (r.releaseTimestamp == 0)
    items.push_back(
        {.title = "ACTION_STOP",
         .symbol = "xmark.circle",
         .attributes = state.stops ? PLMUIMenuElementAttributes::Destructive : PLMUIMenuElementAttributes::Disabled,
         .handler = std::move(actions.stop)});
  return items;
}

}  // namespace PLMEventMenus
