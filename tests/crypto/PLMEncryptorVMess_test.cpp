// VMess cryptography against the generator's vectors.
#include <gtest/gtest.h>
#include <zlib.h>

#include "CryptoVectors.h"
#include "crypto/PLMEncryptor.h"
#include "crypto/PLMHMAC.h"

using namespace plm::test;
using B = PLMEncryptor::Bytes;

namespace {

struct Body {
  PLMData vector;  // legacy: the body vector; AEAD: the 12-byte nonce object
  PLMData key;
  PLMCipherContext cryptor;
  PLMData trailing;
  PLMCipherMethod method;
  Body(PLMCipherMethod m, PLMData k, const PLMData& iv) : key(std::move(k)), method(m) {
    vector = (m == PLMCipherMethod::kAES128GCM || m == PLMCipherMethod::kChaCha20IETFPoly1305)
                 ? concat({PLMData{0, 0}, PLMData(iv.begin() + 2, iv.begin() + 12)})
                 : iv;
  }
};
constexpr PLMCipherMethod kGCM = PLMCipherMethod::kAES128GCM, kCFB = PLMCipherMethod::kAES128CFB,
                          kChaCha = PLMCipherMethod::kChaCha20IETFPoly1305;
}  // namespace

TEST(PLMEncryptorVMess, KDF) {
  auto v = loadVectors("vmess.json");
  for (auto& e : v["kdf"]) {
    auto key = hexData(e["key"]);
    std::vector<PLMData> path;
    for (auto& p : e["path"]) path.push_back(hexData(p));
    PLMData out;
    switch (path.size()) {
      case 0:
        out = PLMEncryptor::vmessKDF(key, {});
        break;
      case 1:
        out = PLMEncryptor::vmessKDF(key, {path[0]});
        break;
      case 2:
        out = PLMEncryptor::vmessKDF(key, {path[0], path[1]});
        break;
      default:
        out = PLMEncryptor::vmessKDF(key, {path[0], path[1], path[2]});
        break;
    }
    EXPECT_EQ(out, hexData(e["out"])) << path.size();
    if (path.size() == 1) {
      EXPECT_EQ(PLMEncryptor::vmessKDF16(key, {path[0]}), PLMData(out.begin(), out.begin() + 16));
    }
  }
  // The empty path is plain HMAC-SHA256 keyed "VMess AEAD KDF".
  PLMHMAC root(text("VMess AEAD KDF"), PLMHMAC::kAlgorithmSHA256);
  EXPECT_EQ(PLMEncryptor::vmessKDF(text("k"), {}), root.hashMessage(text("k")));
  EXPECT_EQ(root.key().size(), 64u);
  EXPECT_EQ(root.hashDigestLength(), 32u);
}

TEST(PLMEncryptorVMess, AEADRequestHeader) {
  auto v = loadVectors("vmess.json");
  auto& e = v["aead_header"];
  auto key = hexData(e["key"]), command = hexData(e["command"]);
  auto sealed = PLMEncryptor::encryptVmessAeadHeader(command, key, e["time"].get<uint64_t>(), hexData(e["auth_random"]),
                                                     hexData(e["nonce"]));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, hexData(e["sealed"]));
  EXPECT_EQ(sealed->size(), 41u + 58);

  // A header with real time and randomness: its auth id carries the CRC-32 of its first 12 bytes.
  auto live = *PLMEncryptor::encryptVmessAeadHeader(command, key);
  EXPECT_EQ(live.size(), 99u);
  auto id = *PLMEncryptor::aesECBDecryptData(B(live).first(16),
                                             PLMEncryptor::vmessKDF16(key, {text("AES Auth ID Encryption")}));
  const uint32_t crc = uint32_t(crc32(0, id.data(), 12));
  EXPECT_EQ(id[12], uint8_t(crc >> 24));
  EXPECT_EQ(id[15], uint8_t(crc));
}

TEST(PLMEncryptorVMess, AEADResponseHeader) {
  auto v = loadVectors("vmess.json");
  auto& e = v["aead_response"];
  auto sealed = hexData(e["sealed"]), key = hexData(e["key"]), iv = hexData(e["vector"]);
  const int32_t total = e["length"];
  EXPECT_EQ(PLMEncryptor::decryptVmessAeadHeader(sealed, iv, key), total);
  EXPECT_EQ(PLMEncryptor::decryptVmessAeadHeader(B(sealed).first(17), iv, key), -1);
  EXPECT_EQ(PLMEncryptor::decryptVmessAeadHeader(B(sealed).first(18), iv, key), total);  // length only
  auto damaged = sealed;
  damaged.back() ^= 1;
  EXPECT_EQ(PLMEncryptor::decryptVmessAeadHeader(damaged, iv, key), -1);
  damaged = sealed;
  damaged[3] ^= 1;
  EXPECT_EQ(PLMEncryptor::decryptVmessAeadHeader(damaged, iv, key), -1);
}

