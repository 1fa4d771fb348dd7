// A fresh folder for one test, removed with everything in it when the holder goes.
#pragma once

#include <string>

namespace plinth::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Absolute path with '/' separators (also on Windows), no trailing separator.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes (replaces) a whole file; false when it cannot be written.
bool writeFile(const std::string& path, const std::string& bytes);
bool pathExists(const std::string& path);

} // namespace plinth::test
