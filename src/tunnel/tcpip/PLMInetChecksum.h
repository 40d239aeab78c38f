#pragma once
// The Internet checksum (RFC 1071): the one's complement sum of 16-bit words.
//
// Sums are of the bytes read as 16-bit words in the machine's own byte order, which
// is what a checksum field holds in memory: the complement is stored into a header
// as it is, without a byte swap. Pure functions, safe on any thread.
#include <cstddef>
#include <cstdint>

#include "tunnel/tcpip/PLMTCPIPTypes.h"

struct pbuf;

// One element of a chain to sum over.
struct plm_cksum_buf {
  const plm_cksum_buf* next;
  const void* data;
  size_t len;
};

// The folded 16-bit sum (not complemented) of the data plus `initial`.
uint16_t plm_cksum(const void* data, size_t length, uint32_t initial);

// The folded sum of `length` bytes of the chain from `offset` on, plus `initial`,
// into *sum. The status stands apart from the sum, since every 16-bit value is a
// possible sum: false (and *sum untouched) when the chain ends before offset + length.
bool plm_cksum_mbuf(const plm_cksum_buf* chain, size_t length, size_t offset, uint32_t initial, uint16_t* sum);

// The complemented sum of the data: the value of a header's checksum field.
uint16_t inet_chksum(const void* data, uint16_t length);

// The complemented sum of the whole chain and the IPv4 pseudo-header (source,
// destination, protocol, length).
uint16_t inet_chksum_pseudo(const pbuf* p, const ip_addr_t* source, const ip_addr_t* destination, uint8_t protocol,
                            uint16_t length);

// The folded sum (not complemented) of the IPv4 pseudo-header alone: what a checksum
// field holds for a device that completes the sum over the segment.
uint16_t inet_chksum_pseudo_partial(const ip_addr_t* source, const ip_addr_t* destination, uint8_t protocol,
                                    uint16_t length);
