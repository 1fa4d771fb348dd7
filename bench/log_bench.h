// The durable-logging benchmarks' shared parts: the record every implementation writes, the
// run that empties a log file before and checks it after, and what each lane supplies:
// where the files are, its floors and its other peers.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace logbench {

// Hosts build from deep absolute paths, so their __FILE__ is long (far past any string's
// inline buffer). This file's own __FILE__ depends on where it is checked out, so a path of
// a typical host length stands in for it, the same in every run.
constexpr const char* kHostFile = "/home/build/agent-07/work/desktop-suite/modules/engine/"
                                  "source/scheduling/task_processing.cpp";
constexpr int kHostLine = 214;
constexpr const char* kHostText = "Processing Task Error! code ";

// The integer of each record: four digits, a different one each time.
int nextCode(int& code);
void writeFourDigits(char* out, int code);

// A ready line of plinth's bytes for a record of this thread (the floors write it), with the
// offset of its four digits.
std::string floorLine(std::size_t& digits);

// One run of one implementation: the file starts empty, so runs do not pile up, and the
// process's allocations are counted from here, once every thread of the run has made its own,
// to the check. An empty path: nothing to empty or check.
class CRun {
public:
    CRun(benchmark::State& state, std::string path);

    // After the timed loop, which all threads have left: the allocations per record, and
    // the file must hold one whole line per record of every thread, the last one ending in a
    // record's text and `lineEnd`.
    void check(const char* lineEnd);

private:
    benchmark::State& m_state;
    std::string m_path;
    unsigned m_run;
    std::uint64_t m_allocations = 0;
};

// 1 and 8 threads on one file, in real time.
inline void durable(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)->Threads(1)->Threads(8)->UseRealTime();
}

// ---- What each lane supplies ----------------------------------------------------------------

// This process's folder for the peers' files, removed at exit; the first call also sets
// plinth's log size limit past anything a run writes, so that no run rotates.
const std::string& benchFolder();
// The file plinth's file output writes to.
std::string plinthLogPath();
// Empties a file; true also when there is none.
bool emptyFile(const std::string& path);
// Whether plinth's log file is the null device: then this process measures logging to it
// (the log_nul group) and the groups that need a real file are left out.
bool logFileIsNullDevice();
// The null device's name, for the peers.
const char* nullDevice();
// The lane's floors of a group, and with `peers` its other loggers too.
void registerLaneFloors(const std::string& group, bool peers);
// Where no setting can make the null device plinth's log file, the log_nul runs of a process
// whose log file is a file put the device under the file output for their length instead
// (the lane's source says how), and the lane registers its floors on the device. False where
// the lane does not: there a process of its own has the device as its log file.
bool swapsNullDeviceIn();
// Puts the device in place; false, with the run skipped, when it cannot.
bool putNullDeviceUnderLog(benchmark::State& state);
// Puts the log file back, and skips the run when records reached the file meanwhile.
void takeNullDeviceFromLog(benchmark::State& state);
void registerNullDeviceFloors(const std::string& group);

} // namespace logbench
