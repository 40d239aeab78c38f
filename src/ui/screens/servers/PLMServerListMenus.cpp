#include "ui/screens/servers/PLMServerListMenus.h"

#include <cstdio>

#include "hub/PLMDashboardLook.h"
#include "hub/PLMPolicyEntries.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMServerEntries.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/PLMScreenText.h"

PLMServerListMenus::PLMServerListMenus(PLMListSheetViewController& list, Stores stores, List actions)
    : list_(list),
      stores_(std::move(stores)),
      actions_(std::move(actions)),
      tasks_(stores_.engine, stores_.tasks),
      resourceMenu_(list, stores_.servers, actions_.changed, actions_.redraw) {}

std::vector<PLMListMenuItem> PLMServerListMenus::serverMenu(const std::string& tag) {
  auto server = stores_.servers->server(tag);
  if (!server) return {};
  std::vector<PLMListMenuItem> items = trafficItems(tag);
  if (!stores_.latency->checking())
    items.push_back({.title = "PELLUMO_0388", .symbol = "waveform.path.ecg", .handler = [this, tag] {
                       if (stores_.latency->testServer(tag, actions_.progress())) actions_.redraw();
                     }});
  if (stores_.servers->canCheckLocation())
    items.push_back({.title = "PELLUMO_0273", .symbol = "info.circle", .handler = [this, tag] { checkLocation(tag); }});
  if (server->hasQRCode)
    items.push_back({.title = "PELLUMO_0146", .symbol = "qrcode", .handler = [this, link = server->link] {
                       if (auto image = PLMQRCode::imageOf(link, PLMQRCode::kServerLinkScale))
                         list_.presentShareSheet({image}, list_.view().get());
                     }});
  items.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, line = server->line] {
                     list_.presentShareSheet({line}, list_.view().get());
                   }});
  for (const auto& group : actions_.listing().groups)
    if (plm_holdsName(group.tags, tag)) {
      items.push_back({.title = "PELLUMO_0580",
                       .symbol = "rectangle.compress.vertical",
                       .handler = [this, key = group.key] { actions_.foldGroup(key); }});
      break;
    }
  PLMListMenuItem remove{.title = "PELLUMO_0183", .symbol = "trash"};
  if (server->local) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, tag] {
      list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                               [this, tag] { stores_.servers->deleteServer(tag); });
    };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  return withTasks(std::move(items), tag, std::move(remove));
}

std::vector<PLMListMenuItem> PLMServerListMenus::memberMenu(const std::string& policy, const std::string& member) {
  auto server = stores_.servers->server(member);
  std::vector<PLMListMenuItem> items;
  if (server || plm_lowercase(member) == "direct") items = trafficItems(member);
  if (stores_.servers->canCheckLocation()) {
    PLMListMenuItem location{.title = "PELLUMO_0273", .symbol = "info.circle"};
    if (server)
      location.handler = [this, member] { checkLocation(member); };
    else
      location.attributes = PLMUIMenuElementAttributes::Disabled;
    items.push_back(std::move(location));
  }
  if (server)
    items.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, line = server->line] {
                       list_.presentShareSheet({line}, list_.view().get());
                     }});
  items.push_back({.title = "PELLUMO_0580", .symbol = "rectangle.compress.vertical", .handler = [this, policy] {
                     actions_.foldPolicy(policy);
                   }});
  return withTasks(std::move(items), member, std::nullopt);
}

void PLMServerListMenus::checkLocation(const std::string& tag) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  auto answer =
      list_.whileAlive([this, tag](bool success, std::optional<std::string>, std::optional<std::string> description) {
        if (success)
          PLMAlert{.title = "TITLE_SUCCESS",
                   .message = PLMText::verbatim(tag + "\n" + description.value_or("")),
                   .actions = {{"ACTION_DONE"}}}
              .present(list_);
        else
          PLMAlert{.title = "PELLUMO_0275", .message = "PELLUMO_0274", .actions = {{"ACTION_DONE"}}}.present(list_);
      });
  // The overlay goes with the answer, also when the screen has gone meanwhile.
  stores_.servers->checkLocation(tag, [overlay, answer](bool success, auto title, auto description) mutable {
    overlay->removeHud();
    answer(success, title, description);
  });
}

std::vector<PLMListMenuItem> PLMServerListMenus::withTasks(std::vector<PLMListMenuItem> items,
                                                           const std::string& parameter,
                                                           std::optional<PLMListMenuItem> last) {
  auto tasks = tasks_.submenu(list_, parameter);
  if (tasks) items = {{.group = std::move(items)}, std::move(*tasks)};
  if (last) items.push_back(std::move(*last));
  return items;
}

std::string PLMServerListMenus::sizeText(uint64_t bytes) {
  constexpr uint64_t kKB = 1ull << 10, kMB = 1ull << 20, kGB = 1ull << 30;
  if (bytes < kKB) return std::to_string(bytes) + " Bytes";
  if (bytes < kMB) return std::to_string(bytes >> 10) + " KB";
  if (bytes < kGB) return std::to_string(bytes >> 20) + " MB";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f GB", double(float(bytes >> 20) / 1024.0f));
  return text;
}

