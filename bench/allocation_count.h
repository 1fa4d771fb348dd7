// The allocations of the whole process so far: every operator new of this executable and of
// the libraries it loads goes through the counting allocator in bench_tasks.cpp.
#pragma once

#include <cstdint>

std::uint64_t processAllocations() noexcept;
