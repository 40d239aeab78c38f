#pragma once
// The servers the end-to-end suites dial through, each started on free loopback
// ports and ended with the object: Debian's own (v2ray, ss-server, obfs-server,
// trojan, tinyproxy, microsocks, danted, stunnel) and the independent ones written
// for these tests in Python (peers/).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DialTestSupport.h"
#include "V2RayTestPeer.h"

namespace plm::test {

inline constexpr const char* kSystemPython3 = "/usr/bin/python3";

inline std::unique_ptr<Peer> startPeer(const std::vector<std::string>& argv, uint16_t port, const std::string& name) {
  auto peer = std::make_unique<Peer>(argv);
  // Python peers took over 5 s to start under full load.
  EXPECT_TRUE(waitForListener(port, std::chrono::seconds(20))) << name << " did not start";
  return peer;
}

// One v2ray with an inbound per protocol and transport.
struct V2RayPeers {
  TemporaryFolder folder;
  std::unique_ptr<TestCertificate> certificate;
  std::unique_ptr<Peer> peer;
  std::map<std::string, uint16_t> ports;

  V2RayPeers() {
    certificate = std::make_unique<TestCertificate>(folder);
    const std::string tls = R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
                            certificate->cert + R"(","keyFile":")" + certificate->key + R"("}]})";
    const std::string vmess =
        R"("protocol":"vmess","settings":{"clients":[{"id":")" + std::string(kTestUUID) + R"(","alterId":4}]})";
    const std::string vless =
        R"("protocol":"vless","settings":{"clients":[{"id":")" + std::string(kTestUUID) + R"("}],"decryption":"none"})";
    const std::string trojan = R"("protocol":"trojan","settings":{"clients":[{"password":"trojan-pw"}]})";
    const std::string ss = R"("protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"ss-pw"})";
    auto ws = [](const std::string& path) { return R"("network":"ws","wsSettings":{"path":")" + path + R"("})"; };
    const std::vector<std::pair<std::string, std::string>> inbounds = {
        {"ss-ws", ss + R"(,"streamSettings":{)" + ws("/ss") + "}"},
        {"ss-wss", ss + R"(,"streamSettings":{)" + ws("/ss") + "," + tls + "}"},
        {"vmess-tcp", vmess},
        {"vmess-http", vmess + R"(,"streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http"}}})"},
        {"vmess-ws", vmess + R"(,"streamSettings":{)" + ws("/vmess") + "}"},
        {"vmess-tls", vmess + R"(,"streamSettings":{"network":"tcp",)" + tls + "}"},
        {"vmess-wss", vmess + R"(,"streamSettings":{)" + ws("/vmess") + "," + tls + "}"},
        {"vless-tcp", vless},
        {"vless-tls", vless + R"(,"streamSettings":{"network":"tcp",)" + tls + "}"},
        {"vless-ws", vless + R"(,"streamSettings":{)" + ws("/vless") + "}"},
        {"trojan-tls", trojan + R"(,"streamSettings":{"network":"tcp",)" + tls + "}"},
        {"trojan-wss", trojan + R"(,"streamSettings":{)" + ws("/trojan") + "," + tls + "}"},
        {"trojan-ws", trojan + R"(,"streamSettings":{)" + ws("/trojan") + "}"},
        {"trojan-tcp", trojan + R"(,"streamSettings":{"network":"tcp"})"},
    };
    std::string list;
    for (const auto& [name, body] : inbounds) {
      const uint16_t port = freePort();
      ports[name] = port;
      if (!list.empty()) list += ",";
      list += R"({"listen":"127.0.0.1","port":)" + std::to_string(port) + "," + body + "}";
    }
    // No lingering once a side has ended: dial ends when the server does (level 0, the
    // inbounds). The freedom outbound (level 1) keeps one second after the origin closed:
    // at 0 its time-out cancels the connection before its answer pipe is marked closed,
    // and now and then that drops what the pipe still holds (up to its 512 KiB buffer)
    // before the inbound has passed it on.
    folder.write("config.json", R"({"log":{"loglevel":"none"},"policy":{"levels":{"0":{"uplinkOnly":0,)"
                                R"("downlinkOnly":0},"1":{"uplinkOnly":1,"downlinkOnly":0}}},"inbounds":[)" +
                                    list + R"(],"outbounds":[{"protocol":"freedom","settings":{"userLevel":1}}]})");
    peer = std::make_unique<Peer>(std::vector<std::string>{"v2ray", "-config", folder.file("config.json")});
    for (const auto& [name, port] : ports) EXPECT_TRUE(waitForListener(port)) << "v2ray did not open " << name;
  }
  std::string at(const std::string& name) const { return "127.0.0.1:" + std::to_string(ports.at(name)); }
};

