#pragma once
// One running RC4 keystream (auth_chain's payload cipher): keyed once, then every
// call goes on where the last one stopped. Owned by one plugin instance; not
// thread-safe.
#include <cstdint>
#include <span>

struct evp_cipher_ctx_st;

class PLMSSRRC4 {
 public:
  PLMSSRRC4() = default;
  ~PLMSSRRC4();
  PLMSSRRC4(const PLMSSRRC4&) = delete;
  PLMSSRRC4& operator=(const PLMSSRRC4&) = delete;

  // False when the crypto library cannot serve RC4 (its legacy provider is missing).
  bool setKey(std::span<const uint8_t> key);
  bool isReady() const { return ctx_ != nullptr; }
  // `out` holds data.size() bytes and may equal data.data().
  bool update(std::span<const uint8_t> data, uint8_t* out);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;
};
