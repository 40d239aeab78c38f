#include "script/PLMJSEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <span>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMScriptJSON.h"

namespace {

constexpr size_t kBlockSize = 32768;
constexpr const char* kTypeHeader = "x-bridge-type";
constexpr const char* kItemName = "x-bridge-item-name";
constexpr const char* kItemProperty = "x-bridge-item-property";
constexpr const char* kItemReadIndex = "x-bridge-item-read-index";
constexpr const char* kStoragePath = "x-bridge-storage-file-path";
constexpr const char* kStorageReadIndex = "x-bridge-storage-file-read-index";
constexpr const char* kPromiseIdentifier = "x-bridge-promise-identifier";
constexpr const char* kBodyProperty = "x-bridge-body-property";

std::atomic<int64_t> gEngineIndex{0};

std::string header(const PLMBridgeRequest& request, const char* name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

// Item names and properties travel as Base64 of UTF-8 text.
std::string decodedHeader(const PLMBridgeRequest& request, const char* name) {
  auto bytes = plm_base64Decode(header(request, name));
  if (!bytes) return {};
  std::string text(bytes->begin(), bytes->end());
  return plm_isValidUTF8(text) ? text : std::string();
}

std::optional<int64_t> readIndex(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); j++)
    if (text[j] < '0' || text[j] > '9' || j - i > 15) return std::nullopt;
  return std::stoll(text);
}

PLMBridgeResponse answer(int status) {
  PLMBridgeResponse response;
  response.status = status;
  return response;
}

PLMBridgeResponse block(const char* indexField, const std::string& index, std::span<const uint8_t> bytes) {
  PLMBridgeResponse response;
  response.status = 200;
  response.headers["Content-Type"] = "text/plain; charset=UTF-8";
  response.headers[indexField] = index;
  response.body = plm_base64Encode(bytes);
  return response;
}

std::vector<PLMData> splitBlocks(const PLMData& data) {
  std::vector<PLMData> blocks;
  for (size_t at = 0; at < data.size(); at += kBlockSize)
    blocks.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + kBlockSize));
  return blocks;
}

bool appendToFile(const std::string& path, const std::optional<PLMData>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = !bytes || PLMFiles::writeAll(fd, bytes->data(), bytes->size());
  fsync(fd);
  close(fd);
  return ok;
}

std::string newTemporaryFile() {
  std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), PLMSystemInfo::UUIDString());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  close(fd);
  return path;
}

}  // namespace

PLMJSEngine::PLMJSEngine(std::string identifier, int32_t type, int32_t internalType, std::optional<std::string> tag,
                         std::optional<std::string> engineDescription, std::optional<std::string> source,
                         std::optional<std::string> params, std::optional<std::string> logLocation,
                         DoneHandler doneHandler, ExceptionHandler exceptionHandler)
    : type(type),
      internalType(internalType),
      identifier(std::move(identifier)),
      timestampCreated(int64_t(time(nullptr))),
      tag(std::move(tag)),
      engineDescription(std::move(engineDescription)),
      source(std::move(source)),
      params(std::move(params)),
      logLocation(std::move(logLocation)),
      doneHandler(std::move(doneHandler)),
      exceptionHandler(std::move(exceptionHandler)) {}

std::string PLMJSEngine::internalTypeDescriptionFromType(int32_t type) {
  static const char* kTexts[] = {"cron",
                                 "event-network",
                                 "event-interaction",
                                 "rewrite-request-header",
                                 "rewrite-request-body",
                                 "rewrite-response-header",
                                 "rewrite-response-body",
                                 "rewrite-echo-response",
                                 "rewrite-analyze-echo-response",
                                 "http-backend"};
  return type >= 0 && type <= 9 ? kTexts[type] : "test-purpose";
}

double PLMJSEngine::timeoutForInternalType(int32_t type) {
  switch (type) {
    case PLMJSEngineInternalTypeEventNetwork:
    case PLMJSEngineInternalTypeEventInteraction:
      return PLMJSEngineTimeoutMedium;
    case PLMJSEngineInternalTypeRewriteRequestHeader:
    case PLMJSEngineInternalTypeRewriteRequestBody:
    case PLMJSEngineInternalTypeRewriteResponseHeader:
    case PLMJSEngineInternalTypeRewriteResponseBody:
    case PLMJSEngineInternalTypeRewriteEchoResponse:
      return PLMJSEngineTimeoutShort;
    case PLMJSEngineInternalTypeRewriteAnalyzeEchoResponse:
    case PLMJSEngineInternalTypeHTTPBackend:
      return PLMJSEngineTimeoutLong;
    default:
      return PLMJSEngineTimeoutNoTimeout;
  }
}

