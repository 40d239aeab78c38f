#pragma once
// Runs the dial tool the way a person would: a server line and a destination on its
// command line, bytes on its standard input, the destination's bytes on its standard
// output. Header-only, for the end-to-end suites of this folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "OutboundTestSupport.h"
#include "SocketTestSupport.h"

extern char** environ;

namespace plm::test {

struct DialResult {
  int exitCode = -1;  // -1: did not end in time (killed)
  PLMData output;
  std::string error;  // standard error
};

struct DialRun {
  std::vector<std::string> options;  // e.g. {"--ca", path} or {"--insecure"}
  std::string line;
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  PLMData input;
  // Standard input stays open until this many bytes came back (servers that end the
  // whole connection on the client's half-close lose nothing), then it is closed.
  size_t expectOutput = 0;
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
};

inline std::string dialPath() {
  return binaryPath("dial");
}

inline DialResult runDial(const DialRun& run) {
  DialResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  std::vector<std::string> argv{dialPath()};
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  argv.push_back(run.line);
  argv.push_back(run.host);
  argv.push_back(std::to_string(run.port));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!spawned) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.error = "dial could not be started";
    return result;
  }
  signal(SIGPIPE, SIG_IGN);
  int writer = in[1];
  std::thread feed([writer, &run] {
    size_t done = 0;
    while (done < run.input.size()) {
      ssize_t n = ::write(writer, run.input.data() + done, run.input.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  bool inputOpen = true, outOpen = true, errOpen = true;
  auto closeInput = [&] {
    if (!inputOpen) return;
    feed.join();
    close(writer);
    inputOpen = false;
  };
  while (outOpen || errOpen) {
    if (inputOpen && result.output.size() >= run.expectOutput) closeInput();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, int(std::min<long>(left.count(), 200))) < 0) break;
    uint8_t buffer[65536];
    if (fds[0].revents) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0)
        outOpen = false;
      else
        result.output.insert(result.output.end(), buffer, buffer + n);
    }
    if (fds[1].revents) {
      ssize_t n = ::read(err[0], buffer, sizeof buffer);
      if (n <= 0)
        errOpen = false;
      else
        result.error.append(reinterpret_cast<char*>(buffer), size_t(n));
    }
  }
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(1)) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (inputOpen) {
    // The child is gone, so a blocked feeder gets EPIPE and returns.
    close(writer);
    feed.join();
  }
  close(out[0]);
  close(err[0]);
  result.exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Sends `size` pattern bytes through dial to an echo destination and checks they come
// back whole, and that dial ended cleanly.
inline void expectEcho(const DialRun& base, size_t size = 2 * 1024 * 1024) {
  DialRun run = base;
  run.input = patternData(size, uint8_t(size & 0xFF));
  run.expectOutput = size;
  DialResult result = runDial(run);
  EXPECT_EQ(result.exitCode, 0) << result.error;
  EXPECT_EQ(result.output.size(), size) << result.error;
  EXPECT_EQ(sha256Hex(result.output), sha256Hex(run.input));
}

// The secret is wrong: dial fails with a reason and delivers nothing.
inline void expectRefused(const DialRun& base) {
  DialRun run = base;
  run.input = patternData(4096, 7);
  run.expectOutput = 4096;
  // A server that stays silent on a wrong secret (ss-server) is given up once the first
  // answer's 15 idle seconds have passed.
  run.timeout = std::chrono::seconds(30);
  DialResult result = runDial(run);
  EXPECT_EQ(result.exitCode, 1) << result.error;
  EXPECT_TRUE(result.output.empty()) << result.output.size() << " bytes delivered";
  EXPECT_NE(result.error.find("dial: "), std::string::npos) << result.error;
}

// Runs `check` for every case on a few threads at once (each dial is its own
// process, so the peers see several clients, as they would in use).
template <class Case, class Check>
void forEachConcurrently(const std::vector<Case>& cases, Check check, size_t workers = 4) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < std::min(workers, cases.size()); w++) {
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();) check(cases[i]);
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace plm::test
