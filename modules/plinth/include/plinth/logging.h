/// \file
/// plinth logging: the logger settings, the log outputs, the process-wide logger and the
/// message builders through which records are written.
///
/// In the README: [Logging](#logging), [Logger settings](#logger-settings) and
/// [The log file](#the-log-file).
#pragma once

#include "plinth/object.h"

#include <cstdint>
#include <sstream>
#include <string>

// ---- Settings ---------------------------------------------------------------------------

namespace Plinth {

class IDictionary;

/// The logger's per-user settings, read once when the object is made (a snapshot; nothing
/// is written back). Entries of the dictionary, each absent when its value is:
/// - "logger-level"   type 3, 4 bytes: the "LogLevel" number (the logger's level minus 2)
/// - "logger-maxsize" type 3, 4 bytes: the low 32 bits of "LogFileMaxSize", in KiB
/// - "logger-folder"  type 2, UTF-16 text: never created by the library
///
/// Windows: `HKEY_CURRENT_USER\SOFTWARE\Corvane\Logger\` ("LogLevel" REG_DWORD,
/// "LogFileMaxSize" REG_QWORD). Linux: the same key and values in the registry export file
/// `$XDG_CONFIG_HOME/plinth/user.reg` (default `~/.config/plinth/user.reg`).
/// A settings object has no lock: one caller makes, reads and releases it. Its dictionary is
/// safe from any thread.
class ISettings : public IObject {
public:
    /// Reads the values into the dictionary (createSettings already did once). A missing key
    /// or a value that is missing, of another type or of another size is skipped. Read again,
    /// a changed value updates its entry and a value that can no longer be read takes its
    /// entry out of the dictionary.
    /// \return 0, always
    virtual Result load() = 0;
    /// Does nothing.
    /// \return 1
    virtual Result unsupportedOperation() = 0;
    /// Writes the settings' dictionary with one added reference for the caller.
    /// \param out receives the dictionary
    /// \return 0; 1, writing nothing, when `out` is null
    virtual Result getDictionary(IDictionary** out) = 0;
};

} // namespace Plinth

/// Makes a settings object and reads the settings into a new dictionary. Every call reads
/// the store again. Any thread.
/// \param out writable storage that receives the object with one reference
/// \return 0 and the object in `*out`; on a failure of the dictionary its result, `*out`
/// untouched. A null `out` returns 1 and makes nothing.
PLINTH_EXTERN_C Plinth::Result createSettings(Plinth::ISettings** out);

// ---- Log outputs ------------------------------------------------------------------------

namespace Plinth {

/// Where the logger puts its finished lines. The library has two, both process-wide objects
/// from createLogOut: the file output (kind 0) and the console output (kind 1). A host may
/// pass an output of its own to ILogger::setLogOut, or write to an output directly.
/// `level` is the level of the record that the text belongs to; the library's outputs do not
/// look at it. A null text writes nothing. Both operations are safe from any thread.
class ILogOut : public IObject {
public:
    /// Writes zero-terminated UTF-16 text.
    /// \param level the record's level
    /// \param text the text, or null
    virtual void writeUnicode(int level, const wchar_t* text) = 0;
    /// Writes zero-terminated narrow text (UTF-8 for the file output).
    /// \param level the record's level
    /// \param text the text, or null
    virtual void writeMultibyte(int level, const char* text) = 0;
};

/// The kinds that createLogOut makes.
enum : int {
    kLogOutFile = 0,    ///< the log file in the log folder, rotated into one backup
    kLogOutConsole = 1, ///< the standard error stream
};

} // namespace Plinth

/// Hands out the process-wide output of `kind` with one new reference; the first call for
/// the file output opens the log file. The objects live until the library is unloaded,
/// whatever their counts. Any thread.
/// \param kind kLogOutFile or kLogOutConsole
/// \param out receives the output
/// \return 0; any other kind returns 6 and leaves `*out` untouched; a null `out` returns 1
PLINTH_EXTERN_C Plinth::Result createLogOut(int kind, Plinth::ILogOut** out);

// ---- Logger -----------------------------------------------------------------------------

