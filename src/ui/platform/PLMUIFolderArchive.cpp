#include "ui/platform/PLMUIFolderArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/PLMFiles.h"

namespace {

constexpr size_t kBlock = 512;

// Header fields: offset and width in the 512-byte ustar header.
struct Field {
  size_t offset, width;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChecksum{148, 8}, kType{156, 1}, kMagic{257, 6}, kVersion{263, 2}, kPrefix{345, 155};

void put(uint8_t* header, Field field, std::string_view text) {
  std::memcpy(header + field.offset, text.data(), std::min(text.size(), field.width));
}

// Octal digits filling all but the field's last byte, which stays NUL.
void putOctal(uint8_t* header, Field field, uint64_t value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*llo", int(field.width - 1), static_cast<unsigned long long>(value));
  put(header, field, std::string_view(digits, field.width - 1));
}

// A name of more than 100 bytes is split at a "/" into a prefix of at most 155 bytes
// and a name of at most 100.
bool splitName(const std::string& path, std::string& prefix, std::string& name) {
  if (path.size() <= kName.width) {
    prefix.clear();
    name = path;
    return true;
  }
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (path.size() - slash - 1 > kName.width) continue;
    if (slash > kPrefix.width || slash + 1 == path.size()) return false;
    prefix = path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
  }
  return false;
}

class Writer {
 public:
  explicit Writer(PLMError* error) : error_(error) {}
  PLMData out;

  bool entry(const std::string& path, const struct stat& st, const PLMData* content) {
    const bool folder = content == nullptr;
    std::string prefix, name;
    if (!splitName(folder ? path + "/" : path, prefix, name))
      return fail("The name " + path + " is too long for the archive.");
    const size_t size = folder ? 0 : content->size();
    const size_t padded = (size + kBlock - 1) / kBlock * kBlock;
    if (out.size() + kBlock + padded + 2 * kBlock > PLMUIFolderArchive::kMaxArchiveLength)
      return fail("The folder is too large to hand over.");
    uint8_t header[kBlock] = {};
    put(header, kName, name);
    putOctal(header, kMode, folder ? 0755 : 0644);
    putOctal(header, kUid, 0);
    putOctal(header, kGid, 0);
    putOctal(header, kSize, size);
    putOctal(header, kMtime, static_cast<uint64_t>(std::max<time_t>(st.st_mtime, 0)));
    put(header, kType, folder ? "5" : "0");
    put(header, kMagic, std::string_view("ustar\0", 6));
    put(header, kVersion, "00");
    put(header, kPrefix, prefix);
    // The sum of the header's bytes with the checksum field counted as blanks.
    put(header, kChecksum, "        ");
    unsigned sum = 0;
    for (uint8_t b : header) sum += b;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06o", sum);
    put(header, kChecksum, std::string_view(digits, 7));  // six digits, NUL, the blank stays
    out.insert(out.end(), header, header + kBlock);
    if (content) {
      out.insert(out.end(), content->begin(), content->end());
      out.resize(out.size() + padded - size, 0);
    }
    return true;
  }

  // The folder's entries, in name order, below `path` (named `name` in the archive).
  bool folder(const std::string& path, const std::string& name) {
    auto entries = PLMFiles::listDirectory(path);
    if (!entries) return fail("The folder " + name + " cannot be read.");
    std::sort(entries->begin(), entries->end());
    for (const auto& item : *entries) {
      const std::string child = PLMFiles::joinPath(path, item), childName = name + "/" + item;
      struct stat st {};
      if (::lstat(child.c_str(), &st) != 0) return fail("The file " + childName + " cannot be read.");
      if (S_ISDIR(st.st_mode)) {
        if (!entry(childName, st, nullptr) || !folder(child, childName)) return false;
      } else if (S_ISREG(st.st_mode)) {
        auto content = PLMFiles::readFile(child);
        if (!content) return fail("The file " + childName + " cannot be read.");
        if (!entry(childName, st, &*content)) return false;
      }
    }
    return true;
  }

 private:
  bool fail(std::string message) {
    plm_setError(error_, kPLMPOSIXErrorDomain, EIO, std::move(message));
    return false;
  }
  PLMError* error_;
};

}  // namespace

