// plinth-settings: shows the logger settings that plinth reads for the current user and where
// it writes a program's log file and dumps, and changes the two settings (the registry on
// Windows, the per-user store file on Linux). Built on the library's own code, so tool and
// library cannot disagree.
#include "plinth/dictionary.h"
#include "plinth/filesystem.h"
#include "plinth/logging.h"
#include "plinth/version.h"

#include "filesystem_impl.h"
#include "settings_impl.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "store_edit.h"
#include "user_store.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// These codes are what main returns, and scripts can rely on them. Removing a value that is not
// there, or storing one that is already there, counts as done and gives kExitOk.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: plinth-settings show [<program>]\n"
    "       plinth-settings set LogLevel <0-6>\n"
    "       plinth-settings set LogFileMaxSize <KiB>\n"
    "       plinth-settings unset LogLevel|LogFileMaxSize\n"
    "       plinth-settings --help | --version\n"
    "\n"
    "show    Prints the logger settings of the current user (HKEY_CURRENT_USER\\SOFTWARE\\\n"
    "        Corvane\\Logger) as plinth reads them: the stored values, the level and the log\n"
    "        file's size limit that follow, and the log folder. With <program>, an executable\n"
    "        name such as app or app.exe, also its log file, backup file and dump folder:\n"
    "        they are named after the program without its extension.\n"
    "set     Stores a value for the current user: in the registry on Windows; on Linux in\n"
    "        the per-user store file, which is replaced atomically with every other\n"
    "        section and value in it kept as it was.\n"
    "          LogLevel n        the logger's level becomes n + 2: 0 CRT, 1 ERR, 2 WRN,\n"
    "                            3 NTC, 4 INF, 5 DBG, 6 TRC (without it: DBG)\n"
    "          LogFileMaxSize n  the log file is rotated once it grows past n KiB,\n"
    "                            0 to 4194303 (without it: 1024)\n"
    "unset   Removes a value, so that its default applies.\n"
    "\n"
    "A change takes effect in each process that loads the library after it.\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments.\n";

// Indexed by the effective level, not by the stored number: stored 0 becomes level 2, "CRT", and
// stored 6 becomes level 8, "TRC". levelText bounds its index by the nine entries here, so the two
// must change together.
const char* const kLevelNames[] = {"0FF", "FTL", "CRT", "ERR", "WRN", "NTC", "INF", "DBG", "TRC"};

constexpr std::uint32_t kMaxLogLevel = 6;          // level 8, "TRC"
// 4194303 * 1024 is 4294966272, just below 2^32; one KiB more would be exactly 4294967296 and no
// longer fit.
constexpr std::uint64_t kMaxFileSizeKiB = 4194303; // the limit in bytes must fit 32 bits

// The synopsis: the usage text up to its first empty line.
int usageError(const std::string& message) {
    // The + 1 keeps the first of the two newlines, so the hint about --help starts on its own
    // line. The usage text must keep an empty line after the synopsis: without one, find gives
    // npos, npos + 1 wraps to 0 and no synopsis is printed.
    const std::string usage(kUsage);
    std::fprintf(stderr, "plinth-settings: %s\n%s(plinth-settings --help tells more)\n",
                 message.c_str(), usage.substr(0, usage.find("\n\n") + 1).c_str());
    return kExitUsage;
}

// Compares without regard to ASCII case only, independent of the locale. The loop stops at the end
// of the shorter string, and the last comparison then holds only if both ended: "Log" against
// "LogLevel" compares '\0' with 'L' and fails.
bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// The two value names, spelled as the registry has them; empty for another name.
std::string valueName(const char* argument) {
    // Returning the table's spelling rather than the user's matters, because change and
    // reportChange compare the name with "LogLevel" exactly. "loglevel" on the command line
    // therefore still selects the DWORD branch.
    for (const char* name : {"LogLevel", "LogFileMaxSize"}) {
        if (sameName(argument, name)) {
            return name;
        }
    }
    return {};
}

