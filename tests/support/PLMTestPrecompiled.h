#pragma once
// GoogleTest and the headers most tests include, compiled once per test program
// (cmake/PellumoTargets.cmake) instead of once per batch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/PLMPrecompiled.h"
