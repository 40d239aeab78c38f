#include "ui/screens/servers/PLMServerResourceMenu.h"

#include "hub/PLMResourceInput.h"
#include "hub/PLMServerEntries.h"
#include "hub/PLMSnippetFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/resources/PLMResourceSharing.h"

PLMServerResourceMenu::PLMServerResourceMenu(PLMListSheetViewController& list,
                                             std::shared_ptr<PLMServerEntries> servers, std::function<void()> changed,
                                             std::function<void()> redraw)
    : list_(list), servers_(std::move(servers)), changed_(std::move(changed)), redraw_(std::move(redraw)) {}

std::vector<PLMListMenuItem> PLMServerResourceMenu::items(const PLMServerListing::Group& group) {
  const std::string hash = group.key;
  std::vector<PLMListMenuItem> items;
  items.push_back(
      {.title = "ACTION_EDIT", .symbol = "square.and.pencil", .handler = [this, hash] { editResource(hash); }});
  if (group.snippet)
    items.push_back({.title = "PELLUMO_0886", .symbol = "doc.badge.gearshape", .handler = [this, name = group.address] {
                       editSnippet(name);
                     }});
  items.push_back(
      {.title = "PELLUMO_0500", .symbol = "square.grid.2x2", .handler = [this, hash] { chooseImage(hash); }});
  items.push_back({.title = "PELLUMO_0175", .symbol = "tag", .handler = [this, hash] { askTag(hash); }});
  PLMListMenuItem update{.title = "ACTION_UPDATE", .symbol = "arrow.2.circlepath", .handler = [this, hash] {
                           if (servers_->updateResource(hash)) redraw_();
                         }};
  if (servers_->isUpdating(hash)) update.attributes = PLMUIMenuElementAttributes::Disabled;
  items.push_back(std::move(update));
  items.push_back({.title = "PELLUMO_0146", .symbol = "qrcode", .handler = [this, hash] {
                     if (auto resource = servers_->resource(hash))
                       PLMResourceSharing::shareQRCode(list_, resource->shareLink, list_.view().get());
                   }});
  items.push_back({.title = "ACTION_SHARE", .symbol = "square.and.arrow.up", .handler = [this, hash] {
                     if (auto resource = servers_->resource(hash))
                       PLMResourceSharing::shareLinkFile(list_, resource->shareLink, list_.view().get());
                   }});
  items.push_back({.title = "PELLUMO_0150", .symbol = "link", .handler = [this, hash] {
                     auto resource = servers_->resource(hash);
                     if (resource && !resource->URLString.empty())
                       list_.presentShareSheet({resource->URLString}, list_.view().get());
                   }});
  return items;
}

PLMListMenuItem PLMServerResourceMenu::deleteItem(const std::string& hash) {
  return {.title = "ACTION_DELETE",
          .symbol = "trash",
          .attributes = PLMUIMenuElementAttributes::Destructive,
          .handler = [this, hash] { askDelete(hash); }};
}

void PLMServerResourceMenu::editResource(const std::string& hash) {
  if (auto resource = servers_->resourceRecord(hash))
    PLMOpen(list_, PLMTo::ResourceForm{.kind = PLMResourceFormKind::ServerList, .resource = std::move(resource)});
}

void PLMServerResourceMenu::editSnippet(const std::string& name) {
  if (!PLMSnippetFiles::read(name)) return;
  PLMOpen(list_, PLMTo::SnippetEditor{.kind = PLMSnippetFiles::Kind::Server, .URLString = name, .title = name});
}

void PLMServerResourceMenu::chooseImage(const std::string& hash) {
  PLMOpen(list_, PLMTo::SymbolPicker{.picker =
                                         [this, list = list_.weak_from_this(), hash](const std::string& path) {
                                           if (list.expired()) return;
                                           if (servers_->setResourceImagePath(hash, path)) changed_();
                                         },
                                     .dismissAfterSelection = true});
}

void PLMServerResourceMenu::askTag(const std::string& hash) {
  auto resource = servers_->resource(hash);
  if (!resource) return;
  PLMAlert{.title = "PELLUMO_0175",
           .fields = {{.text = resource->tag, .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this, hash](const PLMAlert::Handler::Texts& fields) {
                          list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                                                   [this, hash, text = fields.empty() ? std::string() : fields[0]] {
                                                     servers_->renameResource(hash, text);
                                                   });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(list_);
}

void PLMServerResourceMenu::askDelete(const std::string& hash) {
  auto resource = servers_->resource(hash);
  if (!resource) return;
  const std::string question =
      PLMText("PELLUMO_0583").resolved() + " " + resource->tag + " " + PLMText("TITLE_QUESTION_MARK").resolved();
  PLMAlert{.title = PLMText::verbatim(question),
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, hash] {
                          list_.withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(),
                                                   [this, hash] { servers_->deleteResource(hash); });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(list_);
}
