#pragma once
// The remote-resource list's rows as data (PLMRemoteResourceSelectionViewController): one
// section "resources" under the kind's header, with the button that updates every
// resource while any is enabled, and a row per resource (its id: its location). A row's
// mark switches it, a tap edits it, a long press starts moving rows; its swipe actions
// delete it, browse its rules (filters and rewrites, a remote or local list), edit its
// file (a local one), share it and update it (a remote one). A row whose download runs
// takes no tap and offers no action.
#include <cstdint>
#include <functional>
#include <vector>

#include "hub/PLMResourceLists.h"
#include "ui/kit/PLMListRow.h"

class PLMListSheetViewController;

struct PLMResourceListRows {
  using Resource = PLMResourceLists::Resource;
  using Row = PLMResourceLists::Row;

  // The list the rows stand in (the taps of a row's mark run while it lives).
  PLMListSheetViewController& list;
  PLMResourceLists::Kind kind = PLMResourceLists::Kind::Server;
  std::function<void(const Resource&)> edit, toggle, remove, editFile, share, update;
  std::function<void(const Row&)> view;
  std::function<void()> updateAll, beginReorder;
  // While rows move: a row dropped.
  std::function<void(int64_t from, int64_t to)> move;

  PLMListSection section(const std::vector<Row>& rows) const;

 private:
  PLMListRow rowOf(const Row& row) const;
};
