#include "ui/screens/panels/PLMRequestLogReader.h"

#include "foundation/PLMRequestLogManager.h"

namespace {

class ManagerReader : public PLMRequestLogReader {
 public:
  explicit ManagerReader(PLMRequestLogManager& m) : m_(m) {}
  std::optional<std::string> reloadForRead() override { return m_.reloadForRead(); }
  void closeForFinishedRead() override { m_.closeForFinishedRead(); }
  int64_t numberOfRowsInTCPRecords() override { return m_.numberOfRowsInTCPRecords(); }
  int64_t numberOfRowsInUDPRecords() override { return m_.numberOfRowsInUDPRecords(); }
  int64_t numberOfRowsInStackRecords() override { return m_.numberOfRowsInStackRecords(); }
  int64_t numberOfRowsInEngineRecords() override { return m_.numberOfRowsInEngineRecords(); }
  std::shared_ptr<PLMRequestInfo> record(bool tcp, int64_t id) override {
    return tcp ? m_.getTCPRecordOfIndex(id) : m_.getUDPRecordOfIndex(id);
  }
  bool hasDatabases() override { return !m_.URLsOfAllDatabases().empty(); }

 private:
  PLMRequestLogManager& m_;
};

}  // namespace

std::shared_ptr<PLMRequestLogReader> PLMRequestLogReader::of(PLMRequestLogManager* manager) {
  return std::make_shared<ManagerReader>(manager ? *manager : PLMRequestLogManager::sharedManager());
}
