// The process-wide logger and its clock; the object itself is defined in object.cpp, in the
// order in which the library builds and tears down its static objects.
#pragma once

#include "plinth/logging.h"

#include "record_format.h"
#include "static_instance.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace plinth::logging {

// The local time of one wall-clock reading. The calendar conversion is done once per
// second and shared by all threads in one atomic word, so every record's fields agree.
class Clock {
public:
    Stamp at(std::int64_t ticks) noexcept; // ticks: 100 ns units since 1970 (UTC)

private:
    // (seconds since 1970 << 17) | hour << 12 | minute << 6 | second, for the last second
    // converted; all ones before the first.
    std::atomic<std::uint64_t> m_second{~std::uint64_t{0}};
};

// A line waiting for the thread that writes to the file output, on the stack of the thread
// that made it; `written` is set once the line is in the file (or lost with its batch).
struct PendingLine {
    const char* text = nullptr;
    std::size_t length = 0;
    PendingLine* next = nullptr;
    std::atomic<bool> written{false};
};

} // namespace plinth::logging

class CLogFile;

// The process-wide logger. It takes no lock on the record path: the level is one atomic
// word, and the output is copied (one reference) under a short spin flag, so an output that
// setLogOut replaces lives until the records that use it are done.
class CLogger final : public Plinth::CAutoObjectImpl<Plinth::ILogger> {
public:
    CLogger() = default;
    // Lets go of the output; from then on every record is dropped. Run by the static holder
    // at unload in place of the destructor.
    void shutdown();

    void logUnicode(int level, const char* module, const wchar_t* text, const char* file,
                    int line) override;
    void logMultibyte(int level, const char* module, const char* text, const char* file,
                      int line) override;
    void setLogOut(Plinth::ILogOut* output) override;
    void setLocationLevel(int level) override;
    int getLocationLevel() override;
    void setLevel(int level) override;
    int getLevel() override;
    // Counted as on its base, but on a cache line of its own: every record takes and gives
    // back references, and the count beside the object's table pointer would send that line
    // between the logging threads on every call.
    std::uint32_t addRef() override { return ++m_references; }
    std::uint32_t release() override { return --m_references; }

    // The one-time initialisation: settings, file output, level.
    void initialize();

private:
    CPtr<Plinth::ILogOut> currentOutput() noexcept;
    // Lines for the file output: while one thread writes, the lines of the others wait, and
    // the next writer puts all of them into the file in one write.
    // `line` is as the file stores it; `now` is its wall-clock time in milliseconds.
    void writeToFile(CLogFile& file, const char* line, std::size_t length, std::uint32_t threadId,
                     std::int64_t now);
    void writeAsWriter(CLogFile& file, plinth::logging::PendingLine* own, std::int64_t now);
    // Frees the writer's place and wakes the lines that sleep.
    void leaveWriterPlace();
    struct WriterLeaving {
        CLogger& logger;
        ~WriterLeaving() { logger.leaveWriterPlace(); }
    };
    void wakeSleepers();

    alignas(64) std::atomic<std::uint32_t> m_references{1};
    // Read by every record; written only by setLogOut and the level setters.
    alignas(64) std::atomic<std::int32_t> m_locationLevel{Plinth::kLogCritical};
    std::atomic<std::int32_t> m_level{Plinth::kLogDebug};
    std::atomic<bool> m_hasOutput{false};
    // The output when it is one of the library's own, which live until unload: used without
    // the flag and without a reference of the record's own.
    std::atomic<Plinth::ILogOut*> m_ownOutput{nullptr};
    plinth::logging::Clock m_clock;
    // Taken for a moment by the records that go to a host's output.
    alignas(64) std::atomic<std::uint32_t> m_outputSpin{0};
    CPtr<Plinth::ILogOut> m_output; // guarded by m_outputSpin
    // The file output's writer of the moment and the lines waiting for it, on lines of their
    // own: waiting threads watch the first, arriving ones push onto the second, and only the
    // writer touches its batch.
    alignas(64) std::atomic<bool> m_writing{false};
    std::atomic<std::uint32_t> m_writer{0}; // its thread identifier
    alignas(64) std::atomic<plinth::logging::PendingLine*> m_pending{nullptr};
    // Lines of up to this many bytes together go into the file in one write.
    static constexpr std::size_t kBatchBytes = 1024;
    // The writer's; in the object, so that nothing is allocated for it or left to free.
    alignas(64) char m_batch[kBatchBytes];
    // Where waiting lines sleep when their wait runs long.
    std::atomic<std::uint32_t> m_sleepers{0};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

extern CStaticInstance<CLogger> g_loggerInstance;