TEST(PLMEncryptorVMess, LegacyHeaderPieces) {
  auto v = loadVectors("vmess.json");
  auto& e = v["legacy"];
  EXPECT_EQ(*PLMEncryptor::generateEncryptKeyFromUUID(e["uuid"].get<std::string>()), hexData(e["command_key"]));
  EXPECT_FALSE(PLMEncryptor::generateEncryptKeyFromUUID("not-a-uuid"));
  auto uuid = *PLMEncryptor::UUIDDataWithString(e["uuid"].get<std::string>());
  EXPECT_EQ(PLMEncryptor::generateVmessVerificationFromKey(uuid, hexData(e["time"])), hexData(e["verification"]));
  auto key = hexData(e["command_key"]), iv = hexData(e["command_vector"]);
  auto sealed = *PLMEncryptor::encryptVmessCommand(hexData(e["command"]), iv, key);
  EXPECT_EQ(sealed, hexData(e["sealed_command"]));
  // The response direction continues one CFB stream across calls.
  PLMCipherContext ctx;
  auto first = *PLMEncryptor::decryptVmessCommand(B(sealed).first(4), iv, key, ctx);
  auto rest = *PLMEncryptor::decryptVmessCommand(B(sealed).subspan(4), iv, key, ctx);
  EXPECT_EQ(concat({first, rest}), hexData(e["command"]));
  EXPECT_EQ(PLMEncryptor::vmessDataFromTime().size(), 8u);
  for (int i = 0; i < 50; i++) {
    auto p = *PLMEncryptor::generateVmessRandomP();
    EXPECT_GE(p.size(), 1u);
    EXPECT_LE(p.size(), 14u);
  }
}

TEST(PLMEncryptorVMess, BodyChunksOfEveryMethod) {
  auto v = loadVectors("vmess.json");
  for (auto& e : v["bodies"]) {
    const uint32_t code = e["code"];
    const auto method = PLMCipherMethod(code);
    const size_t size = e["size"];
    SCOPED_TRACE(std::to_string(code) + " size " + std::to_string(size));
    auto iv = hexData(e["vector"]);
    Body out(method, hexData(e["key"]), iv);
    auto plain = pattern(size);
    auto sealed = PLMEncryptor::vmessEncryptData(plain, out.vector, out.key, nullptr, out.cryptor, method);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), e["cipher_length"].get<size_t>());
    EXPECT_EQ(sha256Hex(*sealed), e["cipher_sha256"].get<std::string>());
    if (e.contains("cipher_head")) {
      auto head = hexData(e["cipher_head"]);
      EXPECT_EQ(PLMData(sealed->begin(), sealed->begin() + long(head.size())), head);
    }
    if (method == PLMCipherMethod::kAES128GCM || method == PLMCipherMethod::kChaCha20IETFPoly1305) {
      EXPECT_EQ((out.vector[0] << 8) | out.vector[1], e["count_after"].get<int>());
    }

    // Decrypt in uneven reads; every byte arrives once.
    Body in(method, hexData(e["key"]), iv);
    PLMData opened;
    for (size_t at = 0, step = 1; at < sealed->size(); at += step, step = step * 3 + 1) {
      auto piece = B(*sealed).subspan(at, std::min(step, sealed->size() - at));
      auto o = PLMEncryptor::vmessDecryptData(piece, in.vector, in.key, nullptr, in.cryptor, method, in.trailing);
      ASSERT_TRUE(o);
      opened.insert(opened.end(), o->begin(), o->end());
    }
    EXPECT_EQ(opened, plain);
    EXPECT_TRUE(in.trailing.empty());

    // The same stream read as a UDP response: each chunk is one datagram, no sender.
    Body udp(method, hexData(e["key"]), iv);
    auto datagrams =
        PLMEncryptor::vmessUDPDecryptData(*sealed, udp.vector, udp.key, nullptr, udp.cryptor, method, udp.trailing);
    ASSERT_TRUE(datagrams);
    ASSERT_EQ(datagrams->size(), (size + 16299) / 16300);
    for (size_t i = 0; i < datagrams->size(); i++) {
      const size_t from = i * 16300, to = std::min(size, from + 16300);
      EXPECT_EQ((*datagrams)[i].payload, PLMData(plain.begin() + long(from), plain.begin() + long(to))) << i;
      EXPECT_FALSE((*datagrams)[i].fromIP);
    }
    EXPECT_TRUE(udp.trailing.empty());
  }
  // A method VMess does not carry.
  Body none(PLMCipherMethod::kRC4MD56, PLMData(16), PLMData(16));
  EXPECT_FALSE(PLMEncryptor::vmessEncryptData(text("x"), none.vector, none.key, nullptr, none.cryptor,
                                              PLMCipherMethod::kRC4MD56));
}

