#pragma once
// The standard headers most of the tree includes, compiled once per library or test
// program (cmake/PellumoTargets.cmake) instead of once per batch. Only headers that
// change with the toolchain, none that declares POSIX or C names a file could clash
// with, and no outside library: a library's header stays with the files that use it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