namespace Plinth {

/// Record levels: a record passes when its level is at most the logger's level.
enum : int {
    kLogOff = 0,      ///< "0FF"
    kLogFatal = 1,    ///< "FTL"
    kLogCritical = 2, ///< "CRT"
    kLogError = 3,    ///< "ERR"
    kLogWarning = 4,  ///< "WRN"
    kLogNotice = 5,   ///< "NTC"
    kLogInfo = 6,     ///< "INF"
    kLogDebug = 7,    ///< "DBG"
    kLogTrace = 8,    ///< "TRC"
};

/// The process-wide logger. Each record that passes becomes one line
/// \code{.unparsed}
///     [hh:mm:ss.cc][thread][LVL][module] in {file, line N} text<LF>
/// \endcode
/// (cc = hundredths of a second; thread = the thread id in lowercase hex, at least four
/// digits; the module part only for a non-null module; the location part only when the level
/// is at most the location level, the file is not null and the line is above 0) stamped with
/// the local time of one clock reading, and is handed to the one log output. A level without
/// a name (outside 0 to 8) prints its decimal number in the level field. A record is with its
/// output when the call returns: a host's output gets one call per record; records for the
/// file output that meet while one is written go into the file in one write. Every operation
/// is safe from any thread; module, text and file may be null.
class ILogger : public IObject {
public:
    /// Converts `text` to UTF-8 (through a 10,240-byte buffer: a longer text is cut at the
    /// last whole character that fits) and logs it as logMultibyte does.
    /// \param level the record's level
    /// \param module the module field, or null for none
    /// \param text the record's text, or null
    /// \param file the source file, or null
    /// \param line the source line
    virtual void logUnicode(int level, const char* module, const wchar_t* text, const char* file,
                            int line) = 0;
    /// Logs one record; nothing happens when `level` is above getLevel() or there is no output.
    /// \param level the record's level
    /// \param module the module field, or null for none
    /// \param text the record's UTF-8 text, or null
    /// \param file the source file, or null
    /// \param line the source line
    virtual void logMultibyte(int level, const char* module, const char* text, const char* file,
                              int line) = 0;
    /// Replaces the output (a reference is taken; the old one is given back once the records
    /// being written to it are done).
    /// \param output the new output; null drops every record from then on
    virtual void setLogOut(ILogOut* output) = 0;
    /// Records at or below this level carry their source file and line; 2 by default.
    /// \param level the new location level
    virtual void setLocationLevel(int level) = 0;
    /// The current location level.
    /// \return the level set by setLocationLevel, 2 by default
    virtual int getLocationLevel() = 0;
    /// Records above this level are dropped; 7 by default, or the setting "LogLevel" plus 2.
    /// \param level the new level
    virtual void setLevel(int level) = 0;
    /// The current level: compare before building a record.
    /// \return the level set by setLevel, or the default
    virtual int getLevel() = 0;
};

} // namespace Plinth

/// Hands out the process-wide logger with one new reference.
/// The first call reads the settings, opens the file output and attaches it to the logger.
/// The logger lives until the library is unloaded, whatever its count. Any thread.
/// \param out receives the logger
/// \return 0; a null `out` returns 1 and starts nothing
PLINTH_EXTERN_C Plinth::Result createLogger(Plinth::ILogger** out);

// ---- Message builders -------------------------------------------------------------------

