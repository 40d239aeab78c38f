#pragma once
// The HTTP backend list's rows as data (PLMHTTPBackendListViewController): one section
// "backends" under the update-all header (its button while any backend is enabled), a
// row per backend (its id: its line) with its script's state and its check mark, which
// switches it while its script is not on its way. A row's swipe offers, for a remote
// script, delete (asked first), view file (the cached text, read-only), share and
// update; for a local one delete, edit file and share; nothing while its script is
// being updated.
//
// Contract: main queue only. The list holds its rows (their handlers act through them)
// and presents what their actions open and say.
#include <functional>
#include <memory>
#include <vector>

#include "hub/PLMHTTPBackendStore.h"
#include "ui/kit/PLMListRow.h"

class PLMListSheetViewController;
class PLMResourceUpdater;
class PLMScriptFiles;

struct PLMBackendListRows {
  PLMListSheetViewController& list;
  std::shared_ptr<PLMResourceUpdater> resources;
  std::shared_ptr<PLMScriptFiles> scripts;
  std::function<void(const PLMBackendRecord&)> edit, toggle, remove;
  std::function<void()> updateAll;
  // What a cell gets besides its state (the long press that starts a reorder).
  std::function<void(PLMUITableViewCell&)> dress;
  std::function<void(int64_t from, int64_t to)> move;
  std::function<void()> drop;

  // `lifted`: the rows are lifted for dragging, a drop ends it.
  PLMListSection section(const std::vector<PLMBackendRecord>& backends, bool lifted) const;
  std::vector<PLMListSwipeAction> swipeActions(const PLMBackendRecord& backend) const;

 private:
  bool updating(const PLMBackendRecord& backend) const;
  void viewFile(const std::string& location) const;
  void editFile(const std::string& location) const;
};
