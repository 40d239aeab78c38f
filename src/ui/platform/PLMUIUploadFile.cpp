#include "ui/platform/PLMUIUploadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

namespace {

// Long enough for any name a person gives; the extension survives a cut.
constexpr size_t kMaxNameLength = 100;
constexpr size_t kMaxExtensionLength = 16;

bool keptCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ' ';
}

// Uploads the screens left behind, by their folders' age.
void sweepInbox(const std::string& inbox) {
  const double now = PLMDate::now().secondsSinceReferenceDate;
  for (const std::string& name : PLMFiles::listDirectory(inbox).value_or(std::vector<std::string>{})) {
    const std::string folder = PLMFiles::joinPath(inbox, name);
    const auto changed = PLMFiles::modificationDate(folder);
    if (changed && now - changed->secondsSinceReferenceDate > PLMUIUploadFile::kInboxKeep) PLMFiles::removeItem(folder);
  }
}

std::string sizeText(uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

}  // namespace

std::string PLMUIUploadFile::storedName(std::string_view browserName) {
  // Only the last component of whatever path a browser sends.
  const size_t slash = browserName.find_last_of("/\\");
  if (slash != std::string_view::npos) browserName.remove_prefix(slash + 1);
  std::string name;
  for (char c : browserName) {
    if (keptCharacter(c))
      name += c;
    else if (name.empty() || name.back() != '_')
      name += '_';  // one mark for a run of others (the bytes of one non-ASCII letter)
  }
  // No hidden file, no "." or "..", no blanks at the ends.
  const size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > kMaxNameLength) {
    const size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && name.size() - dot <= kMaxExtensionLength ? name.substr(dot) : std::string();
    name = name.substr(0, kMaxNameLength - extension.size()) + extension;
  }
  return name.empty() ? "file" : name;
}

std::unique_ptr<PLMUIUploadFile> PLMUIUploadFile::create(std::string_view browserName, uint64_t length,
                                                         PLMError* error) {
  if (length > kMaxLength) {
    plm_setError(error, kPLMUIUploadErrorDomain, TooLarge,
                 "The file is larger than " + sizeText(kMaxLength) + ", the most a page may upload.");
    return nullptr;
  }
  const std::string inbox = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "Inbox");
  PLMError made;
  if (!PLMFiles::createDirectories(inbox, 0700, &made)) {
    plm_setError(error, kPLMUIUploadErrorDomain, Unwritable, "The upload cannot be stored: " + made.message);
    return nullptr;
  }
  sweepInbox(inbox);
  std::unique_ptr<PLMUIUploadFile> file(new PLMUIUploadFile());
  // A folder of its own keeps the chosen name free of clashes with earlier uploads.
  for (int attempt = 0; attempt < 4 && file->folder_.empty(); attempt++) {
    std::string folder = PLMFiles::joinPath(inbox, plm_randomAlphanumericStringWithLength(16));
    if (::mkdir(folder.c_str(), 0700) == 0) file->folder_ = std::move(folder);
  }
  if (file->folder_.empty()) {
    plm_setError(error, kPLMUIUploadErrorDomain, Unwritable,
                 std::string("The upload cannot be stored: ") + std::strerror(errno));
    return nullptr;
  }
  file->path_ = PLMFiles::joinPath(file->folder_, storedName(browserName));
  file->fd_ = ::open(file->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file->fd_ < 0) {
    plm_setError(error, kPLMUIUploadErrorDomain, Unwritable,
                 std::string("The upload cannot be stored: ") + std::strerror(errno));
    return nullptr;  // the destructor removes the folder
  }
  file->length_ = length;
  return file;
}

PLMUIUploadFile::~PLMUIUploadFile() {
  if (!done_) drop();
}

void PLMUIUploadFile::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!folder_.empty()) PLMFiles::removeItem(folder_);
  done_ = true;
}

bool PLMUIUploadFile::write(const uint8_t* bytes, size_t size, PLMError* error) {
  if (done_) return false;
  if (size > remaining()) {
    plm_setError(error, kPLMUIUploadErrorDomain, Incomplete, "The page sent more bytes than it announced.");
    drop();
    return false;
  }
  if (!PLMFiles::writeAll(fd_, bytes, size)) {
    plm_setError(error, kPLMUIUploadErrorDomain, Unwritable,
                 std::string("The upload cannot be stored: ") + std::strerror(errno));
    drop();
    return false;
  }
  written_ += size;
  return true;
}

std::optional<std::string> PLMUIUploadFile::finish(PLMError* error) {
  if (done_) return std::nullopt;
  if (remaining() > 0) {
    plm_setError(error, kPLMUIUploadErrorDomain, Incomplete, "The upload ended before the whole file came.");
    drop();
    return std::nullopt;
  }
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed) {
    plm_setError(error, kPLMUIUploadErrorDomain, Unwritable,
                 std::string("The upload cannot be stored: ") + std::strerror(errno));
    drop();
    return std::nullopt;
  }
  done_ = true;
  return path_;
}
