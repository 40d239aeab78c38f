#include "ui/screens/details/PLMPersistentStoreViewController.h"

#include <algorithm>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMPersistentDataArchive.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/details/PLMPersistentDataMenuCoordinator.h"
#include "ui/screens/details/PLMPersistentStoreViewCell.h"

namespace {
using W = PLMWireframePanel;

std::string_view entryBytes(const PLMData& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}
}  // namespace

PLMPersistentStoreViewController::PLMPersistentStoreViewController(std::shared_ptr<PLMPersistentDataArchive> archive)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::Grouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .endEditingOnScroll = true,
                                  .rowHeight = W::cellHeightNormal()}),
      archive_(std::move(archive)),
      store_(archive_->store()) {}

std::string PLMPersistentStoreViewController::previewStringFromData(const PLMData& data) {
  const std::string_view all = entryBytes(data);
  for (size_t n = std::min(all.size(), kPreviewBytes); n > 0; n--)
    if (plm_isValidUTF8(all.substr(0, n))) return std::string(all.substr(0, n));
  return {};
}

void PLMPersistentStoreViewController::sheetDidLoad() {
  container().titleBarButton()->setHidden(true);
  auto exportButton = setBarButton(PLMListBarSlot::kRight, "export-button", [] {});
  exportButton->setAccessibilityLabel(PLMLanguageManager::text("PELLUMO_0122"));
  onTap(*exportButton,
        [this](PLMUIControl& button) { PLMPersistentDataMenuCoordinator::exportAndShare(*this, archive_, &button); });
  // Nothing is touched or dismissed before the first page shows.
  beginFirstLoad();
  loadingPage_ = true;
  PLMDispatchQueue::global(PLMQos::UserInitiated)
      ->async([store = &store_, done = guarded([this](int64_t count, std::vector<PLMPersistentStoreEntry> page) {
                                  totalCount_ = std::max<int64_t>(count, 0);
                                  entries_ = std::move(page);
                                  results_ = entries_;
                                  loadingPage_ = false;
                                  loaded_ = true;
                                  reload();
                                  endFirstLoad();
                                })]() mutable {
        const int64_t count = store->numberOfEntries();
        auto page = store->entriesWithOffset(0, kPageSize).value_or(std::vector<PLMPersistentStoreEntry>{});
        PLMDispatchQueue::main()->async(
            [done = std::move(done), count, page = std::move(page)]() mutable { done(count, std::move(page)); });
      });
}

void PLMPersistentStoreViewController::loadNextPage() {
  if (!searchText_.empty() || loadingPage_ || int64_t(entries_.size()) >= totalCount_) return;
  loadingPage_ = true;
  const int64_t offset = int64_t(entries_.size());
  PLMDispatchQueue::global(PLMQos::UserInitiated)
      ->async([store = &store_, offset, done = guarded([this](std::vector<PLMPersistentStoreEntry> page) {
                                          loadingPage_ = false;
                                          if (page.empty() || !searchText_.empty()) return;
                                          entries_.insert(entries_.end(), page.begin(), page.end());
                                          results_ = entries_;
                                          reload();
                                        })]() mutable {
        auto page = store->entriesWithOffset(offset, kPageSize).value_or(std::vector<PLMPersistentStoreEntry>{});
        PLMDispatchQueue::main()->async(
            [done = std::move(done), page = std::move(page)]() mutable { done(std::move(page)); });
      });
}

void PLMPersistentStoreViewController::searchButtonClicked(const std::string& typed) {
  searchText_ = typed;
  if (typed.empty()) {
    results_ = entries_;
  } else {
    const std::string hash = PLMSystemInfo::md5HexLowercaseForString(typed);
    // An entry known only by its key's hash learns its name from an exact key.
    auto unnamed = std::find_if(entries_.begin(), entries_.end(),
                                [&](const auto& e) { return e.hashMD5() == hash && e.name().empty(); });
    if (unnamed != entries_.end() && store_.updateName(typed, hash))
      *unnamed = PLMPersistentStoreEntry(unnamed->hashMD5(), typed, unnamed->data());
    const std::string needle = plm_lowercase(typed);
    results_.clear();
    for (const auto& e : entries_)
      if (e.hashMD5() == hash || plm_lowercase(e.name()).find(needle) != std::string::npos) results_.push_back(e);
  }
  reload();
}

void PLMPersistentStoreViewController::searchTextDidChange(const std::string& typed) {
  if (!typed.empty()) return;
  searchText_.clear();
  results_ = entries_;
  reload();
}

void PLMPersistentStoreViewController::openEntry(const PLMPersistentStoreEntry& entry) {
  if (isBeingDismissed()) return;
  const std::string_view text = entryBytes(entry.data());
  if (text.empty() || !plm_isValidUTF8(text)) return;
  PLMOpen(*this,
          PLMTo::Document{.text = std::string(text), .title = PLMText::verbatim(entry.name()), .endButton = true});
}

void PLMPersistentStoreViewController::confirmDelete(const PLMPersistentStoreEntry& entry) {
  PLMAlert{.title = "PELLUMO_0632",
           .actions = {{"ACTION_DELETE", PLMUIAlertActionStyle::Destructive, false,
                        [this, entry] {
                          withLoadingOverlay(PLMTimingPanel::shortAnimationInterval(), [this, entry] {
                            if (!store_.removeDataForHashKey(entry.hashMD5(), entry.name())) return;
                            auto same = [&](const PLMPersistentStoreEntry& e) {
                              return e.hashMD5() == entry.hashMD5();
                            };
                            std::erase_if(entries_, same);
                            std::erase_if(results_, same);
                            if (totalCount_ > 0) totalCount_--;
                            reload();
                          });
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

std::vector<PLMListSection> PLMPersistentStoreViewController::sections() {
  PLMListSection section{.id = "entries",
                         .header = {.kind = &PLMListHeaders::headerWithoutImage,
                                    .title = "PELLUMO_0534",
                                    .detail = PLMText::verbatim(totalCount_ ? std::to_string(totalCount_) : ""),
                                    .height = W::persistentStoreViewSectionHeaderHeight()},
                         .footer = {.kind = &PLMListHeaders::simpleFooter,
                                    .title = PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0535") + "\n\n" +
                                                               PLMLanguageManager::text("PELLUMO_0893"))},
                         .kind = &PLMPersistentStoreViewCell::kind(),
                         .rowHeight = W::cellHeightNormal()};
  section.count = int64_t(results_.size());
  section.row = [this](int64_t i) {
    const PLMPersistentStoreEntry entry = results_[size_t(i)];
    if (searchText_.empty() && i + 1 == int64_t(entries_.size()))
      PLMDispatchQueue::main()->async(guarded([this] { loadNextPage(); }));
    PLMListRow row{.text = PLMText::verbatim(entry.name().empty() ? "-" : entry.name()),
                   .detail = PLMText::verbatim(previewStringFromData(entry.data())),
                   .image = PLMUIImage::systemImage(entry.name().empty() ? "questionmark.diamond" : "doc.plaintext",
                                                    W::tableViewCellImageConfiguration()),
                   .onSelect = [this, entry] { openEntry(entry); },
                   .fullSwipe = false};
    row.trailing.push_back({.color = PLMColorPanel::deleteColor(),
                            .image = PLMImage::imageNamed("swipe-delete"),
                            .handler = [this, entry] { confirmDelete(entry); }});
    row.configure = [size = plm_stringFromByteCount(int64_t(entry.data().size()))](PLMPersistentStoreViewCell& cell) {
      cell.setSizeText(size);
    };
    return row;
  };
  return {std::move(section)};
}
