#pragma once
// Alerts and action sheets, described as data and assembled here only: a title and a
// message (text keys, or verbatim texts), text fields, and actions with their style
// and the preferred flag. A screen writes what its Part lists and presents it:
//
//   PLMAlert{.title = "TITLE_ERROR", .message = "PELLUMO_0821",
//            .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
//       .present(*this);
//
// Contract
// * Main thread only.
// * An empty title or message shows none; actions keep their order.
// * A handler runs after the alert has closed, with the texts of the alert's fields in
//   their order; it may take them or take nothing.
// * Presented through `present(from)` (or made with an owner), a handler runs only
//   while that controller lives, so it may hold the controller by a plain `this`.
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"

struct PLMAlert {
  // What an action does: a callable taking nothing, or the fields' texts.
  class Handler {
   public:
    using Texts = std::vector<std::string>;
    Handler() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Handler> && std::invocable<F&>) Handler(F f)
        : run_([f = std::move(f)](const Texts&) mutable { f(); }) {}
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Handler> && !std::invocable<F&> && std::invocable<F&, const Texts&>)
        Handler(F f)
        : run_(std::move(f)) {}
    explicit operator bool() const { return static_cast<bool>(run_); }
    void operator()(const Texts& fields) const {
      if (run_) run_(fields);
    }

   private:
    std::function<void(const Texts&)> run_;
  };

  struct Field {
    PLMText placeholder;
    std::string text;
    PLMUIKeyboardType keyboard = PLMUIKeyboardType::Default;
    bool secure = false;
    // Taken as typed: no correction, capitals or smart punctuation (addresses, keys).
    bool verbatim = false;
  };

  struct Action {
    Action(PLMText title, PLMUIAlertActionStyle style = PLMUIAlertActionStyle::Default, bool preferred = false,
           Handler handler = {})
        : title(std::move(title)), style(style), preferred(preferred), handler(std::move(handler)) {}
    PLMText title;
    PLMUIAlertActionStyle style = PLMUIAlertActionStyle::Default;
    bool preferred = false;
    Handler handler;
  };

  PLMText title;
  PLMText message;
  PLMUIAlertControllerStyle style = PLMUIAlertControllerStyle::Alert;
  std::vector<Field> fields;
  std::vector<Action> actions;

  // The alert, not yet presented. With an owner, the handlers run only while it lives.
  std::shared_ptr<PLMUIAlertController> make(const PLMUIViewController* owner = nullptr) const;
  // Made with `from` as owner and presented by it, animated.
  std::shared_ptr<PLMUIAlertController> present(PLMUIViewController& from) const;
  // A short answer: a title, a message and one Done that closes it (Escape answers it).
  static void tell(PLMUIViewController& from, PLMText title, PLMText message) {
    PLMAlert{.title = std::move(title),
             .message = std::move(message),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(from);
  }
  // Made with `owner` as owner and presented, animated, by the topmost screen presented
  // over it: for an alert that may come while another screen covers its owner.
  std::shared_ptr<PLMUIAlertController> presentOver(PLMUIViewController& owner) const;
};

// Asks before edits a person would lose go: "Keep editing" (and Escape) keeps them,
// "Discard" runs `discard`. `message` names what is not saved.
void PLMAskBeforeDiscarding(PLMUIViewController& from, PLMText message, std::function<void()> discard);