// A decimal number without sign, spaces or leading junk.
std::optional<std::uint64_t> parseNumber(const char* text) {
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64 - 1, so the sum below
    // cannot overflow. Leading zeros are accepted but count towards the length.
    if (*text == '\0' || std::strlen(text) > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return value;
}

std::string levelText(std::int32_t level) {
    // The bounds guard the array index. A level outside the table is still shown by its number,
    // with a note on what it lets through.
    if (level >= 0 && level <= 8) {
        return std::to_string(level) + " " + kLevelNames[level];
    }
    return std::to_string(level) + (level > 8 ? " (every record)" : " (no record)");
}

std::string utf8Of(Plinth::IPath* path) {
    if (path == nullptr) {
        return {};
    }
    // Three bytes for each counted unit plus the terminator: a UTF-16 unit needs at most three
    // bytes in UTF-8, and a surrogate pair takes four for its two units.
    std::vector<char> text(static_cast<std::size_t>(path->getLength()) * 3 + 1, '\0');
    if (path->getMultibyte(text.data(), static_cast<int>(text.size())) != Plinth::kResultOk) {
        return {};
    }
    // Builds the string up to the first NUL, which drops the unused tail of the buffer.
    return text.data();
}

// A failed creation comes back as an empty holder, which show tests before it uses the program's
// path. show also passes null to get paths that it then fills with assign.
CPtr<Plinth::IPath> pathOf(const char* text) {
    CPtr<Plinth::IPath> path;
    if (createPathMultibyte(text, path.out()) != Plinth::kResultOk) {
        path.reset();
    }
    return path;
}

void printLine(const char* label, const std::string& value) {
    // The longest label, "LogFileMaxSize:", has 15 characters, so a width of 16 still leaves a
    // space before the value.
    std::printf("%-16s%s\n", label, value.c_str());
}

// A stored value as the store holds it, and whether the library takes it.
std::string storedValue(const plinth::logging::StoredValue& value, const char* wantedType,
                        const char* unit) {
    // The order of the tests matters: type and size describe a value only once it was found, and
    // the number is printed only when the library takes it.
    if (!value.found) {
        return "not set";
    }
    if (!value.taken) {
        return "ignored: type " + std::to_string(value.type) + ", " + std::to_string(value.size) +
               " bytes (must be " + wantedType + ")";
    }
    return std::to_string(value.number) + unit;
}

// Checks the program name before it prints anything, so a bad name gives a usage error and no half
// report. It then prints the raw stored values, the effective ones, the log folder and, with a
// program, the names derived from it.
int show(const char* program) {
    CPtr<Plinth::IPath> stem;
    if (program != nullptr) {
        // The library takes the stem of the executable's full path; a bare name stands for a
        // program in any folder.
        CPtr<Plinth::IPath> executable = pathOf(program);
        // The second attempt puts a root in front of the name, so "app.exe" is tried as
        // "/app.exe", whose stem is "app".
        if (executable && executable->getStem(stem.out()) != Plinth::kResultOk) {
            executable = pathOf(("/" + std::string(program)).c_str());
        }
        // Asks for the stem from whichever path executable now holds, also when the first attempt
        // succeeded. The order of the conditions keeps getStem off an empty holder and isEmpty off
        // a stem that was not delivered.
        if (!executable || executable->getStem(stem.out()) != Plinth::kResultOk ||
            stem->isEmpty()) {
            return usageError(std::string("\"") + program + "\" names no program");
        }
    }

#ifdef _WIN32
    printLine("store:", "HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger (registry)");
#else
    const std::string store = plinth::userstore::storePath();
    struct stat storeInfo {};
    printLine("store:", store.empty()                            ? "none (no home folder)"
                        : ::stat(store.c_str(), &storeInfo) != 0 ? store + " (no file yet)"
                                                                 : store);
#endif
    // Read apart from the effective settings below, so that a value the library ignores still
    // shows here with its type and size, next to the level or limit that really applies.
    const plinth::logging::StoredValues stored = plinth::logging::readStoredValues();
    printLine("LogLevel:", storedValue(stored.level, "REG_DWORD", ""));
    printLine("LogFileMaxSize:", storedValue(stored.sizeLimit, "REG_QWORD", " KiB"));

    // The effective values, through a settings object as the logger and file output read it.
    CPtr<Plinth::ISettings> settings;
    CPtr<Plinth::IDictionary> dictionary;
    // getDictionary is reached only when createSettings succeeded, since it needs the settings
    // object.
    if (createSettings(settings.out()) != Plinth::kResultOk ||
        settings->getDictionary(dictionary.out()) != Plinth::kResultOk) {
        std::fprintf(stderr, "plinth-settings: the settings cannot be read\n");
        return kExitFailure;
    }
    const plinth::logging::SettingsEffect effect =
        plinth::logging::settingsEffect(dictionary.get());
    // The suffix is the only thing that tells a stored 5, which gives level 7, from no stored
    // value at all, because the default is DBG as well.
    printLine("level:", levelText(effect.level) + (effect.hasLevel ? "" : " (default)"));
    printLine("size limit:", std::to_string(effect.sizeLimit) + " bytes" +
                                 (effect.hasSizeLimit ? "" : " (default)"));

    // Reported only: the tool creates no folder.
    CPtr<Plinth::IPath> folder;
    if (plinth::filesystem::logFolderFor(plinth::logging::logFolderSetting(dictionary.get()),
                                         folder.out(), false) != Plinth::kResultOk) {
        printLine("log folder:", "unknown (no application-data folder)");
        // Without a program the report has shown what was asked for, so it counts as done. With
        // one, the file names cannot be built without the folder, so the command fails.
        return program == nullptr ? kExitOk : kExitFailure;
    }
    printLine("log folder:", utf8Of(folder.get()));
    if (program == nullptr) {
        return kExitOk;
    }
    // The names as the file output and the crash handler build them.
    CPtr<Plinth::IPath> logFile = pathOf(nullptr);
    CPtr<Plinth::IPath> backupFile = pathOf(nullptr);
    CPtr<Plinth::IPath> dumpFolder = pathOf(nullptr);
    CPtr<Plinth::IPath> logExtension = pathOf(".log");
    CPtr<Plinth::IPath> backupExtension = pathOf(".bak");
    CPtr<Plinth::IPath> viz = pathOf("viz");
    // assign puts the folder in first, and the chained calls then extend it in order. For app.exe
    // the names end in app.log, app.bak and viz/app, so backup and log differ only in the
    // extension.
    logFile->assign(folder.get())->appendPath(stem.get())->append(logExtension.get());
    backupFile->assign(folder.get())->appendPath(stem.get())->append(backupExtension.get());
    dumpFolder->assign(folder.get())->appendPath(viz.get())->appendPath(stem.get());
    printLine("log file:", utf8Of(logFile.get()));
    printLine("backup file:", utf8Of(backupFile.get()));
    printLine("dump folder:", utf8Of(dumpFolder.get()));
    return kExitOk;
}

// An empty value means that the setting was removed. Called only after the change succeeded, by
// both versions of change.
void reportChange(const std::string& name, std::optional<std::uint64_t> value,
                  const std::string& where) {
    if (value && name == "LogLevel") {
        // Adds the same 2 that the library adds: a stored 3 is reported as level 5, "NTC".
        std::printf("LogLevel set to %llu in %s: level %s\n",
                    static_cast<unsigned long long>(*value), where.c_str(),
                    levelText(static_cast<std::int32_t>(*value + 2)).c_str());
    } else if (value) {
        // Multiplied in 64 bits; 1024 KiB is reported as 1048576 bytes.
        const std::uint64_t bytes = *value * 1024;
        std::printf("LogFileMaxSize set to %llu KiB in %s: the log file is rotated past %llu "
                    "bytes\n",
                    static_cast<unsigned long long>(*value), where.c_str(),
                    static_cast<unsigned long long>(bytes));
    } else {
        std::printf("%s removed from %s\n", name.c_str(), where.c_str());
    }
}

#ifdef _WIN32

std::string systemMessage(LSTATUS status) {
    return "error " + std::to_string(static_cast<long>(status));
}

// Setting creates the key if needed, while removing only opens it, so an unset never leaves a new
// empty key behind. An empty value selects removal throughout.
int change(const std::string& name, std::optional<std::uint64_t> value) {
    const wchar_t kKey[] = L"SOFTWARE\\Corvane\\Logger";
    const std::string where = "HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Logger";
    // Widening character by character is enough because the name comes from valueName and is plain
    // ASCII.
    const std::wstring utf16Name(name.begin(), name.end());
    HKEY key = nullptr;
    LSTATUS status = value ? RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &key, nullptr)
                           : RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key);
    // No key means no value in it, so there is nothing to remove and the command succeeds.
    if (!value && status == ERROR_FILE_NOT_FOUND) {
        std::printf("%s is not set in %s\n", name.c_str(), where.c_str());
        return kExitOk;
    }
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "plinth-settings: cannot open %s: %s\n", where.c_str(),
                     systemMessage(status).c_str());
        return kExitFailure;
    }
    if (value && name == "LogLevel") {
        // The narrowing loses nothing, since main has already limited LogLevel to 6. The registry
        // type must stay the one that show names as required, or the library ignores the value.
        const DWORD number = static_cast<DWORD>(*value);
        status = RegSetValueExW(key, utf16Name.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else if (value) {
        const std::uint64_t number = *value;
        status = RegSetValueExW(key, utf16Name.c_str(), 0, REG_QWORD,
                                reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
        status = RegDeleteValueW(key, utf16Name.c_str());
    }
    // Closed before the status is looked at, so each of the returns below leaves no open key. The
    // status is kept in its own variable and is not touched by the close.
    RegCloseKey(key);
    // Here the key exists but the value does not, the second way in which there is nothing to
    // remove.
    if (!value && status == ERROR_FILE_NOT_FOUND) {
        std::printf("%s is not set in %s\n", name.c_str(), where.c_str());
        return kExitOk;
    }
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "plinth-settings: cannot change %s in %s: %s\n", name.c_str(),
                     where.c_str(), systemMessage(status).c_str());
        return kExitFailure;
    }
    reportChange(name, value, where);
    return kExitOk;
}

