#include "ui/platform/PLMUIPageMessage.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIPageServices.h"
#include "ui/platform/PLMUITextInput.h"
#include "ui/platform/PLMUIView.h"

using json = nlohmann::json;

namespace {

constexpr double kStatusBarHeightPhone = 20;
constexpr double kStatusBarHeightPad = 24;
// Far beyond any screen: a point or step past it is the page's mistake, not a gesture.
constexpr double kMaxCoordinate = 1e6;
// Text offsets are byte counts of a text that fits in a line of the page.
constexpr double kMaxOffset = 1 << 30;

// Whether no container in the text is nested deeper than `limit` (strings skipped). The
// JSON library builds and copies values recursively, so depth is refused before it
// builds anything.
bool withinDepth(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        i++;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return true;
}

bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// A number field, finite and clamped to the range.
bool readNumber(const json& m, const char* key, double low, double high, double& out, std::string* why) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return fail(why, std::string("\"") + key + "\" is not a number");
  const double v = it->get<double>();
  if (!std::isfinite(v)) return fail(why, std::string("\"") + key + "\" is not finite");
  out = std::clamp(v, low, high);
  return true;
}

bool readPoint(const json& m, const char* x, const char* y, PLMPoint& out, std::string* why) {
  return readNumber(m, x, -kMaxCoordinate, kMaxCoordinate, out.x, why) &&
         readNumber(m, y, -kMaxCoordinate, kMaxCoordinate, out.y, why);
}

// An optional field: absent is fine, present it must have the type.
template <class T>
bool readOptional(const json& m, const char* key, bool (json::*is)() const noexcept, std::optional<T>& out,
                  std::string* why) {
  auto it = m.find(key);
  if (it == m.end()) return true;
  if (!((*it).*is)()) return fail(why, std::string("\"") + key + "\" has the wrong type");
  out = it->get<T>();
  return true;
}

struct PhaseName {
  const char* name;
  PLMUITouchPhase phase;
};
constexpr std::array<PhaseName, 4> kPhases{{{"began", PLMUITouchPhase::Began},
                                            {"moved", PLMUITouchPhase::Moved},
                                            {"ended", PLMUITouchPhase::Ended},
                                            {"cancelled", PLMUITouchPhase::Cancelled}}};

PLMUIView* nodeView(uint64_t node) {
  return PLMUIApplication::shared().viewForNode(node);
}

}  // namespace

// One row per kind, in the order of the enum: its name, how its fields are read, and
// what it does on the main queue.
struct PLMUIPageMessageRows {
  using Read = bool (*)(const json&, PLMUIPageMessage&, std::string*);
  using Apply = void (*)(const PLMUIPageMessage&);
  struct Row {
    PLMUIPageMessage::Kind kind;
    const char* name;
    bool byNode;  // names a view by "id"
    Read read;
    Apply apply;
  };

  static bool readScreen(const json& m, PLMUIPageMessage& out, std::string* why) {
    return readNumber(m, "w", 200, 4000, out.screen_.width, why) &&
           readNumber(m, "h", 200, 4000, out.screen_.height, why) &&
           readOptional<bool>(m, "dark", &json::is_boolean, out.dark_, why) &&
           readOptional<std::string>(m, "ua", &json::is_string, out.userAgent_, why);
  }
  static void applyScreen(const PLMUIPageMessage& m) {
    auto& app = PLMUIApplication::shared();
    app.setScreenSize(m.screen_);
    const bool pad = m.screen_.width >= 768;
    // The screens leave the top safe-area inset to the status bar; a page has none, so
    // it gets the status-bar height of a device without a home indicator (the bottom
    // inset stays 0), and top bars do not sit against the page's edge.
    app.setScreenSafeAreaInsets({pad ? kStatusBarHeightPad : kStatusBarHeightPhone, 0, 0, 0});
    app.setIdiom(pad ? PLMUIUserInterfaceIdiom::Pad : PLMUIUserInterfaceIdiom::Phone);
    if (m.userAgent_) app.setBrowserUserAgent(*m.userAgent_);
    if (m.dark_)
      app.setSystemUserInterfaceStyle(*m.dark_ ? PLMUIUserInterfaceStyle::Dark : PLMUIUserInterfaceStyle::Light);
  }

