#pragma once
// One message of the page (a line of JSON on its WebSocket), read field by field by
// type: the screen it shows (size, appearance, user agent), a touch, a wheel step, an
// edit of a text field or view by node number (with the page's count of its edits,
// which the view sends back beside its text), the focus entering or leaving one (with
// the page's count of its focus moves, which the next commit sends back), the answer
// of a panel the page showed for a system sheet (closed, or a colour picked), a
// control pressed from the keyboard, the Escape key, or the page taking the screen
// back from another window.
//
// Threads: `read` and `absorb` run on any thread (the web server's queue); `apply`
// drives the view tree and runs on the main queue only. A message is a small value that
// moves between them; nothing of the parsed JSON crosses a queue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/platform/PLMUIApplication.h"

class PLMUIPageMessage {
 public:
  enum class Kind {
    Screen,
    Touch,
    Wheel,
    Input,
    Return,
    Focus,
    Blur,
    Select,
    ClosePanel,
    PickColor,
    Activate,
    Escape,
    Claim
  };

  // Containers in a message the page sends are one level deep; anything nested deeper
  // than this is refused before it is built.
  static constexpr int kMaxDepth = 8;

  // One line without its line break: a JSON object whose "t" names a kind and that has
  // every field of that kind, of its type and in its range. nullopt otherwise, with
  // the reason in `why` (never the message's text, which may hold what the user typed).
  static std::optional<PLMUIPageMessage> read(std::string_view line, std::string* why = nullptr);

  // Folds a later message into this one when it only brings this one up to date: a
  // pointer move after a move, a wheel step over the same point (the deltas add up).
  // Answers whether it did; `later` is then applied as part of this message.
  bool absorb(const PLMUIPageMessage& later);

  // Main queue: what the headless face's actions do for the same input.
  void apply() const;

  Kind kind() const { return kind_; }
  // The kind's name as the page writes it in "t".
  static const char* kindName(Kind kind);

 private:
  friend struct PLMUIPageMessageRows;

  Kind kind_ = Kind::Screen;
  PLMPoint point_;  // touch, wheel
  PLMPoint delta_;  // wheel
  PLMUITouchPhase phase_ = PLMUITouchPhase::Began;
  PLMSize screen_;
  std::optional<bool> dark_;
  std::optional<std::string> userAgent_;
  uint64_t node_ = 0;
  std::string text_;
  uint64_t edit_ = 0;  // input: the page's count of its edits of the view; focus, blur: of
                       // its focus moves; 0 if none
  size_t start_ = 0, length_ = 0;
  uint64_t panel_ = 0;
  PLMRGBA color_;
};
