#pragma once
// The highlight style chooser of code views: an action sheet of the three styles, the
// stored one named in its message. A style other than the stored one is stored before
// `chosen` runs (the view then highlights its text again).
#include <cstdint>
#include <functional>

class PLMUIViewController;

void PLMChooseCodeStyle(PLMUIViewController& from, std::function<void()> chosen);
// Stores `style` when it differs from the stored one (a number other than 1 or 2 reads
// as 0); answers whether it did.
bool PLMStoreCodeStyle(int64_t style);
