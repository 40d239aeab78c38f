#pragma once
// What the task screens' tests share: a hub on the test engine, the task line parser,
// a configuration with a [task_local] section, the configuration file as text, the
// messages the engine got by type, and alerts answered on screen.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "script/PLMScripting.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

inline std::string taskText(const char* key) {
  return PLMLanguageManager::text(key);
}

// A configuration whose [task_local] holds `tasks` (none: no such section).
inline std::string configurationWithTasks(const std::optional<std::string>& tasks) {
  std::string text =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
  if (tasks) text += "[task_local]\n" + *tasks;
  return text;
}

class TaskScreenTest : public ScreenFamilyTest {
 protected:
  void SetUp() override {
    PLMScripting::install();
    ScreenFamilyTest::SetUp();
  }
};

}  // namespace plm::test
