// A second process for the cross-process tests of the platform layer.
//   plm-platform-helper defaults-write <prefix> <count> [<other prefix>]
//                       (with another writer's prefix: after its own first key it
//                       waits up to 20 s for the other's first key, so the two write
//                       at the same time, and at the end for the other's last key)
//   plm-platform-helper defaults-set <key> <value>
//   plm-platform-helper cookies-set <host prefix> <count>
//                       (one lasting cookie "c<i>=v<i>" for each host <prefix><i>.example
//                       in the app group's jar)
//   plm-platform-helper tun-spread <name> <queues> <processors> [<queue> <mask>]
//                       (run in a namespace of its own: makes a TUN device of that many
//                       queues, gives receive queue <queue> the mask first when asked,
//                       spreads its receive processing over the comma-separated
//                       processors and prints "set <n>" and each queue's "rx-<i> <mask>")
//   plm-platform-helper tun-steer <name> <queues> <processors> <queue>
//                       (the same without a preset; then queue <queue> holds its
//                       steering, turns it off and on again, and each queue's masks are
//                       printed after each step: "off rx-<i> <mask>", "on rx-<i> <mask>")
//   plm-platform-helper worker-with-a-used-thread-id [end]
//                       (run in a pid namespace of its own: two threads end, the pool's
//                       first workers are given their thread ids and run blocks and a
//                       timer; prints "reused" when the worker that ran them got one; with
//                       "end" the workers are ended before the exit)
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/PLMDispatchExit.h"
#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMTunDevice.h"
#include "platform/PLMUserDefaults.h"

namespace {

// A comma-separated list of processor numbers.
cpu_set_t cpusFrom(const char* text) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  std::istringstream list(text);
  for (std::string cpu; std::getline(list, cpu, ',');) CPU_SET(std::atoi(cpu.c_str()), &cpus);
  return cpus;
}

std::string steeringMask(const std::string& device, size_t queue) {
  std::string mask;
  std::ifstream(device + "rx-" + std::to_string(queue) + "/rps_cpus") >> mask;
  return mask;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  if (command == "worker-with-a-used-thread-id" && (argc == 2 || argc == 3)) {
    // Before anything starts the pool: its first two workers are the next threads made,
    // and either may run the blocks.
    pid_t ended[2] = {};
    for (pid_t& id : ended) std::thread([&id] { id = pid_t(syscall(SYS_gettid)); }).join();
    if (!(std::ofstream("/proc/sys/kernel/ns_last_pid") << ended[0] - 1)) return 3;
    auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.helper.reused");
    std::atomic<pid_t> worker{0};
    PLMSemaphore done;
    queue->after(std::chrono::milliseconds(1), [&] {
      worker = pid_t(syscall(SYS_gettid));
      done.signal();
    });
    done.wait();
    for (int i = 0; i < 4; i++) {
      queue->async([&] { done.signal(); });
      done.wait();
    }
    std::printf("%s\n", worker == ended[0] || worker == ended[1] ? "reused" : "not reused");
    std::fflush(stdout);
    if (argc == 3 && std::string(argv[2]) == "end") PLMDispatchEndWorkersForExit(std::chrono::seconds(2));
    return 0;
  }
  auto defaults = PLMUserDefaults::group();
  if (command == "defaults-write" && (argc == 4 || argc == 5)) {
    const int count = std::atoi(argv[3]);
    auto waitFor = [&](const std::string& key) {
      for (int i = 0; i < 2000 && !defaults->hasValueForKey(key); i++) usleep(10000);
      if (defaults->hasValueForKey(key)) return true;
      std::fprintf(stderr, "%s never saw %s\n", argv[2], key.c_str());
      return false;
    };
    for (int i = 0; i < count; i++) {
      if (!defaults->setInteger(std::string(argv[2]) + std::to_string(i), i)) return 1;
      if (i == 0 && argc == 5 && !waitFor(std::string(argv[4]) + "0")) return 3;
    }
    if (argc == 5 && count > 0 && !waitFor(std::string(argv[4]) + std::to_string(count - 1))) return 3;
    return 0;
  }
  if (command == "cookies-set" && argc == 4) {
    auto jar = PLMHTTPCookieStorage::group();
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; i++) {
      std::string n = std::to_string(i);
      if (jar->setCookies({"c" + n + "=v" + n + "; Max-Age=3600"},
                          "http://" + std::string(argv[2]) + n + ".example/") != 1)
        return 1;
    }
    return 0;
  }
  if (command == "tun-spread" && (argc == 5 || argc == 7)) {
    PLMError error;
    const auto queues = PLMTunDevice::openQueues(argv[2], size_t(std::atoi(argv[3])), &error);
    if (queues.empty()) {
      std::fprintf(stderr, "%s\n", error.message.c_str());
      return 1;
    }
    const std::string device = "/sys/class/net/" + queues.front()->name() + "/queues/";
    if (argc == 7) std::ofstream(device + "rx-" + argv[5] + "/rps_cpus") << argv[6];
    const cpu_set_t cpus = cpusFrom(argv[4]);
    const long set = queues.front()->spreadReceiveProcessing(cpus, &error);
    if (set < 0) std::fprintf(stderr, "%s\n", error.message.c_str());
    std::printf("set %ld\n", set);
    for (size_t i = 0; i < queues.size(); i++) std::printf("rx-%zu %s\n", i, steeringMask(device, i).c_str());
    return set < 0 ? 1 : 0;
  }
  if (command == "tun-steer" && argc == 6) {
    PLMError error;
    const auto queues = PLMTunDevice::openQueues(argv[2], size_t(std::atoi(argv[3])), &error);
    if (queues.empty()) {
      std::fprintf(stderr, "%s\n", error.message.c_str());
      return 1;
    }
    const std::string device = "/sys/class/net/" + queues.front()->name() + "/queues/";
    const cpu_set_t cpus = cpusFrom(argv[4]);
    std::vector<size_t> set;
    if (queues.front()->spreadReceiveProcessing(cpus, &error, &set) < 0) {
      std::fprintf(stderr, "%s\n", error.message.c_str());
      return 1;
    }
    for (size_t queue : set) std::printf("set rx-%zu\n", queue);
    const size_t queue = size_t(std::atoi(argv[5]));
    if (queue >= queues.size() || !queues[queue]->holdReceiveSteering(queue, &error)) {
      std::fprintf(stderr, "%s\n", error.message.c_str());
      return 1;
    }
    for (const bool on : {false, true}) {
      if (!queues[queue]->steerReceiving(on)) return 1;
      for (size_t i = 0; i < queues.size(); i++)
        std::printf("%s rx-%zu %s\n", on ? "on" : "off", i, steeringMask(device, i).c_str());
    }
    return 0;
  }
  if (command == "defaults-set" && argc == 4)
    return defaults->setObject(argv[2], PLMValue(std::string(argv[3]))) ? 0 : 1;
  return 2;
}
