// The host's main run and the checks of the families without host objects: every export and
// every operation, each with a result that a call of the neighbouring slot would not give.
#include "checks.h"

// Handles the two child modes first, each returning its own exit code before any output or check,
// then runs the check groups one after another and returns what summary() gives as the exit code.
// The groups defined below create their objects through the exported functions, hold them in CPtr
// and pass each outcome to check() with a text. A failed check does not end its group, so later
// steps still run on whatever state the earlier ones left.
int hostMain() {
    if (host::childMode(L"stderr")) {
        return host::childStandardError();
    }
    if (host::childMode(L"fault")) {
        return host::childFaultInTask();
    }
    host::print("MSVC-ABI host of plinth " PLINTH_VERSION_STRING "\n");
    host::checkConversions();
    host::checkSynchronisation();
    host::checkTime();
    host::checkPaths();
    host::checkFileSystem();
    host::checkDictionary();
    host::checkSettings();
    host::checkLogging();
    host::checkConsole();
    host::checkTaskLoop();
    host::checkHostExceptions();
    host::checkCrashHandler();
    return static_cast<int>(host::summary());
}

namespace host {

// Returns the path's text in the caller's buffer, so the pointer is good only as long as `text`
// is, and two results compared in one expression need two buffers. A null path or a failed
// getMultibyte gives the empty string; the buffer is cleared again after a failure so that no
// partial text is compared.
const char* narrow(Plinth::IPath* path, PathText& text) {
    text.text[0] = 0;
    if (path == nullptr || path->getMultibyte(text.text, sizeof text.text) != 0) {
        text.text[0] = 0;
    }
    return text.text;
}

// Both functions count the terminating zero, in their result and in the size they are given. The
// sample needs 1 + 2 + 1 = 4 units or 2 + 4 + 1 = 7 bytes; a buffer that is too small gives 0,
// while size 0 asks for the count.
void checkConversions() {
    // U+00E9, then U+1F600: two bytes, four bytes; one unit, two units.
    const char utf8[] = "\xC3\xA9\xF0\x9F\x98\x80";
    const wchar_t utf16[] = {0x00E9, 0xD83D, 0xDE00, 0};
    // Filled with ones so that a write by the size 0 call would show.
    wchar_t wide[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    check(convertMultibyteToUnicode(utf8, wide, 0) == 4 && wide[0] == 1,
          "convertMultibyteToUnicode with size 0 counts 4 units and writes nothing");
    // Three units would hold the characters but not the zero after them.
    check(convertMultibyteToUnicode(utf8, wide, 3) == 0,
          "convertMultibyteToUnicode: 3 units do not fit");
    check(convertMultibyteToUnicode(utf8, wide, 8) == 4 && sameUnits(wide, utf16, 4),
          "convertMultibyteToUnicode converts beyond U+FFFF");
    check(convertMultibyteToUnicode(nullptr, wide, 8) == 0,
          "convertMultibyteToUnicode of null is 0");
    char bytes[8] = {};
    check(convertUnicodeToMultibyte(utf16, bytes, 0) == 7,
          "convertUnicodeToMultibyte counts 7 bytes");
    // Six bytes are exactly the two characters without their zero, so this is the largest size
    // that must fail.
    check(convertUnicodeToMultibyte(utf16, bytes, 6) == 0,
          "convertUnicodeToMultibyte: 6 bytes do not fit");
    check(convertUnicodeToMultibyte(utf16, bytes, 8) == 7 && sameBytes(bytes, utf8, 7),
          "convertUnicodeToMultibyte converts a surrogate pair");
    const wchar_t lone[] = {0xD800, 0};
    // The three bytes of U+FFFD and the zero make 4; the comparison takes in the literal's own
    // zero.
    check(convertUnicodeToMultibyte(lone, bytes, 8) == 4 && sameBytes(bytes, "\xEF\xBF\xBD", 4),
          "an unpaired surrogate becomes U+FFFD");
}

// Each object is tried with a second thread or a measured wait. The threads use locals of this
// function by reference, so each one is waited for before its handle is closed and the function
// moves on.
void checkSynchronisation() {
    CPtr<Plinth::IMutex> mutex;
    check(createMutex(mutex.out()) == 0 && mutex, "createMutex");
    // The count starts at 1 for the reference that `mutex` holds; the pair leaves it there, so
    // CPtr still releases the last one.
    check(mutex->addRef() == 2 && mutex->release() == 1, "IObject: addRef 2, release 1");

    // lock: another thread waits until the last unlock.
    mutex->lock();
    // Two locks by one thread need two unlocks. The other thread must still be held off after the
    // first unlock, which `stillHeld` records.
    mutex->lock(); // recursive
    std::atomic<int> taken{0};
    auto takeIt = [&] {
        mutex->lock();
        taken.store(1);
        mutex->unlock();
    };
    // Hands the lambda to startThread as a Job. It keeps only a reference, so both the lambda and
    // this object must outlive the thread's run.
    struct Taker final : Job {
        decltype(takeIt)& f;
        explicit Taker(decltype(takeIt)& g) : f(g) {}
        void run() override { f(); }
    } taker(takeIt);
    win::HANDLE thread = startThread(taker);
    // Gives the new thread time to reach its lock. `taken` is read before the unlock, since
    // afterwards the thread may set it at once.
    win::Sleep(60);
    const bool heldOff = taken.load() == 0;
    mutex->unlock();
    win::Sleep(30);
    const bool stillHeld = taken.load() == 0;
    mutex->unlock();
    check(heldOff && stillHeld && waitUntil([&] { return taken.load() == 1; }, 5000),
          "IMutex: lock holds another thread off until the last unlock");
    win::WaitForSingleObject(thread, 5000);
    win::CloseHandle(thread);

    CPtr<Plinth::ISemaphore> semaphore;
    check(createSemaphore(semaphore.out()) == 0, "createSemaphore");
    // The unsigned difference of two tick counts stays right when the counter wraps to 0. The tick
    // count moves in coarse steps, so 30 ms are accepted for a wait of 40.
    const win::DWORD start = win::GetTickCount();
    const bool timedOut = !semaphore->wait(40);
    const win::DWORD waited = win::GetTickCount() - start;
    semaphore->post();
    semaphore->post();
    // The operands run from left to right: the two posts allow two waits without delay, and the
    // third finds no unit left.
    check(timedOut && waited >= 30 && semaphore->wait(0) && semaphore->wait(0) &&
              !semaphore->wait(0),
          "ISemaphore: wait times out at 0, post adds one unit each");

    CPtr<Plinth::ICondition> condition;
    check(createCondition(condition.out()) == 0, "createCondition");
    check(!condition->wait(nullptr, 10), "ICondition::wait with a null mutex is false");
    mutex->lock();
    // The mutex is held around the wait, as a condition needs; with a time of 0 and nobody
    // notifying, the wait must report false.
    const bool zero = !condition->wait(mutex.get(), 0);
    mutex->unlock();
    // -1 means that the waiter has not returned yet, 0 that its wait timed out, 1 that it was
    // notified.
    std::atomic<int> woken{-1};
    auto waitIt = [&] {
        mutex->lock();
        woken.store(condition->wait(mutex.get(), 10000) ? 1 : 0);
        mutex->unlock();
    };
    struct Waiter final : Job {
        decltype(waitIt)& f;
        explicit Waiter(decltype(waitIt)& g) : f(g) {}
        void run() override { f(); }
    } waiter(waitIt);
    thread = startThread(waiter);
    // A notification sent before the other thread waits is lost, so each pass notifies again,
    // pauses 5 ms and looks at the result. The limit of 8 s lies below the waiter's own 10 s, so a
    // condition that never wakes its waiter fails here instead of passing for a slow one.
    const bool wakes = waitUntil(
        [&] {
            condition->notifyAll();
            win::Sleep(5);
            return woken.load() != -1;
        },
        8000);
    check(zero && wakes && woken.load() == 1,
          "ICondition: wait(0) is false, notifyAll wakes a waiter (true)");
    win::WaitForSingleObject(thread, 5000);
    win::CloseHandle(thread);

    check(getIdThread() == win::GetCurrentThreadId(), "getIdThread is the platform thread id");
    const win::DWORD before = win::GetTickCount();
    sleepThread(60);
    const win::DWORD slept = win::GetTickCount() - before;
    yeldThread();
    // The lower bound is 10 ms short of the request because of the coarse tick count; the upper
    // one leaves room for a busy machine. For yeldThread it is enough that the call comes back.
    check(slept >= 50 && slept < 5000, "sleepThread(60) sleeps; yeldThread returns");
}

namespace {

// Milliseconds since midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
// The largest time of day, 86399999, fits easily into an unsigned.
unsigned dayMs(int hour, int minute, int second, int millisecond) {
    return ((static_cast<unsigned>(hour) * 60 + static_cast<unsigned>(minute)) * 60 +
            static_cast<unsigned>(second)) *
               1000 +
           static_cast<unsigned>(millisecond);
}

// Distance on a 24-hour circle, so that two times on either side of midnight count as close. With
// a = 86399900 and b = 100, d is 86399800 and day - d is 200, within a tolerance of 1500. Both
// values must be below one day, or day - d could wrap.
bool near(unsigned a, unsigned b, unsigned tolerance) {
    const unsigned day = 24u * 3600 * 1000;
    const unsigned d = a > b ? a - b : b - a;
    return d <= tolerance || day - d <= tolerance;
}

// A time value against the system's own clock of the same kind.
bool matchesClock(Plinth::ITime* time, bool local) {
    // The two clocks are read one after the other, so midnight or a long pause may fall between
    // them and make a correct time fail. A new attempt reads both afresh.
    for (int attempt = 0; attempt < 3; ++attempt) {
        win::SystemTime now{};
        time->update();
        local ? win::GetLocalTime(&now) : win::GetSystemTime(&now);
        const unsigned ours =
            dayMs(time->getHour(), time->getMinute(), time->getSecond(), time->getMillisecond());
        const unsigned theirs = dayMs(now.hour, now.minute, now.second, now.milliseconds);
        // The ranges are checked apart from the sum because dayMs would hide a bad split: second 2
        // with millisecond 1000 adds up to the same as second 3 with millisecond 0.
        if (time->getDayOfWeek() == now.dayOfWeek && near(ours, theirs, 1500) &&
            time->getMillisecond() < 1000 && time->getSecond() < 60) {
            return true;
        }
    }
    return false;
}

// The performance counter in whole milliseconds: the ruler for the timer's readings, read
// around each call, so that a thread descheduled between two calls widens the bound too.
long long counterMs() {
    long long count = 0;
    long long frequency = 1;
    win::QueryPerformanceCounter(&count);
    win::QueryPerformanceFrequency(&frequency);
    // Multiplies before dividing to keep whole milliseconds: 15000 counts at 10000000 per second
    // give 1, where dividing first would give 0.
    return count * 1000 / frequency;
}

} // namespace

void checkTime() {
    CPtr<Plinth::ITime> local;
    CPtr<Plinth::ITime> utc;
    check(getLocalTime(local.out()) == 0 && getSystemTime(utc.out()) == 0,
          "getLocalTime, getSystemTime");
    check(matchesClock(local.get(), true) && matchesClock(utc.get(), false),
          "ITime: day of week, hour, minute, second, millisecond match GetLocalTime / "
          "GetSystemTime");
    // The snapshots against the counter read around the updates that take them; they are
    // milliseconds of the system clock, which may be coarser than the counter: 50 ms either way.
    const long long beforeFirst = counterMs();
    utc->update();
    const long long afterFirst = counterMs();
    const unsigned first =
        dayMs(utc->getHour(), utc->getMinute(), utc->getSecond(), utc->getMillisecond());
    // Longer than the 1000 ms demanded below, so a coarse system clock still shows a full second
    // of progress.
    win::Sleep(1100);
    // Read again without an update: the fields must still give the first snapshot although more
    // than a second has passed.
    const unsigned unchanged =
        dayMs(utc->getHour(), utc->getMinute(), utc->getSecond(), utc->getMillisecond());
    const long long beforeLater = counterMs();
    utc->update();
    const long long afterLater = counterMs();
    const unsigned later =
        dayMs(utc->getHour(), utc->getMinute(), utc->getSecond(), utc->getMillisecond());
    const unsigned day = 24u * 3600 * 1000;
    // Adding a day before subtracting keeps the difference positive across midnight: first =
    // 86399500 and later = 600 give 1100.
    const long long advanced = (later + day - first) % day;
    // The real distance between the snapshots is at least beforeLater - afterFirst and at most
    // afterLater - beforeFirst. With counter readings 1000, 1001, 2101 and 2102, `advanced` may
    // lie between 1050 and 1152.
    check(unchanged == first && advanced >= 1000 && advanced + 50 >= beforeLater - afterFirst &&
              advanced <= afterLater - beforeFirst + 50,
          "ITime::update takes a new snapshot; the reads keep the last one");

    // The timer against the counter read around its calls: a reading is no more than the
    // time from just before its start to just after it (1 ms for the rounding).
    CPtr<Plinth::ITimer> timer;
    const long long beforeCreate = counterMs();
    check(createTimer(timer.out()) == 0 && timer->isRunning(), "createTimer: a running timer");
    win::Sleep(80);
    const std::uint32_t elapsed = timer->getElapsed();
    timer->pause(true);
    const long long afterPause = counterMs();
    // Much longer than the running time, so that a timer which counted the pause would break the
    // bound clearly. With readings 0, 81, 881 and 882 the bound is 81 + 1 + 2 = 84, while such a
    // timer would show about 881.
    win::Sleep(800);
    const long long beforeResume = counterMs();
    timer->pause(false);
    const std::uint32_t resumed = timer->getElapsed();
    const long long afterResumed = counterMs();
    // The bound adds the two running stretches, each measured from just outside its calls, and 1
    // ms of rounding for each of them.
    check(elapsed >= 70 && resumed >= elapsed &&
              resumed <= (afterPause - beforeCreate) + (afterResumed - beforeResume) + 2,
          "ITimer: getElapsed grows; pause leaves the paused time out");
    const std::uint32_t stopped = timer->stop();
    const long long afterStop = counterMs();
    // The order matters: stop() has already run above, so the later operands see a stopped timer,
    // and a second stop() must give 0 and not the old time.
    check(stopped >= resumed &&
              stopped <= (afterPause - beforeCreate) + (afterStop - beforeResume) + 2 &&
              !timer->isRunning() && timer->getElapsed() == 0 && timer->stop() == 0,
          "ITimer::stop returns the elapsed time; a stopped timer reads 0");
    const long long beforeStart = counterMs();
    timer->start();
    const std::uint32_t restarted = timer->getElapsed();
    // The counter is read here after getElapsed, so the bound covers the whole reading. A timer
    // that went on from its earlier 80 ms or so would exceed it.
    check(timer->isRunning() && restarted <= counterMs() - beforeStart + 1,
          "ITimer::start runs from 0 again");
}

// One path object is carried through the whole function. From replaceStem on, each step changes it
// and the next expected text builds on that, so a step cannot be moved or dropped without changing
// those after it.
void checkPaths() {
    CPtr<Plinth::IPath> path;
    PathText text;
    // Backslashes become slashes and the doubled separator becomes one. The 19 characters are
    // counted without the terminating zero.
    check(createPathMultibyte("C:\\dir//sub\\file.txt", path.out()) == 0 &&
              same(narrow(path.get(), text), "C:/dir/sub/file.txt") && path->getLength() == 19,
          "createPathMultibyte in normal form; getMultibyte, getLength");
    wchar_t wide[32] = {};
    // A size of 19 holds the characters but not their zero, so it must be refused.
    check(path->getUnicode(wide, 32) == 0 && same(wide, L"C:/dir/sub/file.txt") &&
              path->getUnicode(wide, 19) == 2,
          "IPath::getUnicode, and 2 when it does not fit");
    CPtr<Plinth::IPath> head;
    CPtr<Plinth::IPath> tail;
    PathText a;
    PathText b;
    check(path->splitFirst(head.out(), tail.out()) == 0 && same(narrow(head.get(), a), "C:") &&
              same(narrow(tail.get(), b), "dir/sub/file.txt"),
          "IPath::splitFirst");
    check(path->splitLast(head.out(), tail.out()) == 0 &&
              same(narrow(head.get(), a), "C:/dir/sub") && same(narrow(tail.get(), b), "file.txt"),
          "IPath::splitLast");
    CPtr<Plinth::IPath> part;
    check(path->getStem(part.out()) == 0 && same(narrow(part.get(), a), "file"), "IPath::getStem");
    check(path->getExtension(part.out()) == 0 && same(narrow(part.get(), a), "txt"),
          "IPath::getExtension");
    check(path->getFileName(part.out()) == 0 && same(narrow(part.get(), a), "file.txt"),
          "IPath::getFileName");
    check(path->getDirectory(part.out()) == 0 && same(narrow(part.get(), a), "C:/dir/sub"),
          "IPath::getDirectory");

    CPtr<Plinth::IPath> stem;
    CPtr<Plinth::IPath> extension;
    CPtr<Plinth::IPath> name;
    // These parts carry a leading '/' or '.' on purpose: the results below must have one separator
    // and one dot, not two.
    createPathUnicode(L"/b\u00e9", stem.out());
    createPathMultibyte(".log", extension.out());
    createPathMultibyte("/x.y", name.out());
    check(path->replaceStem(stem.get()) == 0 &&
              same(narrow(path.get(), a), "C:/dir/sub/b\xC3\xA9.txt"),
          "IPath::replaceStem with a wide stem");
    check(path->replaceExtension(extension.get()) == 0 &&
              same(narrow(path.get(), a), "C:/dir/sub/b\xC3\xA9.log"),
          "IPath::replaceExtension");
    check(path->replaceFileName(name.get()) == 0 && same(narrow(path.get(), a), "C:/dir/sub/x.y"),
          "IPath::replaceFileName");
    // Comparing pointers shows that the call changes this object and returns it, not a new path.
    check(path->removeLastComponent() == path.get() && same(narrow(path.get(), a), "C:/dir/sub"),
          "IPath::removeLastComponent returns the path itself");
    CPtr<Plinth::IPath> z;
    createPathUnicode(L"z", z.out());
    check(path->append(z.get()) == path.get() && same(narrow(path.get(), a), "C:/dir/subz"),
          "IPath::append adds no separator");
    check(path->appendPath(z.get()) == path.get() && same(narrow(path.get(), a), "C:/dir/subz/z"),
          "IPath::appendPath adds one");
    // Unlike replaceFileName above, assign keeps the leading '/' of the source.
    check(!path->isEmpty() && path->assign(name.get()) == path.get() &&
              same(narrow(path.get(), a), "/x.y"),
          "IPath::assign, isEmpty false");
    check(path->clear() == path.get() && path->isEmpty() && path->getLength() == 0,
          "IPath::clear, isEmpty true");
    // The path is empty since clear(), so there is nothing to split; 1 comes back even though both
    // results are null.
    check(path->splitFirst(nullptr, nullptr) == 1 && path->getStem(part.out()) == 1,
          "IPath: 1 without a '/'");
}

namespace {

struct Folder {
    wchar_t path[512] = {};
};

void makeFile(const wchar_t* path) {
    win::HANDLE file =
        win::CreateFileW(path, win::kGenericWrite, 0, nullptr, win::kCreateAlways, 0, nullptr);
    if (file != win::kInvalidHandle) {
        win::DWORD written = 0;
        win::WriteFile(file, "x", 1, &written, nullptr);
        win::CloseHandle(file);
    }
}

// Takes the buffer by reference to an array of 512, so another size does not compile. `out` is
// emptied first and must therefore not be `folder` or `name` as well.
void join(wchar_t (&out)[512], const wchar_t* folder, const wchar_t* name) {
    out[0] = 0;
    appendWide(out, 512, folder);
    appendWide(out, 512, L"\\");
    appendWide(out, 512, name);
}

} // namespace

// Works in a folder named after the process id, so that runs at the same time do not meet. The
// steps depend on each other: the move decides which names the listing finds, and the clean-up
// removes exactly what is left.
void checkFileSystem() {
    CPtr<Plinth::IFileSystem> fs;
    check(createFileSystem(fs.out()) == 0, "createFileSystem");

    // A folder of this run: <temp>\plinth-msvc-host-<pid>.
    Folder root;
    // GetTempPathW ends its result with a backslash, so the folder's name is appended directly.
    // The limit of 400 leaves room in the 512 units for the names that follow.
    win::GetTempPathW(400, root.path);
    Text id;
    id << "plinth-msvc-host-" << static_cast<unsigned>(win::GetCurrentProcessId());
    wchar_t idWide[64] = {};
    // The text is plain ASCII, so each character can be widened by itself. Stopping at 63 keeps
    // the last zero of the buffer.
    for (std::size_t i = 0; i < id.size() && i < 63; ++i) {
        idWide[i] = static_cast<wchar_t>(id.c_str()[i]);
    }
    appendWide(root.path, 512, idWide);
    wchar_t deep[512];
    // Not even the root exists yet, so one call has to make three levels.
    join(deep, root.path, L"d1\\d2");
    CPtr<Plinth::IPath> deepPath;
    createPathUnicode(deep, deepPath.out());
    check(fs->createDirectories(deepPath.get()) == 0 && fs->isDirectory(deepPath.get()) &&
              fs->createDirectories(nullptr) == 2,
          "IFileSystem::createDirectories makes each level; 2 for null");
    wchar_t fileA[512];
    wchar_t fileB[512];
    wchar_t fileC[512];
    wchar_t moved[512];
    join(fileA, root.path, L"a.txt");
    join(fileB, root.path, L"b.txt");
    // The one file that the pattern *.txt must leave out.
    join(fileC, root.path, L"c.log");
    join(moved, root.path, L"moved.txt");
    makeFile(fileA);
    makeFile(fileB);
    makeFile(fileC);
    CPtr<Plinth::IPath> rootPath;
    CPtr<Plinth::IPath> a;
    CPtr<Plinth::IPath> to;
    CPtr<Plinth::IPath> missing;
    createPathUnicode(root.path, rootPath.out());
    createPathUnicode(fileA, a.out());
    createPathUnicode(moved, to.out());
    createPathMultibyte("C:/no/such/thing", missing.out());
    check(fs->isFile(a.get()) && !fs->isFile(rootPath.get()) && fs->isDirectory(rootPath.get()) &&
              !fs->isDirectory(a.get()) && fs->exists(a.get()) && fs->exists(rootPath.get()) &&
              !fs->exists(missing.get()),
          "IFileSystem::isFile, isDirectory, exists tell files, folders and nothing apart");
    check(fs->unsupportedOperation(nullptr) == 8, "IFileSystem::unsupportedOperation is 8");
    check(fs->move(a.get(), to.get()) == 0 && !fs->exists(a.get()) && fs->isFile(to.get()) &&
              fs->move(nullptr, to.get()) == 2,
          "IFileSystem::move; 2 for null");

    CPtr<Plinth::IFsEnum> listing;
    CPtr<Plinth::IPath> pattern;
    createPathMultibyte("*.txt", pattern.out());
    check(fs->createEnum(rootPath.get(), listing.out()) == 0 &&
              fs->createEnum(nullptr, nullptr) == 2,
          "IFileSystem::createEnum");
    check(listing->setDirectory(nullptr) == 2 && listing->setDirectory(rootPath.get()) == 0,
          "IFsEnum::setDirectory: 2 for null");
    unsigned found = 0;
    bool names = true;
    if (listing->startSearch(pattern.get()) == 0) {
        // The limit of 5 ends the loop even if isEnd never turns true.
        for (int i = 0; i < 5 && !listing->isEnd(); ++i) {
            CPtr<Plinth::IPath> item;
            listing->getNext(item.out());
            // The end shows only after a getNext that finds nothing more, so the item counts only
            // if the end was not reached by this call. With two matches the third pass reaches the
            // end and adds nothing.
            if (!listing->isEnd()) {
                PathText t;
                narrow(item.get(), t);
                names = names && (same(t.text, "b.txt") || same(t.text, "moved.txt"));
                ++found;
            }
        }
    }
    CPtr<Plinth::IPath> none;
    createPathMultibyte("*.none", none.out());
    // The new search comes last because it restarts the same enumeration; isEnd must be read
    // before it.
    check(found == 2 && names && listing->isEnd() && listing->startSearch(none.get()) == 1,
          "IFsEnum::startSearch, getNext, isEnd: the two .txt names, then the end");

    CPtr<Plinth::IPath> appData;
    CPtr<Plinth::IPath> bin;
    CPtr<Plinth::IPath> logs;
    CPtr<Plinth::IPath> exe;
    PathText appText;
    PathText binText;
    PathText logText;
    PathText exeText;
    check(fs->getAppDataFolder(appData.out()) == 0 && fs->getBinFolder(bin.out()) == 0 &&
              fs->getLogFolder(logs.out()) == 0 && fs->getExecutablePath(exe.out()) == 0,
          "IFileSystem: the four folders and the program's path");
    narrow(appData.get(), appText);
    narrow(bin.get(), binText);
    narrow(logs.get(), logText);
    narrow(exe.get(), exeText);
    Text binExpected;
    binExpected << appText.text << "/bin";
    // The first operand is needed: if the folder's text were empty, the expected text would be
    // just "/bin" and prove little.
    check(appText.text[0] != 0 && same(binText.text, binExpected.c_str()) &&
              contains(logText.text, "/logs") && contains(exeText.text, "plinth_msvc_host.exe") &&
              fs->getLogFolder(nullptr) == 1 && fs->getExecutablePath(nullptr) == 2,
          "IFileSystem::getAppDataFolder, getBinFolder (+/bin), getLogFolder, getExecutablePath");

    // RemoveDirectoryW removes only empty folders, so the files go first and then the folders from
    // the deepest up. a.txt needs no deletion, since it was moved.
    win::DeleteFileW(moved);
    win::DeleteFileW(fileB);
    win::DeleteFileW(fileC);
    win::RemoveDirectoryW(deep);
    join(deep, root.path, L"d1");
    win::RemoveDirectoryW(deep);
    win::RemoveDirectoryW(root.path);
}

void checkDictionary() {
    CPtr<Plinth::IDictionary> dictionary;
    check(createDictionary(dictionary.out()) == 0, "createDictionary");
    CPtr<Plinth::IEntry> b;
    CPtr<Plinth::IEntry> a;
    CPtr<Plinth::IEntry> c;
    CPtr<Plinth::IEntry> other;
    // The names are added as b, a, c, but the checks below expect a, b, c: the entries are ordered
    // by name, not by insertion. The refused duplicate must leave `other` empty.
    check(dictionary->createEntry("b", 3, b.out()) == 0 &&
              dictionary->createEntry("a", 1, a.out()) == 0 &&
              dictionary->createEntry("c", 5, c.out()) == 0 &&
              dictionary->createEntry("b", 3, other.out()) == 1 && !other,
          "IDictionary::createEntry; 1 for a name present");
    check(dictionary->getCount() == 3 && dictionary->hasEntry("c") && !dictionary->hasEntry("d"),
          "IDictionary::getCount, hasEntry");
    Plinth::EntryInfo info{};
    check(dictionary->getFirstEntry(other.out()) == 0 && other->getInfo(&info) == 0 &&
              same(info.name, "a") && info.type == 1,
          "IDictionary::getFirstEntry; IEntry::getInfo");
    check(dictionary->getLastEntry(other.out()) == 0 && other->getInfo(&info) == 0 &&
              same(info.name, "c") && info.type == 5,
          "IDictionary::getLastEntry");
    check(dictionary->getEntry("b", other.out()) == 0 && other.get() == b.get() &&
              dictionary->getEntry("x", other.out()) == 1,
          "IDictionary::getEntry");
    const std::uint32_t values[3] = {7, 8, 9};
    std::uint32_t read[3] = {};
    std::uint32_t size = sizeof read;
    std::uint32_t asked = 0;
    // The size goes in as the buffer's capacity and comes out as the bytes used, 3 * 4 = 12. A
    // null buffer asks for the size alone; a null size is refused.
    check(b->setValue(values, sizeof values) == 0 && b->getCount() == 3 &&
              b->getValue(read, &size) == 0 && size == 12 && read[2] == 9 &&
              b->getValue(nullptr, &asked) == 0 && asked == 12 && b->getValue(read, nullptr) == 1,
          "IEntry::setValue, getCount (3 elements of 4 bytes), getValue");
    const char strings[] = "x\0yz\0";
    // The array has 6 bytes with the zero the compiler adds. Without that one, 5 remain: x, 0, y,
    // z, 0, which are two strings.
    check(a->setValue(strings, sizeof strings - 1) == 0 && a->getCount() == 2,
          "IEntry: type 1 counts its strings");
    CPtr<Plinth::IEntry> next;
    CPtr<Plinth::IEntry> previous;
    // `next` holds b when c is asked, so a failed getNext must also leave it empty.
    check(a->getNext(next.out()) == 0 && next.get() == b.get() &&
              b->getPrevious(previous.out()) == 0 && previous.get() == a.get() &&
              c->getNext(next.out()) == 1 && !next,
          "IEntry::getNext, getPrevious");
    b->clearValue();
    size = sizeof read;
    check(b->getCount() == 0 && b->getValue(read, &size) == 0 && size == 0, "IEntry::clearValue");
    // `b` keeps its own reference, so the entry can still be called after it left the dictionary;
    // getInfo and a second removal then return 1.
    check(dictionary->removeEntry(b.get()) == 0 && dictionary->getCount() == 2 &&
              b->getInfo(&info) == 1 && dictionary->removeEntry(b.get()) == 1,
          "IDictionary::removeEntry; the entry left the map");
    // Here 1 means removed and 0 means not found, the reverse of removeEntry, where 0 is success.
    check(dictionary->removeEntryByName("c") == 1 && dictionary->removeEntryByName("c") == 0,
          "IDictionary::removeEntryByName");
    // Entry a is still present at this point, so clear has something to remove.
    dictionary->clear();
    check(dictionary->getCount() == 0 && dictionary->getFirstEntry(other.out()) == 1,
          "IDictionary::clear");
}

void checkSettings() {
    CPtr<Plinth::ISettings> settings;
    CPtr<Plinth::IDictionary> dictionary;
    check(createSettings(settings.out()) == 0 && settings->getDictionary(dictionary.out()) == 0 &&
              dictionary && settings->getDictionary(nullptr) == 1,
          "createSettings; ISettings::getDictionary");
    // The two expected results differ, so a call that landed in the other's slot would fail the
    // check.
    check(settings->unsupportedOperation() == 1 && settings->load() == 0,
          "ISettings::unsupportedOperation is 1, load is 0");
}

} // namespace host
