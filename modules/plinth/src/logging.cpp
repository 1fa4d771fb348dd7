// Logging: the settings read from the registry, the console and file outputs, the
// process-wide logger and the message builders.
#include "plinth/logging.h"

#include "plinth/dictionary.h"
#include "plinth/foundation.h"

#include "logging_impl.h"
#include "platform/platform.h"

#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

// ---- Settings ---------------------------------------------------------------------------

namespace {

using plinth::logging::kSettingsKey;
constexpr std::uint32_t kNumberType = 3; // dictionary type code of 4-byte elements

class CSettings final : public Plinth::CObjectImpl<Plinth::ISettings> {
public:
    Plinth::IDictionary** dictionaryOut() { return m_dictionary.out(); }

    Plinth::Result load() override {
        plinth::platform::RegistryKey key;
        if (!key.open(kSettingsKey)) {
            // A repeated load after the key went keeps neither value.
            forget("logger-level");
            forget("logger-maxsize");
            return Plinth::kResultOk;
        }
        std::uint32_t type = 0;
        std::uint32_t level = 0;
        std::uint32_t size = sizeof level;
        // Type and size both checked: a shorter value would leave bytes of the buffer unset.
        if (key.query(L"LogLevel", type, &level, size) &&
            type == plinth::platform::kRegistryDword && size == sizeof level) {
            storeNumber("logger-level", level);
        } else {
            forget("logger-level");
        }
        std::uint64_t maxSize = 0;
        size = sizeof maxSize;
        if (key.query(L"LogFileMaxSize", type, &maxSize, size) &&
            type == plinth::platform::kRegistryQword && size == sizeof maxSize) {
            storeNumber("logger-maxsize", static_cast<std::uint32_t>(maxSize));
        } else {
            forget("logger-maxsize");
        }
        return Plinth::kResultOk;
    }

    Plinth::Result unsupportedOperation() override { return Plinth::kResultNotDone; }

    Plinth::Result getDictionary(Plinth::IDictionary** out) override {
        if (out == nullptr) {
            return Plinth::kResultNotDone;
        }
        m_dictionary->addRef();
        *out = m_dictionary.get();
        return Plinth::kResultOk;
    }

private:
    // A new entry, or on a repeated load the entry of the load before, gets the number.
    void storeNumber(const char* name, std::uint32_t value) {
        CPtr<Plinth::IEntry> entry;
        if (m_dictionary->createEntry(name, kNumberType, entry.out()) != Plinth::kResultOk) {
            m_dictionary->getEntry(name, entry.out());
        }
        Plinth::EntryInfo info{};
        if (entry && entry->getInfo(&info) == Plinth::kResultOk && info.type == kNumberType) {
            entry->setValue(&value, sizeof value);
        }
    }
    // A repeated load does not keep a value that is no longer readable.
    void forget(const char* name) { m_dictionary->removeEntryByName(name); }

    CPtr<Plinth::IDictionary> m_dictionary;
};

} // namespace

PLINTH_EXTERN_C Plinth::Result createSettings(Plinth::ISettings** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    CPtr<CSettings> settings;
    settings.adopt(new CSettings);
    Plinth::Result result = createDictionary(settings->dictionaryOut());
    if (result != Plinth::kResultOk) {
        return result;
    }
    result = settings->load();
    if (result != Plinth::kResultOk) {
        return result;
    }
    *out = settings.detach();
    return Plinth::kResultOk;
}

// ---- Console log output -----------------------------------------------------------------

void CLogStd::writeUnicode(int /*level*/, const wchar_t* text) {
    if (text != nullptr) {
        plinth::platform::writeStandardErrorUnicode(text);
    }
}

void CLogStd::writeMultibyte(int /*level*/, const char* text) {
    if (text != nullptr) {
        std::cerr << text << std::endl;
    }
}

Plinth::Result CLogStd::open() {
    return Plinth::kResultOk;
}

