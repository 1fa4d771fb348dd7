// Shared pieces of the task-loop tests: a scripted task, a journal of calls, a log output
// that keeps the records, and bounded waiting.
#pragma once

#include "plinth/logging.h"
#include "plinth/winthread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plinth::test {

// Polls `done` until it holds or timeoutMs passed.
inline bool waitFor(const std::function<bool()>& done, unsigned timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Journal {
public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A task whose prepare result and process results are scripted; counts every call and
// notes it in the journal as "P:name", "S:name", "F:name".
class TestTask final : public Plinth::CObjectImpl<Plinth::ITask> {
public:
    explicit TestTask(std::string name = {}, Journal* journal = nullptr)
        : m_name(std::move(name)), m_journal(journal) {}

    // Makes one; the holder owns the creation reference.
    static CPtr<TestTask> make(std::string name = {}, Journal* journal = nullptr) {
        CPtr<TestTask> task;
        task.adopt(new TestTask(std::move(name), journal));
        return task;
    }

    std::int32_t prepareResult = 0;
    std::deque<std::int32_t> script;                    // process results, then `then`
    std::atomic<std::int32_t> then{Plinth::kTaskAgain}; // may change while the loop runs
    std::function<void()> onProcess;                    // runs inside process, before the result
    std::function<void()> onFinish;

    std::atomic<int> prepared{0};
    std::atomic<int> processed{0};
    std::atomic<int> finished{0};

    std::int32_t prepare() override {
        ++prepared;
        note("P:");
        return prepareResult;
    }
    std::int32_t process() override {
        ++processed;
        note("S:");
        if (onProcess) {
            onProcess();
        }
        if (script.empty()) {
            return then;
        }
        const std::int32_t result = script.front();
        script.pop_front();
        return result;
    }
    std::int32_t finish() override {
        ++finished;
        note("F:");
        if (onFinish) {
            onFinish();
        }
        return 0;
    }

    std::uint32_t references() {
        addRef();
        return release();
    }

private:
    void note(const char* what) {
        if (m_journal) {
            m_journal->add(what + m_name);
        }
    }
    std::string m_name;
    Journal* m_journal;
};

// A log output that keeps every line; attached to the logger for the whole test program.
class CaptureOut final : public Plinth::CAutoObjectImpl<Plinth::ILogOut> {
public:
    void writeUnicode(int, const wchar_t*) override {}
    void writeMultibyte(int, const char* text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(text ? text : "");
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Lines that contain every one of `parts`.
    std::size_t count(std::initializer_list<const char*> parts) {
        std::size_t n = 0;
        for (const std::string& line : lines()) {
            bool all = true;
            for (const char* part : parts) {
                all = all && line.find(part) != std::string::npos;
            }
            n += all ? 1 : 0;
        }
        return n;
    }

    // The one capture, attached to the logger on first use. It is never destroyed: the
    // logger gives it back only when the library is unloaded, after this program's statics.
    static CaptureOut& attached() {
        static CaptureOut* const capture = [] {
            auto* made = new CaptureOut();
            CPtr<Plinth::ILogger> logger;
            createLogger(logger.out());
            logger->setLevel(Plinth::kLogDebug);
            logger->setLogOut(made);
            return made;
        }();
        return *capture;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

inline CPtr<Plinth::ITaskLoop> makeLoop(std::uint32_t priority = Plinth::kPriorityNormal) {
    CPtr<Plinth::ITaskLoop> loop;
    const Plinth::Result result = createTaskLoop(loop.out(), priority);
    (void)result;
    return loop;
}

// Stops the loop and waits for its worker; true when the worker ended.
inline bool stopAndJoin(Plinth::ITaskLoop* loop) {
    loop->stop();
    CPtr<Plinth::IThread> thread;
    if (loop->getThread(thread.out()) != Plinth::kResultOk) {
        return false;
    }
    return thread->join() == Plinth::kResultOk;
}

} // namespace plinth::test
