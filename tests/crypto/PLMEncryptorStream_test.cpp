// Shadowsocks payload ciphers against the generator's vectors.
#include <gtest/gtest.h>
#include <nettle/aes.h>

#include <cstring>
#include <random>
#include <thread>

#include "CryptoVectors.h"
#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::test;
using B = PLMEncryptor::Bytes;

namespace {

// One direction's state, as the outbound connection keeps it.
struct Direction {
  PLMData vector;
  PLMData key;
  uint64_t counter = 0;
  PLMCipherContext cryptor;
  PLMData trailing;
  PLMCipherMethod method;

  Direction(PLMCipherMethod m, PLMData k, PLMData v) : vector(std::move(v)), key(std::move(k)), method(m) {}
  static Direction aead(PLMCipherMethod m, PLMData k) {
    return Direction(m, std::move(k), PLMData(PLMEncryptor::initVectorLengthOfMethod(m)));
  }

  std::optional<PLMData> encrypt(B data, bool lengthChunk = true) {
    return PLMEncryptor::encryptData(data, vector, key, &counter, cryptor, method, lengthChunk);
  }
  std::optional<PLMData> decrypt(B data, uint16_t expected = 0) {
    return PLMEncryptor::decryptData(data, vector, key, &counter, cryptor, method, trailing, expected);
  }
};

}  // namespace

TEST(PLMEncryptorStream, OnePacketOfEveryCode) {
  auto v = loadVectors("methods.json");
  ASSERT_EQ(v["once"].size(), 23u);
  for (auto& e : v["once"]) {
    const uint32_t code = e["code"];
    const auto method = PLMCipherMethod(code);
    SCOPED_TRACE(code);
    auto key = hexData(e["key"]), vector = hexData(e["vector"]), plain = hexData(e["plain"]);
    auto sealed = PLMEncryptor::encryptDataOnce(plain, vector, key, method);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, hexData(e["cipher"]));
    EXPECT_EQ(*PLMEncryptor::decryptDataOnce(*sealed, vector, key, method), plain);
  }
  EXPECT_FALSE(PLMEncryptor::encryptDataOnce(text("x"), {}, PLMData(16), PLMCipherMethod::kUnsupported));
  EXPECT_FALSE(PLMEncryptor::encryptDataOnce(text("x"), {}, PLMData(16), PLMCipherMethod::kRC4));
  EXPECT_FALSE(PLMEncryptor::encryptDataOnce(text("x"), {}, PLMData(16), PLMCipherMethod(31)));
}

TEST(PLMEncryptorStream, OnePacketEdges) {
  EXPECT_EQ(*PLMEncryptor::encryptDataOnce({}, {}, PLMData(32), PLMCipherMethod::kAES256GCM), PLMData{});
  EXPECT_FALSE(
      PLMEncryptor::encryptDataOnce(text("x"), PLMData(16), PLMData(32), PLMCipherMethod::k2022BLAKE3AES256GCM));
  EXPECT_FALSE(PLMEncryptor::decryptDataOnce(PLMData(15), {}, PLMData(32), PLMCipherMethod::kAES256GCM));
  // A key of the wrong size is refused rather than read past.
  EXPECT_FALSE(PLMEncryptor::encryptDataOnce(text("x"), PLMData(16), PLMData(8), PLMCipherMethod::kAES256CFB));
  EXPECT_FALSE(PLMEncryptor::encryptDataOnce(text("x"), PLMData(16), PLMData(8), PLMCipherMethod::kBFCFB));
  EXPECT_FALSE(PLMEncryptor::encryptDataOnce(text("x"), PLMData(4), PLMData(32), PLMCipherMethod::kChaCha20));
}

