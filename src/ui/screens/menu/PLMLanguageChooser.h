#pragma once
// The in-app language chooser: an action sheet of the languages, the current one named
// in its message. A new choice is kept for the next start and said so.
#include <functional>

class PLMUIViewController;

// `chosen` runs after a language other than the current one was kept.
void PLMChooseLanguage(PLMUIViewController& from, std::function<void()> chosen);
