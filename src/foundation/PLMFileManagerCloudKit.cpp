#include "foundation/PLMFileManagerCloudKit.h"

#include <unistd.h>

#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"

namespace {

constexpr int64_t kAccountStatusNoAccount = 3;
constexpr int64_t kCKErrorInternal = 1;

const PLMDispatchQueuePtr& cloudQueue() {
  static PLMDispatchQueuePtr& q = *new PLMDispatchQueuePtr(
      PLMDispatchQueue::serial("com.ambrelio.pellumo.file-manager.cloudkit-queue", PLMQos::UserInitiated));
  return q;
}

PLMError internalError(const std::string& message) {
  return PLMError(kPLMCKErrorDomain, kCKErrorInternal, message);
}

// The private database: the sync folder's CloudKit folder.
std::optional<std::string> databaseDirectory(std::optional<PLMError>* error) {
  auto root = PLMSystemInfo::defaultUbiquityContainerURL();
  if (!root) {
    char text[96];
    std::snprintf(text, sizeof text, "iCloud not available, status %ld", long(kAccountStatusNoAccount));
    *error = PLMError(kPLMFileManagerErrorDomain, 0, text);
    return std::nullopt;
  }
  std::string dir = PLMFiles::joinPath(*root, "CloudKit");
  if (!PLMFiles::createDirectories(dir, 0700)) {
    *error = PLMError(kPLMFileManagerErrorDomain, 1, "iCloud not available, private cloud database is not existed.");
    return std::nullopt;
  }
  return dir;
}

std::optional<std::string> zoneDirectory(const std::string& zone, std::optional<PLMError>* error) {
  auto db = databaseDirectory(error);
  if (!db) return std::nullopt;
  auto dir = PLMFiles::safeChildPath(*db, zone);
  if (!dir || !PLMFiles::isSafeFileName(zone)) {
    *error = internalError("Invalid zone name.");
    return std::nullopt;
  }
  return dir;
}

// Zone check as the account, database and zone lookups would do it.
std::optional<std::string> checkZone(const std::string& zone, std::optional<PLMError>* error) {
  auto dir = zoneDirectory(zone, error);
  if (!dir) return std::nullopt;
  if (!PLMFiles::isDirectory(*dir)) {
    PLMError e;
    if (!PLMFiles::createDirectories(*dir, 0700, &e)) {
      *error = internalError(e.message);
      return std::nullopt;
    }
  }
  return dir;
}

std::optional<std::string> stageAsset(const PLMData& bytes) {
  std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), PLMSystemInfo::UUIDString());
  if (!PLMFiles::writeFileAtomically(path, bytes, 0600)) return std::nullopt;
  return path;
}

// Reads one record file; `withAsset` stages the asset's bytes in a temporary file.
std::optional<PLMCKRecord> readRecord(const std::string& zoneDir, const PLMCKRecordID& id, bool withAsset) {
  if (!PLMFiles::isSafeFileName(id.recordName)) return std::nullopt;
  std::string path = PLMFiles::joinPath(zoneDir, id.recordName);
  auto data = PLMFiles::readFile(path);
  if (!data) return std::nullopt;
  auto value = PLMPropertyList::fromData(*data);
  if (!value || !value->isDictionary()) return std::nullopt;
  PLMCKRecord r;
  r.recordID = id;
  r.recordType = (*value)["type"].stringValue();
  if (auto* d = (*value)["modified"].date()) r.modificationDate = *d;
  if (auto* f = (*value)["fields"].dictionary()) {
    for (auto& [k, v] : *f)
      if (v.string()) r.fields[k] = v;
  }
  if (withAsset) {
    if (auto* bytes = (*value)["asset"].data()) {
      r.assetFileURL = stageAsset(*bytes);
      if (!r.assetFileURL) return std::nullopt;
    }
  }
  return r;
}

bool writeRecord(const std::string& zoneDir, PLMCKRecord& r, PLMError* error) {
  if (!PLMFiles::isSafeFileName(r.recordID.recordName)) {
    *error = internalError("Invalid record name.");
    return false;
  }
  PLMDictionary fields;
  for (auto& [k, v] : r.fields)
    if (v.string()) fields[k] = v;
  r.modificationDate = PLMDate::now();
  PLMDictionary d{
      {"type", PLMValue(r.recordType)}, {"fields", PLMValue(fields)}, {"modified", PLMValue(*r.modificationDate)}};
  if (r.assetFileURL) {
    auto bytes = PLMFiles::readFile(*r.assetFileURL);
    if (!bytes) {
      *error = internalError("The asset file cannot be read.");
      return false;
    }
    d["asset"] = PLMValue(std::move(*bytes));
  }
  return PLMFiles::writeFileAtomically(PLMFiles::joinPath(zoneDir, r.recordID.recordName),
                                       PLMPropertyList::binaryData(PLMValue(d)), 0600, error);
}