namespace {

// Hands out a process-wide object: publishes it, runs its one-time initialisation when this
// call claims it, and writes it with one new reference for the caller.
template <class T, class Interface, class Initialise>
Plinth::Result handOut(CStaticInstance<T>& instance, Interface** out, Initialise initialise) {
    CPtr<T> object(instance.publish());
    if (instance.claimInitialisation()) {
        initialise(*object);
    }
    object->addRef();
    *out = object.get();
    return Plinth::kResultOk;
}

} // namespace

PLINTH_EXTERN_C Plinth::Result createLogOut(int kind, Plinth::ILogOut** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    switch (kind) {
    case Plinth::kLogOutFile:
        return handOut(g_logFileInstance, out, [](CLogFile& output) { output.open(); });
    case Plinth::kLogOutConsole:
        return handOut(g_logStdInstance, out, [](CLogStd& output) { output.open(); });
    default:
        return Plinth::kResultUnknownKind;
    }
}

// ---- File log output --------------------------------------------------------------------

namespace {

constexpr std::uint32_t kTypeNumber = 3; // dictionary entries of 4-byte numbers
constexpr int kPathBuffer = 1024;        // units of the path transfer buffers
constexpr std::size_t kSeparatorLength = 37;

// A 4-byte number entry: false when the entry has another type code or its value cannot
// be read whole.
bool readNumber(Plinth::IEntry* entry, std::uint32_t& value) {
    Plinth::EntryInfo info{};
    if (entry->getInfo(&info) != Plinth::kResultOk || info.type != kTypeNumber) {
        return false;
    }
    std::uint32_t number = 0;
    std::uint32_t size = sizeof(number);
    if (entry->getValue(&number, &size) != Plinth::kResultOk || size != sizeof(number)) {
        return false;
    }
    value = number;
    return true;
}

} // namespace

plinth::logging::SettingsEffect plinth::logging::settingsEffect(Plinth::IDictionary* dictionary) {
    SettingsEffect effect;
    if (dictionary == nullptr) {
        return effect;
    }
    CPtr<Plinth::IEntry> entry;
    if (dictionary->getEntry("logger-level", entry.out()) == Plinth::kResultOk) {
        std::uint32_t value = 0;
        if (!readNumber(entry.get(), value)) {
            value = 0;
        }
        effect.hasLevel = true;
        // The setting counts from level 2: 0 is "CRT", 5 is "DBG".
        effect.level = static_cast<std::int32_t>(value + 2u);
    }
    entry.reset();
    if (dictionary->getEntry("logger-maxsize", entry.out()) == Plinth::kResultOk) {
        std::uint32_t kibibytes = 1024;
        if (!readNumber(entry.get(), kibibytes)) {
            kibibytes = 1024;
        }
        effect.hasSizeLimit = true;
        effect.sizeLimit = kibibytes * 1024u; // wraps in 32 bits, as the setting's unit implies
    }
    return effect;
}

namespace {

std::size_t countLineFeeds(const char* text, std::size_t length) noexcept {
    std::size_t count = 0;
    const char* end = text + length;
    while ((text = static_cast<const char*>(std::memchr(text, '\n', end - text))) != nullptr) {
        ++count;
        ++text;
    }
    return count;
}

// Copies `length` bytes to `out`, each line feed as CR LF: length + line feeds bytes.
void copyWithLineEnds(const char* text, std::size_t length, char* out) noexcept {
    const char* end = text + length;
    while (text < end) {
        const char* lineFeed = static_cast<const char*>(std::memchr(text, '\n', end - text));
        const char* stop = lineFeed ? lineFeed : end;
        std::memcpy(out, text, static_cast<std::size_t>(stop - text));
        out += stop - text;
        text = stop;
        if (lineFeed) {
            *out++ = '\r';
            *out++ = '\n';
            ++text;
        }
    }
}

} // namespace

CLogFile::CLogFile()
    : m_file(plinth::platform::kNoLogFile), m_buffer(plinth::logging::kWriteBufferSize, 0) {
    createMutex(m_mutex.out());
}

