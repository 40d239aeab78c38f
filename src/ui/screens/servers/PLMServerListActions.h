#pragma once
// What the server list's rows and buttons do besides its folds and menus: choosing the
// server for "proxy" or a static policy's member (stored through the selections, which
// send the policy map to the engine; choosing what is already chosen does nothing),
// starting the latency test of a group or a policy (refused for a folded section, whose
// rows could not show the results, and when there is nothing to check; the haptic tells
// whether it started), and the sheets the list opens: the quick editor of a new server,
// the editor of a new policy, the check history, the live route of every policy.
//
// Contract: main queue only; the actions live as long as their list.
#include <functional>
#include <memory>
#include <string>

#include "hub/PLMLatencyTests.h"
#include "ui/platform/PLMUIControls.h"

class PLMPolicySelections;
class PLMUIViewController;

class PLMServerListActions {
 public:
  struct Stores {
    std::shared_ptr<PLMPolicySelections> selections;
    std::shared_ptr<PLMLatencyTests> latency;
  };
  // `redraw`: the list drawn again; `progress`: what its rows do with each result of a
  // test run.
  PLMServerListActions(PLMUIViewController& list, Stores stores, std::function<void()> redraw,
                       std::function<PLMLatencyTests::Progress()> progress);

  void chooseServer(const std::string& tag);
  void chooseMember(const std::string& member, const std::string& policy);
  // Starts the test of a section unless it is `folded`; false: refused.
  bool testGroup(const std::string& key, bool folded);
  bool testPolicy(const std::string& name, bool folded);
  // Whether a check runs now; one that does refuses a change of the list's shape with the
  // error haptic.
  bool refusedWhileChecking() const;

  void addServer();
  // A new policy starts in the editor of tag patterns; its switch leads to named members.
  void addPolicy();
  // The history shows finished batches only: nothing while a check runs or before one.
  void showCheckHistory();
  void showPolicyStatus();

  static void haptic(PLMUIFeedbackGenerator::Kind kind);

 private:
  bool startTest(bool folded, const std::function<bool(PLMLatencyTests::Progress)>& start);

  PLMUIViewController& list_;
  Stores stores_;
  std::function<void()> redraw_;
  std::function<PLMLatencyTests::Progress()> progress_;
};
