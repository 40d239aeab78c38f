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

#include "crypto/PLMEncryptor.h"
#include "crypto/PLMOpenSSL.h"

namespace {

constexpr uint32_t kMethods[] = {PLMCipherMethod::kAES128GCM, PLMCipherMethod::kAES256GCM,
                                 PLMCipherMethod::kChaCha20IETFPoly1305};

const char* nameOf(uint32_t m) {
  return m == PLMCipherMethod::kAES128GCM   ? "aes-128-gcm"
         : m == PLMCipherMethod::kAES256GCM ? "aes-256-gcm"
                                            : "chacha20-ietf-poly1305";
}

void ChunkEncrypt(benchmark::State& state) {
  const uint32_t method = kMethods[state.range(0)];
  const size_t size = size_t(state.range(1));
  state.SetLabel(nameOf(method));
  PLMData key(PLMEncryptor::keyLengthOfMethod(method), 7), nonce(12), data(size, 0x5A), out;
  out.reserve(size + 128);
  PLMCipherContext cryptor;
  for (auto _ : state) {
    out.clear();
    if (!PLMEncryptor::encryptData(data, nonce, key, nullptr, cryptor, method, true, out)) {
      state.SkipWithError("encryption failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void ChunkDecrypt(benchmark::State& state) {
  const uint32_t method = kMethods[state.range(0)];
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
    out.clear();
    // A failed open would measure nothing: stop rather than report its speed.
    if (!PLMEncryptor::decryptData(sealed, nonce, key, nullptr, cryptor, method, trailing, 0, out) ||
        out.size() != size) {
      state.SkipWithError("decryption failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void RawSeal(benchmark::State& state) {
  const uint32_t method = kMethods[state.range(0)];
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

// Methods 0-2 by 16383 bytes (one full chunk) and 16384 bytes (16 KiB: a full chunk and one byte).
void sizes(benchmark::internal::Benchmark* b) {
  for (int m = 0; m < 3; m++)
    for (int n : {16383, 16384}) b->Args({m, n});
}

}  // namespace

BENCHMARK(ChunkEncrypt)->Apply(sizes);
BENCHMARK(ChunkDecrypt)->Apply(sizes);
BENCHMARK(RawSeal)->Apply(sizes);
BENCHMARK_MAIN();
