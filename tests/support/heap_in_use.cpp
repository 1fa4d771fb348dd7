/*
 * Sums allocated heap bytes by a block walk on Windows, from allocator statistics elsewhere.
 */
#include "heap_in_use.h"

#include <malloc.h>

namespace plinth::test {

long long heapInUse() {
#ifdef _WIN32
    // The zeroed entry makes the walk start at the first block.
    _HEAPINFO entry{};
    long long used = 0;
    while (_heapwalk(&entry) == _HEAPOK) {
        used += entry._useflag == _USEDENTRY ? static_cast<long long>(entry._size) : 0;
    }
    return used;
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

} // namespace plinth::test
