#include "foundation/PLMMEMHelper.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PLM_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PLM_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PLM_POOL_POISON(p, n) ((void)(p), (void)(n))
#define PLM_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace plm::mem {

namespace {

// Per class, the resident free blocks a sweep keeps for reuse (at most this many bytes
// and blocks).
constexpr size_t kKeptFreeBytes = 1 << 20;
constexpr size_t kKeptFreeBlocks = 512;

constexpr Pool::ClassSpec kStandardClasses[PLMMEMHelper::kClassCount] = {
    {256, 300672}, {1024, 50000},  {8192, 40006},  {65536, 10000},
    {524288, 400}, {2097152, 200}, {4194304, 100}, {16777216, 30},
};

// A node owns no memory: it names one block and sits either on its class's free list
// (the block is free) or on the spare list (the block is handed out).
struct Node {
  Node* next;
  void* block;
};
static_assert(sizeof(Node) == 16);

// Held only while one node moves between two lists, so spinning beats sleeping.
class SpinLock {
 public:
  void lock() {
    for (;;) {
      if (!flag_.exchange(true, std::memory_order_acquire)) return;
      while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

struct SizeClass {
  size_t blockSize = 0;
  size_t blockCount = 0;
  uintptr_t start = 0, end = 0;
  void* mapping = nullptr;
  size_t mappingLength = 0;
  // Free blocks come in two lists: freeList holds those whose pages are still resident
  // (most recently freed first), cleanList those whose pages went back to the kernel.
  Node* freeList = nullptr;
  Node* cleanList = nullptr;
  Node* spareList = nullptr;
  size_t freeCount = 0;
  // Blocks on freeList, and the fewest there were since the last sweep: that many of
  // the coldest stayed free all the while.
  size_t residentFree = 0;
  size_t lowWater = 0;
  // Resident free blocks a sweep keeps for reuse.
  size_t keep = 0;
  bool trimmable = false;
  std::atomic<bool> trimming{false};
  // The class's nodes, and how many of them (and of the blocks) were ever handed out:
  // a node is first written when its block is, so an idle pool touches no page.
  Node* nodes = nullptr;
  size_t fresh = 0;
  SpinLock lock;
};

size_t pageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t pageRounded(size_t n) {
  size_t page = pageSize();
  return (n + page - 1) / page * page;
}

// A list in ascending block address (merge sort: a trim sorts only what it detached).
Node* sortedByAddress(Node* list) {
  if (!list || !list->next) return list;
  Node* slow = list;
  for (Node* fast = list->next; fast && fast->next; fast = fast->next->next) slow = slow->next;
  Node* second = slow->next;
  slow->next = nullptr;
  Node* a = sortedByAddress(list);
  Node* b = sortedByAddress(second);
  Node head{nullptr, nullptr};
  Node* tail = &head;
  while (a && b) {
    Node*& lower = reinterpret_cast<uintptr_t>(a->block) < reinterpret_cast<uintptr_t>(b->block) ? a : b;
    tail->next = lower;
    tail = lower;
    lower = lower->next;
  }
  tail->next = a ? a : b;
  return head.next;
}

// Pages the kernel takes back from free blocks, adjacent ones in one call.
class PageReturn {
 public:
  void add(uintptr_t start, size_t length) {
    if (length_ && start == start_ + length_) {
      length_ += length;
      return;
    }
    flush();
    start_ = start;
    length_ = length;
  }
  void flush() {
    // Private anonymous pages: dropped at once, read back as zeros when next touched.
    if (length_) ::madvise(reinterpret_cast<void*>(start_), length_, MADV_DONTNEED);
    length_ = 0;
  }
  ~PageReturn() { flush(); }

 private:
  uintptr_t start_ = 0;
  size_t length_ = 0;
};

void* anonymousMap(size_t length) {
  // Reserved address space only: pages are committed when a block is first written.
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void anonymousUnmap(void* base, size_t length) {
  ::munmap(base, length);
}

}  // namespace

struct Pool::Impl {
  int count = 0;
  SizeClass classes[PLMMEMHelper::kClassCount];
  void* nodes = nullptr;
  size_t nodesLength = 0;
  Unmapper unmap = anonymousUnmap;

  int classForSize(size_t size) const {
    for (int i = 0; i < count; i++)
      if (classes[i].blockSize >= size) return i;
    return -1;
  }
  int classOf(const void* pointer) const {
    auto a = reinterpret_cast<uintptr_t>(pointer);
    for (int i = 0; i < count; i++)
      if (a >= classes[i].start && a < classes[i].end) return i;
    return -1;
  }

  // Gives the pages of a class's resident free blocks, all but the `keep` most recently
  // freed, back to the kernel. The cold blocks leave the free list while the system
  // calls run, so the lock is held only to detach and to put back. A block smaller than
  // a page frees its page only when every block on that page is among them; the others
  // go back to the free list as they were.
  static void trim(SizeClass& c, size_t keep) {
    if (!c.trimmable || c.trimming.exchange(true, std::memory_order_acquire)) return;
    c.lock.lock();
    Node** link = &c.freeList;
    for (size_t i = 0; i < keep && *link; i++) link = &(*link)->next;
    Node* cold = *link;
    *link = nullptr;
    c.residentFree = std::min(c.residentFree, keep);
    c.lock.unlock();

    Node *clean = nullptr, *cleanTail = nullptr, *dirty = nullptr, *dirtyTail = nullptr;
    size_t dirtyCount = 0;
    auto append = [](Node*& head, Node*& tail, Node* n) {
      n->next = nullptr;
      (head ? tail->next : head) = n;
      tail = n;
    };
    const size_t page = pageSize();
    const size_t perPage = c.blockSize >= page ? 1 : page / c.blockSize;
    PageReturn pages;
    Node* n = sortedByAddress(cold);
    while (n) {
      // The run of detached blocks on n's page (or n alone when a block spans pages).
      const uintptr_t first = reinterpret_cast<uintptr_t>(n->block) & ~(page - 1);
      Node* end = n;
      size_t run = 0;
      while (end && run < perPage && (reinterpret_cast<uintptr_t>(end->block) & ~(page - 1)) == first) {
        end = end->next;
        run++;
      }
      const bool whole = run == perPage;
      if (whole) pages.add(first, perPage == 1 ? c.blockSize : page);
      while (n != end) {
        Node* next = n->next;
        if (whole) {
          append(clean, cleanTail, n);
        } else {
          append(dirty, dirtyTail, n);
          dirtyCount++;
        }
        n = next;
      }
    }
    pages.flush();

    c.lock.lock();
    if (dirty) {
      dirtyTail->next = c.freeList;
      c.freeList = dirty;
      c.residentFree += dirtyCount;
    }
    if (clean) {
      cleanTail->next = c.cleanList;
      c.cleanList = clean;
    }
    c.lowWater = std::min(c.lowWater, c.residentFree);
    c.lock.unlock();
    c.trimming.store(false, std::memory_order_release);
  }
};

Pool::Pool() : impl_(std::make_unique<Impl>()) {}

Pool::~Pool() {
  auto& d = *impl_;
  for (int i = 0; i < d.count; i++) {
    if (!d.classes[i].mapping) continue;
    // The sanitizer's marks outlive the mapping: a later mapping at the same address
    // (a database's, say) would read as poisoned.
    PLM_POOL_UNPOISON(d.classes[i].mapping, d.classes[i].mappingLength);
    d.unmap(d.classes[i].mapping, d.classes[i].mappingLength);
  }
  if (d.nodes) d.unmap(d.nodes, d.nodesLength);
}

const Pool::ClassSpec* Pool::standardClasses() {
  return kStandardClasses;
}

std::unique_ptr<Pool> Pool::create(const ClassSpec* specs, int count, Mapper map, Unmapper unmap) {
  if (count < 1 || count > PLMMEMHelper::kClassCount) return nullptr;
  if (!map) map = anonymousMap;
  std::unique_ptr<Pool> pool(new Pool());
  auto& d = *pool->impl_;
  d.unmap = unmap ? unmap : anonymousUnmap;
  size_t totalBlocks = 0;
  for (int i = 0; i < count; i++) {
    size_t bs = specs[i].blockSize;
    if (bs == 0 || (bs & (bs - 1)) != 0 || specs[i].blockCount == 0) return nullptr;
    if (i > 0 && bs <= specs[i - 1].blockSize) return nullptr;
    totalBlocks += specs[i].blockCount;
  }

  // Every mapping is made before the pool is used; any failure undoes all of them (the
  // destructor unmaps what was made) and the process stays on the C library.
  d.nodesLength = pageRounded(sizeof(Node) * totalBlocks);
  d.nodes = map(d.nodesLength);
  if (!d.nodes) return nullptr;
  d.count = count;
  for (int i = 0; i < count; i++) {
    auto& c = d.classes[i];
    c.blockSize = specs[i].blockSize;
    c.blockCount = specs[i].blockCount;
    c.mappingLength = pageRounded(c.blockSize * c.blockCount);
    c.mapping = map(c.mappingLength);
    if (!c.mapping) return nullptr;
  }

  Node* node = static_cast<Node*>(d.nodes);
  for (int i = 0; i < count; i++) {
    auto& c = d.classes[i];
    c.start = reinterpret_cast<uintptr_t>(c.mapping);
    c.end = c.start + c.blockSize * c.blockCount;
    // Blocks never used are handed out lowest address first, after both free lists.
    c.nodes = node;
    c.fresh = 0;
    c.freeList = nullptr;
    c.freeCount = c.blockCount;
    node += c.blockCount;
    c.keep = std::min(kKeptFreeBytes / c.blockSize, kKeptFreeBlocks);
    // madvise works on whole pages; a mapper that does not align its regions (a test's)
    // keeps every page.
    c.trimmable = c.start % pageSize() == 0;
  }
  return pool;
}

void* Pool::allocate(size_t size) {
  int i = impl_->classForSize(size);
  if (i < 0) return nullptr;
  auto& c = impl_->classes[i];
  void* block = nullptr;
  c.lock.lock();
  Node* n = c.freeList;
  if (n) {
    c.freeList = n->next;
    c.residentFree--;
    c.lowWater = std::min(c.lowWater, c.residentFree);
  } else if ((n = c.cleanList)) {
    c.cleanList = n->next;
  } else if (c.fresh < c.blockCount) {
    n = &c.nodes[c.fresh];
    n->block = reinterpret_cast<void*>(c.start + c.fresh * c.blockSize);
    c.fresh++;
  }
  if (n) {
    n->next = c.spareList;
    c.spareList = n;
    block = n->block;
    c.freeCount--;
  }
  c.lock.unlock();
  if (block) {
    PLM_POOL_UNPOISON(block, size);
    PLM_POOL_POISON(static_cast<char*>(block) + size, c.blockSize - size);
  }
  return block;
}

bool Pool::release(void* pointer) {
  int i = impl_->classOf(pointer);
  if (i < 0) return false;
  auto& c = impl_->classes[i];
  PLM_POOL_POISON(pointer, c.blockSize);
  c.lock.lock();
  Node* n = c.spareList;
  if (n) {
    // Most recently freed first: its pages are the likeliest to be warm.
    c.spareList = n->next;
    n->block = pointer;
    n->next = c.freeList;
    c.freeList = n;
    c.freeCount++;
    c.residentFree++;
  }
  c.lock.unlock();
  return true;
}

void Pool::trim() {
  for (int i = 0; i < impl_->count; i++) Impl::trim(impl_->classes[i], 0);
}

void Pool::trimIdle() {
  for (int i = 0; i < impl_->count; i++) {
    auto& c = impl_->classes[i];
    c.lock.lock();
    // The coldest `idle` blocks were free since the last sweep; the rest were used.
    const size_t idle = c.lowWater > c.keep ? c.lowWater - c.keep : 0;
    const size_t keep = c.residentFree - std::min(idle, c.residentFree);
    c.lock.unlock();
    if (idle > 0) Impl::trim(c, keep);
    c.lock.lock();
    c.lowWater = c.residentFree;
    c.lock.unlock();
  }
}

size_t Pool::blockSizeOf(const void* pointer) const {
  int i = impl_->classOf(pointer);
  return i < 0 ? 0 : impl_->classes[i].blockSize;
}

int Pool::classIndexOf(const void* pointer) const {
  return impl_->classOf(pointer);
}

size_t Pool::freeBlockCount(int classIndex) const {
  if (classIndex < 0 || classIndex >= impl_->count) return 0;
  auto& c = impl_->classes[classIndex];
  c.lock.lock();
  size_t n = c.freeCount;
  c.lock.unlock();
  return n;
}

}  // namespace plm::mem

namespace {

std::atomic<plm::mem::Pool*> gPool{nullptr};

void* cryptoMalloc(size_t n, const char*, int) {
  return plm_mem_malloc(n);
}
void* cryptoRealloc(void* p, size_t n, const char*, int) {
  return plm_mem_realloc(p, n);
}
void cryptoFree(void* p, const char*, int) {
  plm_mem_free(p);
}

}  // namespace

void PLMMEMHelperInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!PLMSystemInfo::isPacketTunnelExtensionApp()) return;
    auto pool = plm::mem::Pool::create(plm::mem::Pool::standardClasses(), PLMMEMHelper::kClassCount);
    if (!pool) {
      PLMLogError("[PLMMEMHelper] Memory pool is not available, using the C library.");
      return;
    }
    gPool.store(pool.release(), std::memory_order_release);  // lives until exit
    // Refused once OpenSSL has allocated anything: then it keeps the C library, which
    // plm_mem_free tells apart by address anyway.
    if (!CRYPTO_set_mem_functions(cryptoMalloc, cryptoRealloc, cryptoFree)) {
      PLMLogWarning("[PLMMEMHelper] The TLS library allocated before the pool was set up; it keeps the C library.");
    }
  });
}