CLogFile::~CLogFile() {
    // Without the mutex: at unload a thread that died holding it must not keep the banner out.
    if (isOpen()) {
        writeBanner(false);
        plinth::platform::closeLogFile(m_file);
        m_file = plinth::platform::kNoLogFile;
    }
}

bool CLogFile::isOpen() const noexcept {
    return m_file != plinth::platform::kNoLogFile;
}

Plinth::Result CLogFile::open() {
    // Under the mutex, so that writes arriving meanwhile wait instead of seeing half-built paths.
    CAutoLock lock(m_mutex.get());
    createPathUnicode(nullptr, m_logPath.out());
    createPathUnicode(nullptr, m_backupPath.out());
    CPtr<Plinth::IPath> name;
    CPtr<Plinth::IPath> logExtension;
    CPtr<Plinth::IPath> backupExtension;
    createPathUnicode(nullptr, name.out());
    createPathUnicode(L".log", logExtension.out());
    createPathUnicode(L".bak", backupExtension.out());

    CPtr<Plinth::IFileSystem> fileSystem;
    CPtr<Plinth::IPath> executable;
    CPtr<Plinth::ISettings> settings;
    CPtr<Plinth::IDictionary> dictionary;
    Plinth::Result result = createFileSystem(fileSystem.out());
    if (result == Plinth::kResultOk) {
        result = fileSystem->getExecutablePath(executable.out());
    }
    if (result == Plinth::kResultOk) {
        result = executable->getStem(name.out());
    }
    if (result == Plinth::kResultOk) {
        result = createSettings(settings.out());
    }
    if (result == Plinth::kResultOk) {
        result = settings->getDictionary(dictionary.out());
    }
    if (result != Plinth::kResultOk) {
        return result; // the paths stay empty: no file is opened in this process
    }

    CPtr<Plinth::IPath> folder;
    fileSystem->getLogFolder(folder.out());
    if (folder && folder->getLength() >= kPathBuffer) {
        // Joining would silently drop the folder and leave a path at the root.
        return Plinth::kResultNotDone;
    }

    if (const auto effect = plinth::logging::settingsEffect(dictionary.get());
        effect.hasSizeLimit) {
        m_sizeLimit = effect.sizeLimit;
    }

    if (folder && !fileSystem->exists(folder.get())) {
        fileSystem->createDirectories(folder.get());
    }
    m_folder = folder;
    m_logPath->assign(folder.get())->appendPath(name.get())->append(logExtension.get());
    m_backupPath->assign(folder.get())->appendPath(name.get())->append(backupExtension.get());

    CPtr<Plinth::IPath> stem;
    m_moduleName.clear();
    if (m_logPath->getStem(stem.out()) == Plinth::kResultOk) {
        char text[kPathBuffer];
        if (stem->getMultibyte(text, kPathBuffer) == Plinth::kResultOk) {
            m_moduleName = text;
        }
    }
    return openOrRotate();
}

Plinth::Result CLogFile::openOrRotate(bool afterMove) {
    CAutoLock lock(m_mutex.get());
    bool openedNow = false;
    if (!isOpen()) {
        if (!m_logPath) {
            return Plinth::kResultNotDone; // the opening has not built the names (yet)
        }
        wchar_t path[kPathBuffer];
        if (m_logPath->getUnicode(path, kPathBuffer) != Plinth::kResultOk) {
            return Plinth::kResultNotDone; // 1024 units or more: no valid name
        }
        std::intptr_t file = plinth::platform::openLogFile(path);
        if (file == plinth::platform::kNoLogFile && recreateFolder()) {
            file = plinth::platform::openLogFile(path);
        }
        if (file == plinth::platform::kNoLogFile) {
            return Plinth::kResultNotDone;
        }
        m_file = file;
        const std::int64_t size = plinth::platform::logFileSize(file);
        m_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        openedNow = true;
    }
    // Only one move per call: a file that is still too large after it gets its banner and
    // is rotated by the next write.
    if (m_size > m_sizeLimit && !afterMove) {
        plinth::platform::closeLogFile(m_file);
        m_file = plinth::platform::kNoLogFile;
        CPtr<Plinth::IFileSystem> fileSystem;
        if (createFileSystem(fileSystem.out()) != Plinth::kResultOk ||
            fileSystem->move(m_logPath.get(), m_backupPath.get()) != Plinth::kResultOk) {
            return Plinth::kResultOk; // stays closed; the next write tries again
        }
        return openOrRotate(true);
    }
    if (openedNow) {
        writeBanner(true);
        return Plinth::kResultOk;
    }
    return Plinth::kResultNotDone;
}

