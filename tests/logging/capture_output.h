// A log output of the kind a host passes to ILogger::setLogOut: it keeps every text it is
// given, so a test can read the logger's finished lines.
#pragma once

#include <plinth/plinth.h>

#include <mutex>
#include <string>
#include <vector>

namespace plinth::test {

class CCaptureOutput final : public Plinth::CObjectImpl<Plinth::ILogOut> {
public:
    void writeUnicode(int level, const wchar_t* text) override {
        std::string narrow;
        for (; text && *text; ++text) {
            narrow += static_cast<char>(*text); // the tests give it ASCII only
        }
        writeMultibyte(level, narrow.c_str());
    }
    void writeMultibyte(int level, const char* text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.emplace_back(text ? text : "(null)");
        m_levels.push_back(level);
    }

    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    std::vector<int> levels() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_levels;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
        m_levels.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<int> m_levels;
};

} // namespace plinth::test
