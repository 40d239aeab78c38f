#pragma once
// The request detail's sections as rows: each line of the composed content (its text in
// its font and colour, the fast-open image, the detail at the right, the accessory
// button of an explained line, the copy menu), in the detail's own cells and headers.
// Sections are known by the content's ids, rows by their line's id (else its text).
#include <functional>
#include <vector>

#include "ui/kit/PLMListRow.h"
#include "ui/screens/viewers/PLMRequestDetailContent.h"

namespace PLMRequestDetailRows {

// What the rows do: a tap that opens (the capture, the earlier connection), and the
// accessory of each explained mark.
struct Actions {
  std::function<void(PLMRequestDetailLine::Opens)> open;
  std::function<void(PLMRequestDetailLine::Mark)> explain;
};
std::vector<PLMListSection> sections(const PLMRequestDetailContent& content, const Actions& actions);

}  // namespace PLMRequestDetailRows