bool CLogFile::recreateFolder() {
    // The folder went, or a file stood in its place until now: once it is free again the
    // next write brings it back, so logging resumes without a restart.
    CPtr<Plinth::IFileSystem> fileSystem;
    if (!m_folder || createFileSystem(fileSystem.out()) != Plinth::kResultOk ||
        fileSystem->exists(m_folder.get())) {
        return false;
    }
    return fileSystem->createDirectories(m_folder.get()) == Plinth::kResultOk;
}

void CLogFile::closeAfterFailedWrite() {
    // A full disk, a file size cap or an I/O error: closed, so that each later write drops
    // its text and tries again, and the first one that gets through starts with a banner.
    plinth::platform::closeLogFile(m_file);
    m_file = plinth::platform::kNoLogFile;
}

void CLogFile::writeBanner(bool start) {
    char date[9];
    plinth::platform::localDateText(date);
    std::string text;
    if (start) {
        text += "\xEF\xBB\xBF\n";
    }
    text.append(kSeparatorLength, '-');
    text += ' ';
    text += start ? "Start Module: " : "Stop Module: ";
    text += m_moduleName;
    text += ' ';
    text += date;
    text += ' ';
    text.append(kSeparatorLength, '-');
    text += start ? "\n" : "\n\n";
    std::string bytes(text.size() + countLineFeeds(text.data(), text.size()), '\0');
    copyWithLineEnds(text.data(), text.size(), &bytes[0]);
    if (plinth::platform::writeLogFile(m_file, bytes.data(), bytes.size())) {
        m_size += bytes.size();
    } else if (start) {
        closeAfterFailedWrite();
    }
}

void CLogFile::writeMultibyte(int /*level*/, const char* text) {
    if (text == nullptr) {
        return;
    }
    CAutoLock lock(m_mutex.get());
    writeText(text, std::strlen(text));
}

void CLogFile::writeUnicode(int /*level*/, const wchar_t* text) {
    if (text == nullptr) {
        return;
    }
    CAutoLock lock(m_mutex.get());
    // Converted into the write buffer, then widened to CR LF in place from the back.
    const std::size_t length =
        plinth::logging::convertToUtf8(text, m_buffer.data(), m_buffer.size());
    const std::size_t lineFeeds = countLineFeeds(m_buffer.data(), length);
    const std::size_t total = length + lineFeeds;
    if (lineFeeds != 0) {
        if (m_buffer.size() < total) {
            m_buffer.resize(total);
        }
        char* data = m_buffer.data();
        for (std::size_t from = length, to = total; from > 0;) {
            const char c = data[--from];
            data[--to] = c;
            if (c == '\n') {
                data[--to] = '\r';
            }
        }
    }
    writeBuffer(total);
}

void CLogFile::writeText(const char* text, std::size_t length) {
    const std::size_t total = length + countLineFeeds(text, length);
    if (m_buffer.size() < total) {
        m_buffer.resize(total);
    }
    copyWithLineEnds(text, length, m_buffer.data());
    writeBuffer(total);
}

void CLogFile::writeBuffer(std::size_t length) {
    if (!isOpen()) {
        // Closed after a failed opening or move: try again, and keep the text if it works.
        openOrRotate();
        if (!isOpen()) {
            return;
        }
    }
    if (length != 0) {
        if (!plinth::platform::writeLogFile(m_file, m_buffer.data(), length)) {
            closeAfterFailedWrite();
            return;
        }
        m_size += length;
    }
    if (m_size > m_sizeLimit) {
        openOrRotate();
    }
}