  static bool readTouch(const json& m, PLMUIPageMessage& out, std::string* why) {
    auto phase = m.find("phase");
    if (phase == m.end() || !phase->is_string()) return fail(why, "\"phase\" is not a text");
    const auto& name = phase->get_ref<const std::string&>();
    auto row = std::find_if(kPhases.begin(), kPhases.end(), [&](const PhaseName& p) { return name == p.name; });
    if (row == kPhases.end()) return fail(why, "\"phase\" names no phase");
    out.phase_ = row->phase;
    return readPoint(m, "x", "y", out.point_, why);
  }
  static void applyTouch(const PLMUIPageMessage& m) { PLMUIApplication::shared().sendTouch(m.phase_, m.point_); }

  static bool readWheel(const json& m, PLMUIPageMessage& out, std::string* why) {
    return readPoint(m, "x", "y", out.point_, why) && readPoint(m, "dx", "dy", out.delta_, why);
  }
  static void applyWheel(const PLMUIPageMessage& m) { PLMUIApplication::shared().sendScroll(m.point_, m.delta_); }

  // The page's count ("seq") of its edits of a view or of its focus moves; none is 0.
  static bool readCount(const json& m, PLMUIPageMessage& out, std::string* why) {
    auto count = m.find("seq");
    if (count == m.end()) return true;
    if (!count->is_number_unsigned()) return fail(why, "\"seq\" is not a count");
    out.edit_ = count->get<uint64_t>();
    return true;
  }
  static bool readInput(const json& m, PLMUIPageMessage& out, std::string* why) {
    auto text = m.find("text");
    if (text == m.end() || !text->is_string()) return fail(why, "\"text\" is not a text");
    out.text_ = text->get<std::string>();
    return readCount(m, out, why);
  }
  static void applyInput(const PLMUIPageMessage& m) {
    PLMUIView* view = nodeView(m.node_);
    if (!view) return;
    auto keep = view->shared_from_this();
    // Counted whether or not the edit is taken: the echo answers it either way.
    if (auto* edits = dynamic_cast<PLMUIPageEdits*>(view); edits && m.edit_ > 0) edits->notePageEdit(m.edit_);
    if (auto* field = dynamic_cast<PLMUITextField*>(view)) field->replaceTextFromUser(m.text_);
    if (auto* textView = dynamic_cast<PLMUITextView*>(view)) textView->replaceTextFromUser(m.text_);
    // A refused edit still tells the page the text that stands.
    view->setNeedsDisplay();
  }

  static bool readNothing(const json&, PLMUIPageMessage&, std::string*) { return true; }
  static void applyReturn(const PLMUIPageMessage& m) {
    PLMUIView* view = nodeView(m.node_);
    if (!view) return;
    auto keep = view->shared_from_this();
    if (auto* field = dynamic_cast<PLMUITextField*>(view)) field->returnKeyFromUser();
  }
  // Taken or not (a view gone, a field that refuses), the move is answered by its count.
  static void applyFocus(const PLMUIPageMessage& m) {
    if (PLMUIView* view = nodeView(m.node_)) {
      auto keep = view->shared_from_this();
      view->becomeFirstResponder();
    }
    if (m.edit_ > 0) PLMUIApplication::shared().notePageFocusMove(m.edit_);
  }
  static void applyBlur(const PLMUIPageMessage& m) {
    if (PLMUIView* view = nodeView(m.node_)) {
      auto keep = view->shared_from_this();
      view->resignFirstResponder();
    }
    if (m.edit_ > 0) PLMUIApplication::shared().notePageFocusMove(m.edit_);
  }

  static bool readSelect(const json& m, PLMUIPageMessage& out, std::string* why) {
    double start = 0, length = 0;
    if (!readNumber(m, "start", 0, kMaxOffset, start, why) || !readNumber(m, "length", 0, kMaxOffset, length, why))
      return false;
    out.start_ = size_t(start);
    out.length_ = size_t(length);
    return true;
  }
  static void applySelect(const PLMUIPageMessage& m) {
    PLMUIView* view = nodeView(m.node_);
    if (!view) return;
    auto keep = view->shared_from_this();
    if (auto* textView = dynamic_cast<PLMUITextView*>(view)) textView->selectionFromUser(m.start_, m.length_);
  }

  static bool readPanel(const json& m, PLMUIPageMessage& out, std::string* why) {
    auto panel = m.find("panel");
    if (panel == m.end() || !panel->is_number_unsigned()) return fail(why, "\"panel\" is not a panel number");
    out.panel_ = panel->get<uint64_t>();
    return true;
  }
  static void applyClosePanel(const PLMUIPageMessage& m) { PLMUIPageServices::shared().pageClosedPanel(m.panel_); }

