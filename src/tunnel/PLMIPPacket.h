#pragma once
// Builders of the IPv4 packets the tunnel hands to the device: the IPv4 header, UDP
// datagrams, ICMP echo replies and port-unreachable messages, and the DNS answers that
// the tunnel synthesizes itself. Stateless; any thread.
//
// Addresses given as integers are raw: the 4 bytes as they stand in a packet
// (PLMUDPPacket::source_addr and friends).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/PLMValue.h"

class PLMUDPPacket;

inline constexpr uint8_t PLMIPPacketTCPProtocolNumber = 6;
inline constexpr uint8_t PLMIPPacketUDPProtocolNumber = 17;
inline constexpr uint8_t PLMIPPacketICMPProtocolNumber = 1;
inline constexpr uint8_t PLMIPPacketIPHeaderFirstBytes = 0x45;  // version 4, 5 words
inline constexpr uint8_t PLMIPPacketIPHeaderTypeOfService = 0x00;
inline constexpr uint8_t PLMIPPacketIPHeaderIdentification[2] = {0x00, 0x00};
inline constexpr uint8_t PLMIPPacketIPHeaderFlagsFragmentOffset[2] = {0x40, 0x00};  // don't fragment
inline constexpr uint8_t PLMIPPacketIPHeaderTimeToLive = 64;

class PLMIPPacket {
 public:
  // The Internet checksum (RFC 1071) of the data read as big-endian words, an odd last
  // byte padded with zero. The value is a number: write it big-endian into the field.
  // Empty data gives 0xFFFF.
  static uint16_t checksumWithData(std::span<const uint8_t> data);

  // A 20-byte header (identification 0, don't fragment, TTL 64, checksum filled) for a
  // payload the caller appends. Nothing when the packet would exceed 65535 bytes.
  static std::optional<PLMData> IPHeaderWithPayloadLength(size_t payloadLength, uint8_t protocol,
                                                          uint32_t sourceAddress, uint32_t destinationAddress);

  // A complete IPv4 UDP packet with its UDP checksum. Address texts that are no IPv4
  // address stand for 0.0.0.0. Nothing for a payload above 65507 bytes.
  static std::optional<PLMData> IPDataWithUDPPayload(std::span<const uint8_t> payload, std::string_view sourceAddress,
                                                     uint16_t sourcePort, std::string_view destinationAddress,
                                                     uint16_t destinationPort);

  // ICMP port unreachable for a refused datagram, quoting at most its first 548 bytes
  // (the answer is at most 576 bytes). Nothing without a packet or for raw data below
  // 28 bytes.
  static std::optional<PLMData> IPDataICMPPortUnreachableForUDPPacket(const PLMUDPPacket* packet,
                                                                      std::span<const uint8_t> originalIPData);

  // The echo reply to the ICMP message of an echo request (type 8, at least its 8-byte
  // header), sent from the address that was pinged back to the requester.
  static std::optional<PLMData> IPDataEchoReplyWithICMPPayload(std::span<const uint8_t> icmpMessage,
                                                               uint32_t sourceAddress, uint32_t destinationAddress);

  // DNS answers to a query, as complete UDP packets from the query's destination back
  // to its source. Nothing when the query's question name is cut short, is compressed,
  // or (empty and NXDOMAIN answers) lacks its type and class.
  static std::optional<PLMData> IPDataDNSAnswerWithTunnelIPAddress(std::string_view address, const PLMUDPPacket& query);
  static std::optional<PLMData> IPDataDNSLoopbackAnswerForUDPPacket(const PLMUDPPacket& query);
  static std::optional<PLMData> IPDataDNSNoAnswerForUDPPacket(const PLMUDPPacket& query);
  static std::optional<PLMData> IPDataDNSNXDomainAnswerForUDPPacket(const PLMUDPPacket& query);

  // The same answers as DNS messages alone (what a query over TCP gets), and SERVFAIL
  // (the question as asked when it can be read, else none; nothing for a message
  // shorter than a header): the answer of a query that cannot be relayed.
  static std::optional<PLMData> DNSAnswerWithTunnelIPAddress(std::string_view address, std::span<const uint8_t> query);
  static std::optional<PLMData> DNSNoAnswer(std::span<const uint8_t> query);
  static std::optional<PLMData> DNSNXDomainAnswer(std::span<const uint8_t> query);
  static std::optional<PLMData> DNSServerFailure(std::span<const uint8_t> query);

  // The authority record of the empty and NXDOMAIN answers after its owner name:
  // TYPE SOA, CLASS IN, TTL 6, then a placeholder MNAME and RNAME and the five numbers.
  static const PLMData& placeholderSOARecord();
};
