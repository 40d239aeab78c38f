#include "crypto/PLMCipherMethod.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMEncryptor.h"

using M = PLMCipherMethod;

TEST(PLMCipherMethod, NamesReadBackOnlyForMethodsThatRun) {
  for (const PLMCipherMethodInfo& row : PLMCipherMethodInfo::all()) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(uint32_t(row.method)));
    EXPECT_EQ(PLMCipherMethodInfo::of(row.method), &row);
    const M back = PLMCipherMethodInfo::methodNamed(row.name);
    EXPECT_EQ(back, row.readable ? row.method : M::kUnsupported);
    EXPECT_EQ(row.readable, row.family != PLMCipherFamily::kRefused);
  }
  EXPECT_EQ(PLMCipherMethodInfo::all().size(), 31u);
  EXPECT_EQ(PLMCipherMethodInfo::of(M(31)), nullptr);
  EXPECT_EQ(PLMCipherMethodInfo::methodNamed("chacha20-poly1305"), M::kChaCha20IETFPoly1305);
  for (const char* text : {"", "AES-128-GCM", "aes-128-gcm ", "camellia-128-cfb", "table", "aes-128"})
    EXPECT_EQ(PLMCipherMethodInfo::methodNamed(text), M::kUnsupported) << text;
}

// The table's lengths are the ones the library's cipher really has, so a wrong
// primitive in a row cannot hide behind a round trip.
TEST(PLMCipherMethod, RowsAgreeWithTheLibraryCipher) {
  PLMEncryptor::encryptor();
  for (const PLMCipherMethodInfo& row : PLMCipherMethodInfo::all()) {
    SCOPED_TRACE(std::string(row.name));
    const bool aead = row.family == PLMCipherFamily::kAEAD || row.family == PLMCipherFamily::k2022;
    EXPECT_EQ(row.saltLength != 0, aead);
    EXPECT_EQ(row.tagLength != 0, aead);
    if (aead) {
      EXPECT_EQ(row.saltLength, row.keyLength);
    }
    if (row.primitive >= PLMCipherPrimitive::kOpenSSLCount) continue;
    const EVP_CIPHER* cipher = plm::crypto::cipher(row.primitive);
    ASSERT_NE(cipher, nullptr) << "provider missing";
    EXPECT_EQ(size_t(EVP_CIPHER_get_key_length(cipher)), row.keyLength);
    // RC4 is keyed with MD5(key || vector) and has no vector of its own.
    if (row.primitive != PLMCipherPrimitive::kRC4) {
      EXPECT_EQ(size_t(EVP_CIPHER_get_iv_length(cipher)), row.vectorLength);
    }
  }
  EXPECT_EQ(plm::crypto::cipher(PLMCipherPrimitive::kSalsa20), nullptr);
}
