#include "foundation/PLMNotificationManager.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMPlistFileStore.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"

namespace {

constexpr const char* kDeliveredKey = "delivered";
constexpr const char* kPendingKey = "pending";

std::mutex gDeliveryMutex;
std::condition_variable gIdle;
int gInFlight = 0;
std::shared_ptr<PLMNotificationMediaDownloader> gDownloader;

PLMPlistFileStore store() {
  return PLMPlistFileStore(
      PLMFiles::joinPath(PLMNotificationManager::notificationsDirectoryURL(), "notifications.plist"));
}

std::string attachmentsDirectory() {
  std::string dir = PLMFiles::joinPath(PLMNotificationManager::notificationsDirectoryURL(), "Attachments");
  PLMFiles::createDirectories(dir, 0700);
  return dir;
}

std::vector<PLMNotificationRecord> recordsOf(const PLMValue& list) {
  std::vector<PLMNotificationRecord> out;
  if (auto* a = list.array())
    for (auto& v : *a)
      if (auto r = PLMNotificationRecord::fromDictionary(v)) out.push_back(std::move(*r));
  return out;
}

PLMValue listOf(const std::vector<PLMNotificationRecord>& records) {
  PLMArray a;
  for (auto& r : records) a.push_back(r.dictionary());
  return PLMValue(std::move(a));
}

void removeAttachment(const PLMNotificationRecord& r) {
  if (r.attachment) ::unlink(r.attachment->c_str());
}

// Hands a request to the "system": replaces the record with the same identifier and
// keeps the newest records.
void record(PLMNotificationRecord r, const std::string& listKey) {
  std::vector<PLMNotificationRecord> dropped;
  bool ok = store().update([&](PLMDictionary& d) {
    auto records = recordsOf(d[listKey]);
    dropped.clear();
    for (auto it = records.begin(); it != records.end();) {
      if (it->identifier == r.identifier) {
        dropped.push_back(*it);
        it = records.erase(it);
      } else {
        ++it;
      }
    }
    records.push_back(r);
    while (records.size() > PLMNotificationManager::kMaximumDeliveredNotifications) {
      dropped.push_back(records.front());
      records.erase(records.begin());
    }
    d[listKey] = listOf(records);
  });
  if (!ok) {
    removeAttachment(r);
    return;
  }
  for (auto& old : dropped)
    if (old.attachment != r.attachment) removeAttachment(old);
}

void deliver(PLMNotificationRecord r) {
  PLMLogInfo("[PLMNotificationManager] {}: {}{}{}{}{}", r.category, r.title, r.subtitle.empty() ? "" : " - ",
             r.subtitle, r.body.empty() ? "" : " - ", r.body);
  record(std::move(r), kDeliveredKey);
}

std::string requestIdentifier(const std::string& category, const std::string& subtitle, const std::string& body) {
  if (category == kPLMNotificationIdentifierNetwork) return body;
  if (category == kPLMNotificationIdentifierServerRemoteResourceDataFlow) return subtitle;
  if (category == kPLMNotificationIdentifierInfo || category == kPLMNotificationIdentifierWarning) return category;
  return PLMSystemInfo::UUIDString();
}

// The scheme of a URL text, or nullopt when curl cannot parse it as a URL.
std::optional<std::string> schemeOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> scheme;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) scheme = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return scheme;
}

// Moves the downloaded file into the attachments folder, as the system's attachment
// store takes the file over.
std::optional<std::string> makeAttachment(const std::string& file, std::string* error) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "The attachment file is missing";
    return std::nullopt;
  }
  if (st.st_size == 0 || st.st_size > PLMNotificationManager::kMaximumAttachmentSize) {
    *error = "The attachment size is not supported";
    ::unlink(file.c_str());
    return std::nullopt;
  }
  std::string ext;
  std::string name = PLMFiles::lastPathComponent(file);
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) ext = name.substr(dot);
  std::string target = PLMFiles::joinPath(attachmentsDirectory(), PLMSystemInfo::UUIDString() + ext);
  if (::rename(file.c_str(), target.c_str()) != 0) {
    auto bytes = PLMFiles::readFile(file);
    if (!bytes || !PLMFiles::writeFileAtomically(target, *bytes, 0600)) {
      *error = std::string("Cannot store the attachment: ") + std::strerror(errno);
      return std::nullopt;
    }
    ::unlink(file.c_str());
  }
  return target;
}