void PLMJSEngine::setupWithWebView(std::shared_ptr<PLMWebView> view) {
  index = ++gEngineIndex;
  webView = std::move(view);
}

PLMBridgeResponse PLMJSEngine::startURLSchemeTask(const PLMBridgeRequest& request) {
  std::string typeText = header(request, kTypeHeader);
  if (typeText.empty()) return answer(404);
  int64_t kind = plm_leadingInteger(typeText);
  if (kind < 0 || kind > 16) return answer(404);
  const std::string item = decodedHeader(request, kItemName);
  const std::string property = decodedHeader(request, kItemProperty);
  // Persistent items are named by the MD5 of their key: nothing else reaches a file name.
  const bool persistentName = PLMFileManager::isPersistentStorageName(item);
  switch (kind) {
    case 0:
      return finish(request);
    case 1:
    case 10:
      if (finished) return answer(404);
      if (request.body && !request.body->empty()) {
        if (!doneDataMutableBlocks) doneDataMutableBlocks.emplace();
        doneDataMutableBlocks->push_back(*request.body);
      }
      return answer(200);
    case 2:
      return completePersistentWrite(item, property);
    case 3:
      if (persistentName) pushPersistentBlock(item, request.body);
      return answer(200);
    case 4:
      if (persistentName) removePersistent(item, property);
      return answer(200);
    case 5:
      removeAllPersistent();
      return answer(200);
    case 6:
      return readPersistent(item, property, header(request, kItemReadIndex));
    case 7:
      if (request.body && delegate)
        delegate->engineDidLogMessage(*this, std::string(request.body->begin(), request.body->end()));
      return answer(200);
    case 8: {
      if (!request.body || !delegate) return answer(200);
      auto value = plm_parseJSONValue(std::string(request.body->begin(), request.body->end()));
      if (value && value->isDictionary()) delegate->engineDidPostNotification(*this, *value);
      return answer(200);
    }
    case 9:
      if (request.body && delegate)
        delegate->engineDidThrowException(*this, std::string(request.body->begin(), request.body->end()));
      return answer(200);
    case 11:
      return completeCloudWrite(item);
    case 12:
      return pushCloudBlock(item, request.body);
    case 13:
      return removeCloudFile(item);
    case 14:
      return readCloud(item, header(request, kItemReadIndex));
    case 15:
      return readParked(header(request, kStoragePath), header(request, kStorageReadIndex));
    case 16: {
      std::string promise = header(request, kPromiseIdentifier);
      if (promise.empty()) return answer(200);
      auto& blocks = httpRequestBodyBlocksByPromiseIdentifier[promise];
      if (request.body && !request.body->empty()) blocks.push_back(*request.body);
      return answer(200);
    }
    default:
      return answer(404);
  }
}

void PLMJSEngine::pushPersistentBlock(const std::string& item, const std::optional<PLMData>& body) {
  if (!persistentDataBlocksForWriting.count(item)) PLMLogVerbose("[JS Console]: Initial persistent <{}>.", item);
  PLMLogVerbose("[JS Console]: Push persistent <{}> block length {}.", item, body ? body->size() : 0);
  if (body && !body->empty()) persistentDataBlocksForWriting[item].push_back(*body);
}

void PLMJSEngine::removePersistent(const std::string& item, const std::string& property) {
  if (PLMPersistentDatabaseManager::sharedManager().databaseAvailable()) {
    PLMPersistentDatabaseManager::sharedManager().removeDataForHashKey(item, property);
  } else if (auto path = PLMFileManager::persistentStorageFileURLForMD5Key(item)) {
    PLMFiles::removeItem(*path);
  }
}

void PLMJSEngine::removeAllPersistent() {
  if (PLMPersistentDatabaseManager::sharedManager().databaseAvailable()) {
    PLMPersistentDatabaseManager::sharedManager().removeAllData();
  } else {
    PLMFileManager::persistentStorageRemoveAllValues();
  }
}

