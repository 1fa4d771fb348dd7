// The process-wide logger: its clock, the output it hands records to, and its factory. The
// message builders are inline in logging.h.
#include "logger_impl.h"

#include "plinth/foundation.h"
#include "plinth/logging.h"

#include "conversion.h"
#include "log_outputs.h"
#include "logger_state.h"
#include "platform/platform.h"
#include "settings_impl.h"
#include "spin_guard.h"
#include "static_instance.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace plinth::logging {
namespace {

using plinth::platform::kTicksPerSecond;
constexpr std::uint64_t kSecondKeyMask = (std::uint64_t{1} << 47) - 1;

} // namespace

Stamp Clock::at(std::int64_t ticks) noexcept {
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    const std::uint64_t key = static_cast<std::uint64_t>(seconds) & kSecondKeyMask;
    std::uint64_t packed = m_second.load(std::memory_order_acquire);
    if ((packed >> 17) != key) {
        plinth::platform::CalendarFields fields;
        plinth::platform::toLocalCalendar(seconds, fields);
        packed = key << 17 | static_cast<std::uint64_t>(fields.hour & 31) << 12 |
                 static_cast<std::uint64_t>(fields.minute & 63) << 6 |
                 static_cast<std::uint64_t>(fields.second & 63);
        m_second.store(packed, std::memory_order_release);
    }
    Stamp stamp;
    stamp.hour = static_cast<int>((packed >> 12) & 31);
    stamp.minute = static_cast<int>((packed >> 6) & 63);
    stamp.second = static_cast<int>(packed & 63);
    stamp.millisecond = static_cast<int>(rest / 10000);
    return stamp;
}

} // namespace plinth::logging

namespace {

constexpr std::int64_t kTicksPerMillisecond = plinth::platform::kTicksPerSecond / 1000;
// Records up to this length (terminator included) are formatted on the stack.
constexpr std::size_t kRecordBuffer = 4096;
// A line waits for the file output's writer by reading, then by yielding, then asleep.
constexpr unsigned kSpinsBeforeYield = 256;
constexpr unsigned kSpinsBeforeSleep = 256 + 64;
// Times one writer takes the waiting lines while they keep coming.
constexpr unsigned kWriterRounds = 4;
// The UTF-8 buffer of records that come as UTF-16 text.
constexpr std::size_t kUtf16RecordBuffer = 10240;

} // namespace