std::vector<PLMListMenuItem> PLMServerListMenus::trafficItems(const std::string& name) const {
  if (!stores_.statistics || !stores_.statistics->trafficInfoArray()) return {};
  // The engine's last TCP and last UDP record of the name.
  std::shared_ptr<const PLMTrafficInfo> tcp, udp;
  for (const auto& record : *stores_.statistics->trafficInfoArray())
    if (record && record->trafficName == name) (record->type == 0 ? tcp : udp) = record;
  uint64_t upload = 0, download = 0;
  for (const auto& record : {tcp, udp})
    if (record) {
      upload += record->upload;
      download += record->download;
    }
  if (upload == 0 && download == 0) return {};
  auto line = [](const char* key, uint64_t bytes) {
    return PLMText::verbatim(PLMText(key).resolved() + " " + sizeText(bytes));
  };
  return {{.title = line("PELLUMO_0003", upload),
           .symbol = "chevron.up.circle.fill",
           .attributes = PLMUIMenuElementAttributes::Disabled},
          {.title = line("PELLUMO_0004", download),
           .symbol = "chevron.down.circle.fill",
           .attributes = PLMUIMenuElementAttributes::Disabled}};
}

std::vector<PLMListMenuItem> PLMServerListMenus::policyMenu(const std::string& name) {
  PLMListMenuItem reorder{.title = "PELLUMO_0633", .symbol = "line.horizontal.3"};
  if (stores_.policies->linePolicies().empty())
    reorder.attributes = PLMUIMenuElementAttributes::Disabled;
  else
    reorder.handler = [this] { PLMOpen(list_, PLMTo::PolicyOrder{}); };
  auto policy = stores_.policies->policy(name);
  const bool editable = policy && PLMPolicyEntries::editorOf(*policy) != PLMPolicyEntries::Editor::kNone;
  PLMListMenuItem edit{.title = "ACTION_EDIT", .symbol = "square.and.pencil"};
  PLMListMenuItem image{.title = "PELLUMO_0500", .symbol = "square.grid.2x2"};
  if (editable) {
    edit.handler = [this, name] { editPolicy(name); };
    image.handler = [this, name] { choosePolicyImage(name); };
  } else {
    edit.attributes = image.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  PLMListMenuItem colour{
      .title = "PELLUMO_0588", .symbol = "paintpalette", .handler = [this, name] { pickPolicyColor(name); }};
  PLMListMenuItem remove{.title = "ACTION_DELETE", .symbol = "trash"};
  if (policy && PLMPolicyEntries::isDeletable(*policy)) {
    remove.attributes = PLMUIMenuElementAttributes::Destructive;
    remove.handler = [this, name] { askDeletePolicy(name); };
  } else {
    remove.attributes = PLMUIMenuElementAttributes::Disabled;
  }
  std::vector<PLMListMenuItem> items{
      {.group = {std::move(reorder), std::move(edit), std::move(image), std::move(colour)}}};
  if (auto tasks = tasks_.submenu(list_, name)) items.push_back(std::move(*tasks));
  items.push_back(std::move(remove));
  return items;
}

void PLMServerListMenus::choosePolicyImage(const std::string& name) {
  PLMOpen(list_, PLMTo::SymbolPicker{.picker = list_.whileAlive([this, name](const std::string& path) {
                                       if (stores_.policies->setImagePath(name, path)) actions_.changed();
                                     }),
                                     .dismissAfterSelection = true});
}

void PLMServerListMenus::askDeletePolicy(const std::string& name) {
  const std::string question =
      PLMText("PELLUMO_0584").resolved() + " " + name + " " + PLMText("TITLE_QUESTION_MARK").resolved();
  PLMAlert{.title = PLMText::verbatim(question),
           .message = "PELLUMO_0582",
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, name] {
                          list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, name] {
                            if (stores_.policies->deletePolicy(name)) actions_.changed();
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(list_);
}

void PLMServerListMenus::pickPolicyColor(const std::string& name) {
  std::optional<int64_t> index;
  if (auto it = stores_.look->policyBackgroundColorMap().find(name);
      it != stores_.look->policyBackgroundColorMap().end())
    index = it->second.integerValue();
  // Every pick is the policy's colour at once; the picker stays open.
  PLMOpen(list_, PLMTo::ColorPicker{.picker = list_.whileAlive([this, name](int64_t picked) {
                                      stores_.look->policyBackgroundColorMap()[name] = PLMValue(picked);
                                      actions_.redraw();
                                    }),
                                    .original = index});
}

void PLMServerListMenus::editPolicy(const std::string& name) {
  // As the configuration has it when the editor opens, not when the menu was built.
  auto policy = stores_.policies->policy(name);
  if (!policy) return;
  switch (PLMPolicyEntries::editorOf(*policy)) {
    case PLMPolicyEntries::Editor::kMembers:
      PLMOpen(list_, PLMTo::PolicyEditor{.policy = std::move(policy)});
      return;
    case PLMPolicyEntries::Editor::kTagPatterns:
      PLMOpen(list_, PLMTo::RegexPolicyEditor{.policy = std::move(policy)});
      return;
    case PLMPolicyEntries::Editor::kNone:
      return;
  }
}

std::vector<PLMListMenuItem> PLMServerListMenus::groupMenu(const PLMServerListing::Group& group) {
  if (group.key == PLMServerListing::kLocalKey)
    return {{.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this] {
               PLMOpen(list_, PLMTo::ConfigurationEditor{.quickJump = true});
             }}};
  std::vector<PLMListMenuItem> menu{{.group = resourceMenu_.items(group)}};
  // The tasks run with the server chosen for "proxy", when it is one of this resource's.
  if (auto chosen = stores_.selections->selectedTargetForProxy(); chosen && plm_holdsName(group.tags, *chosen))
    if (auto tasks = tasks_.submenu(list_, *chosen,
                                    {{.title = PLMText::verbatim(*chosen),
                                      .symbol = "checkmark.circle.fill",
                                      .attributes = PLMUIMenuElementAttributes::Disabled}}))
      menu.push_back(std::move(*tasks));
  menu.push_back(resourceMenu_.deleteItem(group.key));
  return menu;
}
