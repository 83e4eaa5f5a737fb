// Running out of memory on demand. A test program that links
// AllocationFailure.cpp gets a global operator new that throws std::bad_alloc
// for the allocations a ScopedAllocationFailure names, on the thread that
// made it only, as a process out of memory would; every other allocation is
// left alone.
#pragma once

#include <cstddef>

namespace report_test {

class ScopedAllocationFailure {
public:
    // Allocations of minimum to maximum bytes fail once `skip` of them have
    // been made; a skip of kNever only counts them.
    static constexpr long kNever = -1;
    ScopedAllocationFailure(size_t minimum, size_t maximum, long skip = 0);
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

    // Allocations in the range made so far on this thread, and how many of them failed.
    long Matched() const;
    long Failed() const;
};

}  // namespace report_test