void CLogger::shutdown() {
    setLogOut(nullptr);
    // At the process's end a record of another thread may still be on its way to the file:
    // its writer and the lines waiting for it get a moment before the output goes.
    for (int wait = 0; wait < plinth::logging::kClosingWaitMs &&
                       (m_writing.load() || m_pending.load() != nullptr || m_sleepers.load() != 0);
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CPtr<Plinth::ILogOut> CLogger::currentOutput() noexcept {
    plinth::CSpinGuard guard(m_outputSpin);
    return m_output;
}

void CLogger::logMultibyte(int level, const char* module, const char* text, const char* file,
                           int line) {
    if (level > m_level.load(std::memory_order_relaxed) ||
        !m_hasOutput.load(std::memory_order_relaxed)) {
        return;
    }
    Plinth::ILogOut* output = m_ownOutput.load(std::memory_order_acquire);
    CPtr<Plinth::ILogOut> held; // a host's output, kept alive while the record uses it
    if (output == nullptr) {
        held = currentOutput();
        output = held.get();
        if (output == nullptr) {
            return;
        }
    }
    // One clock reading for the record's time and for the file output's look at its path.
    const std::int64_t ticks = plinth::platform::wallClockTicks();
    plinth::logging::Record record;
    record.stamp = m_clock.at(ticks);
    record.threadId = getIdThread();
    record.level = level;
    record.module = module;
    record.text = text;
    record.file = file;
    record.line = line;
    record.withLocation = level <= m_locationLevel.load(std::memory_order_relaxed);

    // Lines for the file output are made as the file stores them (every line feed CR LF), so
    // that they go into it as they are.
    CLogFile* const fileOutput = g_logFileInstance.asHeld(output);
    const auto format = [&](char* out, std::size_t capacity) {
        return fileOutput ? plinth::logging::formatRecordAsStored(record, out, capacity)
                          : plinth::logging::formatRecord(record, out, capacity);
    };
    char local[kRecordBuffer];
    const char* finished = local;
    std::string large;
    const std::size_t length = format(local, sizeof(local));
    if (length >= sizeof(local)) {
        large.assign(length, '\0');
        format(&large[0], length + 1);
        finished = large.c_str();
    }
    if (fileOutput == nullptr) {
        output->writeMultibyte(level, finished); // one call per record, as every output expects
        return;
    }
    const std::int64_t now = ticks / kTicksPerMillisecond;
    // Nobody writes and nobody waits: the line goes into the file from here. Each call between
    // a record and its system calls costs a mispredicted return after them (the kernel leaves
    // the processor's return predictions behind), so the usual record takes the fewest.
    if (!m_writing.load(std::memory_order_relaxed) &&
        !m_writing.exchange(true, std::memory_order_acquire)) {
        m_writer.store(record.threadId, std::memory_order_relaxed);
        if (m_pending.load(std::memory_order_relaxed) == nullptr) {
            const WriterLeaving leaving{*this};
            fileOutput->writeStoredLines(finished, length, now);
            return;
        }
        plinth::logging::PendingLine own;
        own.text = finished;
        own.length = length;
        writeAsWriter(*fileOutput, &own, now);
        return;
    }
    writeToFile(*fileOutput, finished, length, record.threadId, now);
}

void CLogger::leaveWriterPlace() {
    m_writer.store(0, std::memory_order_relaxed);
    m_writing.store(false);
    wakeSleepers();
}

void CLogger::writeToFile(CLogFile& file, const char* line, std::size_t length,
                          std::uint32_t threadId, std::int64_t now) {
    if (m_writer.load(std::memory_order_relaxed) == threadId) {
        // A record made while this thread writes (from a host's signal handler that
        // interrupted the write): straight to the output, whose lock lets its own holder in
        // again, rather than waiting for itself.
        file.writeStoredLines(line, length, now);
        return;
    }
    plinth::logging::PendingLine own;
    own.text = line;
    own.length = length;
    bool queued = false;
    for (unsigned spins = 0;; ++spins) {
        if (!m_writing.load(std::memory_order_relaxed) &&
            !m_writing.exchange(true, std::memory_order_acquire)) {
            m_writer.store(threadId, std::memory_order_relaxed);
            // Queued, the line is either written already or still among the pending ones.
            writeAsWriter(file, queued ? nullptr : &own, now);
            return;
        }
        if (!queued) {
            plinth::logging::PendingLine* head = m_pending.load(std::memory_order_relaxed);
            do {
                own.next = head;
            } while (!m_pending.compare_exchange_weak(head, &own, std::memory_order_release,
                                                      std::memory_order_relaxed));
            queued = true;
        }
        if (own.written.load(std::memory_order_acquire)) {
            return;
        }
        // The writer needs about one write's time: wait by reading for a moment, then let
        // others run, then sleep until the line is written or the writer leaves.
        if (spins < kSpinsBeforeYield) {
            plinth::cpuPause();
            continue;
        }
        if (spins < kSpinsBeforeSleep) {
            std::this_thread::yield();
            continue;
        }
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        m_sleepers.fetch_add(1);
        m_wake.wait(lock, [&] { return own.written.load() || !m_writing.load(); });
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
        // Woken by the end of a batch that did not carry this line, or by the writer leaving:
        // the loop takes a free place at once, else the line sleeps again without spinning.
        spins = kSpinsBeforeSleep - 1;
    }
}

void CLogger::wakeSleepers() {
    // Sequentially consistent, as the lines' marks and the writer's leaving are, against a
    // waiter that counts itself among the sleepers and then looks at its line and at the
    // writer: one of the two sees the other.
    if (m_sleepers.load() != 0) {
        { const std::lock_guard<std::mutex> lock(m_wakeMutex); }
        m_wake.notify_all();
    }
}

namespace {

// Lines one take moves out of the waiting list at most; a longer list is taken in turns,
// oldest first.
constexpr std::size_t kTakenLines = 64;

// The lines of one take, oldest first. The writer only reads the waiting threads' lines
// (each sits on its thread's stack, beside the flag that thread watches) until it marks
// them written, so each line's cache line crosses to the writer once and back once.
struct TakenLines {
    // User-provided, so that value-initialisation does not zero `lines`: they are filled
    // before they are read.
    TakenLines() noexcept {} // NOLINT(modernize-use-equals-default)
    plinth::logging::PendingLine* lines[kTakenLines];
    std::size_t count = 0;
    std::size_t first = 0; // the oldest line not yet written
    // Lines still waiting in the list, newest first: those a full take left behind.
    plinth::logging::PendingLine* rest = nullptr;

    // Moves the oldest lines of `rest` into `lines`, oldest first.
    void load() noexcept {
        std::size_t length = 0;
        for (const plinth::logging::PendingLine* line = rest; line != nullptr; line = line->next) {
            ++length;
        }
        plinth::logging::PendingLine* line = rest;
        plinth::logging::PendingLine* lastLeft = nullptr;
        for (std::size_t skip = length > kTakenLines ? length - kTakenLines : 0; skip != 0;
             --skip) {
            lastLeft = line;
            line = line->next;
        }
        count = length > kTakenLines ? kTakenLines : length;
        first = 0;
        for (std::size_t i = count; i-- != 0; line = line->next) {
            lines[i] = line;
        }
        if (lastLeft != nullptr) {
            lastLeft->next = nullptr; // the newer ones wait for the next turn
        } else {
            rest = nullptr;
        }
    }

    // Lets the lines from `first` up to `end` go: they are written, or lost with the write
    // that took them, as a line of the writer's own would be.
    void markWritten(std::size_t end) noexcept {
        for (; first < end; ++first) {
            lines[first]->written.store(true); // its owner may leave now
        }
    }

    // However the writing ends, no taken line is left waiting.
    void markAll() noexcept {
        for (;;) {
            markWritten(count);
            if (rest == nullptr) {
                return;
            }
            load();
        }
    }
};

} // namespace

void CLogger::writeAsWriter(CLogFile& file, plinth::logging::PendingLine* own, std::int64_t now) {
    // However the writing ends, every line taken is let go and the writer's place is free.
    struct Leave {
        CLogger& logger;
        TakenLines taken;
        ~Leave() {
            taken.markAll();
            logger.leaveWriterPlace();
        }
    } leave{*this, {}};
    TakenLines& taken = leave.taken;
    if (own != nullptr && m_pending.load(std::memory_order_relaxed) == nullptr) {
        // Alone: the line goes out by itself, with nothing to take or to mark.
        file.writeStoredLines(own->text, own->length, now);
        return;
    }
    // While lines keep arriving the writer stays a few writes long, so that its place
    // changes hands less often than lines arrive. One write takes lines up to a bound, so
    // the file passes its size limit by little more than that before it is rotated.
    // Alone (no line was waiting at the first look), the writer writes its line and goes.
    bool others = true;
    for (unsigned takes = 0;;) {
        if (taken.first == taken.count) {
            if (taken.rest == nullptr || takes == 0) {
                if (takes == kWriterRounds || !others) {
                    return;
                }
                ++takes;
                plinth::logging::PendingLine* pending =
                    m_pending.load(std::memory_order_relaxed) != nullptr
                        ? m_pending.exchange(nullptr, std::memory_order_acquire)
                        : nullptr;
                others = pending != nullptr;
                if (own != nullptr) {
                    // The writer's own line is the newest of all.
                    own->next = pending;
                    pending = own;
                    own = nullptr;
                }
                taken.rest = pending;
                if (pending == nullptr) {
                    return;
                }
            }
            taken.load();
        }
        // The next lines, up to the bound and the room the file has before its limit (at
        // least one line): a write never carries the file past its limit by more than the
        // one record that crosses it. The lines are measured as the file stores them.
        std::uint64_t room = kBatchBytes;
        if (taken.count - taken.first > 1) {
            room = std::min(room, file.roomBeforeLimit());
        }
        std::size_t end = taken.first;
        std::size_t bytes = 0;
        while (end < taken.count && (bytes == 0 || bytes + taken.lines[end]->length <= room)) {
            bytes += taken.lines[end]->length;
            ++end;
        }
        if (end == taken.first + 1) {
            const plinth::logging::PendingLine* line = taken.lines[taken.first];
            file.writeStoredLines(line->text, line->length, now); // alone: no copy
        } else {
            // Together at most kBatchBytes.
            std::size_t filled = 0;
            for (std::size_t i = taken.first; i < end; ++i) {
                const plinth::logging::PendingLine* line = taken.lines[i];
                std::memcpy(m_batch + filled, line->text, line->length);
                filled += line->length;
            }
            file.writeStoredLines(m_batch, filled, now);
        }
        taken.markWritten(end);
        if (others) {
            wakeSleepers();
        }
    }
}

void CLogger::logUnicode(int level, const char* module, const wchar_t* text, const char* file,
                         int line) {
    if (level > m_level.load(std::memory_order_relaxed) ||
        !m_hasOutput.load(std::memory_order_relaxed)) {
        return;
    }
    char buffer[kUtf16RecordBuffer];
    const char* converted = nullptr;
    if (text != nullptr) {
        plinth::logging::convertToUtf8(text, buffer, sizeof(buffer));
        converted = buffer;
    }
    logMultibyte(level, module, converted, file, line);
}

void CLogger::setLogOut(Plinth::ILogOut* output) {
    CPtr<Plinth::ILogOut> incoming(output);
    CPtr<Plinth::ILogOut> previous;
    {
        plinth::CSpinGuard guard(m_outputSpin);
        previous = std::move(m_output);
        m_output = std::move(incoming);
        const bool own = g_logFileInstance.holds(output) || g_logStdInstance.holds(output);
        m_ownOutput.store(own ? output : nullptr, std::memory_order_release);
        m_hasOutput.store(output != nullptr, std::memory_order_relaxed);
    }
    // The previous output is given back here, outside the flag: records still writing to it
    // hold references of their own.
}

void CLogger::setLocationLevel(int level) {
    m_locationLevel.store(level, std::memory_order_relaxed);
}

int CLogger::getLocationLevel() {
    return m_locationLevel.load(std::memory_order_relaxed);
}

void CLogger::setLevel(int level) {
    m_level.store(level, std::memory_order_relaxed);
}

int CLogger::getLevel() {
    return m_level.load(std::memory_order_relaxed);
}

void CLogger::initialize() {
    CPtr<Plinth::ISettings> settings;
    if (createSettings(settings.out()) != Plinth::kResultOk) {
        settings.reset();
    }
    setLocationLevel(Plinth::kLogCritical);
    setLevel(Plinth::kLogDebug);
    {
        const CPtr<CLogFile> output(g_logFileInstance.publish());
        if (g_logFileInstance.claimInitialisation()) {
            output->open();
        }
        setLogOut(output.get());
    }
    CPtr<Plinth::IDictionary> dictionary;
    if (settings && settings->getDictionary(dictionary.out()) == Plinth::kResultOk) {
        if (const auto effect = plinth::logging::settingsEffect(dictionary.get());
            effect.hasLevel) {
            setLevel(effect.level);
        }
    }
}

bool plinth::logging::isLoggerPublished() noexcept {
    return g_loggerInstance.isPublished();
}

PLINTH_EXTERN_C Plinth::Result createLogger(Plinth::ILogger** out) {
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    return handOut(g_loggerInstance, out, [](CLogger& logger) { logger.initialize(); });
}