PLMBridgeResponse PLMJSEngine::finish(const PLMBridgeRequest& request) {
  if (finished) return answer(404);
  finished = true;
  std::optional<PLMDictionary> result;
  int status = 200;
  if (request.body) {
    auto value = plm_parseJSONValue(std::string(request.body->begin(), request.body->end()));
    if (value && value->isDictionary()) {
      result = *value->dictionary();
      if (doneDataMutableBlocks && !doneDataMutableBlocks->empty()) {
        PLMArray blocks;
        for (auto& b : *doneDataMutableBlocks) blocks.emplace_back(std::move(b));
        (*result)[kPLMJSEngineDoneDataKey] = PLMValue(std::move(blocks));
      }
      doneDataMutableBlocks.reset();
      std::string bodyProperty = header(request, kBodyProperty);
      if (!bodyProperty.empty()) (*result)["hasBodyProperty"] = PLMValue(bodyProperty);
    } else {
      status = 404;
    }
  }
  if (delegate) delegate->engineDidFinishWithResult(*this, result);
  return answer(status);
}

PLMBridgeResponse PLMJSEngine::completePersistentWrite(const std::string& item, const std::string& property) {
  if (!PLMFileManager::isPersistentStorageName(item)) return answer(200);
  PLMLogVerbose("[JS Console]: Complete persistent <{}>.", item);
  auto found = persistentDataBlocksForWriting.find(item);
  if (found == persistentDataBlocksForWriting.end()) return answer(200);
  std::vector<PLMData> blocks = std::move(found->second);
  persistentDataBlocksForWriting.erase(found);
  auto& database = PLMPersistentDatabaseManager::sharedManager();
  if (database.databaseAvailable()) {
    std::vector<PLMPooledData> pooled;
    for (auto& b : blocks)
      pooled.push_back(
          std::make_shared<const PLMManagedData>(PLMManagedData::managedMutableDataWithBytes(b.data(), b.size())));
    database.setData(pooled, property);
    return answer(200);
  }
  auto path = PLMFileManager::persistentStorageFileURLForMD5Key(item);
  if (!path) return answer(200);
  PLMData value;
  for (const auto& b : blocks) value.insert(value.end(), b.begin(), b.end());
  // One atomic replacement: a reader sees the old value or the new one.
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*path), 0700);
  if (PLMFiles::writeFileAtomically(*path, value, 0600) && !property.empty())
    PLMFileManager::setPersistentFileProperty(property, *path);
  return answer(200);
}

PLMBridgeResponse PLMJSEngine::readPersistent(const std::string& item, const std::string& property,
                                              const std::string& indexText) {
  auto readAt = readIndex(indexText);
  if (!PLMFileManager::isPersistentStorageName(item) || !readAt || *readAt < 0) return answer(404);
  auto reading = persistentDataBlocksForReading.find(item);
  if (reading != persistentDataBlocksForReading.end()) {
    if (size_t(*readAt) < reading->second.size())
      return block(kItemReadIndex, std::to_string(*readAt + 1), reading->second[size_t(*readAt)]);
    PLMLogVerbose("[JS Console]: Finish get persistent <{}>.", item);
    persistentDataBlocksForReading.erase(reading);
    return block(kItemReadIndex, "-1", {});
  }
  std::optional<std::vector<PLMData>> blocks;
  auto& database = PLMPersistentDatabaseManager::sharedManager();
  if (database.databaseAvailable()) {
    if (auto pooled = database.dataForHashKey(item, "")) {
      blocks.emplace();
      for (const auto& p : *pooled)
        if (p) blocks->emplace_back(p->bytes(), p->bytes() + p->length());
      if (!property.empty()) database.updateName(property, item);
    }
  } else if (auto path = PLMFileManager::persistentStorageFileURLForMD5Key(item); path && PLMFiles::exists(*path)) {
    if (!property.empty() && !PLMFileManager::persistentFilePropertyForFileURL(*path))
      PLMFileManager::setPersistentFileProperty(property, *path);
    if (auto data = PLMFiles::readFile(*path)) blocks = splitBlocks(*data);
  }
  if (!blocks) return answer(404);
  PLMLogVerbose("[JS Console]: Initial get persistent <{}> blocks {}.", item, blocks->size());
  if (blocks->size() > 1) {
    PLMData first = (*blocks)[0];
    persistentDataBlocksForReading[item] = std::move(*blocks);
    return block(kItemReadIndex, "1", first);
  }
  return block(kItemReadIndex, "-1", blocks->empty() ? PLMData() : (*blocks)[0]);
}

PLMBridgeResponse PLMJSEngine::pushCloudBlock(const std::string& item, const std::optional<PLMData>& body) {
  if (item.empty()) return answer(200);
  auto found = iCloudDataTemporaryLocationsForWriting.find(item);
  if (found == iCloudDataTemporaryLocationsForWriting.end()) {
    std::string path = newTemporaryFile();
    if (path.empty()) return answer(200);
    PLMLogVerbose("[JS Console]: Initial iCloud <{}>.", item);
    found = iCloudDataTemporaryLocationsForWriting.emplace(item, path).first;
  }
  PLMLogVerbose("[JS Console]: Push iCloud <{}> block length {}.", item, body ? body->size() : 0);
  appendToFile(found->second, body);
  return answer(200);
}

