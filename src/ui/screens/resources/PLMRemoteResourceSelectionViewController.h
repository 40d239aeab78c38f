#pragma once
// The remote resources of one kind (servers, filters, rewrites), switched between in the
// tool bar at the bottom: each row's enabled mark switches it, a tap edits it, its swipe actions
// update, share and delete it, a long press starts moving rows; the add button opens
// the field input sheet, the extra button the snippet editor on a new snippet of the
// kind, the search button (filters and rewrites) the kind's rule browser, and the header's button updates every enabled
// resource. Every change goes through the hub; the list follows the hub's configuration changes.
#include <memory>
#include <vector>

#include "hub/PLMResourceLists.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMSwitchBar.h"
#include "ui/platform/PLMUIBarButtonItem.h"

class PLMConfigurationEvents;
class PLMHistories;
class PLMResourceUpdater;
class PLMSnippetFiles;

class PLMRemoteResourceSelectionViewController : public PLMListSheetViewController {
 public:
  using Resource = PLMResourceLists::Resource;
  // `type`: 0 servers, 1 filters, 2 rewrites; `targetRow` (0: none) is brought into view.
  // The downloads of the resources and their errors, the linked profile, the
  // configuration's changes, the snippet files of local resources.
  struct Stores {
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMHistories> histories;
    // The lists as rows, and their edits.
    std::shared_ptr<PLMResourceLists> lists;
    std::shared_ptr<PLMConfigurationEvents> configuration;
    std::shared_ptr<PLMSnippetFiles> snippets;
  };
  PLMRemoteResourceSelectionViewController(int64_t type, int64_t targetRow, Stores stores);
  ~PLMRemoteResourceSelectionViewController() override;
  std::string className() const override { return "PLMRemoteResourceSelectionViewController"; }

  int64_t controllerType() const { return controllerType_; }
  const std::vector<PLMResourceLists::Row>& remoteResourceArray() const { return rows_; }
  void switchControllerType(int64_t type);
  void addButtonClicked();
  // A new snippet of the list's kind in the snippet editor.
  void extraButtonClicked();
  // The browser of the configuration's filters or rewrites; servers have none.
  void searchRulesButtonClicked();
  const std::vector<PLMUIBarButtonItemPtr>& kindItems() const { return kindBar_->items(); }
  const std::shared_ptr<PLMToolBar>& kindBar() const { return kindBar_->toolBar(); }
  void updateAllResourceButtonClicked();
  void toggleEnable(const Resource& resource);
  void editResource(const Resource& resource);
  void shareResource(const Resource& resource, PLMUIView* source);
  void deleteResource(const Resource& resource);
  // A row's Delete: asks first.
  void confirmDeletion(const Resource& resource);
  // The row's rules in the kind's browser (read-only), or the error a local file gave.
  void viewContent(const PLMResourceLists::Row& row);
  // A local file in the snippet editor.
  void editFile(const Resource& resource);
  // The row at `from` dropped at `to`.
  void moveRow(int64_t from, int64_t to);
  void beginReorder();

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void refreshList();
  void buildKindBar();
  void setBarEnabled(bool enabled);
  void refreshKindButtons();
  // Adding is refused, with a tip, while the configuration follows a linked profile.
  bool refusedForLinkedProfile();
  using Self = PLMRemoteResourceSelectionViewController;

  Stores stores_;
  PLMResourceLists& lists_;
  int64_t controllerType_;
  std::vector<PLMResourceLists::Row> rows_;
  std::shared_ptr<PLMSwitchBar> kindBar_;
  std::shared_ptr<PLMUIButton> searchButton_;
  std::vector<PLMConnection> connections_;
};
