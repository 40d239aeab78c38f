#pragma once
// One run of one script in a web view: a rewrite script on one HTTP message, a task, an
// HTTP backend request, a test. The script reaches native code through the bridge
// script, whose requests come to startURLSchemeTask() with an "x-bridge-type": the
// engine collects the $done result and its body, stores and reads persistent and sync
// folder data in blocks, hands back data the machine parked for the script, collects
// request bodies of the script's fetches, and forwards log lines, notifications and
// exceptions to its delegate (the machine).
//
// Everything here runs on the machine's queue; nothing is locked.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/PLMDefaultsKeys.h"  // kPLMJSEngineDoneDataKey: the blocks of the $done body
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMJSEngine;
class PLMWebView;

enum PLMJSEngineType : int32_t {
  PLMJSEngineTypeTask = 0,
  PLMJSEngineTypeRewrite = 1,
  PLMJSEngineTypeHTTPBackend = 2,
};

enum PLMJSEngineInternalType : int32_t {
  PLMJSEngineInternalTypeCron = 0,
  PLMJSEngineInternalTypeEventNetwork = 1,
  PLMJSEngineInternalTypeEventInteraction = 2,
  PLMJSEngineInternalTypeRewriteRequestHeader = 3,
  PLMJSEngineInternalTypeRewriteRequestBody = 4,
  PLMJSEngineInternalTypeRewriteResponseHeader = 5,
  PLMJSEngineInternalTypeRewriteResponseBody = 6,
  PLMJSEngineInternalTypeRewriteEchoResponse = 7,
  PLMJSEngineInternalTypeRewriteAnalyzeEchoResponse = 8,
  PLMJSEngineInternalTypeHTTPBackend = 9,
  PLMJSEngineInternalTypeTestPurpose = -1,
};

inline constexpr const char* PLMJSEngineConstBaseURL = "pellumo://jsvm.localhost";
inline constexpr const char* PLMJSEngineConstBridgeNameIdentifier = "x-bridge-identifier";
inline constexpr int64_t PLMJSEngineConstLifespan = 300;
inline constexpr double PLMJSEngineTimeoutShort = 10;
inline constexpr double PLMJSEngineTimeoutMedium = 20;
inline constexpr double PLMJSEngineTimeoutLong = 30;
inline constexpr double PLMJSEngineTimeoutNoTimeout = -1;

// One request of the bridge: header names in lower case, the body as bytes.
struct PLMBridgeRequest {
  std::map<std::string, std::string> headers;
  std::optional<PLMData> body;
};

struct PLMBridgeResponse {
  int status = 404;
  std::map<std::string, std::string> headers;
  std::string body;  // Base64 text of one block, or empty
};

class PLMJSEngineDelegate {
 public:
  virtual ~PLMJSEngineDelegate() = default;
  virtual void engineDidFinishWithResult(PLMJSEngine& engine, std::optional<PLMDictionary> result) = 0;
  virtual void engineDidLogMessage(PLMJSEngine& engine, const std::string& message) = 0;
  virtual void engineDidPostNotification(PLMJSEngine& engine, const PLMValue& notification) = 0;
  virtual void engineDidThrowException(PLMJSEngine& engine, const std::string& text) = 0;
};

class PLMJSEngine {
 public:
  using DoneHandler = std::function<void(std::optional<PLMDictionary> result)>;
  using ExceptionHandler = std::function<void(const std::string& error)>;

  PLMJSEngine(std::string identifier, int32_t type, int32_t internalType, std::optional<std::string> tag,
              std::optional<std::string> engineDescription, std::optional<std::string> source,
              std::optional<std::string> params, std::optional<std::string> logLocation, DoneHandler doneHandler,
              ExceptionHandler exceptionHandler);

  static std::string internalTypeDescriptionFromType(int32_t type);
  std::string internalTypeDescription() const { return internalTypeDescriptionFromType(internalType); }
  // The run's time-out in seconds, or PLMJSEngineTimeoutNoTimeout.
  static double timeoutForInternalType(int32_t type);

  // Gives the engine its view and the next process-wide engine index.
  void setupWithWebView(std::shared_ptr<PLMWebView> view);

  // The bridge: answers one request of the engine's script.
  PLMBridgeResponse startURLSchemeTask(const PLMBridgeRequest& request);

  int64_t index = 0;
  int32_t type;
  int32_t internalType;
  std::string identifier;
  bool finished = false;
  int64_t timestampCreated;
  int32_t requestCount = 0;
  std::optional<std::string> tag, engineDescription, source, params, logLocation;
  std::optional<PLMDictionary> networkInfo;
  PLMJSEngineDelegate* delegate = nullptr;
  std::shared_ptr<PLMWebView> webView;
  std::shared_ptr<PLMDispatchTimer> timeoutTimer;
  DoneHandler doneHandler;
  ExceptionHandler exceptionHandler;
  std::string requestCharset, responseCharset;

  std::map<std::string, std::string> iCloudDataTemporaryLocationsForWriting;
  std::map<std::string, std::string> iCloudDataTemporaryLocationsForReading;
  std::map<std::string, std::vector<PLMData>> persistentDataBlocksForWriting;
  std::map<std::string, std::vector<PLMData>> persistentDataBlocksForReading;
  std::optional<std::vector<PLMData>> doneDataMutableBlocks;
  std::map<std::string, std::vector<PLMData>> httpRequestBodyBlocksByPromiseIdentifier;
  std::map<std::string, std::vector<PLMData>> ephemeralDataStorage;
  // Files the machine handed to this engine's script (its script file): the only
  // paths a parked-data read may name.
  std::set<std::string> registeredFilePaths;

 private:
  PLMBridgeResponse finish(const PLMBridgeRequest& request);
  PLMBridgeResponse completePersistentWrite(const std::string& item, const std::string& property);
  void pushPersistentBlock(const std::string& item, const std::optional<PLMData>& body);
  void removePersistent(const std::string& item, const std::string& property);
  void removeAllPersistent();
  PLMBridgeResponse readPersistent(const std::string& item, const std::string& property, const std::string& index);
  PLMBridgeResponse completeCloudWrite(const std::string& item);
  PLMBridgeResponse pushCloudBlock(const std::string& item, const std::optional<PLMData>& body);
  PLMBridgeResponse removeCloudFile(const std::string& item);
  PLMBridgeResponse readCloud(const std::string& item, const std::string& index);
  PLMBridgeResponse readParked(const std::string& path, const std::string& index);
};
