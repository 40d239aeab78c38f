#include "platform/PLMPropertyListShape.h"

#include <string_view>
#include <vector>

#include "platform/PLMByteOrder.h"

namespace {

// Binary property list, big-endian throughout:
//   "bplist00", the objects, the offset table (one offset per object), a 32-byte trailer:
//   6 unused, offset width (1), reference width (1), object count (8), top object (8),
//   offset table position (8).
// An object starts with a marker: high nibble the type, low nibble a size (15: the size
// follows as an integer object). Containers hold references (object numbers):
// 0xA array and 0xC set n references, 0xD dictionary n key references then n values.
constexpr size_t kTrailerLength = 32;
constexpr size_t kHeaderLength = 8;

enum class ObjectKind : uint8_t { kUnseen, kLeaf, kString, kContainer };

class BinaryShape {
 public:
  BinaryShape(std::span<const uint8_t> data, int maxDepth) : data_(data), maxDepth_(maxDepth) {}

  bool check() {
    if (data_.size() < kHeaderLength + kTrailerLength) return false;
    const uint8_t* trailer = data_.data() + data_.size() - kTrailerLength;
    offsetWidth_ = trailer[6];
    refWidth_ = trailer[7];
    count_ = plm::readBE(trailer + 8, 8);
    const uint64_t top = plm::readBE(trailer + 16, 8);
    tableAt_ = plm::readBE(trailer + 24, 8);
    if (offsetWidth_ < 1 || offsetWidth_ > 8 || refWidth_ < 1 || refWidth_ > 8) return false;
    const size_t tableSpace = data_.size() - kTrailerLength;
    if (tableAt_ < kHeaderLength || tableAt_ > tableSpace) return false;
    if (count_ == 0 || count_ > (tableSpace - tableAt_) / offsetWidth_ || top >= count_) return false;
    kinds_.assign(count_, ObjectKind::kUnseen);
    return visit(top, 0) && walk();
  }

 private:
  struct Frame {
    size_t at;      // the next reference
    uint64_t left;  // references still to read
    uint64_t keys;  // dictionary: how many of them are keys
  };

  // Reads the size of the object whose marker is at `at`; `at` moves past it.
  bool size(size_t& at, uint64_t& n) const {
    const uint8_t info = data_[at] & 0x0F;
    at++;
    if (info != 0x0F) {
      n = info;
      return true;
    }
    if (at >= tableAt_ || (data_[at] >> 4) != 0x1) return false;
    const size_t width = size_t(1) << (data_[at] & 0x0F);
    at++;
    if (width > 8 || tableAt_ - at < width) return false;
    n = plm::readBE(data_.data() + at, width);
    at += width;
    return true;
  }

  bool fits(size_t at, uint64_t count, uint64_t width) const {
    return at <= tableAt_ && count <= (tableAt_ - at) / width;
  }

  // No U+0000: libplist asserts on it. (Lone surrogates it drops by itself.)
  static bool stringOK(const uint8_t* p, uint64_t n, bool utf16) {
    if (!utf16) {
      for (uint64_t i = 0; i < n; i++)
        if (p[i] == 0) return false;
      return true;
    }
    for (uint64_t i = 0; i < n; i++)
      if (p[2 * i] == 0 && p[2 * i + 1] == 0) return false;
    return true;
  }

  // Checks object `index` the first time it is reached; a container is pushed to be
  // walked. `depth` is the number of containers around it.
  bool visit(uint64_t index, size_t depth) {
    if (index >= count_) return false;
    ObjectKind& kind = kinds_[index];
    if (kind == ObjectKind::kContainer) return false;  // shared or cyclic
    if (kind != ObjectKind::kUnseen) return true;
    const uint64_t offset = plm::readBE(data_.data() + tableAt_ + index * offsetWidth_, offsetWidth_);
    if (offset < kHeaderLength || offset >= tableAt_) return false;
    size_t at = offset;
    const uint8_t type = data_[at] >> 4;
    const uint8_t info = data_[at] & 0x0F;
    uint64_t n = 0;
    switch (type) {
      case 0x0:  // null, booleans, fill
        kind = ObjectKind::kLeaf;
        return true;
      case 0x1:  // integer of 2^info bytes
      case 0x2:  // real of 2^info bytes
        if (info > (type == 0x1 ? 4 : 3)) return false;
        kind = ObjectKind::kLeaf;
        return fits(at + 1, uint64_t(1) << info, 1);
      case 0x3:  // date: an 8-byte real
        kind = ObjectKind::kLeaf;
        return info == 3 && fits(at + 1, 8, 1);
      case 0x8:  // UID of info + 1 bytes
        kind = ObjectKind::kLeaf;
        return fits(at + 1, uint64_t(info) + 1, 1);
      case 0x4:  // data
        kind = ObjectKind::kLeaf;
        return size(at, n) && fits(at, n, 1);
      case 0x5:  // ASCII string
      case 0x6:  // UTF-16 string
        kind = ObjectKind::kString;
        return size(at, n) && fits(at, n, type == 0x6 ? 2 : 1) && stringOK(data_.data() + at, n, type == 0x6);
      case 0xA:
      case 0xC:
      case 0xD: {
        kind = ObjectKind::kContainer;
        if (!size(at, n)) return false;
        const uint64_t per = type == 0xD ? 2 : 1;
        if (n > UINT64_MAX / per || !fits(at, n * per, refWidth_)) return false;
        if (depth + 1 > size_t(maxDepth_)) return false;
        stack_.push_back(Frame{at, n * per, type == 0xD ? n : 0});
        return true;
      }
      default:
        return false;
    }
  }

  bool walk() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.left == 0) {
        stack_.pop_back();
        continue;
      }
      const uint64_t ref = plm::readBE(data_.data() + frame.at, refWidth_);
      const bool isKey = frame.keys > 0;
      frame.at += refWidth_;
      frame.left--;
      if (isKey) frame.keys--;
      const size_t depth = stack_.size();
      // `frame` may move once visit pushes.
      if (!visit(ref, depth)) return false;
      if (isKey && kinds_[ref] != ObjectKind::kString) return false;
    }
    return true;
  }

  std::span<const uint8_t> data_;
  int maxDepth_;
  size_t offsetWidth_ = 0, refWidth_ = 0;
  uint64_t count_ = 0;
  size_t tableAt_ = 0;
  std::vector<ObjectKind> kinds_;
  std::vector<Frame> stack_;
};

// XML: the nesting of elements, with comments, processing instructions, declarations
// and character data skipped as libplist skips them.
bool xmlShapeIsAcceptable(std::string_view text, int maxDepth) {
  const size_t limit = size_t(maxDepth) + 2;
  size_t depth = 0;
  auto skipTo = [&](size_t from, std::string_view end) {
    const size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
  };
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      at = skipTo(at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      at = skipTo(at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      at = skipTo(at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      at = skipTo(at + 2, ">");
    } else if (rest.starts_with("</")) {
      if (depth > 0) depth--;
      at = skipTo(at + 2, ">");
    } else {
      const size_t close = text.find('>', at + 1);
      if (close == std::string_view::npos) return true;  // unfinished: libplist refuses it
      if (text[close - 1] != '/' && ++depth > limit) return false;
      at = close + 1;
    }
  }
  return true;
}

}  // namespace

bool PLMPropertyListShape::isAcceptable(std::span<const uint8_t> data, int maxDepth) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.starts_with("bplist")) return text.starts_with("bplist00") && BinaryShape(data, maxDepth).check();
  return xmlShapeIsAcceptable(text, maxDepth);
}
