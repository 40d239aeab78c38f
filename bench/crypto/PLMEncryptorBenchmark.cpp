// Throughput of the AEAD chunk ciphers beside the raw library figure of the same
// cipher, so the cost of the framing (length blocks, nonce handling, buffers) shows.
//
//   build/bin/bench_crypto --benchmark_counters_tabular=true
//
// "Chunk" rows run PLMEncryptor on one direction as the outbound connection does
// (one reused output buffer); "Raw" rows seal the same bytes in one call of EVP
// (context and key schedule kept) or libsodium. Bytes/s count plaintext bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <string>

#include "crypto/PLMEncryptor.h"
#include "crypto/PLMOpenSSL.h"

namespace {

constexpr PLMCipherMethod kMethods[] = {PLMCipherMethod::kAES128GCM, PLMCipherMethod::kAES256GCM,
                                        PLMCipherMethod::kChaCha20IETFPoly1305};

std::string nameOf(PLMCipherMethod m) {
  return std::string(PLMCipherMethodInfo::of(m)->name);
}

void ChunkEncrypt(benchmark::State& state) {
  const PLMCipherMethod method = kMethods[state.range(0)];
  const size_t size = size_t(state.range(1));
  state.SetLabel(nameOf(method));
  PLMData key(PLMEncryptor::keyLengthOfMethod(method), 7), nonce(12), data(size, 0x5A), out;
  out.reserve(size + 128);
  PLMCipherContext cryptor;
  for (auto _ : state) {
    if (!PLMEncryptor::encryptData(data, nonce, key, nullptr, cryptor, method, true, out, 0)) {
      state.SkipWithError("encryption failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void ChunkDecrypt(benchmark::State& state) {
  const PLMCipherMethod method = kMethods[state.range(0)];
  const size_t size = size_t(state.range(1));
  state.SetLabel(nameOf(method));
  PLMData key(PLMEncryptor::keyLengthOfMethod(method), 7), nonce(12), data(size, 0x5A);
  PLMCipherContext sealer;
  const PLMData sealed = *PLMEncryptor::encryptData(data, nonce, key, nullptr, sealer, method);
  PLMData out, trailing;
  out.reserve(size);
  PLMCipherContext cryptor;
  for (auto _ : state) {
    std::fill(nonce.begin(), nonce.end(), 0);
    // A failed open would measure nothing: stop rather than report its speed.
    if (!PLMEncryptor::decryptData(sealed, nonce, key, nullptr, cryptor, method, trailing, 0, out, 0) ||
        out.size() != size) {
      state.SkipWithError("decryption failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void RawSeal(benchmark::State& state) {
  const PLMCipherMethod method = kMethods[state.range(0)];
  const size_t size = size_t(state.range(1));
  state.SetLabel(nameOf(method));
  PLMOpenSSLInit();
  PLMData key(PLMEncryptor::keyLengthOfMethod(method), 7), nonce(12), data(size, 0x5A), out(size + 16);
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* ctx = nullptr;
  if (method != PLMCipherMethod::kChaCha20IETFPoly1305) {
    cipher = EVP_CIPHER_fetch(nullptr, method == PLMCipherMethod::kAES128GCM ? "AES-128-GCM" : "AES-256-GCM", nullptr);
    ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr);
  }
  for (auto _ : state) {
    if (ctx) {
      int len = 0;
      EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr);
      EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), int(size));
      EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + size);
    } else {
      unsigned long long tagLen;
      crypto_aead_chacha20poly1305_ietf_encrypt_detached(out.data(), out.data() + size, &tagLen, data.data(), size,
                                                         nullptr, 0, nullptr, nonce.data(), key.data());
    }
    nonce[0]++;
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The same AEAD from both libraries side by side, 64 bytes (a length block or a short
// request) and 16 KiB sealed and opened per call, to choose for each cipher and size the
// faster one (the chunk ciphers use that one).
enum class Library { EVP, Sodium };
enum class Aead { AES128GCM, AES256GCM, ChaCha20Poly1305, XChaCha20Poly1305 };

const char* nameOf(Aead a) {
  switch (a) {
    case Aead::AES128GCM:
      return "aes-128-gcm";
    case Aead::AES256GCM:
      return "aes-256-gcm";
    case Aead::ChaCha20Poly1305:
      return "chacha20-ietf-poly1305";
    case Aead::XChaCha20Poly1305:
      return "xchacha20-ietf-poly1305";
  }
  return "";
}

void LibrarySealOpen(benchmark::State& state) {
  const auto library = Library(state.range(0));
  const auto aead = Aead(state.range(1));
  const size_t size = size_t(state.range(2));
  state.SetLabel(std::string(library == Library::EVP ? "EVP " : "libsodium ") + nameOf(aead));
  PLMOpenSSLInit();
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium unavailable");
    return;
  }
  const size_t keyLength = aead == Aead::AES128GCM ? 16 : 32;
  const size_t nonceLength = aead == Aead::XChaCha20Poly1305 ? 24 : 12;
  PLMData key(keyLength, 7), nonce(nonceLength), data(size, 0x5A), sealed(size + 16), opened(size);
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* sealer = nullptr;
  EVP_CIPHER_CTX* opener = nullptr;
  crypto_aead_aes256gcm_state sodiumAES;
  if (library == Library::EVP) {
    const char* name = aead == Aead::AES128GCM          ? "AES-128-GCM"
                       : aead == Aead::AES256GCM        ? "AES-256-GCM"
                       : aead == Aead::ChaCha20Poly1305 ? "ChaCha20-Poly1305"
                                                        : nullptr;
    if (!name) {
      state.SkipWithError("not in OpenSSL");
      return;
    }
    cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    sealer = EVP_CIPHER_CTX_new();
    opener = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(sealer, cipher, key.data(), nullptr, nullptr);
    EVP_DecryptInit_ex2(opener, cipher, key.data(), nullptr, nullptr);
  } else if (aead == Aead::AES128GCM || ((aead == Aead::AES256GCM) && !crypto_aead_aes256gcm_is_available())) {
    state.SkipWithError("not in libsodium on this machine");
    return;
  } else if (aead == Aead::AES256GCM) {
    crypto_aead_aes256gcm_beforenm(&sodiumAES, key.data());
  }
  for (auto _ : state) {
    bool ok = true;
    if (library == Library::EVP) {
      int len = 0;
      ok = EVP_EncryptInit_ex2(sealer, nullptr, nullptr, nonce.data(), nullptr) &&
           EVP_EncryptUpdate(sealer, sealed.data(), &len, data.data(), int(size)) &&
           EVP_EncryptFinal_ex(sealer, sealed.data() + len, &len) &&
           EVP_CIPHER_CTX_ctrl(sealer, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + size) &&
           EVP_DecryptInit_ex2(opener, nullptr, nullptr, nonce.data(), nullptr) &&
           EVP_DecryptUpdate(opener, opened.data(), &len, sealed.data(), int(size)) &&
           EVP_CIPHER_CTX_ctrl(opener, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + size) &&
           EVP_DecryptFinal_ex(opener, opened.data() + len, &len);
    } else {
      unsigned long long tagLength = 0;
      const uint8_t* tag = sealed.data() + size;
      switch (aead) {
        case Aead::AES256GCM:
          crypto_aead_aes256gcm_encrypt_detached_afternm(sealed.data(), sealed.data() + size, &tagLength, data.data(),
                                                         size, nullptr, 0, nullptr, nonce.data(), &sodiumAES);
          ok = crypto_aead_aes256gcm_decrypt_detached_afternm(opened.data(), nullptr, sealed.data(), size, tag, nullptr,
                                                              0, nonce.data(), &sodiumAES) == 0;
          break;
        case Aead::ChaCha20Poly1305:
          crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed.data(), sealed.data() + size, &tagLength,
                                                             data.data(), size, nullptr, 0, nullptr, nonce.data(),
                                                             key.data());
          ok = crypto_aead_chacha20poly1305_ietf_decrypt_detached(opened.data(), nullptr, sealed.data(), size, tag,
                                                                  nullptr, 0, nonce.data(), key.data()) == 0;
          break;
        default:
          crypto_aead_xchacha20poly1305_ietf_encrypt_detached(sealed.data(), sealed.data() + size, &tagLength,
                                                              data.data(), size, nullptr, 0, nullptr, nonce.data(),
                                                              key.data());
          ok = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(opened.data(), nullptr, sealed.data(), size, tag,
                                                                   nullptr, 0, nonce.data(), key.data()) == 0;
          break;
      }
    }
    if (!ok) {
      state.SkipWithError("seal or open failed");
      break;
    }
    nonce[0]++;
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(sealer);
  EVP_CIPHER_CTX_free(opener);
  EVP_CIPHER_free(cipher);
  // Each byte is sealed once and opened once.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}

// What one connection's ciphers cost a client: the subkey of its own salt and of the
// server's, a short request sealed and the server's short answer opened, each one chunk
// (length block and payload) on a direction's new context.
void ConnectionCiphers(benchmark::State& state) {
  const PLMCipherMethod method = kMethods[state.range(0)];
  state.SetLabel(nameOf(method));
  const PLMData master(PLMEncryptor::keyLengthOfMethod(method), 7), request(60, 0x5A);
  PLMData salt(PLMEncryptor::saltLengthOfMethod(method), 1);
  const PLMData serverSalt(salt.size(), 2);
  PLMData answer;
  {
    PLMData nonce(12);
    PLMCipherContext server;
    PLMEncryptor::encryptData(PLMData(40, 0x3C), nonce, PLMEncryptor::subKeyOfKey(master, serverSalt), nullptr, server,
                              method, true, answer, 0);
  }
  PLMData sealed, opened, trailing;
  for (auto _ : state) {
    salt[0]++;
    PLMData sealNonce(12), openNonce(12);
    PLMCipherContext sealer, opener;
    sealed.clear();
    const bool ok = PLMEncryptor::encryptData(request, sealNonce, PLMEncryptor::subKeyOfKey(master, salt), nullptr,
                                              sealer, method, true, sealed, 0) &&
                    PLMEncryptor::decryptData(answer, openNonce, PLMEncryptor::subKeyOfKey(master, serverSalt), nullptr,
                                              opener, method, trailing, 0, opened, 0) &&
                    opened.size() == 40;
    if (!ok) {
      state.SkipWithError("a cipher failed");
      break;
    }
    benchmark::DoNotOptimize(sealed.data());
    benchmark::DoNotOptimize(opened.data());
  }
}

void methods(benchmark::internal::Benchmark* b) {
  for (int m = 0; m < 3; m++) b->Args({m});
}

void libraries(benchmark::internal::Benchmark* b) {
  for (int n : {64, 16384})
    for (int a = 0; a < 4; a++)
      for (int l = 0; l < 2; l++) b->Args({l, a, n});
}

// Methods 0-2 by 16383 bytes (one full chunk) and 16384 bytes (16 KiB: a full chunk and one byte).
void sizes(benchmark::internal::Benchmark* b) {
  for (int m = 0; m < 3; m++)
    for (int n : {16383, 16384}) b->Args({m, n});
}

}  // namespace

BENCHMARK(ChunkEncrypt)->Apply(sizes);
BENCHMARK(ChunkDecrypt)->Apply(sizes);
BENCHMARK(RawSeal)->Apply(sizes);
BENCHMARK(LibrarySealOpen)->Apply(libraries);
BENCHMARK(ConnectionCiphers)->Apply(methods);
BENCHMARK_MAIN();
