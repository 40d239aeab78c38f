#pragma once
// The cipher toolbox of the proxy protocols.
//
// Every operation is a static member that keeps no state between calls. The state
// of a running cipher (nonce or vector, byte counter, cipher context, bytes of an
// unfinished chunk) belongs to the caller, one set per direction, and is passed in
// by reference. Callers: the outbound connection codec (Shadowsocks, VMess, VLESS,
// Trojan, AnyTLS, obfuscation and UDP-over-TCP layers), the tunnel's local
// Shadowsocks server and the server model (base64url share links).
//
// Conventions of every operation here:
// - A failure is an absent result (nullopt, false, or -1 where noted). Operations
//   that only append into a caller's buffer answer bool and leave the buffer's
//   earlier bytes alone.
// - Decoders of a byte stream take a trailing buffer by reference: its bytes are
//   put in front of the new data, and afterwards it holds exactly the bytes of the
//   unfinished unit (chunk, frame, record) that waits for the next call. A caller
//   that joins the bytes itself passes an empty buffer and gets the same result.
//   On failure the trailing buffer is emptied: the stream is broken. The new
//   bytes must not lie inside the trailing buffer or the output buffer.
// - No decoder reads outside the bytes it is given.
// - Random material comes from the system's secure source with one retry; when it
//   still fails, the operation that needed it fails. Nothing ever falls back to
//   zero or fixed salts, nonces, masks or keys.
// - Thread rules: any operation may run on any thread at the same time as any
//   other; the per-direction state (nonce, counter, PLMCipherContext, trailing
//   buffer) must only be used by one call at a time, i.e. from the owning
//   connection's serial queue.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/PLMCipherContext.h"
#include "crypto/PLMCipherMethod.h"
#include "crypto/PLMUDPPayload.h"
#include "crypto/PLMVLESSVision.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"

inline constexpr const char* kPLMEncryptorErrorDomain = "PLMEncryptorErrorDomain";

class PLMEncryptor {
 public:
  using Bytes = std::span<const uint8_t>;

  // The shared instance (made once, with the crypto libraries' set-up). No
  // operation needs it; it exists for callers that want an object to hold.
  static PLMEncryptor& encryptor();

  // ---- Method codes and lengths ----
  static bool isKnownMethod(PLMCipherMethod method);   // 1, 4-12, 16, 17, 19, 21-30
  static bool isStreamMethod(PLMCipherMethod method);  // known and 1-23
  static bool isAEADMethod(PLMCipherMethod method);    // 24-28
  static bool is2022Method(PLMCipherMethod method);    // 29, 30
  static size_t keyLengthOfMethod(PLMCipherMethod method);
  static size_t initVectorLengthOfMethod(PLMCipherMethod method);
  static size_t saltLengthOfMethod(PLMCipherMethod method);
  static size_t tagLengthOfMethod(PLMCipherMethod method);

  // ---- Keys ----
  // EVP_BytesToKey (MD5, one round, no salt) for every code but 29 and 30; for
  // those, the base64 of the text after the last ":" when it decodes to exactly the
  // key length. nullopt otherwise.
  static std::optional<PLMData> generateEncryptKeyFromPassword(std::string_view password, PLMCipherMethod method);
  // HKDF-SHA1 with info "ss-subkey": as long as the master key. The info argument of
  // the second form is ignored (the wire format fixes it).
  static PLMData subKeyOfKey(Bytes key, Bytes salt);
  static PLMData subKeyOfKey(Bytes key, Bytes salt, Bytes info);
  static PLMData extract(Bytes key, Bytes salt);  // HMAC-SHA1(salt, key), 20 bytes
  static PLMData expand(Bytes prk, Bytes info, size_t outputSize, uint8_t offset);
  // BLAKE3 key derivation over key || salt, 32 bytes.
  static PLMData blake3SessionSubkeyFromSharedKey(Bytes key, Bytes salt);
  static PLMData blake3IdentitySubkeyFromSharedKey(Bytes key, Bytes salt);
  static PLMData blake3SessionSubkeyFromSharedKey(Bytes key, Bytes salt, std::string_view context);
  static PLMData blake3HashData(Bytes data);
  static std::optional<PLMData> blake3HashData(Bytes data, size_t outputLength);  // nullopt for 0

