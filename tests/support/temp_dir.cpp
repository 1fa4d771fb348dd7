/*
 * Gives a test its own folder for the lifetime of a TempDir, and reads, writes and probes files by
 * path. Paths are held as UTF-8 strings and turned into filesystem paths at each use.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace plinth::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::ostringstream name;
    // The counter keeps folders of one process apart even at equal clock readings.
    name << "plinth-test-" << stamp << "-" << counter++;
    const fs::path dir = fs::temp_directory_path() / name.str();
    fs::create_directories(dir);
    m_path = dir.generic_u8string();
}

TempDir::~TempDir() {
    // With an error code, a filesystem error during removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(fs::u8path(m_path), ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool pathExists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::u8path(path), ignored);
}

} // namespace plinth::test
