// Crash handler: the one exception handler of the process, the dump folder below the log
// folder, and the record that each dump leaves in the log file.
#include "crashdump_impl.h"

#include "plinth/logging.h"

#include "logger_state.h"
#include "platform/log_append.h"
#include "record_format.h"

namespace plinth::crashdump {
namespace {

// Builds a record's text as UTF-8 in a fixed buffer; what does not fit is cut, so a text can
// never overflow it. The buffer is as long as the record line, which cuts the text first.
class TextBuilder {
public:
    explicit TextBuilder(char (&out)[kRecordBytes]) noexcept : m_out(out) {}

    void text(const char* text) noexcept {
        for (; *text != 0; ++text) {
            put(*text);
        }
    }
    // UTF-16 text of at most `limit` units, up to its first zero.
    void utf16(const wchar_t* text, std::size_t limit) noexcept {
        std::size_t length = 0;
        while (length < limit && text[length] != 0) {
            ++length;
        }
        unitsAsUtf8(text, length);
    }
    void units(const std::uint16_t* text, std::size_t limit) noexcept {
        wchar_t copy[kUnitsPerText];
        std::size_t length = 0;
        while (length < limit && length < kUnitsPerText && text[length] != 0) {
            copy[length] = static_cast<wchar_t>(text[length]);
            ++length;
        }
        unitsAsUtf8(copy, length);
    }
    void decimal(std::uint32_t value) noexcept {
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            put(digits[--count]);
        }
    }
    // Ends the text with its terminator and returns it.
    const char* finish() noexcept {
        m_out[m_length] = '\0';
        return m_out;
    }

private:
    static constexpr std::size_t kUnitsPerText = plinth::platform::kCrashAssertionUnits;

    void put(char value) noexcept {
        if (m_length < kRecordBytes - 1) { // the terminator's room
            m_out[m_length++] = value;
        }
    }
    void unitsAsUtf8(const wchar_t* text, std::size_t length) noexcept {
        // Each unit gives at most three bytes; converted in slices through a small buffer.
        constexpr std::size_t kSlice = 64;
        char bytes[kSlice * 3];
        std::size_t done = 0;
        while (done < length) {
            std::size_t take = length - done < kSlice ? length - done : kSlice;
            // Keep a surrogate pair together.
            if (take < length - done) {
                const auto last = static_cast<std::uint32_t>(text[done + take - 1]);
                if (last >= 0xD800 && last <= 0xDBFF) {
                    --take;
                }
            }
            const std::size_t count =
                plinth::platform::utf16ToUtf8(text + done, take, bytes, sizeof(bytes));
            for (std::size_t i = 0; i < count; ++i) {
                put(bytes[i]);
            }
            done += take;
        }
    }

    char* m_out;
    std::size_t m_length = 0;
};

} // namespace

std::size_t formatDumpRecord(const RecordParts& parts, const wchar_t* dumpId,
                             const plinth::platform::CrashAssertion* assertion,
                             char* out) noexcept {
    // The id is a GUID; anything longer is cut.
    constexpr std::size_t kIdUnits = 64;
    constexpr std::size_t kUnits = plinth::platform::kCrashAssertionUnits;
    char text[kRecordBytes];
    TextBuilder builder(text);
    const wchar_t* id = dumpId ? dumpId : L"";
    if (assertion) {
        builder.text("Crash Exception Minidump: ");
        builder.utf16(id, kIdUnits);
        builder.text(" Expression: '");
        builder.units(assertion->expression, kUnits);
        builder.text("' Function: '");
        builder.units(assertion->function, kUnits);
        builder.text("' File: '");
        builder.units(assertion->file, kUnits);
        builder.text("' Line: '");
        builder.decimal(assertion->line);
        builder.text("' Type: '");
        builder.decimal(assertion->type);
        builder.text("'");
    } else {
        builder.text("Minidump Writing: ");
        builder.utf16(id, kIdUnits);
    }

    plinth::logging::Record record;
    record.stamp = {parts.time.hour, parts.time.minute, parts.time.second, parts.time.millisecond};
    record.threadId = parts.threadId;
    record.level = Plinth::kLogFatal;
    record.module = kModule;
    record.text = builder.finish();
    record.file = kSourceFile;
    record.line = assertion ? kLineAssertion : kLineDump;
    record.withLocation = parts.withLocation;
    return plinth::logging::formatStoredRecord(record, out, kRecordBytes);
}

} // namespace plinth::crashdump

