#include "tunnel/PLMDevicePayload.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "socket/PLMReadBuffers.h"

static_assert(std::is_standard_layout_v<PLMDevicePayload> && offsetof(PLMDevicePayload, custom) == 0);

namespace {
thread_local uint64_t alive = 0;
}

pbuf* PLMDevicePayload::make(PLMData bytes, uint16_t length) {
  if (bytes.size() < length) return nullptr;
  auto* record = new (std::nothrow) PLMDevicePayload{};
  if (record == nullptr) return nullptr;
  record->bytes = std::move(bytes);
  pbuf* p = pbuf_alloced_custom(PBUF_RAW, length, PBUF_REF, &record->custom, record->bytes.data(), uint16_t(length));
  record->custom.custom_free_function = release;
  alive++;
  return p;
}

void PLMDevicePayload::release(pbuf* p) {
  auto* record = reinterpret_cast<PLMDevicePayload*>(p);
  // A block no flow took serves a later read.
  PLMReadBuffers::giveBack(std::move(record->bytes));
  delete record;
  alive--;
}

PLMDevicePayload* PLMDevicePayload::holding(const pbuf* segment) {
  const pbuf* q = segment;
  // Input leaves the emptied header buffer in front of the payload.
  for (; q != nullptr && q->next != nullptr; q = q->next) {
    if (q->len != 0 || q->ref != 1) return nullptr;
  }
  if (q == nullptr || q->ref != 1 || q->len == 0 || !(q->flags & PBUF_FLAG_IS_CUSTOM)) return nullptr;
  if (reinterpret_cast<const pbuf_custom*>(q)->custom_free_function != release) return nullptr;
  auto* record = reinterpret_cast<PLMDevicePayload*>(const_cast<pbuf*>(q));
  // Trimmed in front (a partly repeated segment), or too little of the block to pin it.
  if (q->payload != record->bytes.data() || size_t(q->len) * 2 < record->bytes.capacity()) return nullptr;
  return record;
}

bool PLMDevicePayload::takeable(const pbuf* segment) {
  return holding(segment) != nullptr;
}

bool PLMDevicePayload::take(pbuf* segment, PLMData& into) {
  PLMDevicePayload* record = holding(segment);
  if (record == nullptr) return false;
  const uint16_t length = record->custom.pb.len;
  into = std::move(record->bytes);
  record->bytes = PLMData();
  into.resize(length);
  return true;
}

uint64_t PLMDevicePayload::aliveOnThisThread() {
  return alive;
}
