#include "tunnel/tcpip/PLMPbuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tunnel/tcpip/PLMTCPIPAssert.h"

namespace {

plm_lwip_malloc_fn gAllocate = nullptr;
plm_lwip_free_fn gRelease = nullptr;

// The buffer record rounded up so that the memory after it is aligned.
constexpr size_t kPbufSize = (sizeof(pbuf) + 7) & ~size_t(7);

uint16_t headerRoom(pbuf_layer layer) {
  switch (layer) {
    case PBUF_TRANSPORT:
      return tcpip::kLinkHeaderRoom + tcpip::kIPHeaderLength + tcpip::kTCPHeaderLength;
    case PBUF_IP:
      return tcpip::kLinkHeaderRoom + tcpip::kIPHeaderLength;
    case PBUF_LINK:
      return tcpip::kLinkHeaderRoom;
    case PBUF_RAW:
      return 0;
  }
  plm_lwip_assert_failed("pbuf_alloc: bad pbuf layer", __LINE__, __FILE__);
}

uint8_t* bufferStart(pbuf* p) {
  return reinterpret_cast<uint8_t*>(p) + kPbufSize;
}

// A buffer over lent memory: the record and its owner in one allocation of the stack's
// allocator.
struct OwnedBuffer {
  pbuf_custom custom;
  pbuf_owner* owner;
};

void freeOwned(pbuf* p) {
  OwnedBuffer* record = reinterpret_cast<OwnedBuffer*>(p);
  pbuf_owner* owner = record->owner;
  plm_lwip_mem_inner_free(record);
  pbuf_owner_unref(owner);
}

void initBuffer(pbuf* p, void* payload, uint16_t length, uint16_t totalLength, pbuf_type type) {
  p->next = nullptr;
  p->payload = payload;
  p->len = length;
  p->tot_len = totalLength;
  p->type = type;
  p->flags = 0;
  p->ref = 1;
  p->gso_size = 0;
}

}  // namespace

void plm_lwip_set_mem_callback(plm_lwip_malloc_fn allocate, plm_lwip_free_fn release) {
  gAllocate = allocate;
  gRelease = release;
}

void* plm_lwip_mem_inner_malloc(size_t size) {
  return gAllocate ? gAllocate(size) : std::malloc(size);
}

void plm_lwip_mem_inner_free(void* memory) {
  if (!memory) return;
  if (gRelease)
    gRelease(memory);
  else
    std::free(memory);
}

pbuf* pbuf_alloc(pbuf_layer layer, uint16_t length, pbuf_type type) {
  const uint16_t offset = headerRoom(layer);
  switch (type) {
    case PBUF_POOL: {
      // The first buffer holds what fits after the header room, each further one a
      // whole pool buffer's payload.
      pbuf* head = static_cast<pbuf*>(plm_lwip_mem_inner_malloc(kPbufSize + tcpip::kPoolBufferSize));
      if (!head) return nullptr;
      uint16_t first = uint16_t(tcpip::kPoolBufferSize - offset);
      if (first > length) first = length;
      initBuffer(head, bufferStart(head) + offset, first, length, PBUF_POOL);
      pbuf* last = head;
      uint32_t remaining = uint32_t(length) - first;
      while (remaining > 0) {
        pbuf* q = static_cast<pbuf*>(plm_lwip_mem_inner_malloc(kPbufSize + tcpip::kPoolBufferSize));
        if (!q) {
          pbuf_free(head);
          return nullptr;
        }
        const uint16_t piece = remaining > tcpip::kPoolBufferSize ? tcpip::kPoolBufferSize : uint16_t(remaining);
        initBuffer(q, bufferStart(q), piece, uint16_t(remaining), PBUF_POOL);
        last->next = q;
        last = q;
        remaining -= piece;
      }
      return head;
    }
    case PBUF_RAM: {
      pbuf* p = static_cast<pbuf*>(plm_lwip_mem_inner_malloc(kPbufSize + size_t(offset) + length));
      if (!p) return nullptr;
      initBuffer(p, bufferStart(p) + offset, length, length, PBUF_RAM);
      return p;
    }
    case PBUF_ROM:
    case PBUF_REF: {
      pbuf* p = static_cast<pbuf*>(plm_lwip_mem_inner_malloc(kPbufSize));
      if (!p) return nullptr;
      initBuffer(p, nullptr, length, length, type);
      return p;
    }
  }
  plm_lwip_assert_failed("pbuf_alloc: erroneous type", __LINE__, __FILE__);
}

