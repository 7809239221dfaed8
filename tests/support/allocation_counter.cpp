#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<int64_t> g_failure_countdown{0};  // 0: none armed; n: the n-th allocation fails
std::atomic<bool> g_failed{false};

// Counts the allocation; true when it is the one to fail.
bool count_allocation() {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_failure_countdown.load(std::memory_order_relaxed) <= 0) return false;
    if (g_failure_countdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
    g_failed.store(true, std::memory_order_relaxed);
    return true;
}

void* counted_allocate(std::size_t size) {
    if (count_allocation()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* counted_allocate_nothrow(std::size_t size) noexcept {
    if (count_allocation()) return nullptr;
    return std::malloc(size ? size : 1);
}
}  // namespace

namespace test_support {
uint64_t allocation_count() { return g_allocations.load(std::memory_order_relaxed); }

FailingAllocation::FailingAllocation(int64_t nth) {
    g_failed.store(false, std::memory_order_relaxed);
    g_failure_countdown.store(nth, std::memory_order_relaxed);
}
FailingAllocation::~FailingAllocation() { g_failure_countdown.store(0, std::memory_order_relaxed); }
bool FailingAllocation::happened() const { return g_failed.load(std::memory_order_relaxed); }
}  // namespace test_support

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocate_nothrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
