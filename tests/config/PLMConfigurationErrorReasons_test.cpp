// Every configuration error names its line number, the line and the reason, and the
// application at its start and the check tool report the same errors of a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "PLMConfigTestSupport.h"

using plm::test::binaryPath;
using plm::test::checkoutPath;
using plm::test::runCommand;

namespace {

// Lines 3 (a DNS server), 5 (a policy), 10 (a server), 12 and 13 (filters) change per case.
std::string reasonsConfiguration(const std::string& dns, const std::string& server, const std::string& cidr,
                                 const std::string& final) {
  return "[general]\n[dns]\n" + dns + "\n[policy]\nstatic = P, A, direct\n[server_remote]\n[filter_remote]\n" +
         "[rewrite_remote]\n[server_local]\n" + server + "\n[filter_local]\n" + cidr + "\n" + final +
         "\n[rewrite_local]\n[mitm]\n";
}

constexpr const char* kReasonDNS = "server = 8.8.8.8";
constexpr const char* kReasonServer = "shadowsocks = 192.0.2.1:8388, method=aes-128-gcm, password=pwd, tag=A";
constexpr const char* kReasonCIDR = "ip-cidr, 10.0.0.0/8, direct";
constexpr const char* kReasonFinal = "final, P";

std::vector<std::string> outputLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class PLMConfigurationErrorReasonsTest : public plm::test::ConfigTest {
 protected:
  // The messages config-check lists ("ERROR <code> <message>" lines), or {"OK"}.
  std::vector<std::string> checkTool(const std::string& file) {
    std::string out;
    runCommand("'" + binaryPath("config-check") + "' '" + file + "'", &out);
    std::vector<std::string> messages;
    for (const auto& line : outputLines(out)) {
      if (line == "OK") return {"OK"};
      auto space = line.find(' ', 6);
      EXPECT_EQ(line.rfind("ERROR ", 0), 0u) << line;
      if (space != std::string::npos) messages.push_back(line.substr(space + 1));
    }
    return messages;
  }
  // The messages the application writes at its start ("pellumo: Error: <message>" on
  // standard error), or {"OK"} when it names none; a home of its own for each file.
  std::vector<std::string> application(const std::string& file) {
    const std::string home = home_->path() + "/app-" + std::to_string(++homes_);
    std::filesystem::create_directories(home + "/group/Documents/configuration");
    std::filesystem::copy_file(file, home + "/group/Documents/configuration/default.conf");
    std::string errors;
    const int status =
        runCommand("PELLUMO_HOME='" + home + "' '" + binaryPath("pellumo") + "' --once 2>&1 >/dev/null", &errors);
    std::vector<std::string> messages;
    for (const auto& line : outputLines(errors))
      if (line.rfind("pellumo: Error: ", 0) == 0) messages.push_back(line.substr(16));
    // The status says whether the file has errors, as the list does.
    EXPECT_EQ(status, messages.empty() ? 0 : 1) << errors;
    if (messages.empty()) return {"OK"};
    return messages;
  }
  std::string fixture(const std::string& text) {
    const std::string file = home_->path() + "/fixture-" + std::to_string(++homes_) + ".conf";
    EXPECT_TRUE(PLMFiles::writeFileAtomically(file, text));
    return file;
  }

  int homes_ = 0;
};

}  // namespace

