#include "script/PLMScripting.h"

#include "config/PLMConfigurationManager.h"
#include "config/PLMResourceParseHelper.h"
#include "script/PLMResourceParserRunner.h"
#include "script/PLMTask.h"

void PLMScripting::install() {
  PLMConfigurationManager::setTaskParser([](std::string_view line, int32_t row) -> std::shared_ptr<PLMTaskEntry> {
    return PLMTask::taskWithConfigurationString(line, row);
  });
  PLMResourceParseHelper::setResourceParser(std::make_shared<PLMResourceParserRunner>());
}
