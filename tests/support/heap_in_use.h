// Bytes in use on the heap that the library allocates from, for tests that check that
// objects give back what they took.
#pragma once

namespace plinth::test {

// Windows: the C run-time's heap, walked; Linux: the allocator's bytes in use.
long long heapInUse();

} // namespace plinth::test
