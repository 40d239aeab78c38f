#pragma once
// A program's last step for the shared workers of the dispatch queues.
#include "platform/PLMDispatch.h"

// The shared workers stop: each ends once its running block has (no longer than
// `wait`), and no queued block, timer or source handler of theirs runs any more. The
// leak check at exit may not see the stack and thread-locals of a thread still alive
// (it loses one whose thread id an ended thread of the process had before), so a test
// program leaves none of them running.
void PLMDispatchEndWorkersForExit(PLMDuration wait);
