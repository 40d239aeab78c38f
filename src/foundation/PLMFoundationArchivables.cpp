#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMSmallRecords.h"

// Referencing each record's decoder keeps its translation unit (and so its
// registration) in every program that links this library.
void plm_registerFoundationArchivables() {
  static const bool done = [] {
    PLMArchiver::registerClass("PLMGroupSuiteMessage", [](const PLMCoder& c) -> std::shared_ptr<PLMArchivable> {
      return PLMGroupSuiteMessage::initWithCoder(c);
    });
    PLMArchiver::registerClass("PLMTrafficInfo", [](const PLMCoder& c) -> std::shared_ptr<PLMArchivable> {
      return PLMTrafficInfo::initWithCoder(c);
    });
    PLMArchiver::registerClass("PLMRequestInfo", [](const PLMCoder& c) -> std::shared_ptr<PLMArchivable> {
      return PLMRequestInfo::initWithCoder(c);
    });
    PLMArchiver::registerClass("PLMJSEngineInfo", [](const PLMCoder& c) -> std::shared_ptr<PLMArchivable> {
      return PLMJSEngineInfo::initWithCoder(c);
    });
    return true;
  }();
  (void)done;
}