PLMBridgeResponse PLMJSEngine::completeCloudWrite(const std::string& item) {
  if (item.empty()) return answer(404);
  PLMLogVerbose("[JS Console]: Complete iCloud <{}>.", item);
  auto found = iCloudDataTemporaryLocationsForWriting.find(item);
  if (found == iCloudDataTemporaryLocationsForWriting.end()) return answer(404);
  std::string temporary = found->second;
  iCloudDataTemporaryLocationsForWriting.erase(found);
  // Relative paths inside the sync folder's Data only.
  auto target = PLMFileManager::iCloudStorageFileURLForPath(item);
  bool moved = target && PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*target)) &&
               rename(temporary.c_str(), target->c_str()) == 0;
  if (!moved) PLMFiles::removeItem(temporary);
  return answer(moved ? 200 : 404);
}

PLMBridgeResponse PLMJSEngine::removeCloudFile(const std::string& item) {
  auto target = item.empty() ? std::nullopt : PLMFileManager::iCloudStorageFileURLForPath(item);
  bool removed = target && PLMFiles::isRegularFile(*target) && unlink(target->c_str()) == 0;
  return answer(removed ? 200 : 404);
}

PLMBridgeResponse PLMJSEngine::readCloud(const std::string& item, const std::string& indexText) {
  auto offset = readIndex(indexText);
  if (item.empty() || !offset || *offset < 0) return answer(404);
  auto found = iCloudDataTemporaryLocationsForReading.find(item);
  bool first = found == iCloudDataTemporaryLocationsForReading.end();
  if (first) {
    auto source = PLMFileManager::iCloudStorageFileURLForPath(item);
    if (!source || !PLMFiles::isRegularFile(*source)) return answer(404);
    auto data = PLMFiles::readFile(*source);
    std::string copy = newTemporaryFile();
    if (!data || copy.empty() || !PLMFiles::writeFile(copy, data->data(), data->size(), 0600)) {
      if (!copy.empty()) PLMFiles::removeItem(copy);
      return answer(404);
    }
    found = iCloudDataTemporaryLocationsForReading.emplace(item, copy).first;
  }
  auto data = PLMFiles::readFile(found->second);
  int64_t remaining = data ? int64_t(data->size()) - *offset : -1;
  if (remaining <= 0) {
    if (!first) PLMLogVerbose("[JS Console]: Finish get iCloud <{}>.", item);
    PLMFiles::removeItem(found->second);
    iCloudDataTemporaryLocationsForReading.erase(found);
    return block(kItemReadIndex, "-1", {});
  }
  if (first) PLMLogVerbose("[JS Console]: Initial get iCloud <{}> total length {}.", item, remaining);
  size_t length = size_t(std::min<int64_t>(remaining, kBlockSize));
  return block(kItemReadIndex, std::to_string(*offset + int64_t(length)),
               std::span<const uint8_t>(data->data() + *offset, length));
}

PLMBridgeResponse PLMJSEngine::readParked(const std::string& path, const std::string& indexText) {
  if (path.empty() || indexText.empty()) return answer(404);
  auto at = readIndex(indexText);
  if (!at || *at < 0) return answer(404);
  if (path.find('/') != std::string::npos) {
    // Only a file the machine registered for this engine: a script could otherwise read
    // the configuration or the key store.
    if (!registeredFilePaths.count(path) || !PLMFiles::isRegularFile(path)) return answer(404);
    auto data = PLMFiles::readFile(path);
    if (!data) return answer(404);
    int64_t remaining = int64_t(data->size()) - *at;
    if (remaining <= 0) {
      PLMLogVerbose("[JS Console]: Finish get data <{}>.", path);
      return block(kStorageReadIndex, "-1", {});
    }
    size_t length = size_t(std::min<int64_t>(remaining, kBlockSize));
    return block(kStorageReadIndex, std::to_string(*at + int64_t(length)),
                 std::span<const uint8_t>(data->data() + *at, length));
  }
  auto found = ephemeralDataStorage.find(path);
  if (found == ephemeralDataStorage.end()) return answer(404);
  if (size_t(*at) >= found->second.size()) {
    ephemeralDataStorage.erase(found);
    return block(kStorageReadIndex, "-1", {});
  }
  return block(kStorageReadIndex, std::to_string(*at + 1), found->second[size_t(*at)]);
}
