#include "hub/PLMLZFSE.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/PLMByteOrder.h"

namespace {

constexpr uint32_t kEndOfStream = 0x24787662;     // "bvx$"
constexpr uint32_t kUncompressed = 0x2d787662;    // "bvx-"
constexpr uint32_t kCompressedV1 = 0x31787662;    // "bvx1"
constexpr uint32_t kCompressedV2 = 0x32787662;    // "bvx2"
constexpr uint32_t kCompressedLZVN = 0x6e787662;  // "bvxn"
// Blocks of at most this size keep a block's size field far from its limit.
constexpr size_t kBlock = size_t(1) << 24;

// Symbols and states of the four entropy-coded alphabets.
constexpr int kLSymbols = 20, kMSymbols = 20, kDSymbols = 64, kLiteralSymbols = 256;
constexpr int kLStates = 64, kMStates = 64, kDStates = 256, kLiteralStates = 1024;
constexpr uint32_t kMaximumLiterals = uint32_t(1) << 20;
// The fixed header of a version-1 block, as its 32-bit fields lay it out (with the
// two bytes of padding that round it up to a multiple of four).
constexpr size_t kV1HeaderSize = 772;
constexpr size_t kV2FixedHeaderSize = 32;

constexpr std::array<uint8_t, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<uint8_t, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};

using plm::appendLE32, plm::readLE16, plm::readLE32, plm::readLE64;

bool fail(PLMError* error, const std::string& why) {
  plm_setError(error, kPLMPOSIXErrorDomain, EINVAL, "LZFSE stream: " + why);
  return false;
}

uint64_t field(uint64_t word, int offset, int bits) {
  return (word >> offset) & ((uint64_t(1) << bits) - 1);
}

// Base values of the alphabets whose symbols carry extra bits: each symbol's range
// starts where the previous one's ends.
template <size_t N>
std::array<int32_t, N> bases(const std::array<uint8_t, N>& extraBits) {
  std::array<int32_t, N> out{};
  for (size_t i = 1; i < N; i++) out[i] = out[i - 1] + (int32_t(1) << extraBits[i - 1]);
  return out;
}

// Distance symbols: four of no extra bits, then four per bit count from 1 to 15.
std::array<uint8_t, kDSymbols> distanceExtraBits() {
  std::array<uint8_t, kDSymbols> out{};
  for (int i = 4; i < kDSymbols; i++) out[size_t(i)] = uint8_t(i / 4 - 1);
  return out;
}

