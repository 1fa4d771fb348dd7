// The allocations of the whole process so far: every operator new of this executable and, on
// Linux, of the libraries it loads goes through the counting allocator in bench_tasks.cpp.
// On Windows the DLL carries its own runtime, whose allocations this count does not see, so
// the counters that would compare plinth with its peers are left out there.
#pragma once

#include <cstdint>

#ifdef _WIN32
constexpr bool kCountsLibraryAllocations = false;
#else
constexpr bool kCountsLibraryAllocations = true;
#endif

std::uint64_t processAllocations() noexcept;
