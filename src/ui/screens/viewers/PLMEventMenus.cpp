#include "ui/screens/viewers/PLMEventMenus.h"

#include <filesystem>

#include "foundation/PLMLanguageManager.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIMenu.h"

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

}  // namespace PLMEventMenus
