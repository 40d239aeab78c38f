#pragma once
// Buffer chains: every packet and every byte of data in the stack travels as a chain
// of `pbuf`s, so segments are cut, queued and handed on without copying.
//
// All memory of the stack (buffers, control blocks, segment records, time-out
// records) comes from the allocator pair installed with plm_lwip_set_mem_callback
// before lwip_init; without one the C library's pair is used. The buffer functions
// are plain data-structure code and may be used on chains the caller owns from any
// thread; the chains the stack holds are only touched on its queue.
#include <cstddef>
#include <cstdint>

#include "tunnel/tcpip/PLMTCPIPTypes.h"

// Header room reserved before the payload: transport 54 (link 14 + IP 20 + TCP 20),
// IP 34, link 14, raw 0.
enum pbuf_layer { PBUF_TRANSPORT, PBUF_IP, PBUF_LINK, PBUF_RAW };

// RAM: header, header room and data in one allocation. ROM and REF: a header whose
// payload points at memory the buffer does not own. POOL: fixed buffers of 4078
// payload bytes each.
enum pbuf_type : uint8_t { PBUF_RAM = 0, PBUF_ROM = 1, PBUF_REF = 2, PBUF_POOL = 3 };

inline constexpr uint8_t PBUF_FLAG_PUSH = 0x01;       // the segment carried PSH
inline constexpr uint8_t PBUF_FLAG_IS_CUSTOM = 0x02;  // released through its own function
// The device vouched for the datagram's transport checksum (it made the datagram or
// checked it): input does not sum it again.
inline constexpr uint8_t PBUF_FLAG_CSUM_VALID = 0x04;
// An outgoing datagram whose TCP checksum field holds only the pseudo-header sum: the
// device completes it over the segment (tcpip_set_offloads).
inline constexpr uint8_t PBUF_FLAG_CSUM_PARTIAL = 0x08;
inline constexpr uint8_t PBUF_FLAG_TCP_FIN = 0x20;  // refused data that also ended the stream

struct pbuf {
  pbuf* next;
  void* payload;
  uint16_t tot_len;  // bytes in this buffer and all that follow
  uint16_t len;      // bytes in this buffer
  uint8_t type;
  uint8_t flags;
  uint16_t ref;
  // An outgoing datagram that carries more TCP payload than one segment of the peer:
  // the payload of each segment the device cuts it into; 0 for every other buffer.
  uint16_t gso_size;
};

struct pbuf_custom;
using pbuf_free_custom_fn = void (*)(pbuf* p);
// A buffer with its own release function (the buffer comes first).
struct pbuf_custom {
  pbuf pb;
  pbuf_free_custom_fn custom_free_function;
};

using plm_lwip_malloc_fn = void* (*)(size_t size);
using plm_lwip_free_fn = void (*)(void* memory);

// The allocator pair of the whole stack; call before lwip_init.
void plm_lwip_set_mem_callback(plm_lwip_malloc_fn allocate, plm_lwip_free_fn release);
void* plm_lwip_mem_inner_malloc(size_t size);
void plm_lwip_mem_inner_free(void* memory);

// A chain of `length` payload bytes after the layer's header room, or nullptr.
pbuf* pbuf_alloc(pbuf_layer layer, uint16_t length, pbuf_type type);
// Makes `record` a custom buffer over `memory` (payload after the layer's room), or
// nullptr when the memory is too short.
pbuf* pbuf_alloced_custom(pbuf_layer layer, uint16_t length, pbuf_type type, pbuf_custom* record, void* memory,
                          uint16_t memory_length);
// Shrinks the chain to `new_length` (never grows it).
void pbuf_realloc(pbuf* p, uint16_t new_length);
// Moves the payload start: a positive change exposes header room, a negative one hides
// bytes. 0 on success, 1 (buffer unchanged) when not possible.
uint8_t pbuf_header(pbuf* p, int16_t change);
// Drops one reference from each buffer of the chain until one is still referenced;
// answers how many buffers were released.
uint8_t pbuf_free(pbuf* p);
uint8_t pbuf_clen(const pbuf* p);
void pbuf_ref(pbuf* p);
// Appends `tail` to `head`; the caller's reference to the tail passes to the chain.
void pbuf_cat(pbuf* head, pbuf* tail);
// Copies the whole source chain into the target chain (ERR_ARG when it is shorter).
err_t pbuf_copy(pbuf* to, const pbuf* from);
// Copies up to `length` bytes from `offset` on; answers the count copied.
uint16_t pbuf_copy_partial(const pbuf* p, void* destination, uint16_t length, uint16_t offset);
// Copies `length` bytes into the chain from its start; ERR_ARG (nothing copied) when
// the chain is shorter.
err_t pbuf_take(pbuf* p, const void* source, uint16_t length);

// Memory the caller lends buffers instead of having its bytes copied: each buffer over
// it holds one reference, and `release` runs once the last reference goes. The caller
// starts it at 1 (its own) and drops that with pbuf_owner_unref when done handing it out.
struct pbuf_owner {
  uint32_t references;
  void (*release)(pbuf_owner* owner);
};
void pbuf_owner_unref(pbuf_owner* owner);
// A PBUF_REF buffer over `length` bytes at `payload` that holds a reference to `owner`
// until it is freed; nullptr when allocation fails (no reference taken).
pbuf* pbuf_alloc_owned(const void* payload, uint16_t length, pbuf_owner* owner);
// A lone buffer (no next) over the bytes of `p` from `offset` on that stays valid when
// `p` is freed: lent bytes are referred to again (holding their owner), bytes the
// caller keeps are referred to, and bytes `p` holds itself are copied. nullptr when
// allocation fails or `offset` is not inside the buffer.
pbuf* pbuf_tail_of(const pbuf* p, uint16_t offset);