pbuf* pbuf_alloced_custom(pbuf_layer layer, uint16_t length, pbuf_type type, pbuf_custom* record, void* memory,
                          uint16_t memory_length) {
  const uint16_t offset = headerRoom(layer);
  if (size_t(offset) + length > memory_length) return nullptr;
  void* payload = memory ? static_cast<uint8_t*>(memory) + offset : nullptr;
  initBuffer(&record->pb, payload, length, length, type);
  record->pb.flags = PBUF_FLAG_IS_CUSTOM;
  return &record->pb;
}

void pbuf_realloc(pbuf* p, uint16_t new_length) {
  PLM_TCPIP_ASSERT("pbuf_realloc: p != NULL", p != nullptr);
  PLM_TCPIP_ASSERT("pbuf_realloc: sane p->type", p->type <= PBUF_POOL);
  if (new_length >= p->tot_len) return;
  const uint16_t shrink = uint16_t(p->tot_len - new_length);
  uint16_t remaining = new_length;
  pbuf* q = p;
  while (remaining > q->len) {
    remaining = uint16_t(remaining - q->len);
    q->tot_len = uint16_t(q->tot_len - shrink);
    q = q->next;
    PLM_TCPIP_ASSERT("pbuf_realloc: q != NULL", q != nullptr);
  }
  // Memory is never trimmed: the buffer keeps its allocation.
  q->len = remaining;
  q->tot_len = remaining;
  if (q->next) pbuf_free(q->next);
  q->next = nullptr;
}

uint8_t pbuf_header(pbuf* p, int16_t change) {
  if (change == 0 || p == nullptr) return 0;
  if (change < 0) {
    const uint16_t magnitude = uint16_t(-int32_t(change));
    if (p->type == PBUF_ROM || p->type == PBUF_REF) {
      if (magnitude > p->len) return 1;
    } else {
      PLM_TCPIP_ASSERT("increment_magnitude <= p->len", magnitude <= p->len);
    }
  }
  uint8_t* payload = static_cast<uint8_t*>(p->payload);
  if (p->type == PBUF_RAM || p->type == PBUF_POOL) {
    // Custom buffers keep their data elsewhere: they can only hide.
    if ((p->flags & PBUF_FLAG_IS_CUSTOM) && change > 0) return 1;
    if (!(p->flags & PBUF_FLAG_IS_CUSTOM) && payload - change < bufferStart(p)) return 1;
  } else if (p->type == PBUF_ROM || p->type == PBUF_REF) {
    if (change > 0) return 1;
  } else {
    plm_lwip_assert_failed("bad pbuf type", __LINE__, __FILE__);
  }
  p->payload = payload - change;
  p->len = uint16_t(p->len + change);
  p->tot_len = uint16_t(p->tot_len + change);
  return 0;
}

uint8_t pbuf_free(pbuf* p) {
  if (p == nullptr) return 0;
  uint8_t count = 0;
  while (p != nullptr) {
    PLM_TCPIP_ASSERT("pbuf_free: sane type", p->type <= PBUF_POOL);
    PLM_TCPIP_ASSERT("pbuf_free: p->ref > 0", p->ref > 0);
    if (--p->ref != 0) break;
    pbuf* next = p->next;
    if (p->flags & PBUF_FLAG_IS_CUSTOM) {
      pbuf_custom* custom = reinterpret_cast<pbuf_custom*>(p);
      PLM_TCPIP_ASSERT("pc->custom_free_function != NULL", custom->custom_free_function != nullptr);
      custom->custom_free_function(p);
    } else {
      plm_lwip_mem_inner_free(p);
    }
    count++;
    p = next;
  }
  return count;
}

uint8_t pbuf_clen(const pbuf* p) {
  uint8_t count = 0;
  for (; p != nullptr; p = p->next) count++;
  return count;
}

void pbuf_ref(pbuf* p) {
  if (p) p->ref++;
}

void pbuf_cat(pbuf* head, pbuf* tail) {
  PLM_TCPIP_ASSERT("(h != NULL) && (t != NULL) (programmer violates API)", head != nullptr && tail != nullptr);
  pbuf* p = head;
  for (; p->next != nullptr; p = p->next) p->tot_len = uint16_t(p->tot_len + tail->tot_len);
  PLM_TCPIP_ASSERT("p->tot_len == p->len (of last pbuf in chain)", p->tot_len == p->len);
  p->tot_len = uint16_t(p->tot_len + tail->tot_len);
  p->next = tail;
}