// A kept read buffer takes the plaintext (or the sealed chunks): what it held before is
// written over, the bytes before `start` stay, and it ends with the result (or at
// `start` on failure).
TEST(PLMEncryptorVMess, DecryptingIntoALongerBufferWritesOverItsOldBytes) {
  const PLMData key(16, 4), iv(16, 6);
  for (const auto method : {kGCM, kCFB, PLMCipherMethod::kNone}) {
    SCOPED_TRACE(int(method));
    const PLMData plain = pattern(40000);
    Body out(method, key, iv);
    const PLMData sealed = *PLMEncryptor::vmessEncryptData(plain, out.vector, out.key, nullptr, out.cryptor, method);
    // Sealing into a longer buffer writes over it the same way.
    Body again(method, key, iv);
    PLMData sealedInto(70000, 0xEE);
    ASSERT_TRUE(
        PLMEncryptor::vmessEncryptData(plain, again.vector, again.key, nullptr, again.cryptor, method, sealedInto, 0));
    EXPECT_EQ(sealedInto, sealed);
    struct Case {
      size_t start, length;  // `out` before: `start` bytes to keep, then old bytes up to `length`
    } cases[] = {{0, 70000}, {0, 100}, {3, 70000}, {3, 3}};
    for (const auto& k : cases) {
      Body in(method, key, iv);
      PLMData into(k.length, 0xEE);
      std::fill_n(into.begin(), k.start, 0x41);
      ASSERT_TRUE(PLMEncryptor::vmessDecryptData(sealed, in.vector, in.key, nullptr, in.cryptor, method, in.trailing,
                                                 into, k.start));
      EXPECT_EQ(into, concat({PLMData(k.start, 0x41), plain})) << k.start << " " << k.length;
    }
    if (method == PLMCipherMethod::kNone) continue;  // nothing to damage
    PLMData damaged = sealed;
    damaged[100] ^= 1;
    Body in(method, key, iv);
    PLMData into(500, 0xEE);
    EXPECT_FALSE(
        PLMEncryptor::vmessDecryptData(damaged, in.vector, in.key, nullptr, in.cryptor, method, in.trailing, into, 3));
    EXPECT_EQ(into.size(), 3u);
  }
}

TEST(PLMEncryptorVMess, BodyEdges) {
  // No cipher: 16300 bytes make one chunk with length 0x3FAC.
  Body plain(PLMCipherMethod::kNone, {}, PLMData(16));
  auto one = *PLMEncryptor::vmessEncryptData(pattern(16300), plain.vector, plain.key, nullptr, plain.cryptor,
                                             PLMCipherMethod::kNone);
  EXPECT_EQ(one[0], 0x3F);
  EXPECT_EQ(one[1], 0xAC);

  // AEAD: 16301 bytes make lengths 0x3FBC then 0x0011; a high bit on an incoming
  // length is ignored.
  const PLMData key(16, 4), iv(16, 6);
  Body out(kGCM, key, iv);
  auto two = *PLMEncryptor::vmessEncryptData(pattern(16301), out.vector, out.key, nullptr, out.cryptor, kGCM);
  EXPECT_EQ(two[0], 0x3F);
  EXPECT_EQ(two[1], 0xBC);
  EXPECT_EQ(two[2 + 16316], 0x00);
  EXPECT_EQ(two[3 + 16316], 0x11);
  two[0] |= 0x80;
  Body in(kGCM, key, iv);
  EXPECT_EQ(*PLMEncryptor::vmessDecryptData(two, in.vector, in.key, nullptr, in.cryptor, kGCM, in.trailing),
            pattern(16301));
  // A chunk announcing fewer than 16 bytes cannot hold a tag.
  Body bad(kGCM, key, iv);
  PLMData shortChunk = {0x00, 0x0F};
  shortChunk.resize(20);
  EXPECT_FALSE(
      PLMEncryptor::vmessDecryptData(shortChunk, bad.vector, bad.key, nullptr, bad.cryptor, kGCM, bad.trailing));
}

