// `pellumo <argument>`: what cannot be opened is refused before anything starts, with
// the reason and a non-zero status; what can is handed to the application running on
// the same home, in either form of the scheme's URLs; a second `pellumo` with nothing
// to hand refuses to start and names the running one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "PLMTestSupport.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"

namespace plm::test {
namespace {

constexpr const char* kHomeConfiguration =
    "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
    "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

class PLMApplicationArgumentsTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    std::filesystem::create_directories(home_->path() + "/group/Documents/configuration");
    std::ofstream(home_->path() + "/group/Documents/configuration/default.conf") << kHomeConfiguration;
  }
  // Runs `pellumo` with one argument; answers its status, with its standard output and
  // standard error.
  int pellumo(const std::string& argument, std::string* out, std::string* err) {
    const std::string errors = home_->path() + "/err.txt";
    const int status = runCommand("'" + binaryPath("pellumo") + "' " + argument + " 2>'" + errors + "'", out);
    *err = PLMFiles::readText(errors).value_or("");
    return status;
  }
  std::string link(const std::string& query) {
    return "add-resource?remote-resource=" + plm_percentEncode(query, PLMPercentSet::Unreserved);
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = home_->path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

// A resource line as the link's JSON carries it.
const std::string kResources = R"({"filter_remote":["https://example.invalid/list, tag=List"]})";

TEST_F(PLMApplicationArgumentsTest, WhatCannotBeOpenedIsRefusedWithTheReasonBeforeAnythingStarts) {
  struct Case {
    const char* name;
    std::string argument;
    std::string reason;
  } cases[] = {
      {"missing file", "'" + home_->path() + "/nothing.applink'", "no such file"},
      {"folder without an exported session", "'" + home_->path() + "'", "holds no exported HTTP session"},
      {"link file of junk text", "'" + file("notes.applink", "just some words\n") + "'",
       "link files whose first line is a pellumo: URL"},
      {"another scheme", "'https://example.com/'", "not a URL of the pellumo: scheme"},
      {"unknown route", "'pellumo://nowhere'", "not \"/nowhere\""},
      {"resource link without resources", "'pellumo:///" + link("{}") + "'", "the link holds no remote resource"},
      {"ui module nothing shows", "'pellumo://ui?module=nothing'",
       "opens the modules task, request, dns, log and gallery"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(pellumo(c.argument, &out, &err), 2) << c.name << "\n" << out << err;
    EXPECT_NE(err.find("cannot be opened: "), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(out, "") << c.name;
  }
  // Nothing started: no application took the home.
  EXPECT_FALSE(PLMFiles::exists(home_->path() + "/app/tmp/pellumo-open.sock"));
}

TEST_F(PLMApplicationArgumentsTest, ArgumentsGoToTheRunningApplicationAndASecondOneRefusesToStart) {
  const std::string out = home_->path() + "/running.out";
  auto running = std::make_unique<Peer>("exec " + std::string(kPageLogEnvironment) + "'" + binaryPath("pellumo") +
                                        "' >'" + out + "' 2>'" + home_->path() + "/running.log'");
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");

  // Both forms of the scheme's URLs, and a link file holding one.
  const std::string applink = file("list.applink", "\npellumo://" + link(kResources) + "\n");
  for (const std::string& argument :
       {"'pellumo://" + link(kResources) + "'", "'pellumo:///" + link(kResources) + "'", "'" + applink + "'"}) {
    std::string stdoutText, err;
    EXPECT_EQ(pellumo(argument, &stdoutText, &err), 0) << argument << "\n" << err;
    EXPECT_NE(stdoutText.find("pellumo: handed to the running application: "), std::string::npos) << stdoutText;
  }
  // What cannot be opened is not handed over.
  std::string stdoutText, err;
  EXPECT_EQ(pellumo("'pellumo://nowhere'", &stdoutText, &err), 2) << err;
  EXPECT_EQ(stdoutText.find("handed"), std::string::npos);

  // A second application on the same home names the first and stops.
  EXPECT_EQ(pellumo("", &stdoutText, &err), 1) << stdoutText << err;
  EXPECT_NE(err.find("another pellumo runs on the home " + home_->path()), std::string::npos) << err;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(err, match, std::regex("process ([0-9]+), page (http://\\S+/)"))) << err;
  EXPECT_EQ(std::stoi(match[1]), running->pid());
  EXPECT_EQ(match[2].str(), address);
  EXPECT_EQ(stdoutText.find("page:"), std::string::npos) << "the second one served a page: " << stdoutText;
}

}  // namespace
}  // namespace plm::test
