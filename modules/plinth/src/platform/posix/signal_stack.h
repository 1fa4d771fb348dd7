// Linux: the host threads' signal stacks, for the first call of a thread into the library.
#pragma once

namespace plinth::platform {

// Gives the calling thread a signal stack unless it has one, to be given back at the
// thread's end. Once per thread: currentThreadId's first call in it.
void giveHostThreadSignalStack() noexcept;

} // namespace plinth::platform