namespace Plinth {

/// A record written with the stream insertion operators, handed to the logger when the builder
/// goes out of scope (also during unwinding). The pattern, which costs one call for a record
/// that would be dropped:
/// \code
///     CPtr<Plinth::ILogger> logger;
///     if (createLogger(logger.out()) == Plinth::kResultOk && logger->getLevel() >= level) {
///         Plinth::CLogMsgMultibyte(logger.get(), level, "Plinth", __FILE__, __LINE__) << ...;
///     }
/// \endcode
/// The builder keeps a reference to the logger; a null logger makes it inert. A null or empty
/// module gives a record without a module field; a null file arrives as an empty text. The
/// builder does not compare levels: the logger drops records above its level. A builder
/// belongs to the thread that made it, as any stream does; it is neither copied nor swapped.
/// Module, file and a short text live inside the builder, so a record allocates nothing.
/// \tparam Char `char` for UTF-8 text, `wchar_t` for UTF-16 text
template <class Char> class CLogMsg : public std::basic_ostringstream<Char> {
public:
    /// Starts a record.
    /// \param logger the logger that gets the record; null makes the builder inert
    /// \param level the record's level
    /// \param module the module field; null or empty for none
    /// \param file the source file; null arrives as an empty text
    /// \param line the source line
    CLogMsg(ILogger* logger, int level, const char* module, const char* file, int line)
        : m_logger(logger), m_level(level), m_line(line) {
        keepNames(module, file);
        keepTextInside();
    }
    /// Hands the record to the logger; a record that cannot be built is lost.
    ~CLogMsg() override {
        if (!m_logger) {
            return;
        }
        try {
            if (const Char* text = terminatedText()) {
                handOver(text);
            } else {
                const std::basic_string<Char> copy = this->str();
                handOver(copy.c_str());
            }
        } catch (...) {
            // A record that cannot be built is lost; a destructor never throws.
        }
    }
    CLogMsg(const CLogMsg&) = delete;
    CLogMsg& operator=(const CLogMsg&) = delete;
    /// The put area may lie in the builder itself, which a swapped stream would not take along.
    void swap(CLogMsg&) = delete;

private:
    // Names up to this length together, and texts up to this many characters, need no heap.
    static constexpr std::size_t kNamesInside = 256;
    static constexpr std::size_t kTextInside = 256;

    // Reaches the protected members of the stream's buffer.
    struct Access : std::basic_streambuf<Char> {
        static Char* begin(std::basic_streambuf<Char>* buffer) {
            return (buffer->*&Access::pbase)();
        }
        static Char* next(std::basic_streambuf<Char>* buffer) { return (buffer->*&Access::pptr)(); }
        static Char* limit(std::basic_streambuf<Char>* buffer) {
            return (buffer->*&Access::epptr)();
        }
        static Char* getEnd(std::basic_streambuf<Char>* buffer) {
            return (buffer->*&Access::egptr)();
        }
        static void setPut(std::basic_streambuf<Char>* buffer, Char* first, Char* last) {
            (buffer->*&Access::setp)(first, last);
        }
        static void setGet(std::basic_streambuf<Char>* buffer, Char* first) {
            (buffer->*&Access::setg)(first, first, first);
        }
    };

    // Copies module and file, each with its terminator, into the builder; only names too
    // long for it go to the heap.
    void keepNames(const char* module, const char* file) {
        const std::size_t moduleLength = module ? std::char_traits<char>::length(module) : 0;
        const std::size_t fileLength = file ? std::char_traits<char>::length(file) : 0;
        char* names = m_namesInside;
        if (moduleLength + fileLength + 2 > kNamesInside) {
            m_namesOutside.resize(moduleLength + fileLength + 2);
            names = &m_namesOutside[0];
        }
        std::char_traits<char>::copy(names, module ? module : "", moduleLength);
        names[moduleLength] = '\0';
        std::char_traits<char>::copy(names + moduleLength + 1, file ? file : "", fileLength);
        names[moduleLength + 1 + fileLength] = '\0';
        m_module = moduleLength != 0 ? names : nullptr;
        m_file = names + moduleLength + 1;
    }

    // The standard library of GCC keeps a string buffer's text in whatever array its put and
    // get areas point to (high mark at the end of the get area) and carries that text over
    // into its own string when the array is full, so the text starts inside the builder.
    // Elsewhere the stream keeps its text as it always does.
    void keepTextInside() {
#if defined(__GLIBCXX__)
        std::basic_stringbuf<Char>* buffer = this->rdbuf();
        Access::setPut(buffer, m_textInside, m_textInside + kTextInside);
        Access::setGet(buffer, m_textInside);
#endif
    }

    // The put area starts at the first character of the text (what str() would copy), so a
    // terminator put after the last character makes the text without a copy. Null when the
    // buffer refuses the terminator.
    const Char* terminatedText() {
        std::basic_stringbuf<Char>* buffer = this->rdbuf();
#if defined(__GLIBCXX__)
        // GCC's buffer keeps its text's end as the later of the put position and the end of
        // the get area (which a seekp back leaves at the furthest character): with room left
        // in the put area the terminator goes there at once.
        Char* const position = Access::next(buffer);
        Char* const textEnd = position > Access::getEnd(buffer) ? position : Access::getEnd(buffer);
        if (textEnd != nullptr && textEnd < Access::limit(buffer)) {
            *textEnd = Char();
            return Access::begin(buffer);
        }
#endif
        // After a seekp back the text still runs to its furthest character.
        buffer->pubseekoff(0, std::ios_base::end, std::ios_base::out);
        if (std::char_traits<Char>::eq_int_type(buffer->sputc(Char()),
                                                std::char_traits<Char>::eof())) {
            return nullptr;
        }
        return Access::begin(buffer);
    }

    void handOver(const char* text) {
        m_logger->logMultibyte(m_level, m_module, text, m_file, m_line);
    }
    void handOver(const wchar_t* text) {
        m_logger->logUnicode(m_level, m_module, text, m_file, m_line);
    }

    CPtr<ILogger> m_logger;
    std::int32_t m_level;
    const char* m_module = nullptr; // in the names below; null for a null or empty module
    const char* m_file = nullptr;   // in the names below; never null
    std::int32_t m_line;
    char m_namesInside[kNamesInside];
    std::string m_namesOutside;
    Char m_textInside[kTextInside];
};

/// The narrow builder: UTF-8 text, handed to ILogger::logMultibyte.
class CLogMsgMultibyte : public CLogMsg<char> {
public:
    using CLogMsg<char>::CLogMsg;
};

/// The wide builder: UTF-16 text, handed to ILogger::logUnicode. Narrow strings streamed into
/// it are widened character by character through the stream's locale.
class CLogMsgUnicode : public CLogMsg<wchar_t> {
public:
    using CLogMsg<wchar_t>::CLogMsg;
};

} // namespace Plinth
