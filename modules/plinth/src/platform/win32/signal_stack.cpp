// Windows: no signal stacks. The system raises a stack overflow with a page of the stack
// still free, which is where the crash handler's filter hands the dump to its own thread.
#include "platform/platform.h"

namespace plinth::platform {

ThreadSignalStack::ThreadSignalStack() noexcept = default;

ThreadSignalStack::~ThreadSignalStack() = default;

void enterLibrary() noexcept {}

} // namespace plinth::platform
