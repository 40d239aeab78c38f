#include "tunnel/tcpip/PLMInetChecksum.h"

#include <cstring>

#include "tunnel/tcpip/PLMPbuf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

uint32_t fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum);
}

uint16_t swapBytes(uint32_t sum) {
  return uint16_t(((sum & 0xFF) << 8) | ((sum >> 8) & 0xFF));
}

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// 64-byte blocks with four 128-bit accumulators. Each 32-bit lane takes two 16-bit
// words per block, so 32,768 blocks fit before the lanes are folded into 64 bits.
uint64_t sumBlocks(const uint8_t*& p, size_t& n) {
  uint64_t total = 0;
  constexpr size_t kBlocksPerFold = 32768;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(0xFFFF);
  while (n >= 64) {
    size_t blocks = n / 64;
    if (blocks > kBlocksPerFold) blocks = kBlocksPerFold;
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (size_t i = 0; i < blocks; i++, p += 64) {
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
      const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
      a0 = _mm_add_epi32(a0, _mm_add_epi32(_mm_and_si128(x0, mask), _mm_srli_epi32(x0, 16)));
      a1 = _mm_add_epi32(a1, _mm_add_epi32(_mm_and_si128(x1, mask), _mm_srli_epi32(x1, 16)));
      a2 = _mm_add_epi32(a2, _mm_add_epi32(_mm_and_si128(x2, mask), _mm_srli_epi32(x2, 16)));
      a3 = _mm_add_epi32(a3, _mm_add_epi32(_mm_and_si128(x3, mask), _mm_srli_epi32(x3, 16)));
    }
    n -= blocks * 64;
    alignas(16) uint32_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), a1);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), a2);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 12), a3);
    for (uint32_t lane : lanes) total += lane;
  }
#elif defined(__ARM_NEON)
  while (n >= 64) {
    size_t blocks = n / 64;
    if (blocks > kBlocksPerFold) blocks = kBlocksPerFold;
    uint32x4_t a0 = vdupq_n_u32(0), a1 = a0, a2 = a0, a3 = a0;
    for (size_t i = 0; i < blocks; i++, p += 64) {
      a0 = vpadalq_u16(a0, vreinterpretq_u16_u8(vld1q_u8(p)));
      a1 = vpadalq_u16(a1, vreinterpretq_u16_u8(vld1q_u8(p + 16)));
      a2 = vpadalq_u16(a2, vreinterpretq_u16_u8(vld1q_u8(p + 32)));
      a3 = vpadalq_u16(a3, vreinterpretq_u16_u8(vld1q_u8(p + 48)));
    }
    n -= blocks * 64;
    total += vaddlvq_u32(a0) + vaddlvq_u32(a1) + vaddlvq_u32(a2) + vaddlvq_u32(a3);
  }
#else
  while (n >= 64) {
    for (int i = 0; i < 16; i++, p += 4) total += load32(p);
    n -= 64;
  }
#endif
  return total;
}

// The unfolded sum of one contiguous piece; a trailing odd byte counts as the first
// byte of a word.
uint64_t sumPiece(const uint8_t* p, size_t n) {
  uint64_t sum = sumBlocks(p, n);
  while (n >= 4) {
    sum += load32(p);
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    sum += w;
    p += 2;
    n -= 2;
  }
  if (n) {
    const uint8_t last[2] = {p[0], 0};
    uint16_t w;
    std::memcpy(&w, last, 2);
    sum += w;
  }
  return sum;
}

}  // namespace

uint16_t plm_cksum(const void* data, size_t length, uint32_t initial) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Small aligned headers (the 20-byte IP header) in plain 32-bit words.
  if ((reinterpret_cast<uintptr_t>(p) & 3) == 0 && (length & 3) == 0 && length <= 64) {
    uint64_t sum = initial;
    for (size_t i = 0; i < length; i += 4) sum += load32(p + i);
    return uint16_t(fold(sum));
  }
  const plm_cksum_buf one{nullptr, data, length};
  uint16_t sum = 0;
  plm_cksum_mbuf(&one, length, 0, initial, &sum);
  return sum;
}

bool plm_cksum_mbuf(const plm_cksum_buf* chain, size_t length, size_t offset, uint32_t initial, uint16_t* sum) {
  const plm_cksum_buf* e = chain;
  while (e != nullptr && offset >= e->len) {
    offset -= e->len;
    e = e->next;
  }
  if (e == nullptr && (offset > 0 || length > 0)) return false;
  uint64_t total = initial;
  bool swapped = false;  // an odd number of bytes summed so far
  while (length > 0) {
    if (e == nullptr) return false;
    size_t piece = e->len - offset;
    if (piece > length) piece = length;
    const uint32_t s = fold(sumPiece(static_cast<const uint8_t*>(e->data) + offset, piece));
    // After an odd count the bytes of this piece sit in the other half of each word.
    total += swapped ? swapBytes(s) : s;
    if (piece & 1) swapped = !swapped;
    length -= piece;
    offset = 0;
    e = e->next;
  }
  *sum = uint16_t(fold(total));
  return true;
}

uint16_t inet_chksum(const void* data, uint16_t length) {
  return uint16_t(~plm_cksum(data, length, 0) & 0xFFFF);
}

uint16_t inet_chksum_pseudo(const pbuf* p, const ip_addr_t* source, const ip_addr_t* destination, uint8_t protocol,
                            uint16_t length) {
  uint64_t acc = 0;
  bool swapped = false;
  for (const pbuf* q = p; q != nullptr; q = q->next) {
    const uint16_t s = plm_cksum(q->payload, q->len, 0);
    acc += swapped ? swapBytes(s) : s;
    if (q->len & 1) swapped = !swapped;
  }
  auto halves = [](uint32_t a) { return uint64_t(a & 0xFFFF) + (a >> 16); };
  acc += halves(source->addr) + halves(destination->addr);
  // Protocol and length as network-order words.
  const uint8_t tail[4] = {0, protocol, uint8_t(length >> 8), uint8_t(length)};
  acc += halves(load32(tail));
  return uint16_t(~fold(acc) & 0xFFFF);
}

uint16_t inet_chksum_pseudo_partial(const ip_addr_t* source, const ip_addr_t* destination, uint8_t protocol,
                                    uint16_t length) {
  return uint16_t(~inet_chksum_pseudo(nullptr, source, destination, protocol, length) & 0xFFFF);
}
