#pragma once
// What the activity panel reads of the request log: the newest database, its counts
// and one record by id. The application's request-log manager answers it; tests give
// their own logs. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMRequestInfo;
class PLMRequestLogManager;

class PLMRequestLogReader {
 public:
  virtual ~PLMRequestLogReader() = default;
  // The newest database's path (opened for reading when it changed), or the last one
  // when the folder holds none.
  virtual std::optional<std::string> reloadForRead() = 0;
  virtual void closeForFinishedRead() = 0;
  virtual int64_t numberOfRowsInTCPRecords() = 0;
  virtual int64_t numberOfRowsInUDPRecords() = 0;
  virtual int64_t numberOfRowsInStackRecords() = 0;
  virtual int64_t numberOfRowsInEngineRecords() = 0;
  // nullptr without a database; an empty record when no row has the id.
  virtual std::shared_ptr<PLMRequestInfo> record(bool tcp, int64_t id) = 0;
  virtual bool hasDatabases() = 0;

  // The reader over a request-log manager (the shared one when none is given).
  static std::shared_ptr<PLMRequestLogReader> of(PLMRequestLogManager* manager = nullptr);
};