  static bool readColor(const json& m, PLMUIPageMessage& out, std::string* why) {
    return readPanel(m, out, why) && readNumber(m, "r", 0, 1, out.color_.r, why) &&
           readNumber(m, "g", 0, 1, out.color_.g, why) && readNumber(m, "b", 0, 1, out.color_.b, why) &&
           readNumber(m, "a", 0, 1, out.color_.a, why);
  }
  static void applyColor(const PLMUIPageMessage& m) { PLMUIPageServices::shared().pageChoseColor(m.panel_, m.color_); }

  // Enter or Space on a focused control: a tap in its middle, as the headless face
  // taps, when the view is shown and nothing covers it.
  static void applyActivate(const PLMUIPageMessage& m) {
    PLMUIView* view = nodeView(m.node_);
    if (!view || !view->window()) return;
    auto keep = view->shared_from_this();
    PLMUIApplication::shared().pressFromKeyboard(*view);
  }
  static void applyEscape(const PLMUIPageMessage&) { PLMUIEscapeTopPresentation(); }
  // The web server answers a claim itself: it decides which page owns the screen.
  static void applyNothing(const PLMUIPageMessage&) {}

  using K = PLMUIPageMessage::Kind;
  static constexpr std::array<Row, 13> kRows{{
      {K::Screen, "screen", false, readScreen, applyScreen},
      {K::Touch, "touch", false, readTouch, applyTouch},
      {K::Wheel, "wheel", false, readWheel, applyWheel},
      {K::Input, "input", true, readInput, applyInput},
      {K::Return, "return", true, readNothing, applyReturn},
      {K::Focus, "focus", true, readCount, applyFocus},
      {K::Blur, "blur", true, readCount, applyBlur},
      {K::Select, "select", true, readSelect, applySelect},
      {K::ClosePanel, "close", false, readPanel, applyClosePanel},
      {K::PickColor, "color", false, readColor, applyColor},
      {K::Activate, "activate", true, readNothing, applyActivate},
      {K::Escape, "escape", false, readNothing, applyEscape},
      {K::Claim, "claim", false, readNothing, applyNothing},
  }};
  static constexpr bool rowsFollowKinds() {
    for (size_t i = 0; i < kRows.size(); i++)
      if (size_t(kRows[i].kind) != i) return false;
    return true;
  }
};
static_assert(PLMUIPageMessageRows::rowsFollowKinds(), "a row per kind, in kind order");

std::optional<PLMUIPageMessage> PLMUIPageMessage::read(std::string_view line, std::string* why) {
  if (!withinDepth(line, kMaxDepth)) {
    fail(why, "nested too deeply");
    return std::nullopt;
  }
  const json m = json::parse(line.begin(), line.end(), nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    fail(why, "not a JSON object");
    return std::nullopt;
  }
  auto type = m.find("t");
  if (type == m.end() || !type->is_string()) {
    fail(why, "no kind");
    return std::nullopt;
  }
  const auto& rows = PLMUIPageMessageRows::kRows;
  const auto& name = type->get_ref<const std::string&>();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return name == r.name; });
  if (row == rows.end()) {
    fail(why, "an unknown kind");
    return std::nullopt;
  }
  PLMUIPageMessage out;
  out.kind_ = row->kind;
  if (row->byNode) {
    auto id = m.find("id");
    if (id == m.end() || !id->is_number_unsigned()) {
      fail(why, std::string(row->name) + ": \"id\" is not a node number");
      return std::nullopt;
    }
    out.node_ = id->get<uint64_t>();
  }
  std::string reason;
  if (!row->read(m, out, &reason)) {
    fail(why, std::string(row->name) + ": " + reason);
    return std::nullopt;
  }
  return out;
}

bool PLMUIPageMessage::absorb(const PLMUIPageMessage& later) {
  if (kind_ == Kind::Touch && phase_ == PLMUITouchPhase::Moved && later.kind_ == Kind::Touch &&
      later.phase_ == PLMUITouchPhase::Moved) {
    point_ = later.point_;
    return true;
  }
  if (kind_ == Kind::Wheel && later.kind_ == Kind::Wheel && point_ == later.point_) {
    delta_.x = std::clamp(delta_.x + later.delta_.x, -kMaxCoordinate, kMaxCoordinate);
    delta_.y = std::clamp(delta_.y + later.delta_.y, -kMaxCoordinate, kMaxCoordinate);
    return true;
  }
  return false;
}

void PLMUIPageMessage::apply() const {
  PLMUIPageMessageRows::kRows[size_t(kind_)].apply(*this);
}

const char* PLMUIPageMessage::kindName(Kind kind) {
  return PLMUIPageMessageRows::kRows[size_t(kind)].name;
}