namespace {

using plinth::crashdump::kModule;
using plinth::crashdump::kSourceFile;

// The logging pattern for the handler's own records (installation).
void logRecord(int level, int line, const char* text) {
    CPtr<Plinth::ILogger> logger;
    if (createLogger(logger.out()) == Plinth::kResultOk && logger->getLevel() >= level) {
        Plinth::CLogMsgMultibyte(logger.get(), level, kModule, kSourceFile, line) << text;
    }
}

CPtr<Plinth::IPath> utf16Path(const wchar_t* text) {
    CPtr<Plinth::IPath> path;
    if (createPathUnicode(text, path.out()) != Plinth::kResultOk) {
        path.reset();
    }
    return path;
}

} // namespace

// ---------------------------------------------------------------------------------------
// CCrashHandler
// ---------------------------------------------------------------------------------------

Plinth::Result CCrashHandler::install() {
    CPtr<Plinth::IFileSystem> fileSystem;
    Plinth::Result result = createFileSystem(fileSystem.out());
    if (result != Plinth::kResultOk) {
        return result;
    }
    CPtr<Plinth::IPath> executable;
    result = fileSystem->getExecutablePath(executable.out());
    if (result != Plinth::kResultOk) {
        return result;
    }
    CPtr<Plinth::IPath> stem;
    result = executable->getStem(stem.out());
    if (result != Plinth::kResultOk) {
        return result;
    }
    CPtr<Plinth::IPath> folder;
    result = fileSystem->getLogFolder(folder.out());
    if (result != Plinth::kResultOk) {
        return result;
    }

    // The log file that the file output keeps for this program: <log folder>/<stem>.log.
    if (CPtr<Plinth::IPath> logFile = utf16Path(nullptr)) {
        if (CPtr<Plinth::IPath> extension = utf16Path(L".log")) {
            logFile->assign(folder.get())->appendPath(stem.get())->append(extension.get());
            if (logFile->getUnicode(m_logFile, static_cast<int>(plinth::crashdump::kPathUnits)) !=
                Plinth::kResultOk) {
                m_logFile[0] = 0;
            }
        }
    }

    // <log folder>/viz/<stem>, each level created when missing. A folder that cannot be made
    // does not stop the installation: its dumps then fail, and each failure is logged.
    if (CPtr<Plinth::IPath> viz = utf16Path(L"viz")) {
        folder->appendPath(viz.get());
        if (!fileSystem->exists(folder.get())) {
            fileSystem->createDirectories(folder.get());
        }
    }
    folder->appendPath(stem.get());
    if (!fileSystem->exists(folder.get())) {
        fileSystem->createDirectories(folder.get());
    }

    // Breakpad is handed only a text that was written whole.
    wchar_t dumpFolder[plinth::crashdump::kPathUnits];
    if (folder->getUnicode(dumpFolder, static_cast<int>(plinth::crashdump::kPathUnits)) !=
        Plinth::kResultOk) {
        return Plinth::kResultNotDone;
    }
    plinth::platform::refreshCrashClock();
    m_exceptionHandler =
        plinth::platform::installCrashDumper(dumpFolder, &CCrashHandler::onDumpWritten, this);
    return m_exceptionHandler ? Plinth::kResultOk : Plinth::kResultNotDone;
}