  // ---- Digests and text ----
  static PLMData MD5WithData(Bytes data);
  static PLMData MD5withString(std::string_view text);
  static std::string md5StringOfString(std::string_view text);
  static std::optional<PLMData> SHA1WithString(std::string_view text);  // nullopt for ""
  static PLMData SHA1WithData(Bytes data);
  static PLMData SHA256WithData(Bytes data);
  static PLMData SHA256WithData(Bytes data, size_t truncateTo);
  static PLMData HMACSHA256(Bytes key, Bytes data);                              // 32 bytes
  static std::optional<std::string> SHA256HexWithString(std::string_view text);  // nullopt for ""
  static std::string hexString(Bytes data);                                      // lower case
  static std::optional<PLMData> dataWithHexString(std::string_view hex);
  static std::optional<PLMData> dataWithSHA256HexString(std::string_view hex);
  static std::string base64URLStringKeepPaddingWithUTF8String(std::string_view text);
  static std::string base64URLStringWithUTF8String(std::string_view text);
  static std::optional<std::string> UTF8StringWithbase64URLString(std::string_view text);
  static std::optional<PLMData> dataWithbase64URLString(std::string_view text);
  static std::optional<PLMData> dataWithBase64String(std::string_view text);  // standard alphabet, padded
  static std::string base64StringWithData(Bytes data);                        // standard alphabet, padded

  // ---- Random material (nullopt when the source fails twice) ----
  static std::optional<PLMData> randomDataOfLength(size_t length);
  static std::optional<PLMData> generateInitVectorOfMethod(PLMCipherMethod method);
  static std::optional<std::string> generateRandomStringOfLength(size_t length);
  static std::optional<std::string> randomMD5String();
  // A uniform number in [0, bound) (0 for a bound of 0 or 1).
  static std::optional<uint32_t> randomNumberBelow(uint32_t bound);
  // Tests replace the source to prove that a failing source fails the operation;
  // nullptr restores the system source.
  using RandomSource = bool (*)(uint8_t* out, size_t size);
  static void setRandomSourceForTesting(RandomSource source);

  // ---- Shadowsocks payload ciphers ----
  // One packet (a UDP relay packet), from scratch each call. AEAD codes 24-28 use
  // the all-zero nonce whatever vector is given; 29 and 30 need a 12-byte vector.
  static std::optional<PLMData> encryptDataOnce(Bytes data, Bytes initVector, Bytes key, PLMCipherMethod method);
  static std::optional<PLMData> decryptDataOnce(Bytes data, Bytes initVector, Bytes key, PLMCipherMethod method);

