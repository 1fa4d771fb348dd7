// The logger with a log output of the host's own, the library's two outputs, the message
// builders compiled by this host, and wide text on the console and on a redirected stream.
#include "checks.h"

namespace host {

// A spin lock over m_lines, m_next and m_held. exchange returns the previous value, so the thread
// that gets 0 back owns the lock and the others yield and retry. It is not recursive: taking it
// again on the same thread would spin forever.
void CHostLogOut::lock() {
    while (m_lock.exchange(1) != 0) {
        win::Sleep(0);
    }
}

// The text is not stored, so count() and last() can't find anything that arrives this way; only
// the counter and the level show it.
void CHostLogOut::writeUnicode(int level, const wchar_t* /*text*/) {
    ++wideCalls;
    lastLevel.store(level);
}

// Copies the line into a ring of kLines slots. The counter and level change before the line is
// stored, so another thread can see the new count while last() still gives the line before.
void CHostLogOut::writeMultibyte(int level, const char* text) {
    ++narrowCalls;
    lastLevel.store(level);
    lock();
    char* line = m_lines[m_next];
    std::size_t n = 0;
    // A null text is kept as an empty line; a longer one is cut to 511 bytes, which leaves room
    // for the zero.
    for (; text && text[n] && n + 1 < sizeof m_lines[0]; ++n) {
        line[n] = text[n];
    }
    line[n] = 0;
    m_next = (m_next + 1) % kLines;
    if (m_held < kLines) {
        ++m_held;
    }
    unlock();
}

// Counts lines, not occurrences: a line with `part` in it twice counts once, and `other` has to be
// in that same line. Lines the ring has overwritten no longer count.
unsigned CHostLogOut::count(const char* part, const char* other) {
    lock();
    unsigned found = 0;
    for (unsigned i = 0; i < m_held; ++i) {
        if (contains(m_lines[i], part) && (other == nullptr || contains(m_lines[i], other))) {
            ++found;
        }
    }
    unlock();
    return found;
}

void CHostLogOut::last(char (&line)[512]) {
    lock();
    // The newest line is one slot before m_next. With m_next at 0 this gives (0 + 128 - 1) % 128 =
    // 127. Before the first record the slot is still zeroed, so the caller gets an empty line.
    const char* from = m_lines[(m_next + kLines - 1) % kLines];
    std::size_t n = 0;
    for (; from[n] && n + 1 < sizeof line; ++n) {
        line[n] = from[n];
    }
    line[n] = 0;
    unlock();
}

// Fetches the file output first, because the destructor needs it to attach in place of the host's
// own.
LoggerToHost::LoggerToHost() {
    createLogger(m_logger.out());
    createLogOut(Plinth::kLogOutFile, m_file.out());
    m_out.adopt(new CHostLogOut());
    m_logger->setLogOut(m_out.get());
    m_logger->setLevel(Plinth::kLogTrace);
    m_logger->setLocationLevel(Plinth::kLogFatal);
}

// Sets fixed levels, not ones read in the constructor, so levels a caller chose earlier are
// replaced. The body runs before the members are released, so the logger is given the file output
// while m_out still holds its reference.
LoggerToHost::~LoggerToHost() {
    m_logger->setLogOut(m_file.get());
    m_logger->setLevel(Plinth::kLogDebug);
    m_logger->setLocationLevel(Plinth::kLogCritical);
}

// Stops at the first call that fails, which can leave `folder` filled and `stem` empty; use them
// only when this returns true.
bool logFolderAndStem(CPtr<Plinth::IPath>& folder, CPtr<Plinth::IPath>& stem) {
    CPtr<Plinth::IFileSystem> fs;
    CPtr<Plinth::IPath> exe;
    return createFileSystem(fs.out()) == 0 && fs->getLogFolder(folder.out()) == 0 &&
           fs->getExecutablePath(exe.out()) == 0 && exe->getStem(stem.out()) == 0;
}

void logFilePath(wchar_t (&path)[1024]) {
    path[0] = 0;
    CPtr<Plinth::IPath> folder;
    CPtr<Plinth::IPath> stem;
    if (!logFolderAndStem(folder, stem)) {
        return;
    }
    CPtr<Plinth::IPath> file;
    createPathUnicode(L"", file.out());
    file->assign(folder.get())->appendPath(stem.get());
    wchar_t text[1024] = {};
    file->getUnicode(text, 1000);
    appendWide(text, 1024, L".log");
    // Writes a zero after each unit, so `path` is terminated at every step. `text` holds at most
    // 1023 units, which keeps i + 1 inside the array.
    for (int i = 0; text[i]; ++i) {
        path[i] = text[i];
        path[i + 1] = 0;
    }
}

unsigned countInLog(const char* part) {
    wchar_t path[1024];
    logFilePath(path);
    char* contents = static_cast<char*>(::operator new(1 << 20));
    readFile(path, contents, 1 << 20);
    unsigned count = 0;
    const std::size_t n = length(part);
    // Moves on by one byte even after a match, so overlapping occurrences count: "aa" is found
    // twice in "aaa". The comparison stops at the first difference, so it doesn't run past the
    // final zero.
    for (const char* at = contents; *at; ++at) {
        if (sameBytes(at, part, n)) {
            ++count;
        }
    }
    ::operator delete(contents);
    return count;
}

// The steps in the attached block build on each other: narrowCalls is expected to be 1, then 3,
// then 5. A record added in between shifts the later numbers.
void checkLogging() {
    CPtr<Plinth::ILogger> logger;
    CPtr<Plinth::ILogger> again;
    check(createLogger(logger.out()) == 0 && createLogger(again.out()) == 0 &&
              logger.get() == again.get(),
          "createLogger hands out the one logger");
    {
        LoggerToHost attached;
        CHostLogOut& out = attached.out();
        check(logger->getLevel() == 8 && logger->getLocationLevel() == 1,
              "ILogger::setLevel / getLevel, setLocationLevel / getLocationLevel");
        // With the location level at 3, the next two records sit on either side of the limit:
        // level 3 carries its file and line, level 4 does not.
        logger->setLocationLevel(3);
        logger->logMultibyte(3, "Host", "narrow record", "host.cpp", 12);
        char line[512];
        out.last(line);
        check(
            out.narrowCalls.load() == 1 && out.wideCalls.load() == 0 && out.lastLevel.load() == 3 &&
                contains(line, "][ERR][Host] in {host.cpp, line 12} narrow record\n"),
            "ILogger::logMultibyte reaches the host's writeMultibyte with the level and location");
        logger->logMultibyte(4, "Host", "no location", "host.cpp", 13);
        out.last(line);
        check(contains(line, "][WRN][Host] no location\n") && !contains(line, "host.cpp"),
              "a record above the location level has none");
        // The last character is two UTF-16 units, a surrogate pair, and has to arrive as one
        // four-byte UTF-8 sequence, not as two of three bytes.
        logger->logUnicode(6, "Host", L"wide \u00e9\u20ac\U0001F600", nullptr, 0);
        out.last(line);
        check(out.narrowCalls.load() == 3 &&
                  contains(line, "][INF][Host] wide \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"),
              "ILogger::logUnicode: UTF-16 beyond U+FFFF arrives as UTF-8");
        Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogNotice, "Host", "built.cpp", 7)
            << "built by the host " << 42 << ' ' << -7;
        Plinth::CLogMsgUnicode(logger.get(), Plinth::kLogNotice, nullptr, nullptr, 0)
            << L"wide builder " << 43u;
        // Uses count(), as last() would see only the second record. The wide one was built with a
        // null tag, so no second pair of brackets is expected.
        check(out.count("[NTC][Host] built by the host 42 -7\n") == 1 &&
                  out.count("[NTC] wide builder 43\n") == 1,
              "the message builders, compiled by this host, hand their records over");
        // narrowCalls stays at 5 (three direct records and two from the builders), which shows
        // that the dropped record never reached the output.
        logger->setLevel(2);
        logger->logMultibyte(3, "Host", "dropped", nullptr, 0);
        check(logger->getLevel() == 2 && out.count("dropped") == 0 && out.narrowCalls.load() == 5,
              "a record above the level is dropped");
        logger->setLogOut(nullptr);
        // The level has to go back up first: at level 2 this record would be dropped for its level
        // and prove nothing about the null output.
        logger->setLevel(8);
        logger->logMultibyte(3, "Host", "nowhere", nullptr, 0);
        check(out.count("nowhere") == 0 && references(&out) >= 1, "ILogger::setLogOut(null)");
        logger->setLogOut(&out);
    }