#else

// What errno says. The tool runs on one thread, so strerror's buffer is not shared.
const char* errnoText() {
    return std::strerror(errno); // NOLINT(concurrency-mt-unsafe)
}

// The store's bytes: false with `missing` when there is none, false with a message when it
// cannot be read whole.
bool readStore(const std::string& path, std::string& bytes, bool& missing, struct stat& info,
               std::string& error) {
    missing = false;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type check below then turns both
    // away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only ENOENT counts as no store, which includes a missing parent folder. Other errors,
        // such as a denied access, must stop the edit, or the store would be treated as empty and
        // its contents lost.
        missing = errno == ENOENT;
        error = errnoText();
        return false;
    }
    // Asks the open descriptor rather than the path, so type and size belong to the file being
    // read. The caller later hands this info to replaceStore to detect a change.
    bool ok = fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        error = "not a plain file";
        ok = false;
    } else if (ok &&
               static_cast<unsigned long long>(info.st_size) > plinth::userstore::kStoreLimit) {
        error = "larger than 8 MiB, which the library does not read";
        ok = false;
    }
    if (ok) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A read may deliver less than was asked for, so the loop goes on from done. Zero
            // bytes before the expected size means that the file became shorter.
            const ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = n < 0 ? errnoText() : "it shrank while it was read";
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

