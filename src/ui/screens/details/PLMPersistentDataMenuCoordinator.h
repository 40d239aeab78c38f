#pragma once
// The persistent data menu a host screen binds to one of its buttons: view the store's
// entries, export the whole store (shared as a file, deleted afterwards), import an
// export, clear the store. Import and clear replace the store the engine writes, so
// they run only while the engine is plainly disconnected (a status not known yet counts
// as running); a clear that fails says so.
//
// Contract: main thread only. The host owns the coordinator; the coordinator holds the
// host and its button weakly, and every step does nothing once the host is gone.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "ui/platform/PLMUIDocumentPickerViewController.h"

class PLMEngineControl;
class PLMListSheetViewController;
class PLMPersistentDataArchive;
class PLMPersistentDatabaseManager;
class PLMUIButton;
class PLMUIMenu;
class PLMUIView;

class PLMPersistentDataMenuCoordinator : public PLMUIDocumentPickerDelegate,
                                         public std::enable_shared_from_this<PLMPersistentDataMenuCoordinator> {
 public:
  // `engine`: whether the store may be replaced now.
  PLMPersistentDataMenuCoordinator(const std::shared_ptr<PLMListSheetViewController>& host,
                                   std::shared_ptr<PLMPersistentDataArchive> archive,
                                   std::shared_ptr<PLMEngineControl> engine);
  // The button shows the menu when tapped; binding the bound button again does nothing.
  void bindToButton(const std::shared_ptr<PLMUIButton>& button);
  std::shared_ptr<PLMUIMenu> menu();

  void presentDetails();
  void startExport();
  void startImport();
  void confirmDelete();

  // The export shared from `host`, the file deleted when the sheet closes.
  static void exportAndShare(PLMListSheetViewController& host, std::shared_ptr<PLMPersistentDataArchive> archive,
                             PLMUIView* source);
  // Import and clear may run: the engine is known to be disconnected.
  static bool storeMayBeReplaced(PLMEngineStatus status);

  void documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController& picker,
                                            const std::vector<std::string>& urls) override;

 private:
  std::shared_ptr<PLMListSheetViewController> host() const { return host_.lock(); }
  // The refusal while the engine may run; false when refused.
  bool guardStore();

  std::weak_ptr<PLMListSheetViewController> host_;
  std::weak_ptr<PLMUIButton> button_;
  std::shared_ptr<PLMPersistentDataArchive> archive_;
  std::shared_ptr<PLMEngineControl> engine_;
};
