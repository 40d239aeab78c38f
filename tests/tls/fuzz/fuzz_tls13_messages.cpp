// Every reader of a server's TLS 1.3 handshake message, and the certificate
// decompression behind CompressedCertificate: the first byte picks the reader, the
// rest is the message body.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tls/PLMTLS13Certificates.h"
#include "tls/PLMTLS13Messages.h"

using namespace plm::tls13;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> body(data + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      parseServerHello(body);
      break;
    case 1:
      parseEncryptedExtensions(body);
      break;
    case 2:
      parseCertificate(body);
      break;
    case 3:
      if (auto m = parseCompressedCertificate(body)) {
        if (auto plain = decompressCertificate(*m)) parseCertificate(*plain);
      }
      break;
    case 4:
      parseCertificateRequest(body);
      break;
    case 5:
      parseCertificateVerify(body);
      break;
    case 6:
      parseNewSessionTicket(body);
      break;
    case 7:
      parseKeyUpdate(body);
      break;
    default:
      parseExtensions(body);
      break;
  }
  return 0;
}
