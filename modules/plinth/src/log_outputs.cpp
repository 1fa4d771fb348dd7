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

#include <cstring>
#include <iostream>
#include <string>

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

constexpr int kPathBuffer = 1024; // units of the path transfer buffers
constexpr std::size_t kSeparatorLength = 37;

} // namespace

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