// Fetch of every profile record, run on the cloud queue.
std::pair<std::optional<std::vector<PLMCKRecord>>, std::optional<PLMError>> fetchAllNow() {
  std::optional<PLMError> error;
  auto dir = checkZone(kPLMCKProfileZoneName, &error);
  if (!dir) return {std::nullopt, error};
  std::vector<PLMCKRecord> records;
  auto names = PLMFiles::listDirectory(*dir);
  if (!names) return {records, std::nullopt};
  std::sort(names->begin(), names->end());
  for (auto& name : *names) {
    if (name.find('.') != std::string::npos) continue;  // atomic-write leftovers
    auto r = readRecord(*dir, PLMCKRecordID{name, kPLMCKProfileZoneName}, false);
    if (!r || r->recordType != kPLMCKProfileRecordType || r->stringField(kPLMCKRecordVersionKey) != "1.0") continue;
    PLMDictionary kept;
    for (const char* key : {kPLMCKRecordFileNameKey, kPLMCKRecordAssetHashKey})
      if (auto v = r->stringField(key)) kept[key] = PLMValue(*v);
    r->fields = std::move(kept);
    records.push_back(std::move(*r));
  }
  return {records, std::nullopt};
}

std::pair<std::optional<std::vector<PLMCKRecord>>, std::optional<PLMError>> saveNow(
    std::vector<PLMCKRecord> save, std::vector<PLMCKRecordID> remove, std::vector<PLMCKRecordID>* removed) {
  std::optional<PLMError> error;
  auto dir = checkZone(kPLMCKProfileZoneName, &error);
  if (!dir) return {std::nullopt, error};
  for (auto& r : save) {
    PLMError e;
    if (!writeRecord(*dir, r, &e)) return {std::nullopt, e};
  }
  for (auto& id : remove) {
    if (!PLMFiles::isSafeFileName(id.recordName)) continue;
    if (::unlink(PLMFiles::joinPath(*dir, id.recordName).c_str()) == 0 && removed) removed->push_back(id);
  }
  return {save, std::nullopt};
}

}  // namespace

std::string PLMFileManagerCKRecordNameWithFileName(const std::string& fileName) {
  return PLMSystemInfo::sha256HexUppercaseForString(fileName);
}

void PLMFileManagerCKCheckZone(const std::string& zoneName, PLMCKErrorHandler handler) {
  cloudQueue()->async([zoneName, handler = std::move(handler)] {
    std::optional<PLMError> error;
    checkZone(zoneName, &error);
    if (handler) handler(error);
  });
}

void PLMFileManagerCKFetchAllProfileRecordsWithCompletionHandler(PLMCKRecordsHandler handler) {
  cloudQueue()->async([handler = std::move(handler)] {
    auto [records, error] = fetchAllNow();
    if (handler) handler(records, error);
  });
}

void PLMFileManagerCKFetchAllProfileNamesWithCompletionHandler(
    std::function<void(std::optional<std::vector<std::string>>, std::optional<PLMError>)> handler) {
  PLMFileManagerCKFetchAllProfileRecordsWithCompletionHandler([handler](auto records, auto error) {
    if (!records) return handler(std::nullopt, error);
    std::vector<std::string> names;
    for (auto& r : *records)
      if (auto n = r.stringField(kPLMCKRecordFileNameKey)) names.push_back(*n);
    handler(names, std::nullopt);
  });
}

void PLMFileManagerCKFetchProfileRecordWithProfileRecordID(const PLMCKRecordID& recordID, PLMCKRecordHandler handler) {
  cloudQueue()->async([recordID, handler = std::move(handler)] {
    std::optional<PLMError> error;
    auto dir = checkZone(recordID.zoneName, &error);
    if (!dir) return handler(std::nullopt, error);
    auto record = readRecord(*dir, recordID, true);
    if (!record)
      return handler(std::nullopt, PLMError(kPLMFileManagerErrorDomain, 3, PLMLanguageManager::text("PELLUMO_0864")));
    handler(record, std::nullopt);
  });
}