    // The file output: both operations land in the log file, wide text as UTF-8.
    CPtr<Plinth::ILogOut> file;
    CPtr<Plinth::ILogOut> fileAgain;
    check(createLogOut(Plinth::kLogOutFile, file.out()) == 0 &&
              createLogOut(Plinth::kLogOutFile, fileAgain.out()) == 0 &&
              file.get() == fileAgain.get(),
          "createLogOut(0): the one file output");
    CPtr<Plinth::ILogOut> untouched;
    check(createLogOut(7, untouched.out()) == 6 && !untouched, "createLogOut(7) is 6");
    Text marker;
    // The log keeps earlier runs, so process id and tick count tell this run's lines from older
    // ones.
    marker << "host-marker-" << static_cast<unsigned>(win::GetCurrentProcessId()) << "-"
           << static_cast<unsigned>(win::GetTickCount());
    Text narrowLine;
    narrowLine << marker.c_str() << " narrow\n";
    file->writeMultibyte(3, narrowLine.c_str());
    wchar_t wideLine[96] = {};
    // The marker is ASCII, so each byte widens to one unit. It has at most 33 characters, which
    // leaves room in the 96 for the tail.
    for (std::size_t i = 0; i < marker.size(); ++i) {
        wideLine[i] = static_cast<wchar_t>(marker.c_str()[i]);
    }
    appendWide(wideLine, 96, L" wide \u00e9\u20ac\U0001F600\n");
    file->writeUnicode(3, wideLine);
    wchar_t path[1024];
    logFilePath(path);
    char* contents = static_cast<char*>(::operator new(1 << 20));
    readFile(path, contents, 1 << 20);
    Text wantNarrow;
    wantNarrow << marker.c_str() << " narrow\r\n";
    Text wantWide;
    wantWide << marker.c_str() << " wide \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n";
    check(contains(contents, wantNarrow.c_str()) && contains(contents, wantWide.c_str()),
          "ILogOut (file): writeMultibyte and writeUnicode land in the log file, UTF-8, CR LF");
    ::operator delete(contents);
}