err_t pbuf_copy(pbuf* to, const pbuf* from) {
  PLM_TCPIP_ASSERT("p_to != NULL", to != nullptr && from != nullptr);
  if (to->tot_len < from->tot_len) return ERR_ARG;
  uint16_t toOffset = 0, fromOffset = 0;
  while (from != nullptr && to != nullptr) {
    const uint16_t piece = uint16_t(std::min<int>(to->len - toOffset, from->len - fromOffset));
    std::memcpy(static_cast<uint8_t*>(to->payload) + toOffset, static_cast<const uint8_t*>(from->payload) + fromOffset,
                piece);
    toOffset = uint16_t(toOffset + piece);
    fromOffset = uint16_t(fromOffset + piece);
    if (toOffset == to->len) {
      to = to->next;
      toOffset = 0;
    }
    if (fromOffset == from->len) {
      from = from->next;
      fromOffset = 0;
    }
  }
  return ERR_OK;
}

uint16_t pbuf_copy_partial(const pbuf* p, void* destination, uint16_t length, uint16_t offset) {
  PLM_TCPIP_ASSERT("pbuf_copy_partial: invalid buf", p != nullptr);
  PLM_TCPIP_ASSERT("pbuf_copy_partial: invalid dataptr", destination != nullptr || length == 0);
  uint16_t copied = 0;
  for (; p != nullptr && copied < length; p = p->next) {
    if (offset >= p->len) {
      offset = uint16_t(offset - p->len);
      continue;
    }
    const uint16_t piece = uint16_t(std::min<int>(p->len - offset, length - copied));
    std::memcpy(static_cast<uint8_t*>(destination) + copied, static_cast<const uint8_t*>(p->payload) + offset, piece);
    copied = uint16_t(copied + piece);
    offset = 0;
  }
  return copied;
}

err_t pbuf_take(pbuf* p, const void* source, uint16_t length) {
  PLM_TCPIP_ASSERT("pbuf_take: invalid buf", p != nullptr);
  PLM_TCPIP_ASSERT("pbuf_take: invalid dataptr", source != nullptr || length == 0);
  if (p->tot_len < length) return ERR_ARG;
  uint16_t copied = 0;
  for (; p != nullptr && copied < length; p = p->next) {
    const uint16_t piece = uint16_t(std::min<int>(p->len, length - copied));
    std::memcpy(p->payload, static_cast<const uint8_t*>(source) + copied, piece);
    copied = uint16_t(copied + piece);
  }
  PLM_TCPIP_ASSERT("did not copy all data", copied == length);
  return ERR_OK;
}

void pbuf_owner_unref(pbuf_owner* owner) {
  PLM_TCPIP_ASSERT("pbuf_owner_unref: owner->references > 0", owner != nullptr && owner->references > 0);
  if (--owner->references == 0) owner->release(owner);
}

pbuf* pbuf_alloc_owned(const void* payload, uint16_t length, pbuf_owner* owner) {
  PLM_TCPIP_ASSERT("pbuf_alloc_owned: owner held", owner != nullptr && owner->references > 0);
  OwnedBuffer* record = static_cast<OwnedBuffer*>(plm_lwip_mem_inner_malloc(sizeof(OwnedBuffer)));
  if (record == nullptr) return nullptr;
  initBuffer(&record->custom.pb, const_cast<void*>(payload), length, length, PBUF_REF);
  record->custom.pb.flags = PBUF_FLAG_IS_CUSTOM;
  record->custom.custom_free_function = freeOwned;
  record->owner = owner;
  owner->references++;
  return &record->custom.pb;
}

pbuf* pbuf_tail_of(const pbuf* p, uint16_t offset) {
  if (offset >= p->len) return nullptr;
  const uint16_t length = uint16_t(p->len - offset);
  const uint8_t* from = static_cast<const uint8_t*>(p->payload) + offset;
  if ((p->flags & PBUF_FLAG_IS_CUSTOM) && reinterpret_cast<const pbuf_custom*>(p)->custom_free_function == freeOwned)
    return pbuf_alloc_owned(from, length, reinterpret_cast<const OwnedBuffer*>(p)->owner);
  if (p->type == PBUF_ROM || p->type == PBUF_REF) {
    pbuf* ref = pbuf_alloc(PBUF_RAW, length, pbuf_type(p->type));
    if (ref != nullptr) ref->payload = const_cast<uint8_t*>(from);
    return ref;
  }
  pbuf* copy = pbuf_alloc(PBUF_RAW, length, PBUF_RAM);
  if (copy != nullptr) std::memcpy(copy->payload, from, length);
  return copy;
}