void PLMFileManagerCKFetchProfileRecordWithProfileName(const std::string& fileName, PLMCKRecordHandler handler) {
  PLMFileManagerCKFetchProfileRecordWithProfileRecordID(
      PLMCKRecordID{PLMFileManagerCKRecordNameWithFileName(fileName), kPLMCKProfileZoneName}, std::move(handler));
}

void PLMFileManagerCKFetchProfile(const std::string& fileName,
                                  std::function<void(std::optional<PLMData>, std::optional<PLMError>)> handler) {
  PLMFileManagerCKFetchProfileRecordWithProfileName(fileName, [handler](auto record, auto error) {
    if (!record) return handler(std::nullopt, error);
    if (!record->assetFileURL) return handler(std::nullopt, std::nullopt);
    auto bytes = PLMFiles::readFile(*record->assetFileURL);
    ::unlink(record->assetFileURL->c_str());
    handler(bytes, std::nullopt);
  });
}

std::optional<PLMCKRecord> PLMFileManagerCKCreateProfileRecordWithProfileName(const std::string& fileName,
                                                                              const PLMData& profile) {
  PLMCKRecord r;
  r.recordType = kPLMCKProfileRecordType;
  r.recordID = PLMCKRecordID{PLMFileManagerCKRecordNameWithFileName(fileName), kPLMCKProfileZoneName};
  r.assetFileURL = stageAsset(profile);
  if (!r.assetFileURL) return std::nullopt;
  r.fields[kPLMCKRecordVersionKey] = PLMValue("1.0");
  r.fields[kPLMCKRecordFileNameKey] = PLMValue(fileName);
  r.fields[kPLMCKRecordAssetHashKey] = PLMValue(PLMSystemInfo::sha256HexUppercaseForData(profile));
  return r;
}

void PLMFileManagerCKSaveProfileRecords(
    const std::optional<std::vector<PLMCKRecord>>& save, const std::optional<std::vector<PLMCKRecordID>>& remove,
    std::function<void(std::optional<std::vector<PLMCKRecord>>, std::optional<std::vector<PLMCKRecordID>>,
                       std::optional<PLMError>)>
        handler) {
  cloudQueue()->async([save = save.value_or(std::vector<PLMCKRecord>()),
                       remove = remove.value_or(std::vector<PLMCKRecordID>()), handler = std::move(handler)] {
    std::vector<PLMCKRecordID> removed;
    auto [saved, error] = saveNow(save, remove, &removed);
    if (handler) handler(saved, error ? std::nullopt : std::optional(removed), error);
  });
}

void PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(PLMCKRecordsHandler handler) {
  cloudQueue()->async([handler = std::move(handler)] {
    auto root = PLMSystemInfo::defaultUbiquityContainerURL();
    if (!PLMSystemInfo::isiCloudEnabled() || !root) return handler(std::nullopt, std::nullopt);
    std::string profiles = PLMFiles::joinPath(*root, "Documents/Profiles");
    PLMFiles::createDirectories(profiles, 0700);
    auto [records, error] = fetchAllNow();
    if (!records) return handler(std::nullopt, error);

    std::vector<PLMCKRecord> changed;
    for (auto& record : *records) {
      // A name from the shared folder may name nothing outside Profiles.
      auto path = PLMFiles::safeChildPath(profiles, record.stringField(kPLMCKRecordFileNameKey).value_or(""));
      auto bytes = path ? PLMFiles::readFile(*path) : std::nullopt;
      // A profile whose file is gone is skipped: the ones after it still upload.
      if (!bytes) continue;
      std::string hash = PLMSystemInfo::sha256HexUppercaseForData(*bytes);
      auto stored = record.stringField(kPLMCKRecordAssetHashKey);
      if (hash.empty() || !stored || *stored == hash) continue;
      auto staged = stageAsset(*bytes);
      if (!staged) continue;
      record.fields[kPLMCKRecordAssetHashKey] = PLMValue(hash);
      record.assetFileURL = staged;
      changed.push_back(record);
    }
    if (changed.empty()) return handler(std::nullopt, std::nullopt);
    // A save replaces whole records: keep the fields the query left out.
    for (auto& r : changed) {
      r.fields[kPLMCKRecordVersionKey] = PLMValue("1.0");
      r.recordType = kPLMCKProfileRecordType;
    }
    auto [saved, saveError] = saveNow(changed, {}, nullptr);
    handler(saved, saveError);
  });
}
