#include "outbound/ssr/PLMSSRPluginRegistry.h"

#include <array>

#include "outbound/ssr/PLMSSRAuthAES128Protocol.h"
#include "outbound/ssr/PLMSSRAuthChainProtocol.h"
#include "outbound/ssr/PLMSSRAuthProtocol.h"
#include "outbound/ssr/PLMSSRHTTPSimpleObfs.h"
#include "outbound/ssr/PLMSSRTLSTicketObfs.h"

namespace {

using Kind = PLMSSRPluginKind;
using Variant = PLMSSRAuthProtocol::Variant;

// Shared records: the auth protocols count connections under an 8-byte client
// identifier, auth_chain under a 4-byte one; the TLS plugins name every
// connection's session with 32 bytes; the HTTP plugins keep a byte nobody reads.
std::shared_ptr<PLMSSRSharedRecord> authRecord() {
  return PLMSSRSharedRecord::make(8, true);
}
std::shared_ptr<PLMSSRSharedRecord> chainRecord() {
  return PLMSSRSharedRecord::make(4, true);
}
std::shared_ptr<PLMSSRSharedRecord> sessionRecord() {
  return PLMSSRSharedRecord::make(32, false);
}
std::shared_ptr<PLMSSRSharedRecord> emptyRecord() {
  return PLMSSRSharedRecord::make(1, false);
}

template <Variant V>
std::unique_ptr<PLMSSRPluginInstance> auth() {
  return std::make_unique<PLMSSRAuthProtocol>(V);
}
template <bool SHA1>
std::unique_ptr<PLMSSRPluginInstance> authAES128() {
  return std::make_unique<PLMSSRAuthAES128Protocol>(SHA1);
}
template <bool B>
std::unique_ptr<PLMSSRPluginInstance> authChain() {
  return std::make_unique<PLMSSRAuthChainProtocol>(B);
}
template <bool Post>
std::unique_ptr<PLMSSRPluginInstance> httpSimple() {
  return std::make_unique<PLMSSRHTTPSimpleObfs>(Post);
}
template <bool Fast>
std::unique_ptr<PLMSSRPluginInstance> tlsTicket() {
  return std::make_unique<PLMSSRTLSTicketObfs>(Fast);
}

// clang-format off
const std::array<PLMSSRPluginClass, 13> kPlugins = {{
    {"verify_simple",          Kind::Protocol, 0, false, authRecord,    auth<Variant::VerifySimple>},
    {"auth_simple",            Kind::Protocol, 0, false, authRecord,    auth<Variant::AuthSimple>},
    {"auth_sha1",              Kind::Protocol, 0, false, authRecord,    auth<Variant::AuthSHA1>},
    {"auth_sha1_v2",           Kind::Protocol, 0, false, authRecord,    auth<Variant::AuthSHA1V2>},
    {"auth_sha1_v4",           Kind::Protocol, 0, false, authRecord,    auth<Variant::AuthSHA1V4>},
    {"auth_aes128_md5",        Kind::Protocol, 9, true,  authRecord,    authAES128<false>},
    {"auth_aes128_sha1",       Kind::Protocol, 9, true,  authRecord,    authAES128<true>},
    {"auth_chain_a",           Kind::Protocol, 4, true,  chainRecord,   authChain<false>},
    {"auth_chain_b",           Kind::Protocol, 4, true,  chainRecord,   authChain<true>},
    {"http_simple",            Kind::Obfs,     0, false, emptyRecord,   httpSimple<false>},
    {"http_post",              Kind::Obfs,     0, false, emptyRecord,   httpSimple<true>},
    {"tls1.2_ticket_auth",     Kind::Obfs,     5, false, sessionRecord, tlsTicket<false>},
    {"tls1.2_ticket_fastauth", Kind::Obfs,     5, false, sessionRecord, tlsTicket<true>},
}};
// clang-format on

}  // namespace

const PLMSSRPluginClass* PLMSSRPluginRegistry::newObfsClass(std::string_view name) {
  for (const auto& plugin : kPlugins) {
    if (plugin.name == name) return &plugin;
  }
  return nullptr;
}