TEST(PLMEncryptorStream, StreamDirectionsContinueAcrossCalls) {
  auto v = loadVectors("methods.json");
  for (auto& e : v["streams"]) {
    const uint32_t code = e["code"];
    const auto method = PLMCipherMethod(code);
    SCOPED_TRACE(code);
    auto plain = hexData(e["plain"]), cipher = hexData(e["cipher"]);
    Direction out(method, hexData(e["key"]), hexData(e["vector"]));
    Direction in(method, hexData(e["key"]), hexData(e["vector"]));
    PLMData sealed, opened;
    size_t at = 0;
    for (size_t cut : e["cuts"].get<std::vector<size_t>>()) {
      auto s = out.encrypt(B(plain).subspan(at, cut));
      ASSERT_TRUE(s);
      auto o = in.decrypt(B(cipher).subspan(at, cut));
      ASSERT_TRUE(o);
      sealed.insert(sealed.end(), s->begin(), s->end());
      opened.insert(opened.end(), o->begin(), o->end());
      at += cut;
    }
    ASSERT_EQ(at, plain.size());
    EXPECT_EQ(sealed, cipher);
    EXPECT_EQ(opened, plain);
    EXPECT_TRUE(in.trailing.empty());
    if (code >= 21) {
      EXPECT_EQ(out.counter, 300u);
    }
  }
}

TEST(PLMEncryptorStream, AEADChunksOfEveryCode) {
  auto v = loadVectors("methods.json");
  for (auto& e : v["chunks"]) {
    const uint32_t code = e["code"];
    const auto method = PLMCipherMethod(code);
    const size_t size = e["size"];
    SCOPED_TRACE(std::to_string(code) + " size " + std::to_string(size));
    auto plain = pattern(size);
    Direction out = Direction::aead(method, hexData(e["key"]));
    auto sealed = out.encrypt(plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), e["cipher_length"].get<size_t>());
    EXPECT_EQ(sha256Hex(*sealed), e["cipher_sha256"].get<std::string>());
    EXPECT_EQ(out.vector, hexData(e["nonce_after"]));
    if (e.contains("cipher")) {
      EXPECT_EQ(*sealed, hexData(e["cipher"]));
    }

    Direction in = Direction::aead(method, hexData(e["key"]));
    auto opened = in.decrypt(*sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
    EXPECT_EQ(in.vector, hexData(e["nonce_after"]));
    EXPECT_TRUE(in.trailing.empty());
  }
}

// A direction's context is kept across calls; a call under another key must not seal
// with the old key's state, whichever library holds it (short blocks of AES-256-GCM
// and ChaCha20-Poly1305 go to libsodium, of AES-128-GCM to nettle, long ones to
// OpenSSL). Each step must seal as a fresh context does.
TEST(PLMEncryptorStream, AKeptContextTakesANewKeyInEitherLibrary) {
  const PLMData keyA(32, 0xA1), keyB(32, 0xB2);
  for (auto method : {PLMCipherMethod::kAES128GCM, PLMCipherMethod::kAES192GCM, PLMCipherMethod::kAES256GCM,
                      PLMCipherMethod::kChaCha20IETFPoly1305, PLMCipherMethod::kXChaCha20IETFPoly1305}) {
    SCOPED_TRACE(PLMCipherMethodInfo::of(method)->name);
    const size_t keyLength = PLMEncryptor::keyLengthOfMethod(method);
    PLMCipherContext kept;
    const std::pair<const PLMData*, size_t> steps[] = {{&keyA, 1},   {&keyB, 1},     {&keyB, 20000},
                                                       {&keyA, 100}, {&keyA, 20000}, {&keyB, 1}};
    for (const auto& [key, size] : steps) {
      SCOPED_TRACE((key == &keyA ? "key A, " : "key B, ") + std::to_string(size));
      const PLMData k(key->begin(), key->begin() + long(keyLength)), plain = pattern(size);
      PLMData nonce(PLMEncryptor::initVectorLengthOfMethod(method)), freshNonce = nonce;
      PLMCipherContext fresh;
      const auto sealed = PLMEncryptor::encryptData(plain, nonce, k, nullptr, kept, method);
      const auto expected = PLMEncryptor::encryptData(plain, freshNonce, k, nullptr, fresh, method);
      ASSERT_TRUE(sealed && expected);
      EXPECT_EQ(*sealed, *expected);
    }
  }
}