  // One direction of a stream, one call per block of bytes, in order.
  // - initVector: stream codes: the direction's vector; AEAD and 2022 codes: the
  //   running nonce (zero at the start), advanced and written back on success only.
  // - key: the master key (stream codes) or the direction's subkey (AEAD, 2022; 16
  //   bytes for code 29).
  // - counter: bytes so far in the direction, required for codes 21-23, else unused.
  // - cryptor: the direction's running context (codes 4-19; AEAD codes cache their
  //   key schedule in it).
  // Encryption cuts AEAD data into chunks of at most 16383 bytes (65535 for 29 and
  // 30), each a sealed 2-byte length and the sealed payload. Codes 29 and 30 with
  // includingLengthChunk false seal the data as one block without length (the 2022
  // request headers). The forms with `out` put the result in it from `start` (at
  // most its size) on, written over a longer buffer such as a kept read buffer, and
  // `out` ends with it (on failure, at `start`); a caller appends with its size.
  static bool encryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                          PLMCipherContext& cryptor, PLMCipherMethod method, bool includingLengthChunk, PLMData& out,
                          size_t start);
  static std::optional<PLMData> encryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                                            PLMCipherContext& cryptor, PLMCipherMethod method,
                                            bool includingLengthChunk = true);
  // Decryption yields the plaintext of every complete chunk (possibly none). With
  // expectedPayloadLength E > 0 (codes 29 and 30: the 2022 response header) it opens
  // one block of E + 16 bytes without length and leaves the bytes after it in the
  // trailing buffer, undecrypted; fewer bytes wait there.
  // The plaintext lands in `out` from `start` (at most its size) on and `out` ends
  // with it (on failure, at `start`). An `out` already longer, such as a kept read
  // buffer, is written over instead of grown with zeros.
  static bool decryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                          PLMCipherContext& cryptor, PLMCipherMethod method, PLMData& trailingData,
                          uint16_t expectedPayloadLength, PLMData& out, size_t start);
  static std::optional<PLMData> decryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                                            PLMCipherContext& cryptor, PLMCipherMethod method, PLMData& trailingData,
                                            uint16_t expectedPayloadLength = 0);

  // AES (key of 16, 24 or 32 bytes). ECB without padding (whole blocks only); CBC
  // with a zero vector and PKCS#7 padding.
  static std::optional<PLMData> aesECBEncryptData(Bytes data, Bytes key);
  static std::optional<PLMData> aesECBDecryptData(Bytes data, Bytes key);
  static std::optional<PLMData> aesEncryptData(Bytes data, Bytes key);
  static std::optional<PLMData> aesDecryptData(Bytes data, Bytes key);

  // ---- VMess ----
  // KDF(key, p1..pn): nested HMACs rooted at HMAC-SHA256 keyed "VMess AEAD KDF".
  static PLMData vmessKDF(Bytes key, std::initializer_list<Bytes> metas);
  static PLMData vmessKDF16(Bytes key, std::initializer_list<Bytes> metas);
  // The sealed AEAD request header: auth id (16), sealed length (18), connection
  // nonce (8), sealed command (n + 16). The second form fixes time and randomness.
  static std::optional<PLMData> encryptVmessAeadHeader(Bytes command, Bytes key);
  static std::optional<PLMData> encryptVmessAeadHeader(Bytes command, Bytes key, uint64_t unixTime, Bytes authRandom,
                                                       Bytes connectionNonce);
  // Length of the sealed response header (L + 34) once its length block opens;
  // the header itself is checked when all of it is present. -1 on failure.
  static int32_t decryptVmessAeadHeader(Bytes data, Bytes initVector, Bytes key);
  // MD5(UUID bytes || "c48619fe-8f02-49e0-b9e9-edf763e17e21"); nullopt for text
  // that is not 32 hexadecimal digits once the hyphens are gone.
  static std::optional<PLMData> generateEncryptKeyFromUUID(std::string_view uuid);
  static std::optional<PLMData> UUIDDataWithString(std::string_view uuid);
  static PLMData vmessDataFromTime();
  static PLMData generateVmessVerificationFromKey(Bytes key, Bytes time);
  static std::optional<PLMData> generateVmessRandomP();
  static std::optional<PLMData> encryptVmessCommand(Bytes command, Bytes initVector, Bytes key);
  static std::optional<PLMData> decryptVmessCommand(Bytes data, Bytes initVector, Bytes key, PLMCipherContext& cryptor);
  // Body chunks, codes 1, 6 (legacy AES-128-CFB with FNV-1a), 24, 27. For 24 and
  // 27 initVector is the 12-byte nonce object (count, then vector bytes 2-11).
  // The sealed chunks land in `out` from `start` (at most its size) on, written over a
  // longer buffer, and `out` ends with them (on failure, at `start`).
  static bool vmessEncryptData(Bytes payload, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                               PLMCipherContext& cryptor, PLMCipherMethod method, PLMData& out, size_t start);
  static std::optional<PLMData> vmessEncryptData(Bytes payload, std::span<uint8_t> initVector, Bytes key,
                                                 uint64_t* counter, PLMCipherContext& cryptor, PLMCipherMethod method);
  // The plaintext lands in `out` from `start` on and `out` ends with it (on failure, at
  // `start`). An `out` already longer, such as a kept read buffer, is written over
  // instead of grown with zeros.
  static bool vmessDecryptData(Bytes data, std::span<uint8_t> initVector, Bytes key, uint64_t* counter,
                               PLMCipherContext& cryptor, PLMCipherMethod method, PLMData& trailingData, PLMData& out,
                               size_t start);
  static std::optional<PLMData> vmessDecryptData(Bytes data, std::span<uint8_t> initVector, Bytes key,
                                                 uint64_t* counter, PLMCipherContext& cryptor, PLMCipherMethod method,
                                                 PLMData& trailingData);
  // Each chunk one datagram (no sender); empty chunks are dropped.
  static std::optional<std::vector<PLMUDPPayload>> vmessUDPDecryptData(Bytes data, std::span<uint8_t> initVector,
                                                                       Bytes key, uint64_t* counter,
                                                                       PLMCipherContext& cryptor,
                                                                       PLMCipherMethod method, PLMData& trailingData);
  static uint32_t hashWithFNV1aFromData(Bytes data, size_t length, uint32_t inHash);

  // ---- Trojan, AnyTLS ----
  static PLMData trojanEncryptKeyFromPassword(std::string_view password);  // 56 hex characters
  static PLMData trojanHandshakeDataFromProtocolHeader(Bytes header, Bytes key);
  static PLMData anytlsEncryptKeyFromPassword(std::string_view password);  // SHA-256
  static PLMData anytlsHandshakeDataFromProtocolHeader(Bytes header, Bytes key);

  // ---- VLESS vision padding ----
  // Writer: the data cut into pieces of at most 8069 bytes, one element each;
  // updates the state and the remaining padding count in place. nullopt for a state
  // above 3 or a failing random source.
  using PaddingLengthSource = std::function<std::optional<uint16_t>(size_t contentLength, bool longPadding)>;
  static std::optional<std::vector<PLMData>> vlessEncryptData(Bytes data, PLMVLESSFlow flow, PLMVisionState& XRVState,
                                                              Bytes UUIDData, uint32_t& numberOfLeftPaddings,
                                                              PLMVisionState nextWriteXRVState, bool contentIsTLS);
  // The same with the padding lengths given (tests, known-answer vectors).
  static std::optional<std::vector<PLMData>> vlessEncryptData(Bytes data, PLMVLESSFlow flow, PLMVisionState& XRVState,
                                                              Bytes UUIDData, uint32_t& numberOfLeftPaddings,
                                                              PLMVisionState nextWriteXRVState, bool contentIsTLS,
                                                              const PaddingLengthSource& paddingLength);
  static std::optional<uint16_t> vlessVisionPaddingLengthForContentLength(size_t contentLength, bool longPadding);
  static bool vlessXRVStateIsValid(uint32_t state) { return state < kPLMVisionStateNothingSent; }
  // Reader: the content of every complete frame; an unfinished frame waits in the
  // trailing buffer.
  static std::optional<PLMData> vlessDecryptData(Bytes data, PLMData& trailingData, PLMVLESSFlow flow,
                                                 PLMVisionState& XRVState, Bytes UUIDData);

  // ---- simple-obfs TLS framing ----
  // With a host name (first write): a ClientHello carrying up to 14383 bytes in its
  // session ticket, then application-data records; without: records only.
  static std::optional<PLMData> obfsRequestWithData(Bytes data, std::optional<std::string_view> hostName);
  static std::optional<PLMData> obfsRequestWithData(Bytes data, std::optional<std::string_view> hostName,
                                                    uint32_t unixTime, Bytes random28, Bytes sessionID32);
  // The payload of the server's records; `remainingData` is the trailing buffer.
  static std::optional<PLMData> deobfsResponseWithData(Bytes data, bool firstResponse, PLMData& remainingData);

  // ---- Decoders of UDP-carrying streams ----
  // The datagrams of every complete frame, in order; frames with empty payload are
  // consumed without a datagram. A malformed frame fails the whole call (nullopt,
  // `error` filled) and empties the trailing buffer.
  using Datagrams = std::vector<PLMUDPPayload>;
  static std::optional<Datagrams> shadowsocksUDPOverTCPDecryptData(Bytes data, PLMData& trailingData,
                                                                   PLMError* error = nullptr);
  static std::optional<Datagrams> sagernetUDPOverTCPDecryptData(Bytes data, PLMData& trailingData,
                                                                PLMError* error = nullptr);
  static std::optional<Datagrams> trojanUDPDecryptData(Bytes data, PLMData& trailingData, PLMError* error = nullptr);
  static std::optional<Datagrams> vlessUDPDecryptData(Bytes data, PLMData& trailingData, PLMError* error = nullptr);
  static std::optional<Datagrams> vlessXUDPDecryptDecryptData(Bytes data, PLMData& trailingData,
                                                              PLMError* error = nullptr);

 private:
  PLMEncryptor() = default;
};
