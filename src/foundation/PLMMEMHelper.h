#pragma once
// Size-class memory pools for the tunnel's traffic buffers.
//
// In the tunnel, PLMMEMHelperInit maps eight regions of fixed-size blocks (256 B to
// 16 MiB) once; plm_mem_malloc takes the smallest class that fits and pops its free
// list, falling back to the C library when that class is exhausted or the request is
// larger than 16 MiB. plm_mem_free recognises pool blocks by address, so blocks from
// either source may be freed through it. Freeing gives nothing back to the kernel: a
// busy engine's buffers come and go by the thousand each second, and every page given
// back costs a TLB shoot-down on every core and a fault when it is used again. A sweep
// once a second (releaseIdlePages) gives back the pages of the blocks that stayed free
// since the sweep before, beyond about 1 MiB a class keeps for reuse, so the memory a
// burst touched is not held once the burst is over. In every other process (and when
// the mapping fails) the four functions are the C library's.
//
// The regions are anonymous private mappings: they hold TLS and traffic buffers, which
// must never sit in shared files. Everything here is safe from any thread.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

// One-time set-up of the process: builds the pool (tunnel only) and routes the TLS
// library's allocations through plm_mem_*. Call it first in main(), before anything
// touches OpenSSL; later calls do nothing.
void PLMMEMHelperInit();

void* plm_mem_malloc(size_t size);
// Nothing (nullptr) when count * size overflows.
void* plm_mem_calloc(size_t count, size_t size);
// Nothing (and the old block is kept) when the new allocation fails.
void* plm_mem_realloc(void* pointer, size_t size);
void plm_mem_free(void* pointer);

class PLMMEMHelper {
 public:
  static bool isMemoryPoolAvailable();
  // The block size of the class a pool pointer lies in; 0 for any other pointer.
  static size_t blockSizeOfPointer(const void* pointer);
  // Blocks of the process's pool handed out and not yet returned (0 without a pool):
  // what a leak test counts before and after.
  static size_t blocksInUse();
  // Gives the pages of every free pool block back to the kernel (under memory pressure).
  static void releaseFreePages();
  // The sweep: gives back the pages of the blocks free since the last sweep, all but
  // the kept ones. Called about once a second; calls closer than kIdleSweepMilliseconds
  // to the last sweep do nothing.
  static void releaseIdlePages();
  static constexpr int64_t kIdleSweepMilliseconds = 900;

  static constexpr int kClassCount = 8;
  static constexpr size_t kLargestBlockSize = 16777216;
};

// The pool's allocator for standard containers, so their storage comes from the same
// pools as the rest of the engine: allocate and deallocate go through plm_mem_*.
template <class T>
struct PLMPoolAllocator {
  using value_type = T;
  PLMPoolAllocator() noexcept = default;
  template <class U>
  PLMPoolAllocator(const PLMPoolAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = plm_mem_malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { plm_mem_free(p); }
  template <class U>
  bool operator==(const PLMPoolAllocator<U>&) const noexcept {
    return true;
  }
};

namespace plm::mem {

// The pool itself, exposed so tests can build one with a small class table and a
// failing mapper. The process-wide pool is one of these.
class Pool {
 public:
  struct ClassSpec {
    size_t blockSize;
    size_t blockCount;
  };
  // Maps `length` bytes (page multiple), answers nullptr on failure.
  using Mapper = void* (*)(size_t length);
  using Unmapper = void (*)(void* base, size_t length);

  // The classes must be in ascending block size, each a power of two. nullptr when any
  // mapping fails; every mapping made so far is undone.
  static std::unique_ptr<Pool> create(const ClassSpec* classes, int count, Mapper map = nullptr,
                                      Unmapper unmap = nullptr);
  // The table of the tunnel's pool.
  static const ClassSpec* standardClasses();
  ~Pool();

  // A block of the smallest fitting class, or nullptr when that class has none free or
  // the size is above the largest class (the caller then uses the C library).
  void* allocate(size_t size);
  // Answers false when the pointer is not inside any region. The block's pages stay
  // resident (trimIdle gives them back once they stay unused).
  bool release(void* pointer);
  // Gives back the pages of every free block now (what an idle engine holds).
  void trim();
  // Gives back the pages of the blocks that stayed free since the previous call, all
  // but the most recently freed ones a class keeps (about 1 MiB): what a busy pool
  // touched and no longer needs. Adjacent pages go back in one system call.
  void trimIdle();
  size_t blockSizeOf(const void* pointer) const;
  int classIndexOf(const void* pointer) const;
  size_t freeBlockCount(int classIndex) const;

  struct Impl;

 private:
  Pool();
  std::unique_ptr<Impl> impl_;
};

}  // namespace plm::mem