TEST_F(PLMConfigurationErrorReasonsTest, EachErrorNamesItsLineAndReasonInTheApplicationAndTheTool) {
  const std::string port = "shadowsocks = 192.0.2.1:70000, method=aes-128-gcm, password=pwd, tag=A";
  const std::string cipher = "shadowsocks = 192.0.2.1:8388, method=aes-999-gcm, password=pwd, tag=A";
  const std::string cidr = "ip-cidr, 10.0.0.0/33, direct";
  const std::string dns = "server = 8.8.8.300";
  const std::string g = "Configuration error: ";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"valid", reasonsConfiguration(kReasonDNS, kReasonServer, kReasonCIDR, kReasonFinal), {"OK"}},
      {"bad port",
       reasonsConfiguration(kReasonDNS, port, kReasonCIDR, kReasonFinal),
       {g + "the port must be a number from 1 to 65535, not \"70000\", line 10, " + port}},
      {"unknown cipher",
       reasonsConfiguration(kReasonDNS, cipher, kReasonCIDR, kReasonFinal),
       {g + "unknown cipher \"aes-999-gcm\" for this protocol, line 10, " + cipher}},
      {"bad CIDR",
       reasonsConfiguration(kReasonDNS, kReasonServer, cidr, kReasonFinal),
       {g + "\"10.0.0.0/33\" is not an address range written address/prefix length, line 12, " + cidr}},
      {"bad DNS server",
       reasonsConfiguration(dns, kReasonServer, kReasonCIDR, kReasonFinal),
       {g +
        "\"8.8.8.300\" is not a DNS server address: an IPv4 address or a bracketed IPv6 address, with an "
        "optional port, line 3, " +
        dns}},
      {"unknown policy",
       reasonsConfiguration(kReasonDNS, kReasonServer, kReasonCIDR, "final, Nowhere"),
       {"Unknown policy or server \"Nowhere\", line 13, final, Nowhere"}},
      // The server the policy names stands on the refused line: only the line is wrong.
      {"two errors",
       reasonsConfiguration(kReasonDNS, port, cidr, kReasonFinal),
       {g + "the port must be a number from 1 to 65535, not \"70000\", line 10, " + port,
        g + "\"10.0.0.0/33\" is not an address range written address/prefix length, line 12, " + cidr}},
      // The policy a rule names is checked once the whole text is read: its error still
      // comes in the order of the lines.
      {"in line order",
       reasonsConfiguration(kReasonDNS, kReasonServer, "ip-cidr, 10.0.0.0/8, Nowhere", kReasonFinal) +
           "colour = blue\n",
       {"Unknown policy or server \"Nowhere\", line 12, ip-cidr, 10.0.0.0/8, Nowhere",
        g + "unknown setting \"colour\", line 16, colour = blue"}},
  };
  for (const auto& c : cases) {
    const std::string file = fixture(c.text);
    EXPECT_EQ(checkTool(file), c.messages) << c.name;
    EXPECT_EQ(application(file), c.messages) << c.name;
  }
}

TEST_F(PLMConfigurationErrorReasonsTest, ApplicationAndToolAgreeOnEveryConfigurationFile) {
  std::vector<std::string> files = {checkoutPath("resources/sample.conf")};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(checkoutPath("tests")))
    if (entry.path().extension() == ".conf") files.push_back(entry.path());
  // Texts the tool once judged otherwise than the application: a task line, a text
  // without [mitm], an unknown [general] key.
  files.push_back(fixture(reasonsConfiguration(kReasonDNS, kReasonServer, kReasonCIDR, kReasonFinal) +
                          "[task_local]\n0 8 * * * daily.js\n"));
  files.push_back(
      fixture("[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n"
              "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n"));
  files.push_back(fixture("[general]\ncolour = blue\n" +
                          reasonsConfiguration(kReasonDNS, kReasonServer, kReasonCIDR, kReasonFinal).substr(10)));
  for (const auto& file : files) {
    const auto tool = checkTool(file);
    EXPECT_FALSE(tool.empty()) << file;
    EXPECT_EQ(application(file), tool) << file;
  }
  EXPECT_EQ(checkTool(files[0]), std::vector<std::string>{"OK"});
  EXPECT_EQ(checkTool(files[files.size() - 3]), std::vector<std::string>{"OK"});
  EXPECT_EQ(checkTool(files[files.size() - 2]), std::vector<std::string>{"Missing section [mitm]"});
  EXPECT_EQ(checkTool(files[files.size() - 1]),
            std::vector<std::string>{"Configuration error: unknown setting \"colour\", line 2, colour = blue"});
}
