#pragma once
// The table of the screens that stand at each destination (PLMDestination.h): one maker
// per kind, filled once by the application (`PLMApplicationScreens::fill`, in the shell)
// with the stores each screen works on. Screens ask it for the screen to open; tests
// fill it with the application's own function, so a tap opens what it opens for a user.
//
// Contract: main thread only. A kind without a maker makes nothing: that is an error of
// the filling, logged, and caught by the test that lists the kinds left empty.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/PLMUIViewController.h"
#include "ui/screens/PLMDestination.h"

class PLMScreenTable {
 public:
  using Screen = PLMUIViewControllerPtr;
  template <class To>
  using Maker = std::function<Screen(const To&)>;

  // The application's table.
  static PLMScreenTable& application();

  // Puts `maker` at the kind `To`; an empty one leaves the kind without a screen.
  template <class To>
  void set(Maker<To> maker) {
    if (!maker) {
      makers_[indexOf<To>()] = nullptr;
      return;
    }
    makers_[indexOf<To>()] = [maker = std::move(maker)](const PLMDestination& to) { return maker(std::get<To>(to)); };
  }
  template <class To>
  bool has() const {
    return bool(makers_[indexOf<To>()]);
  }
  // The screen that stands at `to`, ready to present; none when the kind has no maker
  // or its maker found nothing to show (a capture whose folder is gone).
  Screen make(const PLMDestination& to);
  // The kinds without a maker, by name, in the destinations' order.
  std::vector<std::string> missing() const;
  // Empties the table and forgets what was made.
  void clear();
  // The destination of the last screen made: what the last tap opened.
  const std::optional<PLMDestination>& lastMade() const { return lastMade_; }
  void forgetMade() { lastMade_.reset(); }
  // Whether `screen`, or the first child it holds, stands at a destination of kind `To`:
  // a sheet asks what lies beneath it without knowing that screen's class.
  template <class To>
  bool stands(const PLMUIViewController* screen) const {
    return standsAt(screen, indexOf<To>());
  }

 private:
  template <class To, size_t I = 0>
  static constexpr size_t indexOf() {
    static_assert(I < std::variant_size_v<PLMDestination>, "not a destination");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, PLMDestination>, To>)
      return I;
    else
      return indexOf<To, I + 1>();
  }

  bool standsAt(const PLMUIViewController* screen, size_t kind) const;

  std::array<std::function<Screen(const PLMDestination&)>, std::variant_size_v<PLMDestination>> makers_;
  std::optional<PLMDestination> lastMade_;
  // The screens made and alive, with the kind each was made for.
  std::vector<std::pair<std::weak_ptr<PLMUIViewController>, size_t>> made_;
};

// Opens `to` over `from` from the application's table: the screen, presented; none when
// nothing stands there.
PLMScreenTable::Screen PLMOpen(PLMUIViewController& from, PLMDestination to, bool animated = true,
                               std::function<void()> completion = {});
// `from` gives way to `to`: it is dismissed and the screen that presented it presents the
// new one (an editor switching to another kind). The new screen, or none when `from` was
// not presented or nothing stands at `to`.
PLMScreenTable::Screen PLMSwap(PLMUIViewController& from, PLMDestination to, bool animated = false);