// ---- Logger -----------------------------------------------------------------------------

namespace plinth::logging {
namespace {

constexpr char kLevelNames[9][4] = {"0FF", "FTL", "CRT", "ERR", "WRN", "NTC", "INF", "DBG", "TRC"};
constexpr std::size_t kTimeFieldLength = 13; // [hh:mm:ss.cc]
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kSecondKeyMask = (std::uint64_t{1} << 47) - 1;

std::size_t decimalLength(std::int64_t value) noexcept {
    std::size_t length = value < 0 ? 2 : 1;
    for (std::uint64_t rest = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
         rest >= 10; rest /= 10) {
        ++length;
    }
    return length;
}

char* writeDecimal(char* out, std::int64_t value) noexcept {
    std::uint64_t rest = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        rest = 0 - rest;
    }
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

std::size_t hexLength(std::uint32_t value) noexcept {
    std::size_t length = 4;
    while (length < 8 && (value >> (4 * length)) != 0) {
        ++length;
    }
    return length;
}

char* writeTwoDigits(char* out, int value) noexcept {
    value = value < 0 ? 0 : value > 99 ? 99 : value;
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

char* writeText(char* out, const char* text, std::size_t length) noexcept {
    std::memcpy(out, text, length);
    return out + length;
}

bool isLevelNamed(int level) noexcept {
    return level >= Plinth::kLogOff && level <= Plinth::kLogTrace;
}

} // namespace

std::size_t formatRecord(const Record& record, char* out, std::size_t capacity) noexcept {
    const bool location = record.withLocation && record.file != nullptr && record.line > 0;
    const std::size_t moduleLength = record.module ? std::strlen(record.module) : 0;
    const std::size_t fileLength = location ? std::strlen(record.file) : 0;
    const std::size_t textLength = record.text ? std::strlen(record.text) : 0;
    const std::size_t idLength = hexLength(record.threadId);
    const std::size_t levelLength = isLevelNamed(record.level) ? 3 : decimalLength(record.level);
    const std::size_t length =
        kTimeFieldLength + 2 + idLength + 2 + levelLength + (record.module ? 2 + moduleLength : 0) +
        1 + (location ? 11 + fileLength + decimalLength(record.line) + 2 : 0) + textLength + 1;
    if (length >= capacity) {
        return length;
    }

    char* p = out;
    *p++ = '[';
    p = writeTwoDigits(p, record.stamp.hour);
    *p++ = ':';
    p = writeTwoDigits(p, record.stamp.minute);
    *p++ = ':';
    p = writeTwoDigits(p, record.stamp.second);
    *p++ = '.';
    p = writeTwoDigits(p, record.stamp.millisecond / 10);
    *p++ = ']';

    *p++ = '[';
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = idLength; i > 0; --i) {
        *p++ = kHex[(record.threadId >> (4 * (i - 1))) & 0xF];
    }
    *p++ = ']';

    *p++ = '[';
    p = isLevelNamed(record.level) ? writeText(p, kLevelNames[record.level], 3)
                                   : writeDecimal(p, record.level);
    *p++ = ']';