// The entropy-coded bits of a payload. The encoder writes forwards; the decoder reads
// from the end backwards, each pull taking the next lower bits of the payload read as
// one little-endian number. The top `-finalBits` bits (0 to 7) of the last byte are
// padding and must be zero.
class BackwardBits {
 public:
  BackwardBits(const uint8_t* data, size_t size, int finalBits) : data_(data), size_(size) {
    position_ = size * 8;
    if (finalBits < -7 || finalBits > 0 || (finalBits != 0 && size == 0)) {
      ok_ = false;
      return;
    }
    if (finalBits != 0) {
      position_ -= size_t(-finalBits);
      if (data[size - 1] >> (8 + finalBits)) ok_ = false;
    }
  }
  bool ok() const { return ok_; }
  uint32_t pull(int bits) {
    if (bits == 0) return 0;
    if (size_t(bits) > position_) {
      ok_ = false;
      return 0;
    }
    position_ -= size_t(bits);
    const size_t byte = position_ / 8;
    uint64_t window = 0;
    for (size_t i = 0; i < 8 && byte + i < size_; i++) window |= uint64_t(data_[byte + i]) << (8 * i);
    return uint32_t((window >> (position_ % 8)) & ((uint64_t(1) << bits) - 1));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool ok_ = true;
};

// One state of a decoding table: its symbol (or value range), how many bits the next
// state takes and what they are added to.
struct Entry {
  int32_t delta = 0;
  uint8_t stateBits = 0;
  uint8_t valueBits = 0;
  uint8_t symbol = 0;
  int32_t base = 0;
};

// The table of `states` states where symbol i holds frequency[i] of them, in symbol
// order. A symbol of frequency f owns states f..2f-1 of the scaled range: the first of
// them take one bit more than the rest.
bool buildTable(int states, const uint16_t* frequency, int symbols, const uint8_t* extraBits, const int32_t* base,
                std::vector<Entry>& table) {
  table.clear();
  table.reserve(size_t(states));
  int sum = 0;
  for (int i = 0; i < symbols; i++) {
    const int f = frequency[i];
    if (f == 0) continue;
    sum += f;
    if (sum > states) return false;
    int k = 0;
    while ((f << k) < states) k++;
    const int j0 = ((2 * states) >> k) - f;
    for (int j = 0; j < f; j++) {
      Entry e;
      e.symbol = uint8_t(i);
      e.valueBits = extraBits ? extraBits[i] : 0;
      e.base = base ? base[i] : 0;
      if (j < j0) {
        e.stateBits = uint8_t(k);
        e.delta = ((f + j) << k) - states;
      } else {
        e.stateBits = uint8_t(k - 1);
        e.delta = (j - j0) << (k - 1);
      }
      table.push_back(e);
    }
  }
  return true;
}

struct CompressedHeader {
  uint32_t rawBytes = 0, literals = 0, matches = 0, literalPayloadBytes = 0, lmdPayloadBytes = 0;
  int32_t literalBits = 0, lmdBits = 0;
  std::array<uint16_t, 4> literalState{};
  uint16_t lState = 0, mState = 0, dState = 0;
  std::array<uint16_t, kLSymbols> lFrequency{};
  std::array<uint16_t, kMSymbols> mFrequency{};
  std::array<uint16_t, kDSymbols> dFrequency{};
  std::array<uint16_t, kLiteralSymbols> literalFrequency{};
  // The frequency tables in the order a header holds them.
  std::array<std::pair<uint16_t*, int>, 4> tables() {
    return {{{lFrequency.data(), kLSymbols},
             {mFrequency.data(), kMSymbols},
             {dFrequency.data(), kDSymbols},
             {literalFrequency.data(), kLiteralSymbols}}};
  }
};

// A frequency of the packed header: a prefix code read from the low bits up. Answers
// the number of bits it took (0 when the bits cannot hold it).
int frequencyValue(uint32_t bits, int available, uint16_t* value) {
  static constexpr int8_t kLength[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                         2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
  static constexpr int8_t kValue[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                        0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
  const int n = kLength[bits & 31];
  if (n > available) return 0;
  if (n == 8)
    *value = uint16_t(8 + ((bits >> 4) & 0xf));
  else if (n == 14)
    *value = uint16_t(24 + ((bits >> 4) & 0x3ff));
  else
    *value = uint16_t(kValue[bits & 31]);
  return n;
}

// The packed header of a version-2 block: three 64-bit words of counts and states,
// then the frequencies, coded, up to the header's end.
bool readV2Header(const uint8_t* block, size_t available, CompressedHeader& h, size_t& headerSize) {
  if (available < kV2FixedHeaderSize) return false;
  const uint64_t w0 = readLE64(block + 8), w1 = readLE64(block + 16), w2 = readLE64(block + 24);
  h.rawBytes = readLE32(block + 4);
  h.literals = uint32_t(field(w0, 0, 20));
  h.literalPayloadBytes = uint32_t(field(w0, 20, 20));
  h.matches = uint32_t(field(w0, 40, 20));
  h.literalBits = int32_t(field(w0, 60, 3)) - 7;
  for (int i = 0; i < 4; i++) h.literalState[size_t(i)] = uint16_t(field(w1, 10 * i, 10));
  h.lmdPayloadBytes = uint32_t(field(w1, 40, 20));
  h.lmdBits = int32_t(field(w1, 60, 3)) - 7;
  headerSize = size_t(field(w2, 0, 32));
  h.lState = uint16_t(field(w2, 32, 10));
  h.mState = uint16_t(field(w2, 42, 10));
  h.dState = uint16_t(field(w2, 52, 10));
  if (headerSize < kV2FixedHeaderSize || headerSize > available) return false;
  const uint8_t* in = block + kV2FixedHeaderSize;
  const uint8_t* end = block + headerSize;
  if (in == end) return true;  // no tables: every frequency is 0
  uint32_t accumulator = 0;
  int bits = 0;
  for (const auto& [table, n] : h.tables()) {
    for (int i = 0; i < n; i++) {
      while (in < end && bits + 8 <= 32) {
        accumulator |= uint32_t(*in++) << bits;
        bits += 8;
      }
      const int used = frequencyValue(accumulator, bits, &table[i]);
      if (used == 0) return false;
      accumulator >>= used;
      bits -= used;
    }
  }
  // The tables end in the header's last byte.
  return bits < 8 && in == end;
}

bool readV1Header(const uint8_t* block, size_t available, CompressedHeader& h) {
  if (available < kV1HeaderSize) return false;
  h.rawBytes = readLE32(block + 4);
  const uint32_t payload = readLE32(block + 8);
  h.literals = readLE32(block + 12);
  h.matches = readLE32(block + 16);
  h.literalPayloadBytes = readLE32(block + 20);
  h.lmdPayloadBytes = readLE32(block + 24);
  if (uint64_t(h.literalPayloadBytes) + h.lmdPayloadBytes != payload) return false;
  h.literalBits = int32_t(readLE32(block + 28));
  for (int i = 0; i < 4; i++) h.literalState[size_t(i)] = readLE16(block + 32 + 2 * i);
  h.lmdBits = int32_t(readLE32(block + 40));
  h.lState = readLE16(block + 44);
  h.mState = readLE16(block + 46);
  h.dState = readLE16(block + 48);
  const uint8_t* p = block + 50;
  for (const auto& [table, n] : h.tables())
    for (int i = 0; i < n; i++, p += 2) table[i] = readLE16(p);
  return true;
}

// Copies a match of `length` bytes from `distance` back; the source may overlap the
// bytes being written.
bool copyMatch(PLMData& out, int64_t distance, size_t length) {
  if (distance <= 0 || uint64_t(distance) > out.size()) return false;
  size_t from = out.size() - size_t(distance);
  for (size_t i = 0; i < length; i++) out.push_back(out[from + i]);
  return true;
}

bool decodeCompressed(const CompressedHeader& h, const uint8_t* payload, size_t available, PLMData& out, size_t limit,
                      PLMError* error) {
  if (uint64_t(h.literalPayloadBytes) + h.lmdPayloadBytes > available) return fail(error, "a block is cut");
  if (h.literals > kMaximumLiterals) return fail(error, "a block has too many literals");
  if (out.size() + h.rawBytes > limit) return fail(error, "it decodes to more than the limit");
  static const auto kLBase = bases(kLExtraBits);
  static const auto kMBase = bases(kMExtraBits);
  static const auto kDExtraBits = distanceExtraBits();
  static const auto kDBase = bases(kDExtraBits);
  std::vector<Entry> literalTable, lTable, mTable, dTable;
  if (!buildTable(kLiteralStates, h.literalFrequency.data(), kLiteralSymbols, nullptr, nullptr, literalTable) ||
      !buildTable(kLStates, h.lFrequency.data(), kLSymbols, kLExtraBits.data(), kLBase.data(), lTable) ||
      !buildTable(kMStates, h.mFrequency.data(), kMSymbols, kMExtraBits.data(), kMBase.data(), mTable) ||
      !buildTable(kDStates, h.dFrequency.data(), kDSymbols, kDExtraBits.data(), kDBase.data(), dTable))
    return fail(error, "a frequency table is larger than its states");

  // The literals, four interleaved states.
  PLMData literals((h.literals + 3) / 4 * 4);
  BackwardBits literalBits(payload, h.literalPayloadBytes, h.literalBits);
  std::array<uint32_t, 4> state{h.literalState[0], h.literalState[1], h.literalState[2], h.literalState[3]};
  for (size_t i = 0; i < literals.size() && literalBits.ok(); i++) {
    uint32_t& s = state[i % 4];
    if (s >= literalTable.size()) return fail(error, "a literal state is outside its table");
    const Entry& e = literalTable[s];
    literals[i] = e.symbol;
    s = uint32_t(e.delta) + literalBits.pull(e.stateBits);
  }
  if (!literalBits.ok()) return fail(error, "the literals' bits run out");

  // The (literal count, match length, distance) triples; a distance of 0 repeats the last.
  BackwardBits lmd(payload + h.literalPayloadBytes, h.lmdPayloadBytes, h.lmdBits);
  uint32_t l = h.lState, m = h.mState, d = h.dState;
  auto value = [&lmd](const std::vector<Entry>& table, uint32_t& s, int32_t& v) {
    if (s >= table.size()) return false;
    const Entry& e = table[s];
    const uint32_t bits = lmd.pull(e.stateBits + e.valueBits);
    s = uint32_t(e.delta + int32_t(bits >> e.valueBits));
    v = e.base + int32_t(bits & ((uint32_t(1) << e.valueBits) - 1));
    return lmd.ok();
  };
  const size_t end = out.size() + h.rawBytes;
  size_t literal = 0;
  int64_t distance = -1;
  for (uint32_t i = 0; i < h.matches; i++) {
    int32_t L = 0, M = 0, D = 0;
    if (!value(lTable, l, L) || !value(mTable, m, M) || !value(dTable, d, D))
      return fail(error, "a match state is outside its table or its bits run out");
    if (D != 0) distance = D;
    if (size_t(L) > h.literals - literal || out.size() + size_t(L) + size_t(M) > end)
      return fail(error, "a match goes past its block");
    out.insert(out.end(), literals.begin() + long(literal), literals.begin() + long(literal) + L);
    literal += size_t(L);
    if (!copyMatch(out, distance, size_t(M))) return fail(error, "a match reaches before the first byte");
  }
  if (out.size() != end) return fail(error, "a block does not give its raw size");
  return true;
}

// LZVN: opcodes that each give up to a few literals (copied from the stream) and a
// match. D is the distance of the last match, kept by the opcodes that repeat it.
bool decodeLZVN(const uint8_t* in, size_t size, size_t rawBytes, PLMData& out, PLMError* error) {
  const size_t end = out.size() + rawBytes;
  int64_t distance = 0;
  size_t at = 0;
  auto need = [&](size_t n) { return size - at >= n; };
  while (true) {
    if (!need(1)) return fail(error, "an LZVN block ends without its end mark");
    const uint8_t op = in[at];
    size_t length = 1, literals = 0, match = 0;
    bool newDistance = false;
    int64_t D = 0;
    if (op == 0x06) {  // end of stream
      break;
    } else if (op == 0x0e || op == 0x16) {  // nop
    } else if (op >= 0xe0) {
      const bool isLiteral = op < 0xf0;
      size_t n = op & 0x0f;
      if (n == 0) {
        if (!need(2)) return fail(error, "an LZVN block is cut");
        n = size_t(in[at + 1]) + 16;
        length = 2;
      }
      (isLiteral ? literals : match) = n;
    } else if ((op >= 0x70 && op < 0x80) || (op >= 0xd0 && op < 0xe0) || (op < 0x40 && (op & 7) == 6)) {
      return fail(error, "an LZVN block holds an undefined opcode");
    } else if (op >= 0xa0 && op < 0xc0) {  // 101LLMMM DDDDDDMM DDDDDDDD
      if (!need(3)) return fail(error, "an LZVN block is cut");
      literals = (op >> 3) & 3;
      match = (((op & 7) << 2) | (in[at + 1] & 3)) + 3;
      D = (int64_t(in[at + 2]) << 6) | (in[at + 1] >> 2);
      newDistance = true;
      length = 3;
    } else {  // LLMMMDDD: small, large (DDD = 111) or previous (DDD = 110) distance
      literals = op >> 6;
      match = ((op >> 3) & 7) + 3;
      if ((op & 7) == 7) {
        if (!need(3)) return fail(error, "an LZVN block is cut");
        D = int64_t(in[at + 1]) | int64_t(in[at + 2]) << 8;
        newDistance = true;
        length = 3;
      } else if ((op & 7) != 6) {
        if (!need(2)) return fail(error, "an LZVN block is cut");
        D = (int64_t(op & 7) << 8) | in[at + 1];
        newDistance = true;
        length = 2;
      }
    }
    at += length;
    if (!need(literals)) return fail(error, "an LZVN block is cut");
    if (out.size() + literals + match > end) return fail(error, "an LZVN match goes past its block");
    out.insert(out.end(), in + at, in + at + literals);
    at += literals;
    if (newDistance) distance = D;
    if (match && !copyMatch(out, distance, match)) return fail(error, "an LZVN match reaches before the first byte");
  }
  if (out.size() != end) return fail(error, "a block does not give its raw size");
  return true;
}

}  // namespace

namespace PLMLZFSE {

PLMData encode(const PLMData& raw) {
  PLMData out;
  out.reserve(raw.size() + raw.size() / kBlock * 8 + 12);
  for (size_t at = 0; at < raw.size(); at += kBlock) {
    const size_t n = std::min(kBlock, raw.size() - at);
    appendLE32(out, kUncompressed);
    appendLE32(out, uint32_t(n));
    out.insert(out.end(), raw.begin() + long(at), raw.begin() + long(at + n));
  }
  appendLE32(out, kEndOfStream);
  return out;
}

std::optional<PLMData> decode(const PLMData& stream, PLMError* error, size_t limit) {
  PLMData out;
  size_t at = 0;
  for (;;) {
    if (stream.size() - at < 4) return fail(error, "it ends without its end mark"), std::nullopt;
    const uint8_t* block = stream.data() + at;
    const size_t available = stream.size() - at;
    const uint32_t magic = readLE32(block);
    if (magic == kEndOfStream) return out;
    if (magic == kUncompressed) {
      if (available < 8) return fail(error, "a block is cut"), std::nullopt;
      const size_t n = readLE32(block + 4);
      if (available - 8 < n) return fail(error, "a block is cut"), std::nullopt;
      if (out.size() + n > limit) return fail(error, "it decodes to more than the limit"), std::nullopt;
      out.insert(out.end(), block + 8, block + 8 + n);
      at += 8 + n;
      continue;
    }
    if (magic == kCompressedLZVN) {
      if (available < 12) return fail(error, "a block is cut"), std::nullopt;
      const size_t raw = readLE32(block + 4), payload = readLE32(block + 8);
      if (available - 12 < payload) return fail(error, "a block is cut"), std::nullopt;
      if (out.size() + raw > limit) return fail(error, "it decodes to more than the limit"), std::nullopt;
      if (!decodeLZVN(block + 12, payload, raw, out, error)) return std::nullopt;
      at += 12 + payload;
      continue;
    }
    if (magic == kCompressedV1 || magic == kCompressedV2) {
      CompressedHeader header;
      size_t headerSize = kV1HeaderSize;
      const bool read = magic == kCompressedV2 ? readV2Header(block, available, header, headerSize)
                                               : readV1Header(block, available, header);
      if (!read) return fail(error, "a block's header is cut or broken"), std::nullopt;
      if (!decodeCompressed(header, block + headerSize, available - headerSize, out, limit, error)) return std::nullopt;
      at += headerSize + header.literalPayloadBytes + header.lmdPayloadBytes;
      continue;
    }
    return fail(error, "an unknown block"), std::nullopt;
  }
}

}  // namespace PLMLZFSE
