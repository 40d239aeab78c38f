#include "ui/screens/tasks/PLMTaskRows.h"

#include <algorithm>

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/screens/tasks/PLMTaskListViewCell.h"

namespace {

// The tag, the schedule and the location, with the row's margins.
constexpr double kTaskRowHeight = 88;

const PLMListCellKind kTaskListCell = PLMListCellKind::of<PLMTaskListViewCell>(
    PLMTaskListViewCell::kReuseIdentifier,
    [](PLMTaskListViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
      cell.setTopSeparatorHidden(true);
      cell.setBottomSeparatorHidden(!at.last());
      cell.setSeparatorHidden(at.last());
      if (row.configure) row.configure(cell);
      return PLMListControls{};
    });

PLMListSwipeAction swipe(PLMUIColorPtr color, const char* image, std::function<void()> handler) {
  return {.color = std::move(color), .image = PLMTaskListViewCell::image(image), .handler = std::move(handler)};
}

PLMListRow rowFor(const PLMTaskRecord& task, const PLMTaskRows::State& state, const PLMTaskRows::Actions& a) {
  const bool updating = state.updating(task);
  PLMListRow row{.text = PLMText::verbatim(task.shownName()), .enabled = !updating};
  row.onSelect = [edit = a.edit, task] { edit(task); };
  row.configure = [fill = a.fill, task, updating](PLMTaskListViewCell& cell) { fill(cell, task, updating); };
  if (updating) return row;
  if (!state.connected) {
    row.leading.push_back(swipe(PLMColorPanel::evaluateColor(), "swipe-evaluate", a.notConnected));
  } else {
    row.leading.push_back(
        swipe(PLMColorPanel::tunnelEvaluateColor(), "swipe-evaluate", [run = a.run, task] { run(task, false); }));
    row.leading.push_back(
        swipe(PLMColorPanel::evaluateLogColor(), "swipe-evaluate-log", [run = a.run, task] { run(task, true); }));
  }
  const bool remote = PLMTaskStore::isRemote(task.scriptLocation);
  auto remove = swipe(PLMColorPanel::deleteColor(), "swipe-delete", [f = a.remove, task] { f(task); });
  remove.style = PLMUIContextualAction::Style::Destructive;
  row.trailing.push_back(std::move(remove));
  if (remote)
    row.trailing.push_back(
        swipe(PLMColorPanel::thirdTintColor(), "swipe-view-file", [f = a.viewScript, task] { f(task); }));
  else
    row.trailing.push_back(
        swipe(PLMColorPanel::thirdTintColor(), "swipe-edit-file", [f = a.editScript, task] { f(task); }));
  row.trailing.push_back(swipe(PLMColorPanel::shareActionColor(), "swipe-share", [f = a.share, task] { f(task); }));
  if (remote)
    row.trailing.push_back(
        swipe(PLMColorPanel::primaryTintColor(), "swipe-update", [f = a.fetchScript, task] { f(task); }));
  row.fullSwipe = false;
  return row;
}

}  // namespace

bool PLMTaskRows::holds(const std::string& text, const std::string& search) {
  auto lowered = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
  };
  return lowered(text).find(lowered(search)) != std::string::npos;
}

std::vector<PLMTaskRecord> PLMTaskRows::matching(const std::vector<PLMTaskRecord>& tasks, const std::string& text) {
  if (text.empty()) return tasks;
  std::vector<PLMTaskRecord> out;
  for (const auto& task : tasks)
    if (holds(task.tag, text) || holds(task.scriptLocation, text)) out.push_back(task);
  return out;
}

PLMListSection PLMTaskRows::of(const State& state, const Actions& actions) {
  const bool updateAllShown =
      std::any_of(state.tasks.begin(), state.tasks.end(), [](const PLMTaskRecord& t) { return t.enabled; });
  PLMListSection section{.id = "tasks",
                         .header = {.kind = &PLMListHeaders::headerWithoutImage,
                                    .title = "PELLUMO_0363",
                                    .button = updateAllShown ? PLMText("PELLUMO_0232") : PLMText(),
                                    .onButton = actions.updateAll},
                         .footer = {.kind = &PLMListHeaders::simpleFooter, .title = "PELLUMO_0364"},
                         .kind = &kTaskListCell,
                         .rowHeight = kTaskRowHeight};
  std::vector<std::string> lines;
  for (const auto& task : state.tasks) lines.push_back(task.line);
  const auto ids = PLMListIdsOf(lines);
  for (size_t i = 0; i < state.tasks.size(); i++) {
    section.rows.push_back(rowFor(state.tasks[i], state, actions));
    section.rows.back().id = ids[i];
  }
  if (state.reordering) section.onMove = actions.move;
  return section;
}
