// Counts heap allocations made through global operator new in this test program, so tests can
// prove that steady streaming allocates nothing. Linked into every test program.
#pragma once

#include <cstdint>

namespace test_support {

// Allocations since program start, all threads.
uint64_t allocation_count();

// Allocations made while this object is alive (on any thread).
class AllocationCounter {
public:
    AllocationCounter() : m_start(allocation_count()) {}
    uint64_t count() const { return allocation_count() - m_start; }

private:
    uint64_t m_start;
};

// While alive, the n-th allocation through operator new from now on (1: the next one) fails
// as an exhausted heap would: std::bad_alloc, or null from the nothrow forms. One at a time,
// on one thread.
class FailingAllocation {
public:
    explicit FailingAllocation(int64_t nth);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    // Whether the n-th allocation came, and failed.
    bool happened() const;
};

}  // namespace test_support
