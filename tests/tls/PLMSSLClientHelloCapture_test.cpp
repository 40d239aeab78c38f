// The hello of a proxy line as a raw listener receives it from the socket: the browser
// layout byte for byte apart from its random parts, for every shape a line can give it
// (name or address, ALPN or none, tickets or none), and the checked-in capture
// (fixtures/client_hello.hex, canonical form; refresh with PLM_WRITE_FIXTURES=1).
#include <fstream>
#include <sstream>

#include "TLSTestSupport.h"

using namespace plm::test;

TEST(PLMSSLClientHelloCapture, EveryShapeIsTheBrowserLayoutByteForByte) {
  struct Shape {
    const char* name;
    std::string serverName;
    std::vector<std::string> alpn;
    bool tickets;
  };
  const Shape shapes[] = {
      {"name, h2 and http/1.1, tickets", "example.com", {"h2", "http/1.1"}, true},
      {"name, no ALPN, no tickets", "localhost", {}, false},
      {"address (no server_name), http/1.1", "192.0.2.7", {"http/1.1"}, true},
      {"long name (no padding left)", std::string(200, 'a') + ".example", {}, true},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    PLMTLSOptions options;
    options.serverName = shape.serverName;
    options.alpn = alpnWire(shape.alpn);
    options.noSessionTicket = !shape.tickets;
    const PLMData live = captureClientHello(options);
    EXPECT_EQ(hexFromBytes(canonicalClientHello(live)),
              hexFromBytes(expectedProxyClientHello(shape.serverName, options.alpn, shape.tickets)))
        << hexFromBytes(live);
    ClientHello hello;
    ASSERT_TRUE(parseClientHello(live, &hello));
    // The random parts are random: GREASE values from the seed, a fresh session id.
    EXPECT_TRUE(isGrease(hello.cipherSuites.front()));
    EXPECT_EQ(hello.sessionID.size(), 32u);
    EXPECT_NE(hello.sessionID, PLMData(32, 0));
  }
}

TEST(PLMSSLClientHelloCapture, TheCheckedInCaptureIsStillWhatTheSocketSends) {
  PLMTLSOptions options;
  options.serverName = "example.com";
  options.alpn = alpnWire({"h2", "http/1.1"});
  const PLMData canonical = canonicalClientHello(captureClientHello(options));
  const std::string path = fixturePath("fixtures/client_hello.hex");
  if (getenv("PLM_WRITE_FIXTURES")) std::ofstream(path) << hexFromBytes(canonical) << "\n";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing fixture " << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(hexFromBytes(canonical) + "\n", text.str());
}
