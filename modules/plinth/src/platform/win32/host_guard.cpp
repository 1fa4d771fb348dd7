// Windows (i386): calls into host code inside a frame of structured exception handling.
// This library unwinds with DWARF tables, so none of its catch blocks sees an exception that
// a host built with Microsoft's compiler throws: that is an SEH exception (code 0xE06D7363)
// and would pass on to the unhandled-exception filter, where the crash handler takes it for
// a crash. A registration record on the thread's SEH chain catches it instead. A vectored
// handler could not: it cannot skip the host's frames.
#include "platform/platform.h"

#include <windows.h>

namespace plinth::platform {

// RtlUnwind does not keep ebx, esi and edi (the run-time library's own global unwind saves
// them too); this wrapper does. cdecl: unwindTo(frame, record).
extern "C" void plinthUnwindTo(void* frame, EXCEPTION_RECORD* record);
__asm__(".text\n"
        "_plinthUnwindTo:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    pushl $0\n"       // return value
        "    pushl 12(%ebp)\n" // exception record
        "    pushl $1f\n"      // target address (unused on i386: RtlUnwind returns here)
        "    pushl 8(%ebp)\n"  // target frame
        "    call _RtlUnwind@16\n"
        "1:  popl %edi\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    popl %ebp\n"
        "    ret\n");

namespace {

// What Microsoft's compiler raises for a C++ throw: 0xE0 and "msc".
constexpr DWORD kMsvcCxxException = 0xE06D7363u;

// The system walks the first two fields; the rest is this frame's own. On the stack, as the
// dispatcher requires.
struct GuardFrame {
    GuardFrame* previous;
    void* handler;
    void* resume[5]; // __builtin_setjmp's buffer
};

// The head of the calling thread's SEH chain, the first word of its thread block.
GuardFrame* chainHead() noexcept {
    GuardFrame* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head) : : "memory");
    return head;
}

void setChainHead(GuardFrame* frame) noexcept {
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(frame) : "memory");
}

EXCEPTION_DISPOSITION __cdecl guardHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                           CONTEXT* /*context*/, void* /*dispatcherContext*/) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0 ||
        record->ExceptionCode != kMsvcCxxException) {
        // Unwinding, or a platform fault: the next handler decides (in the end the crash
        // handler's filter).
        return ExceptionContinueSearch;
    }
    // The host's frames between here and the throw run their destructors; then this frame is
    // the chain's head again.
    plinthUnwindTo(establisherFrame, record);
    GuardFrame* frame = chainHead();
    setChainHead(frame->previous);
    __builtin_longjmp(frame->resume, 1);
}

} // namespace

bool callGuarded(void (*function)(void*), void* context) {
    GuardFrame frame{};
    frame.handler = reinterpret_cast<void*>(&guardHandler);
    if (__builtin_setjmp(frame.resume) != 0) {
        return false; // back from the handler; the frame is off the chain already
    }
    frame.previous = chainHead();
    setChainHead(&frame);
    // An exception of this library's own language passes through on its DWARF tables: the
    // frame leaves the chain on the way.
    struct Unlink {
        GuardFrame* frame;
        ~Unlink() { setChainHead(frame->previous); }
    } unlink{&frame};
    function(context);
    return true;
}

} // namespace plinth::platform
