#pragma once
// The menu's short answers: a title, a message and one button that closes them. The
// menu and its pieces (the root certificate's actions, the profile link's menu) share it.
#include "ui/kit/PLMAlert.h"

inline void PLMMenuTell(PLMUIViewController& from, PLMText title, PLMText message, const char* action = "ACTION_DONE") {
  PLMAlert{.title = std::move(title),
           .message = std::move(message),
           .actions = {{action, PLMUIAlertActionStyle::Default, true}}}
      .present(from);
}
