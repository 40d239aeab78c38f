#pragma once
// What the first payload of a TCP flow tells before it is routed: the method, host and
// User-Agent of a plain HTTP/1.x request head, read by the request reader inspection
// and the local HTTP port read with (PLMHTTPRequestReader: any spelling an origin
// reads, the absolute form's host before Host), or the server name and offered ALPN
// protocols of a TLS ClientHello. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

struct PLMFirstPayloadFacts;

class PLMHTTPInfo {
 public:
  std::optional<std::string> host;  // the request's host without its port, letters lowered
  std::optional<std::string> SNI;
  std::optional<std::string> userAgent;
  std::optional<std::string> relativePath;  // left empty by the first-payload sniff
  std::optional<std::string> rawHeaders;    // left empty by the first-payload sniff
  std::optional<std::string> methodString;

  // The first-payload sniff: an HTTP head first (one the payload cuts short gives what
  // its whole lines hold; one an origin refuses gives nothing); only when it gives no
  // host, the server name of a ClientHello. Never fails; unknown input leaves the
  // fields empty.
  static PLMHTTPInfo httpLimitedInfoFromData(std::span<const uint8_t> data);
  // The same as the facts the TCP path routes a new flow by.
  static PLMFirstPayloadFacts firstPayloadFacts(std::span<const uint8_t> data);
  // Nothing for no data.
  static std::optional<PLMHTTPInfo> httpLimitedInfoFromData(const PLMData* data);

  // The server name of the ClientHello in the first TLS record (UTF-8). `TLSCompatible`
  // is set when the hello was read up to a well-formed extensions block.
  static std::optional<std::string> serverNameIndicationInClientHello(std::span<const uint8_t> data,
                                                                      bool* TLSCompatible);
  // The same with names read as ASCII, and, when `alpnProtocolOptions` is given, the
  // offered ALPN names appended to it in their order (empty names left out).
  static std::optional<std::string> serverNameIndicationInClientHello(std::span<const uint8_t> data,
                                                                      bool* TLSCompatible,
                                                                      std::vector<std::string>* alpnProtocolOptions);

  // Results of the ClientHello walk: a count or length of 0 or more when found.
  enum ClientHelloResult : int32_t {
    kClientHelloIncomplete = -1,  // fewer than 5 bytes, or fewer than the first record announces
    kClientHelloNoValue = -2,     // the hello cannot carry the value, or it is absent or empty
    kClientHelloNoList = -3,      // no list to collect into
    kClientHelloMalformed = -5,
  };
  static constexpr uint16_t kExtensionServerName = 0;
  static constexpr uint16_t kExtensionALPN = 16;
  // Looks for one extension (server name or ALPN) in the first record's ClientHello and
  // appends the names found to `names`. Names of the server name extension are cut at
  // their first zero byte; with `asciiOnly`, names that are not ASCII are left out.
  static int32_t parseClientHello(std::span<const uint8_t> data, uint16_t extensionType, bool* TLSCompatible,
                                  std::vector<std::string>* names, bool asciiOnly);
};
