#pragma once
// Published configuration profiles as records of the private cloud database. The sync
// folder stands in for the cloud: the database is its "CloudKit" folder, a zone is a
// folder in it and a record is a file named by its record name (a binary property
// list of the record type, the fields and the asset's bytes). Without a sync folder
// the account counts as absent.
//
// Every operation answers once, asynchronously, on the cloud-records queue (never the
// main queue).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

inline constexpr const char* kPLMFileManagerErrorDomain = "PLMFileManagerErrorDomain";
inline constexpr const char* kPLMCKErrorDomain = "CKErrorDomain";
inline constexpr const char* kPLMCKProfileZoneName = "record_zone_profiles";
inline constexpr const char* kPLMCKProfileRecordType = "record_type_file";
inline constexpr const char* kPLMCKRecordVersionKey = "record_version_key";
inline constexpr const char* kPLMCKRecordFileNameKey = "record_file_name_key";
inline constexpr const char* kPLMCKRecordAssetHashKey = "record_asset_hash_key";
inline constexpr const char* kPLMCKRecordAssetContentKey = "record_asset_centent_key";

struct PLMCKRecordID {
  std::string recordName;
  std::string zoneName = kPLMCKProfileZoneName;
  bool operator==(const PLMCKRecordID&) const = default;
};

struct PLMCKRecord {
  std::string recordType;
  PLMCKRecordID recordID;
  std::optional<PLMDate> modificationDate;
  // Text fields by name (version, file name, asset hash).
  PLMDictionary fields;
  // The asset: a file holding its bytes (staged for a save, or fetched).
  std::optional<std::string> assetFileURL;

  std::optional<std::string> stringField(const std::string& key) const {
    auto* s = plm_value(fields, key).string();
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }
};

using PLMCKErrorHandler = std::function<void(std::optional<PLMError>)>;
using PLMCKRecordsHandler = std::function<void(std::optional<std::vector<PLMCKRecord>>, std::optional<PLMError>)>;
using PLMCKRecordHandler = std::function<void(std::optional<PLMCKRecord>, std::optional<PLMError>)>;

std::string PLMFileManagerCKRecordNameWithFileName(const std::string& fileName);
void PLMFileManagerCKCheckZone(const std::string& zoneName, PLMCKErrorHandler handler);
// Records of the profile type and version "1.0", with the file name and hash fields
// only (no asset).
void PLMFileManagerCKFetchAllProfileRecordsWithCompletionHandler(PLMCKRecordsHandler handler);
void PLMFileManagerCKFetchAllProfileNamesWithCompletionHandler(
    std::function<void(std::optional<std::vector<std::string>>, std::optional<PLMError>)> handler);
void PLMFileManagerCKFetchProfileRecordWithProfileRecordID(const PLMCKRecordID& recordID, PLMCKRecordHandler handler);
void PLMFileManagerCKFetchProfileRecordWithProfileName(const std::string& fileName, PLMCKRecordHandler handler);
// The asset's bytes; (nullopt, nullopt) when the record has no asset.
void PLMFileManagerCKFetchProfile(const std::string& fileName,
                                  std::function<void(std::optional<PLMData>, std::optional<PLMError>)> handler);
// A new unsaved record whose asset is staged in the temporary folder; nullopt when the
// bytes cannot be staged.
std::optional<PLMCKRecord> PLMFileManagerCKCreateProfileRecordWithProfileName(const std::string& fileName,
                                                                              const PLMData& profile);
void PLMFileManagerCKSaveProfileRecords(
    const std::optional<std::vector<PLMCKRecord>>& save, const std::optional<std::vector<PLMCKRecordID>>& remove,
    std::function<void(std::optional<std::vector<PLMCKRecord>>, std::optional<std::vector<PLMCKRecordID>>,
                       std::optional<PLMError>)>
        handler);
// Brings the published records in step with the profiles of the sync folder: every
// record whose file changed is saved (a record whose file is missing is skipped); the
// handler gets the saved records, none when nothing changed.
void PLMFileManagerCKSyncToProfileZoneWithCompletionHandler(PLMCKRecordsHandler handler);
