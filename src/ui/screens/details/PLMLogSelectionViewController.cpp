#include "ui/screens/details/PLMLogSelectionViewController.h"

#include <algorithm>
#include <filesystem>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMLogHelper.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/viewers/PLMLogText.h"

namespace {

using W = PLMWireframePanel;

uint64_t logFileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : uint64_t(size);
}

void logLevelHaptic() {
  PLMUIFeedbackGenerator generator(PLMUIFeedbackGenerator::Kind::Selection);
  generator.prepare();
  generator.fire();
}

}  // namespace

PLMLogSelectionViewController::PLMLogSelectionViewController(std::shared_ptr<PLMRequestRecords> records)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped, .fullBarButton = true}),
      records_(std::move(records)) {
  reloadLogFiles();
}

std::string PLMLogSelectionViewController::levelName(int64_t level) {
  switch (level) {
    case 3:
      return "Error";
    case 7:
      return "Warning";
    case 15:
      return "Info";
    case 31:
      return "Debug";
    case 63:
      return "Verbose";
    default:
      return "None";
  }
}

void PLMLogSelectionViewController::reloadLogFiles() {
  auto files = PLMLogHelper::defaultHelper().URLsOfAllLogFiles().value_or(std::vector<std::string>{});
  std::reverse(files.begin(), files.end());
  logFileURLs_ = std::move(files);
}

std::string PLMLogSelectionViewController::dateWord(const std::string& path) {
  const std::string name = std::filesystem::path(path).stem().string();
  const auto words = plm_split(name, " ");
  return words.empty() ? name : words.back();
}

std::optional<std::string> PLMLogSelectionViewController::tailText(const std::string& path) {
  auto bytes = PLMFiles::readFile(path);
  if (!bytes) return std::nullopt;
  const std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::string_view tail = all.substr(std::min(PLMLogText::tailStart(all), all.size()));
  if (!plm_isValidUTF8(tail)) return std::nullopt;
  return "Log file " + dateWord(path) + " " + plm_stringFromByteCount(int64_t(all.size())) + " " +
         PLMLanguageManager::text("PELLUMO_0751") + std::string(tail);
}

void PLMLogSelectionViewController::sheetDidLoad() {
  container().titleBarButton()->setHidden(true);
  levelButton_ = setBarButton(PLMListBarSlot::kRight, "config", [] {});
  const auto symbol = PLMUIImage::systemImage("slider.horizontal.3", W::navicationBarButtonImageConfiguration());
  levelButton_->setImage(symbol, PLMUIControlState::Normal);
  levelButton_->setImage(symbol, PLMUIControlState::Highlighted);
  levelButton_->setAccessibilityLabel(PLMLanguageManager::text("PELLUMO_0001"));
  levelButton_->setShowsMenuAsPrimaryAction(true);
  levelButton_->setMenu(logLevelMenu());
  clearButton_ = setBarButton(PLMListBarSlot::kExtra, "delete", [this] { clearButtonClicked(); });
  clearButton_->setAccessibilityLabel(PLMLanguageManager::text("PELLUMO_0380"));
  clearButton_->setEnabled(logFileURLs_.size() > 1);
}

std::shared_ptr<PLMUIMenu> PLMLogSelectionViewController::logLevelMenu() {
  const int64_t current = PLMLogHelper::defaultHelper().networkExtensionAppLogLevel();
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  std::vector<PLMUIMenuElementPtr> actions;
  for (int64_t level : kLevels) {
    auto action = PLMUIAction::make(levelName(level), nullptr, [weak, level](PLMUIAction&) {
      if (auto self = std::dynamic_pointer_cast<PLMLogSelectionViewController>(weak.lock()))
        self->chooseLogLevel(level);
    });
    if (level == current) action->setState(PLMUIMenuElementState::On);
    actions.push_back(action);
  }
  return PLMUIMenu::make(PLMLanguageManager::text("PELLUMO_0001"),
                         {PLMUIMenu::make("", std::move(actions), PLMUIMenuOptions::DisplayInline)});
}

void PLMLogSelectionViewController::chooseLogLevel(int64_t level) {
  auto& helper = PLMLogHelper::defaultHelper();
  if (level == helper.networkExtensionAppLogLevel()) return;
  logLevelHaptic();
  helper.updateNetworkExtensionAppLogLevel(level);
  // The menu is built again so the next opening marks the level now stored.
  if (levelButton_) levelButton_->setMenu(logLevelMenu());
}