// Runs in the child that checkConsole starts. Neither text has a line end; the parent expects the
// output to add one to each.
int childStandardError() {
    CPtr<Plinth::ILogOut> console;
    if (createLogOut(Plinth::kLogOutConsole, console.out()) != 0) {
        return 2;
    }
    console->writeUnicode(3, L"\u00e9\u20ac\U0001F600 wide");
    console->writeMultibyte(3, "narrow");
    return 0;
}

void checkConsole() {
    CPtr<Plinth::ILogOut> console;
    CPtr<Plinth::ILogOut> again;
    check(createLogOut(Plinth::kLogOutConsole, console.out()) == 0 &&
              createLogOut(Plinth::kLogOutConsole, again.out()) == 0 &&
              console.get() == again.get(),
          "createLogOut(1): the one console output");

    // Redirected to a file: UTF-8, every character.
    wchar_t errorFile[512] = {};
    win::GetTempPathW(400, errorFile);
    appendWide(errorFile, 512, L"plinth-msvc-host-stderr.txt");
    // The failure codes of runChild are not 0, so a child that did not start or end in time fails
    // the check below.
    const win::DWORD code = runChild(L"stderr", errorFile, 60000);
    char bytes[256] = {};
    readFile(errorFile, bytes, sizeof bytes);
    win::DeleteFileW(errorFile);
    check(code == 0 && (same(bytes, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 wide\r\nnarrow\r\n") ||
                        same(bytes, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 wide\nnarrow\n")),
          "ILogOut (console), redirected: writeUnicode writes UTF-8, writeMultibyte the bytes");

    // A console (the lane runs this host from a terminal): the console's own UTF-16 units.
    win::HANDLE screen = win::CreateFileW(L"CONOUT$", win::kGenericRead | win::kGenericWrite,
                                          win::kShareRead | win::kShareWrite, nullptr,
                                          win::kOpenExisting, 0, nullptr);
    win::DWORD mode = 0;
    win::ScreenBufferInfo before{};
    // GetConsoleMode succeeds only on a console handle, so it shows that standard error is not
    // redirected. The cursor must be at column 0 because the text is read back from there.
    if (!check(screen != win::kInvalidHandle &&
                   win::GetConsoleMode(win::GetStdHandle(win::kStdError), &mode) &&
                   win::GetConsoleScreenBufferInfo(screen, &before) && before.cursor.x == 0,
               "the standard error stream is a console (run from a terminal)")) {
        return;
    }
    const wchar_t text[] = L"\u00e9\u20ac\U0001F600 on the console";
    console->writeUnicode(3, text);
    // The line end put the cursor on the next line (the screen may have scrolled up under
    // it): the text is on the line above.
    win::ScreenBufferInfo after{};
    win::GetConsoleScreenBufferInfo(screen, &after);
    // Counts UTF-16 units, 19 here with the surrogate pair as two. They are read back from a
    // single row, so the console must be wide enough not to wrap them.
    const win::DWORD units = static_cast<win::DWORD>(length(text));
    wchar_t read[64] = {};
    win::DWORD count = 0;
    const win::Coord line{0, static_cast<std::int16_t>(after.cursor.y - 1)};
    const bool got = win::ReadConsoleOutputCharacterW(screen, read, units, line, &count);
    win::CloseHandle(screen);
    Text what;
    what << "ILogOut (console): writeUnicode puts every unit on the console and ends the line"
         << " (read " << read << ")";
    check(got && count == units && sameUnits(read, text, units) && after.cursor.x == 0, what);
}

} // namespace host
