// File system: directory enumeration and the file-system object (attributes, folders,
// moving, the log folder, the executable path, the roaming folder).
#include "plinth/filesystem.h"

#include "filesystem_impl.h"
#include "paths_impl.h"
#include "platform/platform.h"
#include "settings_impl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

using plinth::paths::kTransferSize;
using plinth::paths::makePath;
using plinth::paths::readUtf16Argument;
using plinth::paths::readWholeUtf16;

// ---- Directory enumeration --------------------------------------------------------------

class CStdFsEnum final : public Plinth::CObjectImpl<Plinth::IFsEnum> {
public:
    Plinth::Result startSearch(Plinth::IPath* pattern) override {
        m_search.reset();
        m_pending = false;
        std::wstring query = m_directory;
        query += L'/';
        if (pattern != nullptr) {
            std::wstring text;
            readWholeUtf16(pattern, text);
            query += text;
        } else {
            query += L'*';
        }
        m_search = plinth::platform::openDirectorySearch(query.c_str(), m_name);
        if (!m_search) {
            return Plinth::kResultNotDone;
        }
        // Opening the search has already put the first match into m_name. The flag makes getNext
        // deliver that one before it asks for another, otherwise the first match would be lost.
        m_pending = true;
        return Plinth::kResultOk;
    }

    // With no search open the run-time is not asked at all: a closed handle would reach its
    // invalid-parameter handler.
    Plinth::Result getNext(Plinth::IPath** item) override {
        // The match found by startSearch goes out first, without moving the search on.
        if (m_pending) {
            m_pending = false;
        } else if (!m_search || !m_search->next(m_name)) {
            // Running out is no error: the result stays kResultOk and *item is left unwritten, so
            // a caller has to ask isEnd after each getNext before it uses the item.
            m_end = true;
            return Plinth::kResultOk;
        }
        m_end = false;
        // A null item skips a match, because the search has already moved on by this point.
        if (item != nullptr) {
            *item = makePath(m_name.c_str()).detach();
        }
        return Plinth::kResultOk;
    }

    // Answers for the last getNext, not for the one to come: it is still false after the last
    // match was delivered and turns true with the call that finds nothing more.
    bool isEnd() override { return m_end; }

    // Copies the text, so later changes to the path object have no effect. A search already open
    // goes on in the old directory; the new one counts from the next startSearch.
    Plinth::Result setDirectory(Plinth::IPath* directory) override {
        if (directory == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        readWholeUtf16(directory, m_directory);
        return Plinth::kResultOk;
    }

private:
    std::wstring m_directory;
    std::unique_ptr<plinth::platform::DirectorySearch> m_search;
    std::wstring m_name; // the match last found
    bool m_end = false;
    // True while m_name holds the match from startSearch that getNext has not delivered yet.
    bool m_pending = false;
};

// ---- File-system object -----------------------------------------------------------------

std::uint32_t attributesOf(Plinth::IPath* path) {
    wchar_t buffer[kTransferSize];
    // A path whose text cannot be read gives the same answer as one that is not there, so the
    // callers below need only one test.
    if (!readUtf16Argument(path, buffer)) {
        return plinth::platform::kNoAttributes;
    }
    return plinth::platform::getFileAttributes(buffer);
}

bool existsPath(Plinth::IPath* path) {
    return attributesOf(path) != plinth::platform::kNoAttributes;
}

// Creates the folder and its missing parents, shortest prefix first, by cutting the buffer at each
// separator in turn: "C:/a/b" is tried as "C:", "C:/a" and "C:/a/b". It stops at the first prefix
// that cannot be created; parents made before that stay.
Plinth::Result createDirectoriesOf(Plinth::IPath* path) {
    if (path == nullptr) {
        return Plinth::kResultOutOfRange;
    }
    wchar_t buffer[kTransferSize];
    if (!readUtf16Argument(path, buffer)) {
        return Plinth::kResultNotDone;
    }
    const std::size_t length = std::char_traits<wchar_t>::length(buffer); // terminated when read
    // Each '/' after the first position ends a prefix; the whole text is the last one. A
    // share's server is no folder to create: the first prefix of //server/share/... is the
    // share itself.
    std::size_t from = 1;
    // With "//srv/share/x" the server ends at index 5, so the scan starts at 6 and the first
    // prefix is "//srv/share". With no '/' after the server, the whole text is the only prefix.
    if (length > 2 && buffer[0] == L'/' && buffer[1] == L'/') {
        const wchar_t* serverEnd = std::char_traits<wchar_t>::find(buffer + 2, length - 2, L'/');
        from = serverEnd != nullptr ? static_cast<std::size_t>(serverEnd - buffer) + 1 : length;
    }
    // An empty text skips the loop and counts as done.
    while (length > 0) {
        std::size_t end = from;
        while (end < length && buffer[end] != L'/') {
            ++end;
        }
        // At the last prefix `end` equals `length`, so this saves and rewrites the terminator
        // itself, which does no harm.
        const wchar_t saved = buffer[end];
        buffer[end] = L'\0';
        // Only a missing prefix is created; asking first keeps an existing parent from counting as
        // a failure.
        if (plinth::platform::getFileAttributes(buffer) == plinth::platform::kNoAttributes &&
            !plinth::platform::createDirectory(buffer)) {
            return Plinth::kResultNotDone;
        }
        buffer[end] = saved;
        if (end >= length) {
            break;
        }
        from = end + 1;
    }
    return Plinth::kResultOk;
}

class CFileSystem final : public Plinth::CObjectImpl<Plinth::IFileSystem> {
public:
    CFileSystem() { m_appData = lookUpAppDataFolder(); }

