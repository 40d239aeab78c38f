#pragma once
// For the leak checker of sanitizer builds: JavaScriptCore keeps its own allocations
// reachable only from its collector's heap, which the checker cannot scan, so what the
// library allocated reads as leaked at exit. Included by exactly one source file of
// each program that runs scripts.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}