void PLMLogSelectionViewController::presentDocument(const std::string& text, const std::string& title,
                                                    bool scrollToEnd) {
  PLMOpen(*this, PLMTo::Document{
                     .text = text, .title = PLMText::verbatim(title), .endButton = true, .scrollToEnd = scrollToEnd});
}

void PLMLogSelectionViewController::openLogFile(const std::string& path) {
  if (isBeingDismissed()) return;
  if (PLMLogText::readsWhole(logFileSize(path))) {
    auto text = PLMFiles::readText(path);
    if (!text || !plm_isValidUTF8(*text)) return;
    presentDocument(*text, dateWord(path), false);
    return;
  }
  PLMAlert{.title = "TITLE_TIPS",
           .message = "PELLUMO_0616",
           .actions = {{"PELLUMO_0679", PLMUIAlertActionStyle::Default, false,
                        [this, path] {
                          if (auto text = tailText(path)) presentDocument(*text, dateWord(path), true);
                        }},
                       {"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMLogSelectionViewController::confirmDelete(const std::string& path) {
  PLMAlert{.title = "PELLUMO_0632",
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, path] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, path] {
                            if (!PLMFiles::removeItem(path)) return;
                            reloadLogFiles();
                            reload();
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMLogSelectionViewController::clearButtonClicked() {
  PLMAlert{.title = "PELLUMO_0380",
           .message = "PELLUMO_0382",
           .actions = {{"ACTION_CLEAR", PLMUIAlertActionStyle::Destructive, false, [this] { clear(); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMLogSelectionViewController::clear() {
  const auto databases = records_->databases();
  std::optional<std::string> newest;
  if (!databases.empty()) newest = databases.front();
  withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, newest] {
    // The newest file is the one a running engine writes: it stays.
    std::vector<std::string> kept;
    for (size_t i = 0; i < logFileURLs_.size(); i++) {
      if (i == 0)
        kept.push_back(logFileURLs_[i]);
      else
        PLMFiles::removeItem(logFileURLs_[i]);
    }
    // The store announces the clearing before it removes them.
    if (newest) records_->removeDatabasesOlderThan(*newest);
    if (clearButton_) clearButton_->setEnabled(false);
    logFileURLs_ = std::move(kept);
    reload();
  });
}

std::vector<PLMListSection> PLMLogSelectionViewController::sections() {
  PLMListSection section{.id = "logs",
                         .header = {.kind = &PLMListHeaders::headerWithoutImage, .title = "PELLUMO_0612"},
                         .footer = {.kind = &PLMListHeaders::simpleFooter, .title = "PELLUMO_0107"},
                         .kind = &PLMListCells::rightDetailDefault,
                         .rowHeight = W::cellHeightNormal()};
  const auto icon = PLMUIImage::systemImage("doc.plaintext", W::tableViewCellImageConfiguration());
  for (size_t i = 0; i < logFileURLs_.size(); i++) {
    const std::string path = logFileURLs_[i];
    PLMListRow row{.id = path,
                   .text = PLMText::verbatim(dateWord(path)),
                   .detail = PLMText::verbatim(plm_stringFromByteCount(int64_t(logFileSize(path)))),
                   .image = icon,
                   .onSelect = [this, path] { openLogFile(path); },
                   .fullSwipe = false};
    row.configure = [](PLMUITableViewCell& cell) {
      cell.textLabel()->setFont(PLMFontPanel::monoDigitCellTitleTextFont());
      cell.detailTextLabel()->setFont(PLMFontPanel::monoDigitDetailTextFont());
      if (auto image = cell.imageView()) image->setTintColor(PLMColorPanel::textColor());
    };
    // The newest file is the one a running engine writes: it is never deleted here.
    if (i > 0)
      row.trailing.push_back({.color = PLMColorPanel::deleteColor(),
                              .image = PLMImage::imageNamed("swipe-delete"),
                              .handler = [this, path] { confirmDelete(path); }});
    row.trailing.push_back(
        {.color = PLMColorPanel::shareActionColor(),
         .image = PLMImage::imageNamed("swipe-share"),
         .handler = [this, path] { presentShareSheet({PLMUIActivityFile::atPath(path)}, nullptr); }});
    section.rows.push_back(std::move(row));
  }
  return {std::move(section)};
}
