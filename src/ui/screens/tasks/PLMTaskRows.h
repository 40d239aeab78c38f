#pragma once
// The task list's rows as data: one section (id "tasks") whose header offers updating
// every script while a task shown is enabled; a row per task shown (id: its line, a
// doubled line told apart), called by its name, its cell filled by the list. A task
// whose script is being fetched is a disabled row without swipe actions; any other
// leads with running it, without and with its log followed, while the engine is
// connected (else the tip that it is not), and trails with its deletion, its script
// (viewed when remote, edited when local), sharing its line and, when remote, fetching
// its script again. Rows move while the list reorders. Pure: what a row does is handed in.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hub/PLMTaskStore.h"
#include "ui/kit/PLMListRow.h"

class PLMTaskListViewCell;

struct PLMTaskRows {
  struct State {
    const std::vector<PLMTaskRecord>& tasks;
    bool connected = false;
    bool reordering = false;
    std::function<bool(const PLMTaskRecord&)> updating;
  };
  struct Actions {
    std::function<void(PLMTaskListViewCell& cell, const PLMTaskRecord& task, bool updating)> fill;
    std::function<void(const PLMTaskRecord&)> edit, remove, viewScript, editScript, share, fetchScript;
    std::function<void(const PLMTaskRecord&, bool withLog)> run;
    std::function<void()> notConnected, updateAll;
    std::function<void(int64_t from, int64_t to)> move;
  };
  static PLMListSection of(const State& state, const Actions& actions);
  // Whether `text` holds `search`, ignoring case (the task list's and the gallery's search).
  static bool holds(const std::string& text, const std::string& search);
  // The tasks whose tag or script location holds `text`, ignoring case; all for none.
  static std::vector<PLMTaskRecord> matching(const std::vector<PLMTaskRecord>& tasks, const std::string& text);
};
