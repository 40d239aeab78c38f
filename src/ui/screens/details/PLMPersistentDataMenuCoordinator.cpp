#include "ui/screens/details/PLMPersistentDataMenuCoordinator.h"

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMPersistentDataArchive.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMScreenTable.h"

namespace {
std::string storeText(const char* key) {
  return PLMLanguageManager::text(key);
}
}  // namespace

PLMPersistentDataMenuCoordinator::PLMPersistentDataMenuCoordinator(
    const std::shared_ptr<PLMListSheetViewController>& host, std::shared_ptr<PLMPersistentDataArchive> archive,
    std::shared_ptr<PLMEngineControl> engine)
    : host_(host), archive_(std::move(archive)), engine_(std::move(engine)) {}

void PLMPersistentDataMenuCoordinator::bindToButton(const std::shared_ptr<PLMUIButton>& button) {
  if (button_.lock() == button) return;
  button_ = button;
  button->setAccessibilityLabel(storeText("PELLUMO_0534"));
  button->setShowsMenuAsPrimaryAction(true);
  button->setMenu(menu());
}

std::shared_ptr<PLMUIMenu> PLMPersistentDataMenuCoordinator::menu() {
  std::weak_ptr<PLMPersistentDataMenuCoordinator> weak = weak_from_this();
  auto act = [weak](void (PLMPersistentDataMenuCoordinator::*step)()) {
    return [weak, step](PLMUIAction&) {
      if (auto s = weak.lock()) ((*s).*step)();
    };
  };
  auto group =
      PLMUIMenu::make("",
                      {PLMUIAction::make(storeText("ACTION_VIEW"), PLMUIImage::systemImage("doc.text.magnifyingglass"),
                                         act(&PLMPersistentDataMenuCoordinator::presentDetails)),
                       PLMUIAction::make(storeText("PELLUMO_0122"), PLMUIImage::systemImage("square.and.arrow.up"),
                                         act(&PLMPersistentDataMenuCoordinator::startExport)),
                       PLMUIAction::make(storeText("PELLUMO_0121"), PLMUIImage::systemImage("square.and.arrow.down"),
                                         act(&PLMPersistentDataMenuCoordinator::startImport))},
                      PLMUIMenuOptions::DisplayInline);
  auto clear =
      PLMUIAction::make(storeText("ACTION_CLEAR"), PLMUIImage::systemImage("trash"),
                        act(&PLMPersistentDataMenuCoordinator::confirmDelete), PLMUIMenuElementAttributes::Destructive);
  return PLMUIMenu::make(storeText("PELLUMO_0534"), {group, clear});
}

void PLMPersistentDataMenuCoordinator::presentDetails() {
  if (auto h = host()) PLMOpen(*h, PLMTo::PersistentStore{archive_});
}

void PLMPersistentDataMenuCoordinator::exportAndShare(PLMListSheetViewController& host,
                                                      std::shared_ptr<PLMPersistentDataArchive> archive,
                                                      PLMUIView* source) {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  std::weak_ptr<PLMUIViewController> weakHost = host.weak_from_this();
  std::weak_ptr<PLMUIView> weakSource = source ? source->weak_from_this() : std::weak_ptr<PLMUIView>();
  PLMUIClock::shared().after(PLMTimingPanel::shortestAnimationInterval(), [archive, overlay, weakHost, weakSource] {
    PLMDispatchQueue::global(PLMQos::UserInitiated)->async([archive, overlay, weakHost, weakSource] {
      auto file = archive->exportData();
      PLMDispatchQueue::main()->async([overlay, weakHost, weakSource, file] {
        overlay->removeHud();
        auto h = std::dynamic_pointer_cast<PLMListSheetViewController>(weakHost.lock());
        if (!file) return;
        if (!h) {
          PLMFiles::removeItem(*file);
          return;
        }
        auto sheet = h->presentShareSheet({PLMUIActivityFile::atPath(*file)}, weakSource.lock().get());
        sheet->setCompletionWithItemsHandler([file = *file](const std::string&, bool) {
          PLMDispatchQueue::global(PLMQos::Utility)->async([file] { PLMFiles::removeItem(file); });
        });
      });
    });
  });
}

void PLMPersistentDataMenuCoordinator::startExport() {
  if (auto h = host()) exportAndShare(*h, archive_, button_.lock().get());
}

bool PLMPersistentDataMenuCoordinator::storeMayBeReplaced(PLMEngineStatus status) {
  return status == PLMEngineStatus::Disconnected;
}

bool PLMPersistentDataMenuCoordinator::guardStore() {
  if (storeMayBeReplaced(engine_->tunnelStatus())) return true;
  if (auto h = host())
    PLMAlert{.message = "PELLUMO_0892", .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}.present(*h);
  return false;
}

void PLMPersistentDataMenuCoordinator::startImport() {
  auto h = host();
  if (!h || !guardStore()) return;
  auto picker = std::make_shared<PLMUIDocumentPickerViewController>(std::vector<std::string>{"public.data"},
                                                                    PLMUIDocumentPickerMode::Open);
  picker->setDelegate(weak_from_this());
  h->presentViewController(picker, true);
}

void PLMPersistentDataMenuCoordinator::documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController&,
                                                                            const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  std::weak_ptr<PLMPersistentDataMenuCoordinator> weak = weak_from_this();
  PLMUIClock::shared().after(PLMTimingPanel::shortestAnimationInterval(), [weak, overlay, url = urls.front()] {
    auto self = weak.lock();
    if (!self) return overlay->removeHud();
    PLMDispatchQueue::global(PLMQos::UserInitiated)->async([self, overlay, url] {
      std::string failed;
      self->archive_->restore(url, &failed);
      PLMDispatchQueue::main()->async([self, overlay, failed] {
        overlay->removeHud();
        auto h = self->host();
        if (!h) return;
        if (!failed.empty())
          PLMAlert{.title = "TITLE_ERROR",
                   .message = PLMText::verbatim(storeText("PELLUMO_0536") + "\n" + failed),
                   .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Cancel, true}}}
              .present(*h);
        else
          PLMAlert{.title = "TITLE_SUCCESS", .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Cancel, true}}}.present(
              *h);
      });
    });
  });
}

void PLMPersistentDataMenuCoordinator::confirmDelete() {
  auto h = host();
  if (!h) return;
  std::weak_ptr<PLMPersistentDataMenuCoordinator> weak = weak_from_this();
  PLMAlert{.title = "ACTION_CLEAR",
           .message = "PELLUMO_0894",
           .actions = {{"ACTION_CLEAR", PLMUIAlertActionStyle::Destructive, false,
                        [weak] {
                          auto self = weak.lock();
                          if (!self || !self->guardStore()) return;
                          auto h = self->host();
                          if (!h) return;
                          h->withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [self, h = h.get()] {
                            if (self->archive_->store().removeAllData()) return;
                            PLMAlert{.title = "TITLE_ERROR",
                                     .message = "MESSAGE_UNKNOWN_ERROR_MESSAGE",
                                     .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Cancel, true}}}
                                .present(*h);
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*h);
}