bool makeFolders(const std::string& folder) {
    // Starts behind the leading slash, so the root itself is not created. "/home/u/.config" is
    // tried as "/home", "/home/u" and then whole; folders that exist are passed over. An empty
    // folder, from a store directly under the root, skips the loop.
    std::size_t pos = 1;
    while (pos <= folder.size()) {
        pos = folder.find('/', pos);
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (pos == std::string::npos) {
            break;
        }
        ++pos;
    }
    return true;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the rest is offered again; an interrupted call
        // is repeated. Empty input succeeds without a write.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a new file beside the store and renames it over the store, so a reader sees the
// old file or the new one, never a part. Refuses when the store changed since it was read.
bool replaceStore(const std::string& path, const std::string& bytes, const struct stat* before,
                  std::string& error) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!makeFolders(folder)) {
        error = "cannot create " + folder + ": " + errnoText();
        return false;
    }
    // In the store's own folder because rename is atomic only within one file system. mkstemp
    // replaces the X characters in place, so from then on the string holds the real name.
    std::string temporary = folder + "/.user.reg.XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + errnoText();
        return false;
    }
    // mkstemp creates the file readable by its owner only, so the mode is set explicitly: the old
    // store's permission bits, or what a newly created file would get.
    mode_t mode = 0;
    if (before != nullptr) {
        mode = before->st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put back at once. With a mask of 022
        // the new store gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // The data is flushed before the rename, so that after a crash the store's name does not lead
    // to contents that never reached the disk.
    bool ok = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok) {
        error = "cannot write " + temporary + ": " + errnoText();
    }
    // The close comes first in the expression, so the descriptor is released even when writing
    // failed.
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        struct stat now {};
        const bool exists = ::stat(path.c_str(), &now) == 0;
        // Without an earlier store, none may have appeared meanwhile. Otherwise inode and device
        // reveal a file that was swapped, and size and modification time, down to nanoseconds, one
        // that was edited in place.
        const bool same = before == nullptr ? !exists
                                            : exists && now.st_ino == before->st_ino &&
                                                  now.st_dev == before->st_dev &&
                                                  now.st_size == before->st_size &&
                                                  now.st_mtim.tv_sec == before->st_mtim.tv_sec &&
                                                  now.st_mtim.tv_nsec == before->st_mtim.tv_nsec;
        if (!same) {
            error = path + " changed while it was edited; nothing was written, try again";
            ok = false;
        }
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + errnoText();
        ok = false;
    }
    // Failures after mkstemp meet here, so the temporary file is removed in one place.
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself durable. Failure is ignored, because the new
    // store is already in place by now.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Reads the whole store, has editStore compute the new bytes in memory, and replaces the file only