void finishFlight() {
  std::lock_guard<std::mutex> g(gDeliveryMutex);
  if (--gInFlight == 0) gIdle.notify_all();
}

void deliverWithDownloadedFile(PLMNotificationRecord r, const std::string& url, bool success,
                               const std::optional<std::string>& file) {
  if (success && file) {
    std::string error;
    if (auto attachment = makeAttachment(*file, &error)) {
      r.attachment = attachment;
    } else {
      PLMLogError("[PLMNotificationManager] <media> {} from {}.", error, url);
    }
  } else {
    PLMLogWarning("[PLMNotificationManager] <media> Retrieve file failed from {}.", url);
  }
  deliver(std::move(r));
}

// ---- the application's and the intents extension's own media download

constexpr auto kMediaTimeout = std::chrono::seconds(12);

// The name the server suggests: a Content-Disposition file name, else the URL's last
// path component.
std::string suggestedExtension(const std::string& disposition, const std::string& effectiveURL,
                               const std::optional<std::string>& contentType) {
  std::string name;
  auto at = disposition.find("filename=");
  if (at != std::string::npos) {
    name = disposition.substr(at + 9);
    name.erase(
        std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\r' || c == '\n' || c == ';'; }),
        name.end());
  } else {
    std::string path = effectiveURL.substr(0, effectiveURL.find_first_of("?#"));
    auto scheme = path.find("://");
    auto slash = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (slash != std::string::npos) name = PLMFiles::lastPathComponent(path.substr(slash));
  }
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size()) {
    std::string ext = name.substr(dot + 1);
    bool plain =
        ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum((unsigned char)c); });
    if (plain) return ext;
  }
  static const std::pair<const char*, const char*> kTypes[] = {
      {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/gif", "gif"}, {"image/webp", "webp"},
      {"video/mp4", "mp4"}, {"audio/mpeg", "mp3"}, {"audio/mp4", "m4a"}};
  if (contentType)
    for (auto& [type, ext] : kTypes)
      if (strncasecmp(contentType->c_str(), type, std::strlen(type)) == 0) return ext;
  return "";
}

// One session for every media download: its own worker, completions on a utility queue.
std::shared_ptr<PLMDownloadSession> mediaSession() {
  static std::once_flag once;
  static std::shared_ptr<PLMDownloadSession>& session = *new std::shared_ptr<PLMDownloadSession>();
  std::call_once(once, [] {
    PLMDownloadSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = kMediaTimeout;
    configuration.maximumBodySize = size_t(PLMNotificationManager::kMaximumAttachmentSize);
    session = PLMDownloadSession::sessionWithConfiguration(configuration, PLMDispatchQueue::global(PLMQos::Utility));
  });
  return session;
}

void ownDownload(const std::string& url, std::function<void(bool, std::optional<std::string>)> completion) {
  PLMURLRequest request;
  request.URLString = url;
  request.setValue("Pellumo", "X-Requested-With");
  request.setValue(PLMSystemInfo::HTTPUserAgent(), "User-Agent");
  // Credentials in the URL become a Basic header only when both parts are there.
  if (auto parsed = PLMURL::URLWithString(url)) {
    std::string user = parsed->user() ? plm_percentDecode(*parsed->user()).value_or(*parsed->user()) : "";
    std::string password =
        parsed->password() ? plm_percentDecode(*parsed->password()).value_or(*parsed->password()) : "";
    if (!user.empty() && !password.empty())
      request.setValue("Basic " + plm_base64Encode(user + ":" + password), "Authorization");
  }
  auto task = mediaSession()->dataTaskWithRequest(
      request, [url, completion = std::move(completion)](
                   std::optional<PLMData> data, std::optional<PLMURLResponse> response, std::optional<PLMError> error) {
        if (error || !data || !response || response->statusCode != 200) {
          PLMLogDebug("[PLMNotificationManager] <media> {} (status {}).",
                      error ? error->localizedDescription() : std::string("no answer"),
                      response ? response->statusCode : 0);
          completion(false, std::nullopt);
          return;
        }
        std::string ext = suggestedExtension(response->valueForHTTPHeaderField("Content-Disposition").value_or(""),
                                             response->URLString.empty() ? url : response->URLString,
                                             response->valueForHTTPHeaderField("Content-Type"));
        std::string target = PLMFiles::joinPath(PLMFileManager::groupTempDirectoryURL(),
                                                PLMSystemInfo::UUIDString() + (ext.empty() ? "" : "." + ext));
        if (!PLMFiles::writeFileAtomically(target, *data, 0600)) {
          completion(false, std::nullopt);
          return;
        }
        completion(true, target);
      });
  // The whole download, not only its quiet stretches, has a time limit; cancelling a
  // finished task does nothing.
  PLMDispatchQueue::global(PLMQos::Utility)->after(kMediaTimeout, [task] { task->cancel(); });
  task->resume();
}

}  // namespace

