#pragma once
// The entries scripts saved in the persistent store, in store order, in pages of 1,000:
// each with its key (or "-" while the store knows only the key's hash), a preview of its
// data and its size. The search (on the search button) finds names containing the text
// ignoring case, and the entry whose key is exactly the text, which then learns its
// name; a tap shows an entry's text; a swipe deletes one; the right button exports the
// whole store.
//
// Contract: main thread only. Pages are read on a background queue, one at a time, and
// applied while the screen lives; until the first page shows, the screen cannot be
// touched or dismissed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/PLMPersistentDatabaseManager.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMPersistentDataArchive;

class PLMPersistentStoreViewController : public PLMListSheetViewController {
 public:
  static constexpr int64_t kPageSize = 1000;
  static constexpr size_t kPreviewBytes = 256;

  // The archive's store, which the export packs.
  explicit PLMPersistentStoreViewController(std::shared_ptr<PLMPersistentDataArchive> archive);
  std::string className() const override { return "PLMPersistentStoreViewController"; }

  // The longest prefix of at most 256 bytes that is UTF-8.
  static std::string previewStringFromData(const PLMData& data);

  const std::vector<PLMPersistentStoreEntry>& entries() const { return entries_; }
  const std::vector<PLMPersistentStoreEntry>& searchResultEntries() const { return results_; }
  int64_t totalCount() const { return totalCount_; }
  bool loaded() const { return loaded_; }
  bool isLoadingPage() const { return loadingPage_; }

  void loadNextPage();
  void openEntry(const PLMPersistentStoreEntry& entry);
  void confirmDelete(const PLMPersistentStoreEntry& entry);
  void searchButtonClicked(const std::string& text) override;
  void searchTextDidChange(const std::string& text) override;

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  std::shared_ptr<PLMPersistentDataArchive> archive_;
  PLMPersistentDatabaseManager& store_;
  std::vector<PLMPersistentStoreEntry> entries_, results_;
  int64_t totalCount_ = 0;
  bool loaded_ = false, loadingPage_ = false;
  std::string searchText_;
};