bool PLMMEMHelper::isMemoryPoolAvailable() {
  return gPool.load(std::memory_order_acquire) != nullptr;
}

size_t PLMMEMHelper::blocksInUse() {
  auto* pool = gPool.load(std::memory_order_acquire);
  if (!pool) return 0;
  const auto* classes = plm::mem::Pool::standardClasses();
  size_t used = 0;
  for (int i = 0; i < kClassCount; i++) used += classes[i].blockCount - pool->freeBlockCount(i);
  return used;
}

void PLMMEMHelper::releaseFreePages() {
  if (auto* pool = gPool.load(std::memory_order_acquire)) pool->trim();
}

void PLMMEMHelper::releaseIdlePages() {
  auto* pool = gPool.load(std::memory_order_acquire);
  if (!pool) return;
  // Callers may be several (one per event loop): one sweep per interval, whoever asks.
  static std::atomic<int64_t> last{0};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  int64_t previous = last.load(std::memory_order_relaxed);
  if (now - previous < kIdleSweepMilliseconds) return;
  if (!last.compare_exchange_strong(previous, now, std::memory_order_relaxed)) return;
  pool->trimIdle();
}

size_t PLMMEMHelper::blockSizeOfPointer(const void* pointer) {
  auto* pool = gPool.load(std::memory_order_acquire);
  return pool ? pool->blockSizeOf(pointer) : 0;
}