// A thread keeps a few wiped short-block states for its next contexts. A context that
// outlives that list (a thread-local object made before it, so ended after it at the
// thread's exit) frees its state as it goes rather than handing it to the ended list
// (the leak check at exit sees one lost). Each context seals as a fresh one does.
TEST(PLMEncryptorStream, AContextEndingAfterItsThreadsKeptStatesFreesItsState) {
  const PLMData key(16, 3);
  const PLMData plain = pattern(100);
  PLMData expected;
  {
    PLMCipherContext fresh;
    PLMData nonce(12);
    expected = *PLMEncryptor::encryptData(plain, nonce, key, nullptr, fresh, PLMCipherMethod::kAES128GCM);
  }
  std::optional<PLMData> first, second;
  std::thread([&] {
    struct Holder {
      PLMCipherContext context;
    };
    thread_local Holder holder;
    PLMData nonce(12), otherNonce(12);
    first = PLMEncryptor::encryptData(plain, nonce, key, nullptr, holder.context, PLMCipherMethod::kAES128GCM);
    // This one's state goes to the thread's list as the context ends.
    PLMCipherContext other;
    second = PLMEncryptor::encryptData(plain, otherNonce, key, nullptr, other, PLMCipherMethod::kAES128GCM);
  }).join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(*second, expected);
}

TEST(PLMEncryptorStream, ChunkSplitAt16383) {
  const PLMData key(16, 7);
  for (size_t size : {16383u, 16384u}) {
    Direction out = Direction::aead(PLMCipherMethod::kAES128GCM, key);
    auto sealed = *out.encrypt(pattern(size));
    const size_t chunks = size == 16383 ? 1 : 2;
    EXPECT_EQ(sealed.size(), size + chunks * 34);
    EXPECT_EQ(out.vector[0], chunks * 2);

    // Byte by byte: nothing until a chunk is whole, then exactly its payload.
    Direction in = Direction::aead(PLMCipherMethod::kAES128GCM, key);
    PLMData opened;
    std::vector<size_t> deliveries;
    for (size_t i = 0; i < sealed.size(); i++) {
      auto o = in.decrypt(B(&sealed[i], 1));
      ASSERT_TRUE(o);
      if (!o->empty()) deliveries.push_back(i + 1);
      opened.insert(opened.end(), o->begin(), o->end());
    }
    EXPECT_EQ(opened, pattern(size));
    EXPECT_EQ(deliveries.size(), chunks);
    EXPECT_EQ(deliveries[0], 16383u + 34);
    EXPECT_EQ(in.vector[0], chunks * 2);
  }
}

// Reads cut inside a length block, inside a payload, right at a chunk's end, or
// holding the end of one chunk and several more: a waiting chunk is completed first,
// the rest of the read is taken where it lies, and every byte arrives once, in order.
TEST(PLMEncryptorStream, ReadsCutAnywhereAcrossChunksGiveEveryByteOnce) {
  const std::vector<size_t> plainSizes = {40000, 5, 20000, 16383, 1};
  struct Case {
    const char* name;
    std::vector<size_t> reads;  // read sizes, used in turn until the stream is through
  } cases[] = {
      {"inside the length block", {7, 30000}}, {"length block whole, payload not", {18, 100}},
      {"right at chunk ends", {16417}},        {"end of one chunk and several more", {16000, 50000}},
      {"uneven", {1, 3, 9000, 17, 33000, 2}},
  };
  for (const PLMCipherMethod method :
       {PLMCipherMethod::kAES128GCM, PLMCipherMethod::kChaCha20IETFPoly1305, PLMCipherMethod::k2022BLAKE3AES128GCM}) {
    const PLMData key(PLMEncryptor::keyLengthOfMethod(method), 3);
    Direction out = Direction::aead(method, key);
    size_t total = 0;
    for (size_t n : plainSizes) total += n;
    const PLMData plain = pattern(total);
    PLMData sealed;
    for (size_t at = 0, i = 0; at < plain.size(); at += plainSizes[i++]) {
      const PLMData s = *out.encrypt(B(plain).subspan(at, plainSizes[i]));
      sealed.insert(sealed.end(), s.begin(), s.end());
    }
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << int(method) << ": " << k.name);
      Direction in = Direction::aead(method, key);
      PLMData opened;
      for (size_t at = 0, i = 0; at < sealed.size(); i++) {
        const size_t n = std::min(k.reads[i % k.reads.size()], sealed.size() - at);
        auto o = in.decrypt(B(sealed).subspan(at, n));
        ASSERT_TRUE(o);
        opened.insert(opened.end(), o->begin(), o->end());
        at += n;
      }
      EXPECT_EQ(opened, plain);
      EXPECT_TRUE(in.trailing.empty());
      EXPECT_EQ(in.vector, out.vector);
    }
  }
}