TEST(PLMEncryptorVMess, LegacyBodyChecksumAndShortReads) {
  const PLMData key(16, 8), iv(16, 9);
  Body out(kCFB, key, iv);
  auto sealed =
      *PLMEncryptor::vmessEncryptData(text("legacy payload"), out.vector, out.key, nullptr, out.cryptor, kCFB);
  Body in(kCFB, key, iv);
  EXPECT_EQ(
      *PLMEncryptor::vmessDecryptData(B(sealed).first(3), in.vector, in.key, nullptr, in.cryptor, kCFB, in.trailing),
      PLMData{});
  EXPECT_EQ(in.trailing.size(), 3u);  // plaintext kept
  EXPECT_EQ(plm_string(*PLMEncryptor::vmessDecryptData(B(sealed).subspan(3), in.vector, in.key, nullptr, in.cryptor,
                                                       kCFB, in.trailing)),
            "legacy payload");

  auto damaged = sealed;
  damaged[3] ^= 1;  // inside the checksum
  Body broken(kCFB, key, iv);
  EXPECT_FALSE(PLMEncryptor::vmessDecryptData(damaged, broken.vector, broken.key, nullptr, broken.cryptor, kCFB,
                                              broken.trailing));

  // A chunk announcing fewer than 4 bytes can never complete: it breaks the stream
  // instead of stalling it with ever more buffered bytes.
  PLMData bogus = {0x00, 0x03, 1, 2, 3, 4, 5};
  auto sealedBogus = *PLMEncryptor::encryptDataOnce(bogus, iv, key, kCFB);
  Body in2(kCFB, key, iv);
  EXPECT_FALSE(
      PLMEncryptor::vmessDecryptData(sealedBogus, in2.vector, in2.key, nullptr, in2.cryptor, kCFB, in2.trailing));
}

TEST(PLMEncryptorVMess, UDPResponseChunksAreDatagrams) {
  const PLMData key(32, 2), iv(16, 3);
  Body out(kChaCha, key, iv);
  PLMData stream;
  for (const char* d : {"first datagram", "", "second"}) {
    ASSERT_TRUE(PLMEncryptor::vmessEncryptData(text(d), out.vector, out.key, nullptr, out.cryptor, kChaCha, stream,
                                               stream.size()));
  }
  // The empty datagram made no chunk; the stream is cut inside the second chunk.
  Body in(kChaCha, key, iv);
  auto list = PLMEncryptor::vmessUDPDecryptData(B(stream).first(stream.size() - 3), in.vector, in.key, nullptr,
                                                in.cryptor, kChaCha, in.trailing);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(plm_string((*list)[0].payload), "first datagram");
  EXPECT_FALSE((*list)[0].fromIP);
  EXPECT_EQ((*list)[0].fromPort, 0);
  list = PLMEncryptor::vmessUDPDecryptData(B(stream).last(3), in.vector, in.key, nullptr, in.cryptor, kChaCha,
                                           in.trailing);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(plm_string((*list)[0].payload), "second");

  // With no cipher a zero-length chunk is consumed without a datagram.
  Body none(PLMCipherMethod::kNone, {}, PLMData(16));
  PLMData chunks = {0x00, 0x00, 0x00, 0x01, 'x'};
  auto l = PLMEncryptor::vmessUDPDecryptData(chunks, none.vector, none.key, nullptr, none.cryptor,
                                             PLMCipherMethod::kNone, none.trailing);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ(plm_string((*l)[0].payload), "x");
}

// A server ends a body with no cipher by an empty chunk (00 00): it is taken, however
// the reads cut it, and nothing waits behind it (a waiting byte would read as a cut stream).
TEST(PLMEncryptorVMess, AnEmptyChunkWithNoCipherEndsTheBodyWithNothingWaiting) {
  const PLMData body = {0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x00};
  const std::vector<std::pair<const char*, std::vector<size_t>>> cuts = {
      {"one read", {9}},
      {"the end chunk in a read of its own", {7, 2}},
      {"the end chunk cut in two", {8, 1}},
      {"byte by byte", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& [name, sizes] : cuts) {
    SCOPED_TRACE(name);
    Body in(PLMCipherMethod::kNone, {}, PLMData(16));
    std::string opened;
    size_t at = 0;
    for (size_t n : sizes) {
      auto o = PLMEncryptor::vmessDecryptData(B(body).subspan(at, n), in.vector, in.key, nullptr, in.cryptor,
                                              PLMCipherMethod::kNone, in.trailing);
      ASSERT_TRUE(o);
      opened += plm_string(*o);
      at += n;
    }
    EXPECT_EQ(opened, "hello");
    EXPECT_TRUE(in.trailing.empty()) << in.trailing.size() << " bytes wait";
  }
}

TEST(PLMEncryptorVMess, FNV1a) {
  auto v = loadVectors("vmess.json");
  for (auto& e : v["fnv1a"]) {
    auto d = hexData(e["data"]);
    EXPECT_EQ(PLMEncryptor::hashWithFNV1aFromData(d, d.size(), 0), e["hash"].get<uint32_t>());
  }
  EXPECT_EQ(PLMEncryptor::hashWithFNV1aFromData({}, 0, 0), 2166136261u);
  EXPECT_EQ(PLMEncryptor::hashWithFNV1aFromData({}, 0, 77), 77u);
  EXPECT_EQ(PLMEncryptor::hashWithFNV1aFromData(text("ab"), 100, 0),
            PLMEncryptor::hashWithFNV1aFromData(text("ab"), 2, 0));
}