// ---- records

PLMValue PLMNotificationRecord::dictionary() const {
  PLMDictionary d{{"identifier", PLMValue(identifier)}, {"category", PLMValue(category)}, {"title", PLMValue(title)},
                  {"subtitle", PLMValue(subtitle)},     {"body", PLMValue(body)},         {"sound", PLMValue(sound)},
                  {"user-info", PLMValue(userInfo)},    {"date", PLMValue(date)}};
  if (attachment) d["attachment"] = PLMValue(*attachment);
  if (triggerDate) d["trigger-date"] = PLMValue(*triggerDate);
  return PLMValue(std::move(d));
}

std::optional<PLMNotificationRecord> PLMNotificationRecord::fromDictionary(const PLMValue& v) {
  if (!v.isDictionary() || !v["identifier"].string()) return std::nullopt;
  PLMNotificationRecord r;
  r.identifier = v["identifier"].stringValue();
  r.category = v["category"].stringValue();
  r.title = v["title"].stringValue();
  r.subtitle = v["subtitle"].stringValue();
  r.body = v["body"].stringValue();
  r.sound = v["sound"].stringValue();
  if (auto* info = v["user-info"].dictionary()) r.userInfo = *info;
  if (auto* a = v["attachment"].string()) r.attachment = *a;
  if (auto* d = v["date"].date()) r.date = *d;
  if (auto* t = v["trigger-date"].date()) r.triggerDate = *t;
  return r;
}

// ---- manager

std::string PLMNotificationManager::notificationsDirectoryURL() {
  std::string dir = PLMProcessInfo::groupContainerDirectory() + "/Library/Notifications";
  PLMFiles::createDirectories(dir, 0700);
  return dir;
}

void PLMNotificationManager::postNotification(const std::string& category, const std::string& title,
                                              const std::string& body) {
  postNotification(category, title, "", body, std::nullopt);
}

void PLMNotificationManager::postNotification(const std::string& category, const std::string& title,
                                              const std::string& subtitle, const std::string& body) {
  postNotification(category, title, subtitle, body, std::nullopt);
}

