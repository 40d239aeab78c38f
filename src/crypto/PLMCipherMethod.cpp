#include "crypto/PLMCipherMethod.h"

#include <iterator>

namespace {

using M = PLMCipherMethod;
using F = PLMCipherFamily;
using P = PLMCipherPrimitive;

// Indexed by code. Some historical ciphers keep their name but are no longer read.
// clang-format off
constexpr PLMCipherMethodInfo kMethods[] = {
    {M::kUnsupported, "", false, F::kRefused, P::kNone, 16, 0, 0, 0},
    {M::kNone, "none", true, F::kNone, P::kNone, 16, 0, 0, 0},
    {M::kTable, "table", false, F::kRefused, P::kNone, 0, 0, 0, 0},
    {M::kRC4, "rc4", false, F::kRefused, P::kNone, 0, 0, 0, 0},
    {M::kRC4MD5, "rc4-md5", true, F::kStream, P::kRC4, 16, 16, 0, 0},
    {M::kRC4MD56, "rc4-md5-6", true, F::kStream, P::kRC4, 16, 6, 0, 0},
    {M::kAES128CFB, "aes-128-cfb", true, F::kStream, P::kAES128CFB, 16, 16, 0, 0},
    {M::kAES192CFB, "aes-192-cfb", true, F::kStream, P::kAES192CFB, 24, 16, 0, 0},
    {M::kAES256CFB, "aes-256-cfb", true, F::kStream, P::kAES256CFB, 32, 16, 0, 0},
    {M::kAES128CTR, "aes-128-ctr", true, F::kStream, P::kAES128CTR, 16, 16, 0, 0},
    {M::kAES192CTR, "aes-192-ctr", true, F::kStream, P::kAES192CTR, 24, 16, 0, 0},
    {M::kAES256CTR, "aes-256-ctr", true, F::kStream, P::kAES256CTR, 32, 16, 0, 0},
    {M::kBFCFB, "bf-cfb", true, F::kStream, P::kBFCFB, 16, 8, 0, 0},
    {M::kCamellia128CFB, "camellia-128-cfb", false, F::kRefused, P::kNone, 0, 0, 0, 0},
    {M::kCamellia192CFB, "camellia-192-cfb", false, F::kRefused, P::kNone, 0, 0, 0, 0},
    {M::kCamellia256CFB, "camellia-256-cfb", false, F::kRefused, P::kNone, 0, 0, 0, 0},
    {M::kCAST5CFB, "cast5-cfb", true, F::kStream, P::kCAST5CFB, 16, 8, 0, 0},
    {M::kDESCFB, "des-cfb", true, F::kStream, P::kDESCFB, 8, 8, 0, 0},
    {M::kIDEACFB, "idea-cfb", false, F::kRefused, P::kNone, 0, 0, 0, 0},
    {M::kRC2CFB, "rc2-cfb", true, F::kStream, P::kRC2CFB, 16, 8, 0, 0},
    {M::kSeedCFB, "seed-cfb", false, F::kRefused, P::kNone, 0, 0, 0, 0},
    {M::kSalsa20, "salsa20", true, F::kStream, P::kSalsa20, 32, 8, 0, 0},
    {M::kChaCha20, "chacha20", true, F::kStream, P::kChaCha20, 32, 8, 0, 0},
    {M::kChaCha20IETF, "chacha20-ietf", true, F::kStream, P::kChaCha20IETF, 32, 12, 0, 0},
    {M::kAES128GCM, "aes-128-gcm", true, F::kAEAD, P::kAES128GCM, 16, 12, 16, 16},
    {M::kAES192GCM, "aes-192-gcm", true, F::kAEAD, P::kAES192GCM, 24, 12, 24, 16},
    {M::kAES256GCM, "aes-256-gcm", true, F::kAEAD, P::kAES256GCM, 32, 12, 32, 16},
    {M::kChaCha20IETFPoly1305, "chacha20-ietf-poly1305", true, F::kAEAD, P::kChaCha20Poly1305, 32, 12, 32, 16},
    {M::kXChaCha20IETFPoly1305, "xchacha20-ietf-poly1305", true, F::kAEAD, P::kXChaCha20IETFPoly1305, 32, 24, 32, 16},
    {M::k2022BLAKE3AES128GCM, "2022-blake3-aes-128-gcm", true, F::k2022, P::kAES128GCM, 16, 12, 16, 16},
    {M::k2022BLAKE3AES256GCM, "2022-blake3-aes-256-gcm", true, F::k2022, P::kAES256GCM, 32, 12, 32, 16},
};
// clang-format on

constexpr bool rowsFollowCodes() {
  for (size_t i = 0; i < std::size(kMethods); i++)
    if (static_cast<size_t>(kMethods[i].method) != i) return false;
  return true;
}
static_assert(rowsFollowCodes(), "a row per code, in code order");

}  // namespace

const PLMCipherMethodInfo* PLMCipherMethodInfo::of(PLMCipherMethod method) {
  const auto code = static_cast<size_t>(method);
  return code < std::size(kMethods) ? &kMethods[code] : nullptr;
}

PLMCipherMethod PLMCipherMethodInfo::methodNamed(std::string_view lowerCaseName) {
  if (lowerCaseName == "chacha20-poly1305") return PLMCipherMethod::kChaCha20IETFPoly1305;
  for (const PLMCipherMethodInfo& row : kMethods)
    if (row.readable && row.name == lowerCaseName) return row.method;
  return PLMCipherMethod::kUnsupported;
}

std::span<const PLMCipherMethodInfo> PLMCipherMethodInfo::all() {
  return kMethods;
}
