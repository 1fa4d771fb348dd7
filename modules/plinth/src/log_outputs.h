// The console and file log outputs, process-wide objects defined in object.cpp in the order
// in which the library builds and tears them down.
#pragma once

#include "plinth/filesystem.h"
#include "plinth/logging.h"
#include "plinth/winthread.h"

#include "platform/log_append.h"
#include "platform/platform.h"
#include "settings_impl.h"
#include "static_instance.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// ---- Console log output -------------------------------------------------------------------

namespace Plinth {

// The console output's one-time opening at slot 4, right after ILogOut's slots. Declared in an
// interface of its own so that it follows them directly; declared in the concrete class, it
// would come after the destructor that the implementation base adds.
class ILogOutOpen : public ILogOut {
public:
    virtual Result open() = 0;
};

} // namespace Plinth

// Writes every text and a line end to the standard error stream, flushed. No lock of its own:
// two threads' records may interleave between the text and the line end.
class CLogStd final : public Plinth::CAutoObjectImpl<Plinth::ILogOutOpen> {
public:
    void writeUnicode(int level, const wchar_t* text) override;
    void writeMultibyte(int level, const char* text) override;
    // The one-time opening: nothing to do.
    Plinth::Result open() override;
    // Nothing to give back at unload.
    void shutdown() noexcept {}
};

// ---- File log output ----------------------------------------------------------------------

namespace plinth::logging {

// The write buffer's length at construction; also the capacity of UTF-16 text's conversion.
constexpr std::size_t kWriteBufferSize = 10240;

// How long, in milliseconds, shutdown gives the threads still inside a record: first the
// logger's writer and the lines waiting for it, then the file output's writers.
constexpr int kClosingWaitMs = 200;

// Opaque handle of the open log file (the platform's file handle or descriptor).
using FileHandle = std::intptr_t;

// How often, in milliseconds, the open file is compared with the log path.
constexpr std::int64_t kLookInterval = 50;

// Whether the open file is due to be compared with the log path again, `now` and `last` the
// wall-clock milliseconds of this record and of the last look: an interval on, or the clock set
// back by one (records of other threads may come a little earlier than the last look).
constexpr bool isLookDue(std::int64_t now, std::int64_t last) noexcept {
    return now >= last + kLookInterval || now <= last - kLookInterval;
}

} // namespace plinth::logging

// The log file: one per executable in the log folder, appended to record by record, each
// record in one write with every line feed stored as CR LF; a start banner at each opening,
// rotation into the single backup past the size limit, the stop banner at unload. All
// writing and the rotation run under the output's recursive mutex.
class CLogFile final : public Plinth::CAutoObjectImpl<Plinth::ILogOut> {
public:
    CLogFile();
    // Writes the stop banner and closes the file; from then on every write is dropped. Run by
    // the static holder at unload in place of the destructor.
    void shutdown();

    void writeUnicode(int level, const wchar_t* text) override;
    void writeMultibyte(int level, const char* text) override;

    // The one-time opening: builds the two paths and the module name, reads the size limit
    // and opens (or at once rotates) the file. Writes that arrive meanwhile wait for it.
    // 0 when it wrote a start banner or rotated; 1 when the file could not be opened; the
    // result of the first failing step when the names could not be built.
    Plinth::Result open();

    // Appends the logger's lines as they are: `length` bytes, every line feed already CR LF,
    // in one write. `now` is their wall-clock time in milliseconds, which spares the look at
    // the log path a clock reading of its own.
    void writeStoredLines(const char* lines, std::size_t length, std::int64_t now);

    // Bytes the file takes before a write carries it past its limit (0 when it is past it
    // or closed): the logger puts lines that meet into one write only while they fit, so a
    // rotation still comes after the record that crossed the limit.
    std::uint64_t roomBeforeLimit();

private:
    // Why the file is being opened: the first opening or a retry after a failure (start
    // banner), the reopening after this process's own move (banner, no second move), or
    // following another process's rotation or a deletion (banner only into an empty file).
    enum class Opening { retry, afterMove, follow };

