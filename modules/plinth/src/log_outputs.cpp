// The two log outputs: the console output (the standard error stream) and the file output
// (the log file with its banners and rotation), and the factory that hands them out.
#include "log_outputs.h"

#include "plinth/filesystem.h"
#include "plinth/foundation.h"
#include "plinth/logging.h"

#include "conversion.h"
#include "platform/platform.h"
#include "settings_impl.h"
#include "static_instance.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

// ---- Console log output -----------------------------------------------------------------

void CLogStd::writeUnicode(int /*level*/, const wchar_t* text) {
    if (text != nullptr) {
        plinth::platform::writeStandardErrorUtf16(text);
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

PLINTH_EXTERN_C Plinth::Result createLogOut(int kind, Plinth::ILogOut** out) {
    plinth::platform::enterLibrary();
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

constexpr int kPathBuffer = 1024; // units of the path transfer buffers
constexpr std::size_t kSeparatorLength = 37;

} // namespace

namespace {

std::int64_t wallClockMilliseconds() noexcept {
    return plinth::platform::wallClockTicks() / (plinth::platform::kTicksPerSecond / 1000);
}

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
    : m_file(plinth::platform::kNoLogFile), m_buffer(plinth::logging::kWriteBufferSize, 0) {}

void CLogFile::shutdown() {
    // At the process's end other threads may still be in the middle of a record (a task
    // loop's worker, a host thread): later ones are turned away, and the one inside gets a
    // moment to finish. Only for that moment: a thread that died holding the mutex must not
    // keep the banner out.
    m_closing.store(true);
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
    for (int wait = 0; wait < plinth::logging::kClosingWaitMs && !lock.owns_lock(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    if (isOpen()) {
        writeBanner(false);
        if (isOpen()) {
            closeFile();
        }
    }
    if (!lock.owns_lock()) {
        return; // a writer still inside keeps what it may touch; the process is ending
    }
    // An unload gives back everything, the mutex's native lock too; the object itself stays,
    // turning writes away.
    std::vector<char>().swap(m_buffer);
    m_logPath.reset();
    m_backupPath.reset();
    m_folder.reset();
    std::string().swap(m_moduleName);
    std::wstring().swap(m_pathText);
    lock.unlock();
    plinth::platform::freeNativeLock(m_mutex);
}

Plinth::Result CLogFile::open() {
    // Under the mutex, so that writes arriving meanwhile wait instead of seeing half-built paths.
    const auto lock = enter();
    if (!lock.owns_lock()) {
        return Plinth::kResultNotDone;
    }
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

    m_pathText.clear();
    wchar_t path[kPathBuffer];
    if (m_logPath->getUnicode(path, kPathBuffer) == Plinth::kResultOk) {
        m_pathText = path;
    }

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

Plinth::Result CLogFile::openOrRotate(Opening opening) {
    const FileLock lock(m_mutex);
    bool openedNow = false;
    bool empty = false;
    if (!isOpen()) {
        if (!m_logPath || m_pathText.empty()) {
            return Plinth::kResultNotDone; // the opening has not built the names (yet)
        }
        plinth::platform::refreshFileSizeCap();
        std::intptr_t file = plinth::platform::openLogFile(m_pathText.c_str());
        if (file == plinth::platform::kNoLogFile && recreateFolder()) {
            file = plinth::platform::openLogFile(m_pathText.c_str());
        }
        if (file == plinth::platform::kNoLogFile) {
            return Plinth::kResultNotDone;
        }
        m_file = file;
        const std::int64_t size = plinth::platform::logFileSize(file);
        m_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        empty = size == 0;
        if (empty) {
            m_lineOpen = false; // a line cut short stays behind in another file
        }
        m_lastCheck = wallClockMilliseconds();
        openedNow = true;
    }
    // Only one move per call: a file that is still too large after it gets its banner and
    // is rotated by the next write.
    if (isPastLimit() && opening != Opening::afterMove) {
        return rotate();
    }
    // After another process's rotation the new file has its banner from that process, unless
    // this one is the first to open it.
    if (openedNow && (opening != Opening::follow || empty)) {
        writeBanner(true);
        return Plinth::kResultOk;
    }
    return Plinth::kResultNotDone;
}

Plinth::Result CLogFile::rotate() {
    // Other processes may share the file and reach its limit at the same moment. The lock
    // stays with the file when it is renamed, so whoever waited for it finds that the name
    // now belongs to a new file and follows instead of rotating that one away as well.
    const bool locked = plinth::platform::lockLogFile(m_file);
    if (plinth::platform::logFileReplaced(m_file, m_pathText.c_str())) {
        if (locked) {
            plinth::platform::unlockLogFile(m_file);
        }
        closeFile();
        return openOrRotate(Opening::follow);
    }
    // The file stays open and locked through the move; every process opens it sharing
    // deletion, so the rename is allowed while they hold it.
    CPtr<Plinth::IFileSystem> fileSystem;
    const bool moved = createFileSystem(fileSystem.out()) == Plinth::kResultOk &&
                       fileSystem->move(m_logPath.get(), m_backupPath.get()) == Plinth::kResultOk;
    const plinth::logging::FileHandle old = m_file;
    m_file = plinth::platform::kNoLogFile;
    // The new file gets its banner before the old one is let go, so the processes that
    // waited find it begun and add none of their own.
    const Plinth::Result result = moved ? openOrRotate(Opening::afterMove) : Plinth::kResultOk;
    if (locked) {
        plinth::platform::unlockLogFile(old);
    }
    plinth::platform::closeLogFile(old);
    return result; // without the move the file stays closed; the next write tries again
}

void CLogFile::followIfReplaced(std::int64_t now) {
    // Now and then, not per record: a rotation by another process, or the file deleted (with
    // its folder, by a user or a cleaner), would otherwise keep this process writing into a
    // file that nobody sees. The time is the records' own wall-clock reading.
    if (!plinth::logging::isLookDue(now, m_lastCheck)) {
        return;
    }
    m_lastCheck = now;
    plinth::platform::refreshFileSizeCap();
    if (plinth::platform::logFileReplaced(m_file, m_pathText.c_str())) {
        closeFile();
        openOrRotate(Opening::follow);
    }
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

void CLogFile::closeFile() {
    plinth::platform::closeLogFile(m_file);
    m_file = plinth::platform::kNoLogFile;
}

void CLogFile::appendFailed(std::size_t written) {
    // A full disk, the file size cap or an I/O error. Bytes that another process appends
    // meanwhile may follow what got through, so nothing is cut back: the next text begins
    // with a line end instead. Closed, so that each later write tries again and the first
    // one that gets through starts with a banner.
    if (written != 0) {
        m_lineOpen = true;
    }
    closeFile();
}

void CLogFile::writeBanner(bool start) {
    char date[9];
    plinth::platform::localDateText(date);
    std::string text;
    if (m_lineOpen) {
        text += '\n';
    }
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
    append(bytes.data(), bytes.size());
}

std::uint64_t CLogFile::roomBeforeLimit() {
    const auto lock = enter();
    if (!lock.owns_lock()) {
        return 0;
    }
    return isOpen() && !isPastLimit() ? m_sizeLimit - m_size : 0;
}

void CLogFile::writeMultibyte(int /*level*/, const char* text) {
    if (text == nullptr) {
        return;
    }
    const auto lock = enter();
    if (!lock.owns_lock()) {
        return;
    }
    writeText(text, std::strlen(text));
}

void CLogFile::writeUnicode(int /*level*/, const wchar_t* text) {
    if (text == nullptr) {
        return;
    }
    const auto lock = enter();
    if (!lock.owns_lock()) {
        return;
    }
    // Converted into the write buffer, then each line feed made CR LF in place from the back.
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
    writeReady(m_buffer.data(), total, wallClockMilliseconds());
}

void CLogFile::writeText(const char* text, std::size_t length) {
    const std::size_t total = length + countLineFeeds(text, length);
    if (m_buffer.size() < total) {
        m_buffer.resize(total);
    }
    copyWithLineEnds(text, length, m_buffer.data());
    writeReady(m_buffer.data(), total, wallClockMilliseconds());
}

void CLogFile::writeReady(const char* bytes, std::size_t length, std::int64_t now) {
    if (!isOpen()) {
        // Closed after a failed opening, write or move: try again, and keep the text if it works.
        openOrRotate();
        if (!isOpen()) {
            return;
        }
    } else {
        followIfReplaced(now);
        if (!isOpen()) {
            return;
        }
    }
    if (length != 0) {
        if (m_lineOpen) {
            // The last write left a line without its end: this text begins on a line of its own.
            const bool inBuffer = bytes == m_buffer.data();
            if (m_buffer.size() < length + 2) {
                m_buffer.resize(length + 2);
            }
            std::memmove(m_buffer.data() + 2, inBuffer ? m_buffer.data() : bytes, length);
            m_buffer[0] = '\r';
            m_buffer[1] = '\n';
            bytes = m_buffer.data();
            length += 2;
        }
        if (!append(bytes, length)) {
            return;
        }
    }
    if (isPastLimit()) {
        openOrRotate();
    }
}
