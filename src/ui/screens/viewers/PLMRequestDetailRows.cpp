#include "ui/screens/viewers/PLMRequestDetailRows.h"

#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/viewers/PLMRequestDetailHeaderView.h"
#include "ui/screens/viewers/PLMRequestDetailTableViewCell.h"

namespace PLMRequestDetailRows {

namespace {
using Line = PLMRequestDetailLine;
using W = PLMWireframePanel;

PLMUIColorPtr colorOf(Line::Tint tint) {
  using T = Line::Tint;
  static const std::pair<T, PLMUIColorPtr (*)()> kTints[] = {
      {T::kText, PLMColorPanel::textColor},        {T::kDirect, PLMColorPanel::directColor},
      {T::kReject, PLMColorPanel::rejectColor},    {T::kServer, PLMColorPanel::serverColor},
      {T::kMitm, PLMColorPanel::mitmColor},        {T::kRewrite, PLMColorPanel::rewriteColor},
      {T::kActivity, PLMColorPanel::activityColor}};
  for (const auto& [t, color] : kTints)
    if (t == tint) return color();
  return nullptr;
}

PLMUIFontPtr fontOf(Line::Font font) {
  if (font == Line::Font::kPlain) return PLMUIFont::systemFont(15);
  if (font == Line::Font::kURL) return PLMFontPanel::requestURLFont();
  return PLMUIFont::systemFont(15, PLMUIFontWeight::Regular);
}

// A row's text as the cell shows it: its font and colour, and the fast-open image
// after the TCP timing.
PLMUIAttributedString attributedLine(const Line& line) {
  PLMUIAttributedString text(line.text, {.font = fontOf(line.font), .foregroundColor = colorOf(line.tint)});
  if (line.fastOpenMark) text.append(PLMUIAttributedString::attachment(PLMUIImage::named("tfo-mark"), {0, -6, 14, 20}));
  return text;
}

// The row's image is the accessory button's (an info mark or a link) when the row
// has a button action.
PLMListControls fillCell(PLMRequestDetailTableViewCell& cell, const PLMListRow& row, const PLMListPlace& at) {
  cell.primaryLabel()->setText(row.text.resolved());
  cell.detailTextLabel()->setText(row.detail.resolved());
  cell.detailTextLabel()->setTextColor(PLMColorPanel::detailTextColor());
  cell.detailTextLabel()->setFont(PLMUIFont::systemFont(15, PLMUIFontWeight::Regular));
  cell.setAccessoryType(row.accessory == PLMListAccessory::kDisclosure
                            ? PLMUITableViewCellAccessoryType::DisclosureIndicator
                            : PLMUITableViewCellAccessoryType::None);
  cell.setSelectionStyle(row.onSelect ? PLMUITableViewCellSelectionStyle::Default
                                      : PLMUITableViewCellSelectionStyle::None);
  cell.setTopSeparatorHidden(true);
  cell.setBottomSeparatorHidden(true);
  cell.setSeparatorHidden(at.last());
  PLMListControls controls;
  if (row.image && row.onButton) {
    auto button = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    button->setFrame({0, 0, 28, 44});
    button->setImage(row.image, PLMUIControlState::Normal);
    cell.setAccessoryView(button);
    controls.button = button.get();
  } else {
    cell.setAccessoryView(nullptr);
  }
  return controls;
}

const PLMListCellKind kDetailCell =
    PLMListCellKind::of<PLMRequestDetailTableViewCell>(kPLMRequestDetailTableViewCellReuseIdentifier, &fillCell);
const PLMListCellKind kDetailURLCell = PLMListCellKind::of<PLMRequestDetailTableViewCell>(
    kPLMRequestDetailTableViewCellRequestURLReuseIdentifier, &fillCell);
const PLMListHeaderKind kDetailHeader = PLMListHeaderKind::of<PLMRequestDetailHeaderView>(
    kPLMRequestDetailHeaderViewReuseIdentifier,
    [](PLMRequestDetailHeaderView& view, const PLMListHeader& header) -> PLMUIButton* {
      view.setHeaderTitle(header.title.resolved());
      return nullptr;
    });

// The accessory image of each explained mark.
const char* markImage(Line::Mark mark) {
  switch (mark) {
    case Line::Mark::kPreConnect:
    case Line::Mark::kFilterEvaluation:
    case Line::Mark::kDestination:
      return "info-mark";
    case Line::Mark::kFilterResource:
      return "link-accessory";
    case Line::Mark::kNone:
    case Line::Mark::kDisclosure:
      return nullptr;
  }
  return nullptr;
}

PLMListRow rowOf(const Line& line, std::string id, const Actions& actions) {
  PLMListRow row{
      .id = std::move(id),
      .kind = line.font == Line::Font::kURL ? &kDetailURLCell : &kDetailCell,
      .text = PLMText::verbatim(line.text),
      .detail = PLMText::verbatim(line.detail),
      .accessory = line.mark == Line::Mark::kDisclosure ? PLMListAccessory::kDisclosure : PLMListAccessory::kNone,
      .configure = [line](PLMRequestDetailTableViewCell& cell) {
        cell.primaryLabel()->setAttributedText(attributedLine(line));
      }};
  if (line.opens != Line::Opens::kNothing) row.onSelect = [open = actions.open, opens = line.opens] { open(opens); };
  if (line.copyable)
    row.menu = {{.title = "ACTION_COPY", .symbol = "doc.on.doc", .handler = [text = line.text] {
                   PLMUIPasteboard::general().setString(text);
                 }}};
  if (const char* image = markImage(line.mark)) {
    row.image = PLMUIImage::named(image);
    row.onButton = [explain = actions.explain, mark = line.mark] { explain(mark); };
  }
  return row;
}

}  // namespace

std::vector<PLMListSection> sections(const PLMRequestDetailContent& content, const Actions& actions) {
  std::vector<PLMListSection> sections;
  for (const auto& part : content.sections) {
    PLMListSection s{.id = part.id,
                     .header = {.kind = &kDetailHeader,
                                .title = PLMText::verbatim(part.header),
                                .height = W::simpleHeaderViewDefaultSectionHeaderHeight()},
                     .kind = &kDetailCell};
    std::vector<std::string> texts;
    for (const auto& line : part.lines) texts.push_back(line.id.empty() ? line.text : line.id);
    const auto ids = PLMListIdsOf(texts);
    for (size_t i = 0; i < part.lines.size(); i++) s.rows.push_back(rowOf(part.lines[i], ids[i], actions));
    sections.push_back(std::move(s));
  }
  return sections;
}

}  // namespace PLMRequestDetailRows