    // Opens the file when it is closed and rotates it when it is past its limit. 0 when it
    // wrote a banner or rotated, 1 otherwise.
    Plinth::Result openOrRotate(Opening opening = Opening::retry);
    // Moves the open file over the backup, unless another process did so first, and opens
    // the new one. Serialised across processes by a lock on the file itself.
    Plinth::Result rotate();
    // When a look is due (isLookDue, `now` in wall-clock milliseconds): reopens the log path
    // when it no longer names the open file.
    void followIfReplaced(std::int64_t now);
    // Appends `length` bytes of text that do not lie in the write buffer.
    void writeText(const char* text, std::size_t length);
    // Writes `length` ready bytes, which already hold CR LF: the write buffer's first ones or
    // bytes elsewhere.
    void writeReady(const char* bytes, std::size_t length, std::int64_t now);
    // One append of ready bytes; false, and the file closed, when not all of them got through.
    bool append(const char* bytes, std::size_t length);
    void appendFailed(std::size_t written);
    // The start banner (byte order mark, line end, banner line) or the stop banner (banner
    // line and an empty line). A banner that cannot be written closes the file again.
    void writeBanner(bool start);
    bool isOpen() const noexcept { return m_file != plinth::platform::kNoLogFile; }
    // The file has grown past its size limit and is due for rotation.
    bool isPastLimit() const noexcept { return m_size > m_sizeLimit; }
    void closeFile();
    // Creates the log folder when it is missing; true when it did.
    bool recreateFolder();

    using FileLock = std::lock_guard<std::recursive_mutex>;
    // The mutex, for a write or an opening, unless the output has gone (then not held). The
    // closing flag is looked at before, so that writes after shutdown leave the mutex alone
    // (it has given back its native lock), and again under it, for a write that reached it
    // while shutdown ran: shutdown sets the flag before it takes the mutex.
    std::unique_lock<std::recursive_mutex> enter() {
        if (isClosing()) {
            return {};
        }
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        if (isClosing()) {
            lock.unlock();
        }
        return lock;
    }
    bool isClosing() const noexcept { return m_closing.load(std::memory_order_relaxed); }

    plinth::logging::FileHandle m_file;
    std::vector<char> m_buffer;
    // Recursive: a record that a host's signal handler makes during a write goes in as well.
    std::recursive_mutex m_mutex;
    std::uint32_t m_sizeLimit = plinth::logging::kDefaultSizeLimit;
    CPtr<Plinth::IPath> m_logPath;
    CPtr<Plinth::IPath> m_backupPath;
    std::string m_moduleName;
    // The log folder as the opening found it; empty when there was none.
    CPtr<Plinth::IPath> m_folder;
    // The log path as UTF-16 for the platform; empty when it has no valid name.
    std::wstring m_pathText;
    // The file's real size as the last write left it, other processes' appends included.
    std::uint64_t m_size = 0;
    // The last write got only its first part into the file: the next one starts a new line.
    bool m_lineOpen = false;
    // When the open file was last compared with the log path (wall-clock milliseconds).
    std::int64_t m_lastCheck = 0;
    // Set when the output goes: writes from then on are dropped.
    std::atomic<bool> m_closing{false};
};

// Always inline, as the platform's append is: the logger's record reaches its system calls
// without a call of its own (log_append.h says why that counts).
__attribute__((always_inline)) inline void
CLogFile::writeStoredLines(const char* lines, std::size_t length, std::int64_t now) {
    const auto lock = enter();
    if (!lock.owns_lock()) {
        return;
    }
    if (isOpen() && !m_lineOpen && length != 0 && !plinth::logging::isLookDue(now, m_lastCheck)) {
        if (append(lines, length) && isPastLimit()) {
            openOrRotate();
        }
        return;
    }
    writeReady(lines, length, now);
}

__attribute__((always_inline)) inline bool CLogFile::append(const char* bytes, std::size_t length) {
    std::int64_t end = -1;
    const std::size_t written = plinth::platform::appendLogFile(m_file, bytes, length, end);
    if (written < length) {
        appendFailed(written);
        return false;
    }
    m_lineOpen = false;
    // The size that the write left, with what other processes appended: the rotation is
    // decided on the file's real size.
    m_size = end >= 0 ? static_cast<std::uint64_t>(end) : m_size + length;
    return true;
}

extern CStaticInstance<CLogStd> g_logStdInstance;
extern CStaticInstance<CLogFile> g_logFileInstance;
