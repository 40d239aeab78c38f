#include "ui/screens/servers/PLMServerListLatencyRow.h"

#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMLatencyText.h"
#include "ui/screens/servers/PLMServerListViewCell.h"

void plm_showLatency(PLMListRow& row, const std::string& name, const PLMLatencyTests::State& state,
                     PLMUIViewController& from) {
  using Kind = PLMLatencyTests::State::Kind;
  const bool done = state.kind == Kind::Done;
  row.detail = PLMText::verbatim(done ? PLMLatencyText::text(state.connectSeconds, state.responseSeconds) : "");
  const bool failed = done && state.responseSeconds <= 0;
  std::string title = PLMText("MESSAGE_TEST_FAILED").resolved();
  if (const size_t at = title.find("%@"); at != std::string::npos) title.replace(at, 2, name);
  const PLMText why = state.failure.empty() ? PLMText("MESSAGE_TEST_NO_REASON") : PLMText::verbatim(state.failure);
  const PLMListConfigure<PLMUITableViewCell> marks = [state](PLMServerListRowCell& cell) {
    cell.setCheckingLatency(state.kind == Kind::Checking);
    // Fast open counts only where the response came.
    cell.setTfoOn(state.kind == Kind::Done && state.connectSeconds > 0 && state.responseSeconds > 0 && state.fastOpen);
  };
  // A reader hears the reason with the row, not a bare "✕" (a reused cell is named
  // afresh: by its texts unless its test failed).
  row.configure = [inner = std::move(row.configure), marks,
                   spoken = failed ? title + ": " + why.resolved() : ""](PLMUITableViewCell& cell) {
    inner(cell);
    marks(cell);
    cell.setAccessibilityLabel(spoken);
  };
  if (!failed) return;
  row.detailName = "ACCESSIBILITY_TEST_FAILED";
  row.onDetail = [&from, title, why] {
    PLMAlert{.title = PLMText::verbatim(title),
             .message = why,
             .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Cancel, true}}}
        .present(from);
  };
}
