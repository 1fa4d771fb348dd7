// The process-wide logging objects: their static holder, the console and file outputs, the
// logger and its record format. The objects themselves are defined in object.cpp, in the
// order in which the library builds and tears them down.
#pragma once

#include "plinth/dictionary.h"
#include "plinth/filesystem.h"
#include "plinth/logging.h"
#include "plinth/winthread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// ---- Static holder ------------------------------------------------------------------------

// Holder of one object of static storage duration, published to its factory on first use
// under a spin flag, with a flag that hands its one-time initialisation to exactly one
// caller. At unload the published reference is given back before the object is destroyed.
template <class T> class CStaticInstance {
public:
    CStaticInstance() = default;
    ~CStaticInstance() {
        // The reference that publication took; the object itself goes right after this body.
        if (T* object = m_published.exchange(nullptr, std::memory_order_acq_rel)) {
            object->release();
        }
    }
    CStaticInstance(const CStaticInstance&) = delete;
    CStaticInstance& operator=(const CStaticInstance&) = delete;

    // Publishes the object on the first call and returns it. The caller adds a reference of
    // its own for as long as it uses it.
    T* publish() noexcept {
        if (m_published.load(std::memory_order_acquire) == nullptr) {
            while (m_spin.exchange(1, std::memory_order_acquire) != 0) {
                std::this_thread::yield();
            }
            if (m_published.load(std::memory_order_relaxed) == nullptr) {
                m_object.addRef(); // owned by the published holder
                m_published.store(&m_object, std::memory_order_release);
            }
            m_spin.exchange(0, std::memory_order_release);
        }
        return &m_object; // what the holder now publishes
    }

    // True for exactly one caller over the process's life: the one that runs the one-time
    // initialisation. The others go on at once, without waiting for it.
    bool claimInitialisation() noexcept { return m_initialised.exchange(1) == 0; }

    bool isPublished() const noexcept { return m_published.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> m_spin{0};
    // Written only under the spin flag, read without it; owns one reference once set.
    std::atomic<T*> m_published{nullptr};
    T m_object;
    std::atomic<std::uint32_t> m_initialised{0};
};

// ---- Console log output -------------------------------------------------------------------

// Writes every text and a line end to the standard error stream, flushed. No lock of its own:
// two threads' records may interleave between the text and the line end.
class CLogStd final : public Plinth::CAutoObjectImpl<Plinth::ILogOut> {
public:
    void writeUnicode(int level, const wchar_t* text) override;
    void writeMultibyte(int level, const char* text) override;
    // The one-time opening: nothing to do.
    virtual Plinth::Result open();
};

// ---- File log output ----------------------------------------------------------------------

namespace plinth::logging {

// The size limit before the settings are read, in bytes.
constexpr std::uint32_t kDefaultSizeLimit = 1048576;

// The settings key under HKEY_CURRENT_USER.
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Corvane\\Logger\\";

// What a settings dictionary makes of the logger's level and the log file's size limit: the
// one reading that the logger, the file output and the settings tool share.
struct SettingsEffect {
    bool hasLevel = false; // "logger-level" present: the logger takes `level`
    std::int32_t level = Plinth::kLogDebug;
    bool hasSizeLimit = false; // "logger-maxsize" present: the file output takes `sizeLimit`
    std::uint32_t sizeLimit = kDefaultSizeLimit;
};
SettingsEffect settingsEffect(Plinth::IDictionary* dictionary);

// The write buffer's length at construction; also the wide-text conversion's capacity.
constexpr std::size_t kWriteBufferSize = 10240;

// Opaque handle of the open log file (the platform's file handle or descriptor).
using FileHandle = std::intptr_t;

} // namespace plinth::logging

// The log file: one per executable in the log folder, appended to record by record, each
// record in one write with every line feed stored as CR LF; a start banner at each opening,
// rotation into the single backup past the size limit, the stop banner at unload. All
// writing and the rotation run under the output's recursive mutex.
class CLogFile final : public Plinth::CAutoObjectImpl<Plinth::ILogOut> {
public:
    CLogFile();
    ~CLogFile() override;

    void writeUnicode(int level, const wchar_t* text) override;
    void writeMultibyte(int level, const char* text) override;

    // The one-time opening: builds the two paths and the module name, reads the size limit
    // and opens (or at once rotates) the file. Writes that arrive meanwhile wait for it.
    // 0 when it wrote a start banner or rotated; 1 when the file could not be opened; the
    // result of the first failing step when the names could not be built.
    Plinth::Result open();

private:
    // Opens the file when it is closed (start banner) and rotates it when it is past its
    // limit. 0 when it wrote a banner or rotated, 1 otherwise.
    Plinth::Result openOrRotate(bool afterMove = false);
    // Appends `length` bytes of text that do not lie in the write buffer.
    void writeText(const char* text, std::size_t length);
    // Writes the first `length` bytes of the write buffer, which already hold CR LF.
    void writeBuffer(std::size_t length);
    // The start banner (byte order mark, line end, banner line) or the stop banner (banner
    // line and an empty line). A start banner that cannot be written closes the file again.
    void writeBanner(bool start);
    bool isOpen() const noexcept;
    // Creates the log folder when it is missing; true when it did.
    bool recreateFolder();
    void closeAfterFailedWrite();

    plinth::logging::FileHandle m_file;
    std::vector<char> m_buffer;
    CPtr<Plinth::IMutex> m_mutex;
    std::uint32_t m_sizeLimit = plinth::logging::kDefaultSizeLimit;
    CPtr<Plinth::IPath> m_logPath;
    CPtr<Plinth::IPath> m_backupPath;
    std::string m_moduleName;
    // The log folder as the opening found it; empty when there was none.
    CPtr<Plinth::IPath> m_folder;
    // The file's size, taken at opening and advanced by each write, so a record costs no size
    // query; what other processes append to the same file after the opening is not counted.
    std::uint64_t m_size = 0;
};

// ---- Logger -------------------------------------------------------------------------------

namespace plinth::logging {

// The time of one record, from one clock reading.
struct Stamp {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The parts of one record line.
struct Record {
    Stamp stamp;
    std::uint32_t threadId = 0;
    int level = 0;
    const char* module = nullptr;
    const char* text = nullptr;
    const char* file = nullptr;
    int line = 0;
    bool withLocation = false; // the level is at most the location level
};

// Formats the record's line, line feed included, with a terminator into `out` when it fits
// in `capacity` bytes. Returns the line's length without the terminator either way, so a
// result of `capacity` or more means nothing was written.
std::size_t formatRecord(const Record& record, char* out, std::size_t capacity) noexcept;

// Converts zero-terminated UTF-16 `text` into `buffer` of `capacity` bytes (at least 1) as
// a terminated UTF-8 text; a text that does not fit is cut after the last whole character
// that does. Returns the length without the terminator.
std::size_t convertToUtf8(const wchar_t* text, char* buffer, std::size_t capacity) noexcept;

// The local time of one wall-clock reading. The calendar conversion is done once per
// second and shared by all threads in one atomic word, so every record's fields agree.
class Clock {
public:
    Stamp now() noexcept;
    Stamp at(std::int64_t ticks) noexcept; // ticks: 100 ns units since 1970 (UTC)

private:
    // (seconds since 1970 << 17) | hour << 12 | minute << 6 | second, for the last second
    // converted; all ones before the first.
    std::atomic<std::uint64_t> m_second{~std::uint64_t{0}};
};

} // namespace plinth::logging

// The process-wide logger. It takes no lock on the record path: the level is one atomic
// word, and the output is copied (one reference) under a short spin flag, so an output that
// setLogOut replaces lives until the records that use it are done.
class CLogger final : public Plinth::CAutoObjectImpl<Plinth::ILogger> {
public:
    CLogger() = default;
    ~CLogger() override;

    void logUnicode(int level, const char* module, const wchar_t* text, const char* file,
                    int line) override;
    void logMultibyte(int level, const char* module, const char* text, const char* file,
                      int line) override;
    void setLogOut(Plinth::ILogOut* output) override;
    void setLocationLevel(int level) override;
    int getLocationLevel() override;
    void setLevel(int level) override;
    int getLevel() override;

    // The one-time initialisation: settings, file output, level.
    void initialize();

private:
    CPtr<Plinth::ILogOut> currentOutput() noexcept;

    CPtr<Plinth::ILogOut> m_output; // guarded by m_outputSpin
    std::atomic<bool> m_hasOutput{false};
    std::atomic<bool> m_outputSpin{false};
    std::atomic<std::int32_t> m_locationLevel{Plinth::kLogCritical};
    std::atomic<std::int32_t> m_level{Plinth::kLogDebug};
    plinth::logging::Clock m_clock;
};

// ---- The objects (object.cpp) -------------------------------------------------------------

extern CStaticInstance<CLogStd> g_logStdInstance;
extern CStaticInstance<CLogFile> g_logFileInstance;
extern CStaticInstance<CLogger> g_loggerInstance;
