/*
 * Replaces the global operator new and delete so that a test can make chosen allocations fail. The
 * constructor stores a size range and a skip count in thread-local variables and then arms them.
 * Each armed allocation in that range is counted, and from the skip count onward it throws
 * std::bad_alloc. The destructor disarms the counters, and Matched and Failed read them.
 */
#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {

// Plain values, so that reading them needs no allocation of their own.
thread_local bool t_armed = false;
thread_local size_t t_minimum = 0;
thread_local size_t t_maximum = 0;
thread_local long t_skip = 0;
thread_local long t_matched = 0;
thread_local long t_failed = 0;

}  // namespace

namespace report_test {

ScopedAllocationFailure::ScopedAllocationFailure(size_t minimum, size_t maximum, long skip) {
    t_minimum = minimum;
    t_maximum = maximum;
    t_skip = skip;
    t_matched = 0;
    t_failed = 0;
    t_armed = true;
}

ScopedAllocationFailure::~ScopedAllocationFailure() { t_armed = false; }

long ScopedAllocationFailure::Matched() const { return t_matched; }

long ScopedAllocationFailure::Failed() const { return t_failed; }

}  // namespace report_test

void* operator new(std::size_t size) {
    if (t_armed && size >= t_minimum && size <= t_maximum) {
        const long index = t_matched++;
        // The index counts from zero, so a skip of 2 lets the first two matching allocations
        // through and fails the third and every later one.
        if (t_skip != report_test::ScopedAllocationFailure::kNever && index >= t_skip) {
            ++t_failed;
            throw std::bad_alloc();
        }
    }
    // malloc(0) may return null, so a zero-size request asks for one byte to keep the null check
    // meaningful.
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    return block;
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }
