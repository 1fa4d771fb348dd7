// The logger's record path without a file: the thread id that every record carries (read
// through the shared library's thread-local cache) and a whole record formatted and handed
// to an output that keeps nothing, against spdlog's cached thread id and its logger with a
// null sink and the same pattern.
#include <plinth/plinth.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr char kText[] = "Processing Task Error! task 17 returned an unexpected code; "
                         "queue depth 4096, retry 3 of 5";

void plinthThreadId(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(getIdThread());
    }
    state.SetItemsProcessed(state.iterations());
}

void spdlogThreadId(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(spdlog::details::os::thread_id());
    }
    state.SetItemsProcessed(state.iterations());
}

// Counts what it is handed, so the record cannot be optimised away, and keeps nothing.
class DiscardOut final : public Plinth::CAutoObjectImpl<Plinth::ILogOut> {
public:
    void writeUnicode(int, const wchar_t* text) override { m_bytes += text != nullptr; }
    void writeMultibyte(int, const char* text) override { m_bytes += text != nullptr; }

private:
    std::size_t m_bytes = 0;
};

void plinthRecord(benchmark::State& state) {
    static DiscardOut discard;
    CPtr<Plinth::ILogger> logger;
    createLogger(logger.out());
    CPtr<Plinth::ILogOut> file;
    createLogOut(Plinth::kLogOutFile, file.out());
    logger->setLogOut(&discard);
    for (auto _ : state) {
        if (logger->getLevel() >= Plinth::kLogError) {
            Plinth::CLogMsgMultibyte(logger.get(), Plinth::kLogError, "Plinth", __FILE__, __LINE__)
                << kText;
        }
    }
    logger->setLogOut(file.get()); // the other benchmarks write to the file
    state.SetItemsProcessed(state.iterations());
}

// Formats every record as a file sink would and keeps nothing (spdlog's null sink does not
// even format).
class FormatOnlySink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        benchmark::DoNotOptimize(line.data());
    }
    void flush_() override {}
};

void spdlogRecord(benchmark::State& state) {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto made = std::make_shared<spdlog::logger>("Plinth", std::make_shared<FormatOnlySink>());
        made->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%H:%M:%S.%e][%t][%l][%n] {%s, line %#} %v", spdlog::pattern_time_type::local,
            "\r\n"));
        made->set_level(spdlog::level::info);
        return made;
    }();
    for (auto _ : state) {
        logger->log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::err, kText);
    }
    state.SetItemsProcessed(state.iterations());
}

const bool g_registered = [] {
    benchmark::RegisterBenchmark("log_thread_id/plinth", plinthThreadId)->Threads(1)->Threads(8);
    benchmark::RegisterBenchmark("log_thread_id/spdlog", spdlogThreadId)->Threads(1)->Threads(8);
    benchmark::RegisterBenchmark("log_record/plinth", plinthRecord)->Threads(1);
    benchmark::RegisterBenchmark("log_record/spdlog", spdlogRecord)->Threads(1);
    return true;
}();

} // namespace
