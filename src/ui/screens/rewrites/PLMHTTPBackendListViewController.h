#pragma once
// The HTTP backend list: the [http_backend] entries in file order, each a
// PLMBackendListViewCell with its script's state (the arc while it updates, cached
// date, missing file, last error) and its check mark, which switches it.
// The title bar adds a backend, switches the backend server on or off and sets the
// address and port it listens on; these are app-group settings the engine reads when it
// starts, so while the engine runs a tip says that a restart applies them.
//
// Rows move by their handles (the order decides which backend answers when paths
// overlap, so a move reloads the engine); what a row offers is PLMBackendListRows. Edits
// go through the backend store, which announces them; the list follows the store and the
// configuration's changes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMHTTPBackendStore.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/rewrites/PLMBackendListRows.h"

class PLMConfigurationEvents;
class PLMEngineControl;
class PLMResourceUpdater;
class PLMScriptFiles;

class PLMHTTPBackendListViewController : public PLMListSheetViewController {
 public:
  // The stores the list reads and changes: the backends, the downloads of their scripts,
  // the engine (whether a restart tip is due), the configuration's changes and the
  // scripts' files.
  struct Stores {
    std::shared_ptr<PLMHTTPBackendStore> backends;
    std::shared_ptr<PLMResourceUpdater> resources;
    std::shared_ptr<PLMEngineControl> engine;
    std::shared_ptr<PLMConfigurationEvents> configuration;
    std::shared_ptr<PLMScriptFiles> scripts;
  };
  PLMHTTPBackendListViewController(int64_t targetRow, Stores stores);
  std::string className() const override { return "PLMHTTPBackendListViewController"; }

  void reloadBackends();
  const std::vector<PLMBackendRecord>& backendArray() const { return backends_; }

  void addButtonClicked();
  // The switch's sheet, and what its action does.
  void functionSwitchButtonClicked();
  void switchFunction();
  // The address and port alert, and what its OK does with the typed texts.
  void backendSettingButtonClicked();
  void storeSettings(const std::string& address, const std::string& port);
  void updateAllScriptButtonClicked();

  // What a row offers and does.
  const PLMBackendListRows& rows() const { return rows_; }
  void toggleBackend(const PLMBackendRecord& backend);
  void deleteBackend(const PLMBackendRecord& backend);
  void editBackend(const PLMBackendRecord& backend);
  void moveBackend(int64_t from, int64_t to);
  // A long press past a row's check mark lifts the rows for dragging; a drop ends it.
  bool beginReorder();
  void endReorder();
  bool isReordering() const { return reordering_; }
  // The status under a row: empty while updating, the cached date or PELLUMO_0208 for a
  // remote script, PELLUMO_0207 for a missing local file.
  std::string scriptStatus(const PLMBackendRecord& backend) const;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  void restartTip();
  void showSwitchImage();

  Stores stores_;
  std::vector<PLMBackendRecord> backends_;
  PLMBackendListRows rows_;
  std::shared_ptr<PLMUIButton> switchButton_;
  bool reordering_ = false;
  std::vector<PLMConnection> connections_;
};