// ss-server with one method.
struct ShadowsocksLibev {
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  ShadowsocksLibev(const std::string& method, const std::string& password) {
    peer = startPeer({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", password, "-m", method}, port,
                     "ss-server");
  }
  std::string at() const { return "127.0.0.1:" + std::to_string(port); }
};

// An OpenSSL configuration that keeps every TLS context of a program at TLS 1.2 at
// most (for servers that have no switch of their own), written into `folder`.
inline std::string writeTLS12OpenSSLConfig(const TemporaryFolder& folder) {
  folder.write("openssl-tls12.cnf",
               "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n[ssl_sect]\n"
               "system_default = system_default_sect\n[system_default_sect]\nMaxProtocol = TLSv1.2\n");
  return folder.file("openssl-tls12.cnf");
}

// trojan in front of nothing: a wrong password falls back to a port nobody serves.
// With `tls12`, its OpenSSL speaks TLS 1.2 at most.
struct TrojanGFW {
  TemporaryFolder folder;
  TestCertificate certificate{folder};
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  explicit TrojanGFW(const std::string& password, bool tls12 = false) {
    folder.write("config.json", R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" +
                                    std::to_string(port) + R"(,"remote_addr":"127.0.0.1","remote_port":)" +
                                    std::to_string(freePort()) + R"(,"password":[")" + password +
                                    R"("],"log_level":5,"ssl":{"cert":")" + certificate.cert + R"(","key":")" +
                                    certificate.key + R"("}})");
    std::vector<std::string> argv = {"trojan", "-c", folder.file("config.json")};
    if (tls12) argv.insert(argv.begin(), {"env", "OPENSSL_CONF=" + writeTLS12OpenSSLConfig(folder)});
    peer = startPeer(argv, port, "trojan");
  }
  std::string at() const { return "127.0.0.1:" + std::to_string(port); }
};

struct TinyProxy {
  TemporaryFolder folder;
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  // Basic authorisation when `user` is not empty.
  explicit TinyProxy(const std::string& user = "", const std::string& password = "") {
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 60\nMaxClients 200\nAllow 127.0.0.1\nLogLevel Critical\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    folder.write("tinyproxy.conf", config);
    peer = startPeer({"tinyproxy", "-d", "-c", folder.file("tinyproxy.conf")}, port, "tinyproxy");
  }
};

struct Microsocks {
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  Microsocks(const std::string& user, const std::string& password) {
    peer = startPeer({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user, "-P", password}, port,
                     "microsocks");
  }
};

struct Dante {
  TemporaryFolder folder;
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  Dante() {
    folder.write("danted.conf", "logoutput: /dev/null\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                                    "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                    "user.privileged: root\nuser.unprivileged: nobody\n"
                                    "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                                    "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n");
    peer = startPeer({"danted", "-f", folder.file("danted.conf"), "-p", folder.file("danted.pid")}, port, "danted");
  }
};

// stunnel terminating TLS in front of plain servers: one port per back end. With
// `tls12` it speaks TLS 1.2 at most.
struct Stunnel {
  TemporaryFolder folder;
  TestCertificate certificate{folder};
  std::map<uint16_t, uint16_t> ports;  // back end -> TLS front
  std::unique_ptr<Peer> peer;
  // `ciphers`: the TLS 1.2 suites it accepts (OpenSSL's names), when not its defaults.
  explicit Stunnel(const std::vector<uint16_t>& backEnds, bool tls12 = false, const std::string& ciphers = {}) {
    std::string config = "foreground = yes\npid =\nsyslog = no\ndebug = 0\n";
    if (tls12) config += "sslVersionMax = TLSv1.2\n";
    if (!ciphers.empty()) config += "ciphers = " + ciphers + "\n";
    for (uint16_t back : backEnds) {
      const uint16_t front = freePort();
      ports[back] = front;
      config += "[s" + std::to_string(back) + "]\naccept = 127.0.0.1:" + std::to_string(front) +
                "\nconnect = 127.0.0.1:" + std::to_string(back) + "\ncert = " + certificate.cert +
                "\nkey = " + certificate.key + "\n";
    }
    folder.write("stunnel.conf", config);
    peer = std::make_unique<Peer>(std::vector<std::string>{"stunnel4", folder.file("stunnel.conf")});
    for (const auto& [back, front] : ports) EXPECT_TRUE(waitForListener(front)) << "stunnel did not start";
  }
};

// An independent server of peers/ (Python, from the public protocol descriptions).
struct PythonPeer {
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  PythonPeer(const std::string& script, std::vector<std::string> arguments) {
    std::vector<std::string> argv{kSystemPython3, peerScript(script), std::to_string(port)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    peer = startPeer(argv, port, script);
  }
  std::string at() const { return "127.0.0.1:" + std::to_string(port); }
};

#define PLM_REQUIRE_PYTHON_MODULE(module)            \
  ASSERT_TRUE(::plm::test::havePythonModule(module)) \
      << "/usr/bin/python3 lacks " module " (run scripts/install-deps.sh)"

}  // namespace plm::test
