// A host built against an installed plinth: one header, one library. Prints what it checks
// and exits with 1 on the first thing that is not as expected.
#include <plinth/plinth.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifndef PLINTH_CONSUMER_EXPECTED_VERSION
#error "PLINTH_CONSUMER_EXPECTED_VERSION must give the version of the installed package"
#endif

namespace {

// A failed check is counted and the run goes on, so one run shows the result of each check; main
// turns a count above zero into exit code 1.
int g_failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) {
        ++g_failures;
    }
}

// A null path and a failed conversion both give an empty string, so a caller can compare or print
// the result without a test of its own.
std::string narrowOf(Plinth::IPath* path) {
    char text[1024] = {};
    return path != nullptr && path->getMultibyte(text, sizeof text) == Plinth::kResultOk ? text
                                                                                         : "";
}

} // namespace

int main() {
    std::printf("plinth %s\n", PLINTH_VERSION_STRING);
    // The header's version text must equal the one the build passes in, and the number must be
    // made of its three parts: 1.2.3 would be 10203.
    check(std::strcmp(PLINTH_VERSION_STRING, PLINTH_CONSUMER_EXPECTED_VERSION) == 0 &&
              PLINTH_VERSION ==
                  PLINTH_VERSION_MAJOR * 10000 + PLINTH_VERSION_MINOR * 100 + PLINTH_VERSION_PATCH,
          "version macros");

    wchar_t wide[16] = {};
    char back[16] = {};
    // The accented letter is two bytes in UTF-8 but one wide unit, 0xE9. With the terminator that
    // makes 5 units one way and 6 bytes back.
    const int units = convertMultibyteToUnicode("caf\xc3\xa9", wide, 16);
    const int bytes = convertUnicodeToMultibyte(wide, back, 16);
    check(units == 5 && wide[3] == 0xE9 && bytes == 6 && std::strcmp(back, "caf\xc3\xa9") == 0,
          "UTF-8 to UTF-16 and back");

    CPtr<Plinth::IPath> program;
    CPtr<Plinth::IPath> stem;
    check(createPathMultibyte("C:/Apps/app.exe", program.out()) == Plinth::kResultOk &&
              program->getStem(stem.out()) == Plinth::kResultOk && narrowOf(stem.get()) == "app",
          "path stem");

    CPtr<Plinth::IDictionary> dictionary;
    CPtr<Plinth::IEntry> entry;
    std::uint32_t number = 0;
    std::uint32_t size = sizeof number;
    const std::uint32_t stored = 42;
    // Each step runs only if the one before it succeeded, so no pointer is used before its call
    // has filled it. As number starts at 0, the 42 must come from getValue.
    check(createDictionary(dictionary.out()) == Plinth::kResultOk &&
              dictionary->createEntry("answer", 3, entry.out()) == Plinth::kResultOk &&
              entry->setValue(&stored, sizeof stored) == Plinth::kResultOk &&
              entry->getValue(&number, &size) == Plinth::kResultOk && number == 42,
          "dictionary entry");

    CPtr<Plinth::IMutex> mutex;
    if (createMutex(mutex.out()) == Plinth::kResultOk) {
        // The lock is declared after the mutex and in an inner scope, so it is destroyed while
        // mutex still holds its reference.
        CAutoLock lock(mutex.get());
        check(true, "mutex");
    } else {
        check(false, "mutex");
    }

    // The logger opens this program's log file in the log folder.
    CPtr<Plinth::ILogger> logger;
    CPtr<Plinth::IFileSystem> fileSystem;
    CPtr<Plinth::IPath> folder;
    const bool logging = createLogger(logger.out()) == Plinth::kResultOk &&
                         createFileSystem(fileSystem.out()) == Plinth::kResultOk &&
                         fileSystem->getLogFolder(folder.out()) == Plinth::kResultOk;
    if (logging && logger->getLevel() >= Plinth::kLogInfo) {
        Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogInfo, "Consumer", __FILE__, __LINE__)
            << "built against the installed package";
    }
    CPtr<Plinth::IPath> logFile;
    CPtr<Plinth::IPath> name;
    // Testing logging first keeps fileSystem and folder from being used when a call that fills
    // them failed.
    const bool logFound =
        logging && createPathMultibyte(narrowOf(folder.get()).c_str(), logFile.out()) == 0 &&
        createPathMultibyte("plinth_consumer.log", name.out()) == 0 &&
        logFile->appendPath(name.get()) != nullptr && fileSystem->isFile(logFile.get());
    std::printf("log file: %s\n", narrowOf(logFile.get()).c_str());
    check(logFound, "log file written");

    std::printf("%s\n", g_failures == 0 ? "consumer passed" : "consumer FAILED");
    return g_failures == 0 ? 0 : 1;
}
