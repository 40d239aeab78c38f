// The HTTP backend's reading of a client's bytes: the head as the first read brings
// it, as plain and TLS, and the rest as the body it announces.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tunnel/api/PLMHTTPBackendRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (bool tls : {false, true}) {
    PLMHTTPBackendRequest request;
    if (PLMHTTPBackendRequest::readHead(bytes, tls, &request) != PLMHTTPBackendRequest::Head::Parsed) continue;
    if (!request.hasBody() || !request.lengthAcceptable) continue;
    PLMData body;
    request.readBody(bytes.subspan(request.headLength), &body);
  }
  return 0;
}
