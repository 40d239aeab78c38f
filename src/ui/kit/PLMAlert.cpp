#include "ui/kit/PLMAlert.h"

std::shared_ptr<PLMUIAlertController> PLMAlert::make(const PLMUIViewController* owner) const {
  auto alert = PLMUIAlertController::make(title.resolved(), message.resolved(), style);
  for (const Field& field : fields)
    alert->addTextField([&field](PLMUITextField& f) {
      f.setPlaceholder(field.placeholder.resolved());
      f.setText(field.text);
      f.setKeyboardType(field.keyboard);
      f.setSecureTextEntry(field.secure);
      if (field.verbatim) {
        f.setAutocorrectionEnabled(false);
        f.setAutocapitalizationEnabled(false);
        f.setSmartQuotesEnabled(false);
        f.setSmartDashesEnabled(false);
        f.setSmartInsertDeleteEnabled(false);
      }
    });
  // Without an owner nothing holds the handlers back; with one, they wait for it.
  std::weak_ptr<const PLMUIViewController> guard;
  if (owner) guard = owner->weak_from_this();
  const bool guarded = owner != nullptr;
  const auto inputs = alert->textFields();
  for (const Action& action : actions) {
    auto a = PLMUIAlertAction::make(action.title.resolved(), action.style,
                                    [guard, guarded, inputs, handler = action.handler](PLMUIAlertAction&) {
                                      auto alive = guard.lock();
                                      if (guarded && !alive) return;
                                      Handler::Texts texts;
                                      for (const auto& input : inputs) texts.push_back(input->text());
                                      handler(texts);
                                    });
    alert->addAction(a);
    if (action.preferred) alert->setPreferredAction(a);
  }
  return alert;
}

std::shared_ptr<PLMUIAlertController> PLMAlert::present(PLMUIViewController& from) const {
  auto alert = make(&from);
  from.presentViewController(alert, true);
  return alert;
}

std::shared_ptr<PLMUIAlertController> PLMAlert::presentOver(PLMUIViewController& owner) const {
  PLMUIViewController* top = &owner;
  while (top->parentViewController()) top = top->parentViewController();
  while (top->presentedViewController()) top = top->presentedViewController().get();
  auto alert = make(&owner);
  top->presentViewController(alert, true);
  return alert;
}

void PLMAskBeforeDiscarding(PLMUIViewController& from, PLMText message, std::function<void()> discard) {
  PLMAlert{.title = "TITLE_DISCARD_CHANGES",
           .message = std::move(message),
           .actions = {{"ACTION_KEEP_EDITING", PLMUIAlertActionStyle::Cancel, true},
                       {"ACTION_DISCARD", PLMUIAlertActionStyle::Destructive, false, std::move(discard)}}}
      .present(from);
}