// if they differ. The info from the read travels along to replaceStore, which ties the write to
// the version that was edited.
int change(const std::string& name, std::optional<std::uint64_t> value) {
    std::string path = plinth::userstore::storePath();
    if (path.empty()) {
        std::fprintf(stderr, "plinth-settings: no home folder: set HOME or XDG_CONFIG_HOME\n");
        return kExitFailure;
    }
    // A store that is a link stays one: the file it points to is replaced.
    char resolved[PATH_MAX];
    struct stat link {};
    // lstat looks at the link itself, where stat would follow it. Without resolving it, the rename
    // in replaceStore would put a plain file where the link was.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (::realpath(path.c_str(), resolved) == nullptr) {
            std::fprintf(stderr, "plinth-settings: %s is a link to nothing: %s\n", path.c_str(),
                         errnoText());
            return kExitFailure;
        }
        path = resolved;
    }

    std::string bytes;
    bool missing = false;
    struct stat info {};
    std::string error;
    // A missing store is no error: editStore then gets null instead of bytes, and replaceStore
    // gets null instead of the earlier state.
    if (!readStore(path, bytes, missing, info, error) && !missing) {
        std::fprintf(stderr, "plinth-settings: cannot read %s: %s\n", path.c_str(), error.c_str());
        return kExitFailure;
    }

    plinth::settings_tool::StoreChange request;
    request.name = std::u16string(name.begin(), name.end());
    request.remove = !value;
    if (value) {
        const bool dword = name == "LogLevel";
        request.type = dword ? plinth::userstore::kTypeDword : plinth::userstore::kTypeQword;
        // Lowest byte first, four bytes for a DWORD and eight for a QWORD. A LogFileMaxSize of
        // 2048, or 0x800, becomes 00 08 00 00 00 00 00 00.
        for (int i = 0; i < (dword ? 4 : 8); ++i) {
            request.data.push_back(static_cast<std::uint8_t>(*value >> (8 * i)));
        }
    }
    const plinth::settings_tool::EditResult result =
        plinth::settings_tool::editStore(missing ? nullptr : &bytes, request);
    switch (result.status) {
    case plinth::settings_tool::EditResult::kRefused:
        std::fprintf(stderr, "plinth-settings: %s left unchanged: %s\n", path.c_str(),
                     result.reason.c_str());
        return kExitFailure;
    // Nothing is written in this case, so the file keeps its modification time.
    case plinth::settings_tool::EditResult::kUnchanged:
        if (value) {
            std::printf("%s is already %llu in %s\n", name.c_str(),
                        static_cast<unsigned long long>(*value), path.c_str());
        } else {
            std::printf("%s is not set in %s\n", name.c_str(), path.c_str());
        }
        return kExitOk;
    case plinth::settings_tool::EditResult::kChanged:
        break;
    }
    if (!replaceStore(path, result.bytes, missing ? nullptr : &info, error)) {
        std::fprintf(stderr, "plinth-settings: %s\n", error.c_str());
        return kExitFailure;
    }
    reportChange(name, value, path);
    return kExitOk;
}

#endif

} // namespace

int main(int argc, char** argv) {
    // Skips the program's own name, but only if there is one: with argc 0, argv + 1 would lie past
    // argv + argc.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        return usageError("no command given");
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("plinth-settings %s\n", PLINTH_VERSION_STRING);
        return kExitOk;
    }
    if (command == "show") {
        if (args.size() > 2) {
            return usageError("show takes at most one program name");
        }
        return show(args.size() == 2 ? args[1].c_str() : nullptr);
    }
    if (command != "set" && command != "unset") {
        return usageError("unknown command \"" + command + "\"");
    }
    const bool set = command == "set";
    // The count is checked before args[1] and args[2] are used below.
    if (args.size() != (set ? 3u : 2u)) {
        return usageError(set ? "set takes a value name and a number" : "unset takes a value name");
    }
    const std::string name = valueName(args[1].c_str());
    if (name.empty()) {
        return usageError("unknown value \"" + args[1] + "\": LogLevel or LogFileMaxSize");
    }
    std::optional<std::uint64_t> value;
    if (set) {
        value = parseNumber(args[2].c_str());
        const std::uint64_t limit = name == "LogLevel" ? kMaxLogLevel : kMaxFileSizeKiB;
        // Both versions of change rely on this limit when they cut the number to four bytes or
        // multiply it by 1024. A text that is no number is caught first, so the empty optional is
        // not read.
        if (!value || *value > limit) {
            return usageError(name + " must be a number from 0 to " + std::to_string(limit) +
                              ", not \"" + args[2] + "\"");
        }
    }
    // For unset the value is still empty here, which is how change tells removal from storing; a
    // set never arrives without a number.
    return change(name, value);
}
