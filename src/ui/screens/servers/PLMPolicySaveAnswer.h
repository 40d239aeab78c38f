#pragma once
// What both policy editors do with a save that wrote nothing: a name that may not be
// used does nothing, a refusal shows its error and keeps the editor with its edits, an
// unchanged line closes the editor.
//
// Contract: main thread only.
#include "hub/PLMPolicyEntries.h"

class PLMListSheetViewController;

// False when the line was saved: the editor tells that its own way.
bool PLMAnswerUnsavedPolicy(PLMListSheetViewController& editor, const PLMPolicyEntries::Saved& saved);
