// The log file's append, the one part of the platform seam on every record's path. On Linux
// it is inline, so that the record's two system calls are made from the caller's own frame:
// the kernel leaves the processor's return predictions behind, and each return after a system
// call into a frame made before it is mispredicted.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32)
#include <sys/types.h>
#include <unistd.h>
#endif

namespace plinth::platform {

// Appends `size` bytes in one write where the system allows and returns how many reached the
// file: all of them, or the part before a full disk or an I/O error refused the rest. Never
// writes at or past the process's file size cap (Linux RLIMIT_FSIZE, as the last
// refreshFileSizeCap read it, and read again after a short write), whose signal would end the
// process: a text that does not fit below it is refused whole, as by a full disk. `end`
// receives the file's size after the write (Linux: the append offset; Windows:
// GetFileSizeEx), -1 when unknown.
#if defined(_WIN32)
std::size_t appendLogFile(std::intptr_t file, const void* data, std::size_t size,
                          std::int64_t& end) noexcept;
#else
// Whether refreshFileSizeCap found a cap.
bool hasFileSizeCap() noexcept;
// The append under the cap, without the size query.
std::size_t appendBelowFileSizeCap(int descriptor, const char* bytes, std::size_t size) noexcept;
// The rest of an append whose first write, which gave `written`, did not take all of it.
std::size_t finishAppend(int descriptor, const char* bytes, std::size_t size,
                         ssize_t written) noexcept;

__attribute__((always_inline)) inline std::size_t
appendLogFile(std::intptr_t file, const void* data, std::size_t size, std::int64_t& end) noexcept {
    const int descriptor = static_cast<int>(file);
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = size;
    if (hasFileSizeCap()) {
        done = appendBelowFileSizeCap(descriptor, bytes, size);
    } else if (size != 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written != static_cast<ssize_t>(size)) {
            done = finishAppend(descriptor, bytes, size, written);
        }
    }
    // With O_APPEND the offset after a write is the end of the file as that write left it,
    // whoever else appends too.
    end = static_cast<std::int64_t>(::lseek(descriptor, 0, SEEK_CUR));
    return done;
}
#endif

} // namespace plinth::platform