void* plm_mem_malloc(size_t size) {
  if (auto* pool = gPool.load(std::memory_order_acquire)) {
    if (void* p = pool->allocate(size)) return p;
  }
  return std::malloc(size);
}

void* plm_mem_calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  if (auto* pool = gPool.load(std::memory_order_acquire)) {
    if (void* p = pool->allocate(total)) {
      std::memset(p, 0, total);
      return p;
    }
  }
  return std::calloc(count, size);
}

void* plm_mem_realloc(void* pointer, size_t size) {
  auto* pool = gPool.load(std::memory_order_acquire);
  if (!pool) return std::realloc(pointer, size);
  if (!pointer) return plm_mem_malloc(size);
  size_t blockSize = pool->blockSizeOf(pointer);
  if (blockSize == 0) return std::realloc(pointer, size);
  if (blockSize >= size) {
    PLM_POOL_UNPOISON(pointer, size);
    PLM_POOL_POISON(static_cast<char*>(pointer) + size, blockSize - size);
    return pointer;
  }
  void* moved = plm_mem_malloc(size);
  if (!moved) return nullptr;
  // The block is copied whole: its requested length is not recorded.
  PLM_POOL_UNPOISON(pointer, blockSize);
  std::memcpy(moved, pointer, blockSize);
  pool->release(pointer);
  return moved;
}

void plm_mem_free(void* pointer) {
  if (!pointer) return;
  auto* pool = gPool.load(std::memory_order_acquire);
  if (pool && pool->release(pointer)) return;
  std::free(pointer);
}