// The short AES-128-GCM road expands the key with the AES instructions into nettle's
// context: FIPS-197's expansion example (A.1: its last round key), and the same bytes as
// nettle's own expansion for many keys.
TEST(PLMEncryptorStream, AES128KeyExpansionMatchesTheStandardAndNettle) {
  if (!__builtin_cpu_supports("aes")) GTEST_SKIP() << "no AES instructions";
  const PLMData fips = hexData("2b7e151628aed2a6abf7158809cf4f3c");
  aes128_ctx ours{};
  plm::crypto::expandAES128Key(ours.keys, fips.data());
  const auto* bytes = reinterpret_cast<const uint8_t*>(ours.keys);
  EXPECT_EQ(PLMData(bytes + 160, bytes + 176), hexData("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  EXPECT_EQ(PLMData(bytes, bytes + 16), fips);
  std::mt19937 random(7);
  uint8_t key[16];
  for (int round = 0; round < 2000; round++) {
    for (uint8_t& b : key) b = uint8_t(random());
    aes128_ctx theirs{};
    aes128_set_encrypt_key(&theirs, key);
    plm::crypto::expandAES128Key(ours.keys, key);
    ASSERT_EQ(std::memcmp(ours.keys, theirs.keys, sizeof ours.keys), 0) << "round " << round;
  }
}

// Every AEAD library road checks its tag: short blocks of AES-128-GCM on nettle, of
// AES-256-GCM and ChaCha20 on libsodium, long ones and AES-192-GCM on OpenSSL.
TEST(PLMEncryptorStream, DamagedTagsBreakTheStream) {
  for (PLMCipherMethod method : {PLMCipherMethod::kAES128GCM, PLMCipherMethod::kAES192GCM, PLMCipherMethod::kAES256GCM,
                                 PLMCipherMethod::kChaCha20IETFPoly1305, PLMCipherMethod::kXChaCha20IETFPoly1305}) {
    const PLMData key(PLMEncryptor::keyLengthOfMethod(method), 9);
    Direction out = Direction::aead(method, key);
    auto sealed = *out.encrypt(text("payload bytes"));
    for (size_t at : {size_t(5), size_t(20), sealed.size() - 1}) {  // length tag, payload, payload tag
      auto damaged = sealed;
      damaged[at] ^= 1;
      Direction in = Direction::aead(method, key);
      EXPECT_FALSE(in.decrypt(damaged)) << uint32_t(method) << " at " << at;
      EXPECT_TRUE(in.trailing.empty());
      EXPECT_EQ(in.vector, PLMData(in.vector.size()));  // the nonce is not advanced by a failure
    }
  }
}

TEST(PLMEncryptorStream, HighLengthBitsOnChaChaAreRefused) {
  // The AEAD length is 14 bits; a ChaCha stream whose length block sets the high
  // bits is broken even though the low bits would fit.
  const PLMData key(32, 3);
  uint8_t length[2] = {0x40, 0x01};
  auto block = *PLMEncryptor::encryptDataOnce(B(length, 2), {}, key, PLMCipherMethod::kChaCha20IETFPoly1305);
  // The one payload byte sealed under nonce 1, taken from an ordinary chunk.
  Direction d = Direction::aead(PLMCipherMethod::kChaCha20IETFPoly1305, key);
  auto two = *d.encrypt(PLMData{0x42});
  PLMData stream = block;
  stream.insert(stream.end(), two.begin() + 18, two.end());
  Direction in = Direction::aead(PLMCipherMethod::kChaCha20IETFPoly1305, key);
  EXPECT_FALSE(in.decrypt(stream));
}

TEST(PLMEncryptorStream, FixedBlocksOf2022) {
  // Code 29 without length block: 11 bytes seal to 27; the receiver expecting 11
  // gets them back and keeps what follows.
  const PLMData key(16, 5);
  Direction out = Direction::aead(PLMCipherMethod::k2022BLAKE3AES128GCM, key);
  auto head = *out.encrypt(text("fixed head!"), false);
  EXPECT_EQ(head.size(), 27u);
  EXPECT_EQ(out.vector[0], 1);
  auto more = *out.encrypt(text("then chunks"));
  Direction in = Direction::aead(PLMCipherMethod::k2022BLAKE3AES128GCM, key);
  EXPECT_EQ(*in.decrypt(B(head).first(20), 11), PLMData{});  // not yet whole: waits
  EXPECT_EQ(in.trailing.size(), 20u);
  PLMData rest(head.begin() + 20, head.end());
  rest.insert(rest.end(), more.begin(), more.end());
  EXPECT_EQ(plm_string(*in.decrypt(rest, 11)), "fixed head!");
  EXPECT_EQ(in.trailing, more);
  PLMData pending = std::move(in.trailing);
  in.trailing.clear();
  EXPECT_EQ(plm_string(*in.decrypt(pending)), "then chunks");
  EXPECT_FALSE(out.encrypt(PLMData(65536), false));  // one block holds at most 65535 bytes
}

// A kept read buffer takes the plaintext (or the sealed chunks): what it held is
// written over, the bytes before `start` stay, and it ends with the result (or at
// `start` on failure).
TEST(PLMEncryptorStream, DecryptingIntoALongerBufferWritesOverItsOldBytes) {
  const PLMData plain = pattern(40000);
  struct Case {
    PLMCipherMethod method;
    size_t start, length;  // `out` before: `start` bytes to keep, then old bytes up to `length`
  } cases[] = {
      {PLMCipherMethod::kAES128GCM, 0, 70000},           {PLMCipherMethod::kAES128GCM, 0, 100},
      {PLMCipherMethod::kAES128GCM, 3, 70000},           {PLMCipherMethod::kChaCha20IETFPoly1305, 3, 3},
      {PLMCipherMethod::k2022BLAKE3AES128GCM, 5, 70000}, {PLMCipherMethod::kAES256CFB, 3, 70000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.method) << " start " << k.start << " length " << k.length);
    const bool aead = !PLMEncryptor::isStreamMethod(k.method);
    const PLMData key(PLMEncryptor::keyLengthOfMethod(k.method), 5);
    const PLMData vector(PLMEncryptor::initVectorLengthOfMethod(k.method), aead ? 0 : 9);
    Direction out(k.method, key, vector);
    const PLMData sealed = *out.encrypt(plain);
    // Sealing into a longer buffer writes over it the same way.
    Direction again(k.method, key, vector);
    PLMData sealedInto(70000, 0xEE);
    std::fill_n(sealedInto.begin(), k.start, 0x41);
    ASSERT_TRUE(PLMEncryptor::encryptData(plain, again.vector, again.key, &again.counter, again.cryptor, k.method, true,
                                          sealedInto, k.start));
    EXPECT_EQ(sealedInto, concat({PLMData(k.start, 0x41), sealed}));
    Direction in(k.method, key, vector);
    PLMData into(k.length, 0xEE);
    std::fill_n(into.begin(), k.start, 0x41);
    ASSERT_TRUE(PLMEncryptor::decryptData(sealed, in.vector, in.key, &in.counter, in.cryptor, k.method, in.trailing, 0,
                                          into, k.start));
    EXPECT_EQ(into, concat({PLMData(k.start, 0x41), plain}));
    if (!aead) continue;  // a stream cipher has no tag to break
    PLMData damaged = sealed;
    damaged[40] ^= 1;
    Direction broken(k.method, key, vector);
    PLMData failed(500, 0xEE);
    EXPECT_FALSE(PLMEncryptor::decryptData(damaged, broken.vector, broken.key, &broken.counter, broken.cryptor,
                                           k.method, broken.trailing, 0, failed, k.start));
    EXPECT_EQ(failed.size(), k.start);
  }
  // The fixed block of a 2022 response lands the same way.
  const PLMData key(16, 5);
  Direction out = Direction::aead(PLMCipherMethod::k2022BLAKE3AES128GCM, key);
  const PLMData head = *out.encrypt(text("fixed head!"), false);
  Direction in = Direction::aead(PLMCipherMethod::k2022BLAKE3AES128GCM, key);
  PLMData into(300, 0xEE);
  ASSERT_TRUE(
      PLMEncryptor::decryptData(head, in.vector, in.key, nullptr, in.cryptor, in.method, in.trailing, 11, into, 2));
  EXPECT_EQ(plm_string(PLMData(into.begin() + 2, into.end())), "fixed head!");
  EXPECT_EQ(into.size(), 13u);
}

TEST(PLMEncryptorStream, RequestAndResponseOf2022) {
  auto v = loadVectors("ss2022.json");
  for (auto& e : v["cases"]) {
    const uint32_t code = e["code"];
    const auto method = PLMCipherMethod(code);
    SCOPED_TRACE(code);
    const size_t keyLength = PLMEncryptor::keyLengthOfMethod(method);
    auto user = hexData(e["user_key"]), salt = hexData(e["salt"]);
    auto session = PLMEncryptor::blake3SessionSubkeyFromSharedKey(user, salt);
    session.resize(keyLength);
    EXPECT_EQ(session, hexData(e["session_subkey"]));

    // Identity headers: AES-ECB of the next key's BLAKE3 hash under the identity subkey.
    std::vector<PLMData> chain;
    for (auto& k : e["identity_keys"]) chain.push_back(hexData(k));
    chain.push_back(user);
    PLMData headers;
    for (size_t i = 0; i + 1 < chain.size(); i++) {
      auto sub = PLMEncryptor::blake3IdentitySubkeyFromSharedKey(chain[i], salt);
      sub.resize(keyLength);
      auto hash = PLMEncryptor::blake3HashData(chain[i + 1]);
      auto h = *PLMEncryptor::aesECBEncryptData(B(hash).first(16), sub);
      headers.insert(headers.end(), h.begin(), h.end());
    }
    EXPECT_EQ(headers, hexData(e["identity_headers"]));

    Direction out = Direction::aead(method, session);
    PLMData request = salt;
    request.insert(request.end(), headers.begin(), headers.end());
    ASSERT_TRUE(PLMEncryptor::encryptData(hexData(e["fixed_header"]), out.vector, out.key, nullptr, out.cryptor, method,
                                          false, request, request.size()));
    ASSERT_TRUE(PLMEncryptor::encryptData(hexData(e["variable_header"]), out.vector, out.key, nullptr, out.cryptor,
                                          method, false, request, request.size()));
    EXPECT_EQ(request, hexData(e["request"]));
    // The first payload follows in chunks of up to 65535 bytes.
    auto body = *out.encrypt(pattern(e["payload_length"].get<size_t>()));
    EXPECT_EQ(body.size(), e["body_length"].get<size_t>());
    EXPECT_EQ(sha256Hex(body), e["body_sha256"].get<std::string>());

    // The response: salt, the fixed header block expected at 11 + salt bytes, then
    // the announced first chunk, then ordinary chunks.
    auto response = hexData(e["response"]);
    auto rsalt = hexData(e["response_salt"]);
    auto rsession = PLMEncryptor::blake3SessionSubkeyFromSharedKey(user, rsalt);
    rsession.resize(keyLength);
    Direction in = Direction::aead(method, rsession);
    auto fixed = in.decrypt(B(response).subspan(keyLength), uint16_t(11 + keyLength));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(*fixed, hexData(e["response_fixed"]));
    const uint16_t firstLength = uint16_t((*fixed)[9 + keyLength] << 8 | (*fixed)[10 + keyLength]);
    PLMData pending = std::move(in.trailing);
    in.trailing.clear();
    auto first = in.decrypt(pending, firstLength);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, hexData(e["response_first"]));
    pending = std::move(in.trailing);
    in.trailing.clear();
    EXPECT_EQ(*in.decrypt(pending), hexData(e["response_later"]));
  }
}

TEST(PLMEncryptorStream, AESHelpers) {
  const PLMData key(16, 1), block(16, 2);
  auto cbc = *PLMEncryptor::aesEncryptData(block, key);
  ASSERT_EQ(cbc.size(), 32u);
  EXPECT_EQ(PLMData(cbc.begin(), cbc.begin() + 16), *PLMEncryptor::aesECBEncryptData(block, key));
  EXPECT_EQ(*PLMEncryptor::aesDecryptData(cbc, key), block);
  EXPECT_EQ(*PLMEncryptor::aesECBDecryptData(*PLMEncryptor::aesECBEncryptData(block, key), key), block);
  EXPECT_FALSE(PLMEncryptor::aesECBEncryptData(PLMData(15), key));
  EXPECT_FALSE(PLMEncryptor::aesECBEncryptData(block, PLMData(20)));
  EXPECT_FALSE(PLMEncryptor::aesDecryptData(PLMData(32, 0), key));  // bad padding
}