std::optional<PLMData> PLMUIFolderArchive::tarOfFolder(const std::string& folder, PLMError* error) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    plm_setError(error, kPLMPOSIXErrorDomain, ENOTDIR, "There is no folder to hand over.");
    return std::nullopt;
  }
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string name = PLMFiles::lastPathComponent(path);
  Writer writer(error);
  if (!writer.entry(name, st, nullptr) || !writer.folder(path, name)) return std::nullopt;
  writer.out.resize(writer.out.size() + 2 * kBlock, 0);  // the end: two empty blocks
  return std::move(writer.out);
}

namespace {

std::string fieldText(const uint8_t* header, Field field) {
  const char* text = reinterpret_cast<const char*>(header + field.offset);
  return std::string(text, strnlen(text, field.width));
}

// An octal field: blanks and NULs around the digits; a base-256 size (high bit set) is
// refused rather than read, as no folder handed over here comes near 8 GiB.
std::optional<uint64_t> octalField(const uint8_t* header, Field field) {
  if (header[field.offset] & 0x80) return std::nullopt;
  uint64_t value = 0;
  bool digits = false;
  for (size_t i = 0; i < field.width; i++) {
    const char c = char(header[field.offset + i]);
    if (c >= '0' && c <= '7') {
      if (value >> 60) return std::nullopt;
      value = value * 8 + uint64_t(c - '0');
      digits = true;
    } else if (c == ' ' || c == '\0') {
      if (digits) break;
    } else {
      return std::nullopt;
    }
  }
  return value;
}

bool checksumMatches(const uint8_t* header) {
  auto stored = octalField(header, kChecksum);
  if (!stored) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; i++)
    sum += (i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width) ? ' ' : header[i];
  return sum == *stored;
}

// The "path" of a pax extended header: records "<length> <key>=<value>\n".
std::optional<std::string> paxPath(std::string_view records) {
  std::optional<std::string> path;
  while (!records.empty()) {
    const size_t blank = records.find(' ');
    if (blank == std::string_view::npos) break;
    size_t length = 0;
    for (size_t i = 0; i < blank; i++) {
      if (records[i] < '0' || records[i] > '9') return path;
      length = length * 10 + size_t(records[i] - '0');
      if (length > records.size()) return path;
    }
    if (length <= blank + 1) return path;
    const std::string_view record = records.substr(blank + 1, length - blank - 1);
    if (const size_t eq = record.find('='); eq != std::string_view::npos && record.substr(0, eq) == "path") {
      std::string_view value = record.substr(eq + 1);
      if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
      path = std::string(value);
    }
    records.remove_prefix(length);
  }
  return path;
}

}  // namespace

std::optional<std::vector<PLMUIFolderArchive::File>> PLMUIFolderArchive::filesOfArchive(PLMBytes archive,
                                                                                        PLMError* error) {
  auto fail = [error](const char* message) -> std::optional<std::vector<File>> {
    plm_setError(error, kPLMPOSIXErrorDomain, EINVAL, message);
    return std::nullopt;
  };
  std::vector<File> files;
  std::optional<std::string> longName;  // from a GNU "L" or pax "x" entry, for the next one
  size_t at = 0;
  bool ended = false;
  while (at + kBlock <= archive.size()) {
    const uint8_t* header = archive.data() + at;
    if (std::all_of(header, header + kBlock, [](uint8_t b) { return b == 0; })) {
      ended = true;
      break;
    }
    if (!checksumMatches(header)) return fail("This is not a tar archive.");
    auto size = octalField(header, kSize);
    if (!size) return fail("An entry of the archive has a size that cannot be read.");
    const size_t data = at + kBlock;
    if (*size > archive.size() - data) return fail("The archive ends inside an entry.");
    const uint8_t* content = archive.data() + data;
    const char type = char(header[kType.offset]);
    std::string name = fieldText(header, kName);
    // Only POSIX ustar has a name prefix there (older GNU archives keep times in it).
    if (std::memcmp(header + kMagic.offset, "ustar\0", 6) == 0) {
      const std::string prefix = fieldText(header, kPrefix);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (type == 'L') {
      longName =
          std::string(reinterpret_cast<const char*>(content), strnlen(reinterpret_cast<const char*>(content), *size));
    } else if (type == 'x') {
      if (auto path = paxPath(std::string_view(reinterpret_cast<const char*>(content), *size))) longName = path;
    } else {
      if (longName) name = *longName;
      longName.reset();
      if (type == '0' || type == '\0' || type == '7')
        files.push_back({std::move(name), PLMData(content, content + *size)});
    }
    at = data + (*size + kBlock - 1) / kBlock * kBlock;
  }
  if (!ended && files.empty()) return fail("This is not a tar archive.");
  return files;
}