    Plinth::Result createEnum(Plinth::IPath* directory, Plinth::IFsEnum** out) override {
        if (out == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        CPtr<Plinth::IFsEnum> enumerator;
        enumerator.adopt(new CStdFsEnum);
        // A null directory is refused here, and the enumerator goes with its CPtr. On success the
        // caller gets one with a directory but no open search, and has to call startSearch first.
        const Plinth::Result result = enumerator->setDirectory(directory);
        if (result != Plinth::kResultOk) {
            return result;
        }
        *out = enumerator.detach();
        return Plinth::kResultOk;
    }

    bool isFile(Plinth::IPath* path) override {
        const std::uint32_t attributes = attributesOf(path);
        // A missing path is neither file nor directory, so kNoAttributes is ruled out before its
        // bits are read as flags.
        return attributes != plinth::platform::kNoAttributes &&
               (attributes & plinth::platform::kDirectoryAttribute) == 0;
    }

    bool isDirectory(Plinth::IPath* path) override {
        const std::uint32_t attributes = attributesOf(path);
        return attributes != plinth::platform::kNoAttributes &&
               (attributes & plinth::platform::kDirectoryAttribute) != 0;
    }

    bool exists(Plinth::IPath* path) override { return existsPath(path); }

    Plinth::Result createDirectories(Plinth::IPath* path) override {
        return createDirectoriesOf(path);
    }

    Plinth::Result unsupportedOperation(void*) override { return Plinth::kResultUnsupported; }

    Plinth::Result move(Plinth::IPath* from, Plinth::IPath* to) override {
        if (from == nullptr || to == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        wchar_t source[kTransferSize];
        wchar_t target[kTransferSize];
        if (!readUtf16Argument(from, source) || !readUtf16Argument(to, target)) {
            return Plinth::kResultNotDone;
        }
        return plinth::platform::moveFileReplacing(source, target) ? Plinth::kResultOk
                                                                   : Plinth::kResultNotDone;
    }

    Plinth::Result getLogFolder(Plinth::IPath** out) override {
        if (out == nullptr) {
            return Plinth::kResultNotDone;
        }
        return plinth::filesystem::logFolderFor(plinth::logging::configuredLogFolder(), out);
    }

    Plinth::Result getBinFolder(Plinth::IPath** out) override {
        // The constructor may have found no roaming folder; this tries again and keeps the result
        // for later calls.
        if (!m_appData) {
            m_appData = lookUpAppDataFolder();
        }
        if (!m_appData || out == nullptr) {
            return Plinth::kResultNotDone;
        }
        std::wstring text;
        readWholeUtf16(m_appData.get(), text);
        const CPtr<Plinth::IPath> bin = makePath("bin");
        // Built as a new path because appendPath changes the object it is called on; appending to
        // m_appData would add "bin" to the stored folder. The bin folder itself is not created
        // here.
        CPtr<Plinth::IPath> folder = makePath(text.c_str());
        folder->appendPath(bin.get());
        *out = folder.detach();
        return Plinth::kResultOk;
    }

    Plinth::Result getAppDataFolder(Plinth::IPath** out) override {
        // Unlike getBinFolder, a folder looked up here is not stored. The result is kResultOk even
        // when there is no folder, and *out is then unwritten, so callers should set it to null
        // beforehand.
        CPtr<Plinth::IPath> folder = m_appData ? m_appData : lookUpAppDataFolder();
        if (folder && out != nullptr) {
            *out = folder.detach();
        }
        return Plinth::kResultOk;
    }

    Plinth::Result getExecutablePath(Plinth::IPath** out) override {
        if (out == nullptr) {
            return Plinth::kResultOutOfRange;
        }
        std::wstring path;
        if (!plinth::platform::getExecutablePath(path)) {
            return Plinth::kResultNotDone;
        }
        *out = makePath(path.c_str()).detach();
        return Plinth::kResultOk;
    }

private:
    // The roaming folder as a new path, created when missing; null when the system has none.
    static CPtr<Plinth::IPath> lookUpAppDataFolder() {
        const std::wstring roaming = plinth::platform::getRoamingAppDataFolder();
        CPtr<Plinth::IPath> folder;
        if (!roaming.empty()) {
            folder = makePath(roaming.c_str());
            if (!existsPath(folder.get())) {
                // The outcome is not checked: the path is returned even if the folder could not be
                // created.
                createDirectoriesOf(folder.get());
            }
        }
        return folder;
    }

    // Null while no roaming folder has been found.
    CPtr<Plinth::IPath> m_appData;
};

} // namespace

namespace plinth::filesystem {

// createMissing matters only for the default folder. On failure *out is left unwritten.
Plinth::Result logFolderFor(const std::wstring& configured, Plinth::IPath** out,
                            bool createMissing) {
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    // A configured folder is taken as it is: its users test for it and create it.
    if (!configured.empty()) {
        *out = makePath(configured.c_str()).detach();
        return Plinth::kResultOk;
    }
    CPtr<Plinth::IPath> folder =
        defaultLogFolder(plinth::platform::getRoamingAppDataFolder(), createMissing);
    if (!folder) {
        return Plinth::kResultNotDone;
    }
    *out = folder.detach();
    return Plinth::kResultOk;
}

CPtr<Plinth::IPath> defaultLogFolder(const std::wstring& roaming, bool createMissing) {
    CPtr<Plinth::IPath> folder;
    if (roaming.empty()) {
        return folder;
    }
    folder = makePath(roaming.c_str());
    const CPtr<Plinth::IPath> product = makePath("Lumafold");
    const CPtr<Plinth::IPath> logs = makePath("logs");
    // Both appends work on `folder` itself, the second through the path that the first returns,
    // giving Lumafold/logs below the roaming folder.
    folder->appendPath(product.get())->appendPath(logs.get());
    if (createMissing && !existsPath(folder.get())) {
        createDirectoriesOf(folder.get());
    }
    return folder;
}

} // namespace plinth::filesystem

PLINTH_EXTERN_C Plinth::Result createFileSystem(Plinth::IFileSystem** out) {
    // Comes before the CFileSystem constructor, which already asks the platform for the roaming
    // folder and may create it.
    plinth::platform::enterLibrary();
    if (out == nullptr) {
        return Plinth::kResultNotDone;
    }
    *out = new CFileSystem;
    return Plinth::kResultOk;
}