void PLMNotificationManager::postNotification(const std::string& category, const std::string& title,
                                              const std::string& subtitle, const std::string& body,
                                              const std::optional<PLMDictionary>& options) {
  if (category.empty() || !PLMUserDefaults::group()->boolForKey(category)) return;

  PLMNotificationRecord r;
  r.identifier = requestIdentifier(category, subtitle, body);
  r.category = category;
  r.title = title;
  r.subtitle = subtitle;
  r.body = body;
  r.date = PLMDate::now();

  std::optional<std::string> mediaURL;
  if (options) {
    const PLMValue& open = plm_value(*options, "open-url");
    if (auto* s = open.string()) {
      if (s->empty()) {
        PLMLogError("[PLMNotificationManager] <media> Unsupported URL for option {}.", "open-url");
      } else {
        r.userInfo["open-url"] = PLMValue(*s);
      }
    }
    const PLMValue& media = plm_value(*options, "media-url");
    if (auto* s = media.string()) {
      if (s->empty()) {
        PLMLogError("[PLMNotificationManager] <media> Unsupported URL for option {}.", "media-url");
      } else {
        auto scheme = schemeOf(*s);
        if (!scheme || (strcasecmp(scheme->c_str(), "http") != 0 && strcasecmp(scheme->c_str(), "https") != 0)) {
          PLMLogError("[PLMNotificationManager] <media> Unsupported URL {} for option {}.", *s, "media-url");
        } else {
          mediaURL = *s;
        }
      }
    }
    if (auto* s = plm_value(*options, "update-pasteboard").string()) r.userInfo["update-pasteboard"] = PLMValue(*s);
  }
  if (!body.empty()) r.userInfo["body"] = PLMValue(body);

  if (!mediaURL) {
    deliver(std::move(r));
    return;
  }

  {
    std::lock_guard<std::mutex> g(gDeliveryMutex);
    gInFlight++;
  }
  std::string url = *mediaURL;
  auto done = [r, url](bool success, std::optional<std::string> file) mutable {
    deliverWithDownloadedFile(std::move(r), url, success, file);
    finishFlight();
  };
  if (PLMSystemInfo::isPacketTunnelExtensionApp()) {
    std::shared_ptr<PLMNotificationMediaDownloader> downloader;
    {
      std::lock_guard<std::mutex> g(gDeliveryMutex);
      downloader = gDownloader;
    }
    if (!downloader) {
      done(false, std::nullopt);
      return;
    }
    downloader->downloadDataFromURL(url, std::move(done));
  } else {
    ownDownload(url, std::move(done));
  }
}

void PLMNotificationManager::scheduleNotificationAtDate(PLMDate date, std::function<void(bool)> completion) {
  PLMNotificationRecord r;
  r.identifier = kScheduledIdentifier;
  r.title = PLMLanguageManager::text("PELLUMO_0376");
  r.date = PLMDate::now();
  r.triggerDate = date;
  record(std::move(r), kPendingKey);
  if (completion) completion(true);
}

void PLMNotificationManager::removeScheduledNotification() {
  store().update([](PLMDictionary& d) {
    for (const char* key : {kPendingKey, kDeliveredKey}) {
      auto records = recordsOf(d[key]);
      records.erase(std::remove_if(records.begin(), records.end(),
                                   [](const PLMNotificationRecord& r) { return r.identifier == kScheduledIdentifier; }),
                    records.end());
      d[key] = listOf(records);
    }
  });
}

void PLMNotificationManager::setTaskManagerDownloader(std::shared_ptr<PLMNotificationMediaDownloader> downloader) {
  std::lock_guard<std::mutex> g(gDeliveryMutex);
  gDownloader = std::move(downloader);
}

std::vector<PLMNotificationRecord> PLMNotificationManager::deliveredNotifications() {
  return recordsOf(store().valueForKey(kDeliveredKey));
}

std::vector<PLMNotificationRecord> PLMNotificationManager::pendingNotifications() {
  return recordsOf(store().valueForKey(kPendingKey));
}

void PLMNotificationManager::deliverDueNotifications(PLMDate now) {
  std::vector<PLMNotificationRecord> due;
  store().update([&](PLMDictionary& d) {
    due.clear();
    auto pending = recordsOf(d[kPendingKey]);
    std::vector<PLMNotificationRecord> keep;
    for (auto& r : pending) (r.triggerDate && *r.triggerDate <= now ? due : keep).push_back(r);
    d[kPendingKey] = listOf(keep);
  });
  for (auto& r : due) {
    r.triggerDate.reset();
    r.date = now;
    deliver(std::move(r));
  }
}

void PLMNotificationManager::removeAllDeliveredNotifications() {
  std::vector<PLMNotificationRecord> removed;
  store().update([&](PLMDictionary& d) {
    removed = recordsOf(d[kDeliveredKey]);
    d[kDeliveredKey] = PLMValue(PLMArray());
  });
  for (auto& r : removed) removeAttachment(r);
}

bool PLMNotificationManager::waitUntilIdle(PLMDuration timeout) {
  std::unique_lock<std::mutex> g(gDeliveryMutex);
  return gIdle.wait_for(g, timeout, [] { return gInFlight == 0; });
}