Plinth::Result CCrashHandler::writeDump() {
    if (!m_exceptionHandler) {
        return Plinth::kResultNotDone;
    }
    plinth::platform::refreshCrashClock();
    const bool written = plinth::platform::writeCrashDump(*m_exceptionHandler,
                                                          &CCrashHandler::onRequestWritten, this);
    return written ? Plinth::kResultOk : Plinth::kResultNotDone;
}

// A dump on request leaves its record through the logger like any other record: the host's
// output, rotation and banners apply. It runs on the caller's thread, which holds none of the
// logger's locks.
void CCrashHandler::onRequestWritten(void* /*context*/, const wchar_t* dumpId) {
    CPtr<Plinth::ILogger> logger;
    if (createLogger(logger.out()) == Plinth::kResultOk &&
        logger->getLevel() >= Plinth::kLogFatal) {
        Plinth::CLogMsgUnicode(logger.get(), Plinth::kLogFatal, kModule, kSourceFile,
                               plinth::crashdump::kLineDump)
            << "Minidump Writing: " << (dumpId ? dumpId : L"");
    }
}

bool CCrashHandler::onDumpWritten(void* context, const wchar_t* dumpId,
                                  const plinth::platform::CrashAssertion* assertion,
                                  bool written) noexcept {
    if (context != nullptr) {
        static_cast<CCrashHandler*>(context)->writeRecord(dumpId, assertion);
    }
    return written;
}

// The process may be broken when this runs (inside a signal handler on Linux, while the
// failing thread is stopped on Windows): the file output's mutex or the allocator's lock
// may be held by the thread that failed. So the line is formatted on the stack and
// appended to the log file with its own handle; the file is opened for appending, so the
// line lands whole after whatever the output wrote last.
void CCrashHandler::writeRecord(const wchar_t* dumpId,
                                const plinth::platform::CrashAssertion* assertion) const noexcept {
    if (m_logFile[0] == 0) {
        return;
    }
    // The install published the logger, and a published logger is handed out without a lock
    // or an allocation. Once unload has taken it back, the logger is gone: a host that still
    // holds the handler gets its dumps without records.
    if (!plinth::logging::isLoggerPublished()) {
        return;
    }
    CPtr<Plinth::ILogger> logger;
    if (createLogger(logger.out()) != Plinth::kResultOk || logger->getLevel() < Plinth::kLogFatal) {
        return;
    }
    plinth::crashdump::RecordParts parts;
    parts.time = plinth::platform::crashClockTime();
    parts.threadId = plinth::platform::crashThreadId();
    parts.withLocation = Plinth::kLogFatal <= logger->getLocationLevel();
    char line[plinth::crashdump::kRecordBytes];
    const std::size_t length = plinth::crashdump::formatDumpRecord(parts, dumpId, assertion, line);
    const std::intptr_t file = plinth::platform::openLogFile(m_logFile);
    if (file == plinth::platform::kNoLogFile) {
        return;
    }
    std::int64_t end = 0;
    plinth::platform::appendLogFile(file, line, length, end);
    plinth::platform::closeLogFile(file);
}

// ---------------------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------------------

PLINTH_EXTERN_C Plinth::Result createCrashHandler(Plinth::ICrashHandler** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    if (g_crashHandlerReference) {
        *out = g_crashHandlerReference.get();
        (*out)->addRef();
        return Plinth::kResultOk;
    }
    logRecord(Plinth::kLogInfo, plinth::crashdump::kLineInstalling,
              "Crash Handler is being installed");
    CPtr<CCrashHandler> handler;
    handler.adopt(new CCrashHandler());
    const Plinth::Result result = handler->install();
    if (result == Plinth::kResultOk) {
        logRecord(Plinth::kLogDebug, plinth::crashdump::kLineInstalled, "Crash Handler installed");
        g_crashHandlerReference = handler.get();
    }
    handler.reset();
    if (g_crashHandlerReference) {
        *out = g_crashHandlerReference.get();
        (*out)->addRef();
    } else {
        *out = nullptr;
    }
    return result;
}
