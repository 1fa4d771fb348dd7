// The console and file log outputs, process-wide objects defined in object.cpp in the order
// in which the library builds and tears them down.
#pragma once

#include "plinth/filesystem.h"
#include "plinth/logging.h"
#include "plinth/winthread.h"

#include "settings_impl.h"
#include "static_instance.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Console log output -------------------------------------------------------------------

namespace Plinth {

// The console output's one-time opening at slot 4, right after ILogOut's slots. Declared in an
// interface of its own so that it follows them directly; declared in the concrete class, it
// would come after the destructor that the implementation base adds.
class ILogOutOpen : public ILogOut {
public:
    virtual Result open() = 0;
};

} // namespace Plinth

// Writes every text and a line end to the standard error stream, flushed. No lock of its own:
// two threads' records may interleave between the text and the line end.
class CLogStd final : public Plinth::CAutoObjectImpl<Plinth::ILogOutOpen> {
public:
    void writeUnicode(int level, const wchar_t* text) override;
    void writeMultibyte(int level, const char* text) override;
    // The one-time opening: nothing to do.
    Plinth::Result open() override;
};

// ---- File log output ----------------------------------------------------------------------

namespace plinth::logging {

// The write buffer's length at construction; also the wide-text conversion's capacity.
constexpr std::size_t kWriteBufferSize = 10240;

// Opaque handle of the open log file (the platform's file handle or descriptor).
using FileHandle = std::intptr_t;

} // namespace plinth::logging

// The log file: one per executable in the log folder, appended to record by record, each
// record in one write with every line feed stored as CR LF; a start banner at each opening,
// rotation into the single backup past the size limit, the stop banner at unload. All
// writing and the rotation run under the output's recursive mutex.
class CLogFile final : public Plinth::CAutoObjectImpl<Plinth::ILogOut> {
public:
    CLogFile();
    ~CLogFile() override;

    void writeUnicode(int level, const wchar_t* text) override;
    void writeMultibyte(int level, const char* text) override;

    // The one-time opening: builds the two paths and the module name, reads the size limit
    // and opens (or at once rotates) the file. Writes that arrive meanwhile wait for it.
    // 0 when it wrote a start banner or rotated; 1 when the file could not be opened; the
    // result of the first failing step when the names could not be built.
    Plinth::Result open();

private:
    // Opens the file when it is closed (start banner) and rotates it when it is past its
    // limit. 0 when it wrote a banner or rotated, 1 otherwise.
    Plinth::Result openOrRotate(bool afterMove = false);
    // Appends `length` bytes of text that do not lie in the write buffer.
    void writeText(const char* text, std::size_t length);
    // Writes the first `length` bytes of the write buffer, which already hold CR LF.
    void writeBuffer(std::size_t length);
    // The start banner (byte order mark, line end, banner line) or the stop banner (banner
    // line and an empty line). A start banner that cannot be written closes the file again.
    void writeBanner(bool start);
    bool isOpen() const noexcept;
    // Creates the log folder when it is missing; true when it did.
    bool recreateFolder();
    void closeAfterFailedWrite();

    plinth::logging::FileHandle m_file;
    std::vector<char> m_buffer;
    CPtr<Plinth::IMutex> m_mutex;
    std::uint32_t m_sizeLimit = plinth::logging::kDefaultSizeLimit;
    CPtr<Plinth::IPath> m_logPath;
    CPtr<Plinth::IPath> m_backupPath;
    std::string m_moduleName;
    // The log folder as the opening found it; empty when there was none.
    CPtr<Plinth::IPath> m_folder;
    // The file's size, taken at opening and advanced by each write, so a record costs no size
    // query; what other processes append to the same file after the opening is not counted.
    std::uint64_t m_size = 0;
};

extern CStaticInstance<CLogStd> g_logStdInstance;
extern CStaticInstance<CLogFile> g_logFileInstance;