    if (record.module) {
        *p++ = '[';
        p = writeText(p, record.module, moduleLength);
        *p++ = ']';
    }
    *p++ = ' ';
    if (location) {
        p = writeText(p, "in {", 4);
        p = writeText(p, record.file, fileLength);
        p = writeText(p, ", line ", 7);
        p = writeDecimal(p, record.line);
        p = writeText(p, "} ", 2);
    }
    if (record.text) {
        p = writeText(p, record.text, textLength);
    }
    *p++ = '\n';
    *p = '\0';
    return length;
}

std::size_t convertToUtf8(const wchar_t* text, char* buffer, std::size_t capacity) noexcept {
    if (capacity == 0) {
        return 0;
    }
    const int size = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    const int written = convertUnicodeToMultibyte(text, buffer, size);
    if (written > 0) {
        return static_cast<std::size_t>(written) - 1;
    }
    // Too long: the longest run of whole characters that leaves room for the terminator.
    std::size_t bytes = 0;
    std::size_t units = 0;
    for (;;) {
        const auto unit = static_cast<std::uint32_t>(text[units]);
        if (unit == 0) {
            break;
        }
        std::size_t step = 1;
        std::size_t need = 3; // also a lone surrogate, which becomes U+FFFD
        if (unit < 0x80) {
            need = 1;
        } else if (unit < 0x800) {
            need = 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            const auto next = static_cast<std::uint32_t>(text[units + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                need = 4;
                step = 2;
            }
        } else if (unit > 0xFFFF && unit <= 0x10FFFF) {
            need = 4; // where wchar_t holds whole code points
        }
        if (bytes + need > capacity - 1) {
            break;
        }
        bytes += need;
        units += step;
    }
    if (units != 0 && plinth::platform::utf16ToUtf8(text, units, buffer, bytes) != bytes) {
        bytes = 0;
    }
    buffer[bytes] = '\0';
    return bytes;
}

Stamp Clock::now() noexcept {
    return at(plinth::platform::wallClockTicks());
}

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

// Holds the logger's output spin flag for a scope.
class CSpinGuard {
public:
    explicit CSpinGuard(std::atomic<bool>& flag) noexcept : m_flag(flag) {
        // Held for a reference copy: wait by reading, and give the processor away only when
        // the holder seems not to be running.
        for (int spins = 0; m_flag.exchange(true, std::memory_order_acquire);) {
            while (m_flag.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    ~CSpinGuard() { m_flag.store(false, std::memory_order_release); }
    CSpinGuard(const CSpinGuard&) = delete;
    CSpinGuard& operator=(const CSpinGuard&) = delete;

private:
    static void pause() noexcept {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }

    std::atomic<bool>& m_flag;
};

// Records up to this length (terminator included) are formatted on the stack.
constexpr std::size_t kRecordBuffer = 4096;
// The conversion buffer of wide records.
constexpr std::size_t kUnicodeBuffer = 10240;

} // namespace

CLogger::~CLogger() {
    setLogOut(nullptr);
}

CPtr<Plinth::ILogOut> CLogger::currentOutput() noexcept {
    CSpinGuard guard(m_outputSpin);
    return m_output;
}

void CLogger::logMultibyte(int level, const char* module, const char* text, const char* file,
                           int line) {
    if (level > m_level.load(std::memory_order_relaxed) ||
        !m_hasOutput.load(std::memory_order_relaxed)) {
        return;
    }
    const CPtr<Plinth::ILogOut> output = currentOutput();
    if (!output) {
        return;
    }
    plinth::logging::Record record;
    record.stamp = m_clock.now();
    record.threadId = getIdThread();
    record.level = level;
    record.module = module;
    record.text = text;
    record.file = file;
    record.line = line;
    record.withLocation = level <= m_locationLevel.load(std::memory_order_relaxed);

    char local[kRecordBuffer];
    const std::size_t length = plinth::logging::formatRecord(record, local, sizeof(local));
    if (length < sizeof(local)) {
        output->writeMultibyte(level, local);
        return;
    }
    std::string large(length, '\0');
    plinth::logging::formatRecord(record, &large[0], length + 1);
    output->writeMultibyte(level, large.c_str());
}

void CLogger::logUnicode(int level, const char* module, const wchar_t* text, const char* file,
                         int line) {
    if (level > m_level.load(std::memory_order_relaxed) ||
        !m_hasOutput.load(std::memory_order_relaxed)) {
        return;
    }
    char buffer[kUnicodeBuffer];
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
        CSpinGuard guard(m_outputSpin);
        previous = std::move(m_output);
        m_output = std::move(incoming);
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

PLINTH_EXTERN_C Plinth::Result createLogger(Plinth::ILogger** out) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    return handOut(g_loggerInstance, out, [](CLogger& logger) { logger.initialize(); });
}

// ---- Message builders -------------------------------------------------------------------
// The builders are inline in logging.h: hosts compile them into their own code and reach the
// logger only through its interface.
