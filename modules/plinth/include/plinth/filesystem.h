/// \file
/// plinth file system: path objects over UTF-8 and UTF-16 text, directory enumeration and the
/// file-system object (tests, directory creation, moving, the well-known folders).
///
/// In the README: [Paths and the file system](#paths-and-the-file-system).
#pragma once

#include "plinth/object.h"

namespace Plinth {

/// A path held as text, in UTF-8 (createPathMultibyte) or UTF-16 (createPathUnicode). Made
/// paths are in normal form: every run of '/' or '`\`' becomes one '/', a trailing run is dropped,
/// and a leading run of two or more becomes "//", the start of a share
/// (`\\server\share\dir\` gives //server/share/dir; `C:\` gives C:, `\a` gives /a).
/// Lengths and positions count elements of the path's own type. Paths of the two types mix
/// freely; another path's text is read through a transfer buffer of 1024 elements of this
/// path's type, so a text of 1024 elements or more cannot be read from another path.
/// Operations returning IPath* return this path itself (no reference added), for chaining.
/// A new path written to an out-parameter carries one reference owned by the caller; the
/// out-parameter is written only when the result is 0. A path has no lock.
class IPath : public IObject {
public:
    /// Copies the text with its terminator into `buffer` of `size` elements, converting as
    /// needed.
    /// \param buffer receives the text
    /// \param size the buffer's size in elements
    /// \return 0, or 2 when it does not fit or `buffer` is null (buffer untouched when
    /// size <= getLength(); an empty text when only the conversion did not fit)
    virtual Result getUnicode(wchar_t* buffer, int size) = 0;
    /// \copydoc getUnicode
    virtual Result getMultibyte(char* buffer, int size) = 0;
    /// The text's length in elements of the path's own type, terminator not counted.
    /// \return the length
    virtual int getLength() = 0;
    /// Appends other's text (no separator). Null or unreadable other: unchanged.
    /// \param other the path whose text is appended
    /// \return this path
    virtual IPath* append(IPath* other) = 0;
    /// Appends '/' and other's text, always (empty + x gives /x). Null or unreadable: unchanged.
    /// \param other the path whose text is appended
    /// \return this path
    virtual IPath* appendPath(IPath* other) = 0;
    /// Cuts the text at its last '/'; unchanged without one.
    /// \return this path
    virtual IPath* removeLastComponent() = 0;
    /// Takes other's text; empty when it cannot be read. Null other: unchanged.
    /// \param other the path whose text is taken
    /// \return this path
    virtual IPath* assign(IPath* other) = 0;
    /// Empties the text.
    /// \return this path
    virtual IPath* clear() = 0;
    /// Splits at the first / last '/' into new paths (either out-parameter may be null).
    /// \param head receives the text before the '/'
    /// \param tail receives the text after the '/'
    /// \return 0; 1 when the text holds no '/'
    virtual Result splitFirst(IPath** head, IPath** tail) = 0;
    /// \copydoc splitFirst
    virtual Result splitLast(IPath** head, IPath** tail) = 0;
    /// The stem is the file name up to its last ".". The getters need a '/' (getExtension a
    /// "." in the file name); 1 without it or for a null out-parameter.
    /// \param stem receives the stem
    /// \return 0; 1 without a '/' or for a null `stem`
    virtual Result getStem(IPath** stem) = 0;
    /// Replaces the file name up to its last "." with `stem`, which brings its own leading '/'
    /// (C:/d/a.txt with /b gives C:/d/b.txt); a file name without "." is replaced whole.
    /// \param stem the new stem
    /// \return 0; 1 for a null or unreadable stem, unchanged
    virtual Result replaceStem(IPath* stem) = 0;
    /// The file name's text after its last ".", without the "." (a/b.txt gives txt). The
    /// extension is searched for in the file name only (after the last '/'): C:/dir.d/file has
    /// no extension.
    /// \param extension receives the extension
    /// \return 0; 1 without a '/' or a "." in the file name, or for a null `extension`
    virtual Result getExtension(IPath** extension) = 0;
    /// Replaces the file name's last "." and what follows with `extension`, which brings its own
    /// "."; appended when the file name has no ".".
    /// \param extension the new extension
    /// \return 0; 1 for a null or unreadable argument
    virtual Result replaceExtension(IPath* extension) = 0;
    /// The text after the last '/' (a/b gives b).
    /// \param name receives the file name
    /// \return 0; 1 without a '/' or for a null `name`
    virtual Result getFileName(IPath** name) = 0;
    /// Replaces the last '/' and what follows with `name`, which brings its own '/'; appended
    /// when the text has no '/'.
    /// \param name the new file name
    /// \return 0; 1 for a null or unreadable argument
    virtual Result replaceFileName(IPath* name) = 0;
    /// The text before the last '/' (a/b gives a, /x an empty path).
    /// \param directory receives the directory
    /// \return 0; 1 without a '/' or for a null `directory`
    virtual Result getDirectory(IPath** directory) = 0;
    /// Whether the text is empty.
    /// \return true for an empty text
    virtual bool isEmpty() = 0;
};

/// Lists the names in one directory, filtered by a wildcard pattern ('*', '?'; as on Windows a
/// final ".*" also matches names without a dot, so "*.*" matches every name). Call
/// setDirectory, then startSearch, then getNext until isEnd(). One thread at a time.
class IFsEnum : public IObject {
public:
    /// Opens a new search (closing the previous one) for `pattern`, or "*" when null.
    /// \param pattern the wildcard pattern, or null
    /// \return 0 when something matches, 1 when nothing does or the directory cannot be listed
    virtual Result startSearch(IPath* pattern) = 0;
    /// Writes the next bare name as a new wide path, or sets the end flag and leaves `item`
    /// untouched.
    /// \param item receives the name
    /// \return always 0: tell the two apart with isEnd()
    virtual Result getNext(IPath** item) = 0;
    /// Whether the search has ended.
    /// \return true once getNext found no further name; it stays so after a new startSearch
    /// until that search's first getNext
    virtual bool isEnd() = 0;
    /// The directory of the next startSearch.
    /// \param directory the directory to list
    /// \return 0; 2 for a null directory
    virtual Result setDirectory(IPath* directory) = 0;
};

/// The file-system operations. Paths are read as UTF-16 into 1024 units; a longer text is an
/// unusable argument. Paths written to out-parameters are new wide paths owned by the caller
/// (getAppDataFolder excepted). No lock: getBinFolder must not run on two threads at once, or
/// beside getAppDataFolder, on one object; the other operations may run in parallel.
class IFileSystem : public IObject {
public:
    /// A new enumerator over `directory`.
    /// \param directory the directory to list
    /// \param out receives the enumerator
    /// \return 0, or 2 for a null directory or a null `out` (`out` untouched)
    virtual Result createEnum(IPath* directory, IFsEnum** out) = 0;
    /// Whether `path` is a file. The three tests answer false for a null or overlong path and
    /// on any failure.
    /// \param path the path to test
    /// \return true for a file
    virtual bool isFile(IPath* path) = 0;
    /// Whether `path` is a directory, as isFile tests.
    /// \param path the path to test
    /// \return true for a directory
    virtual bool isDirectory(IPath* path) = 0;
    /// Whether `path` exists, as isFile tests.
    /// \param path the path to test
    /// \return true for a file or a directory
    virtual bool exists(IPath* path) = 0;
    /// Creates every missing prefix of `path` in turn (of //server/share/..., from the share
    /// on).
    /// \param path the directory to create
    /// \return 0 (also for empty text), 1 when a creation is refused or the text is overlong,
    /// 2 for a null path
    virtual Result createDirectories(IPath* path) = 0;
    /// Does nothing.
    /// \param argument not read
    /// \return always 8
    virtual Result unsupportedOperation(void* argument) = 0;
    /// Moves a file, replacing an existing target file; no copying across volumes. An existing
    /// directory as the target is refused, also an empty one.
    /// \param from the file to move
    /// \param to the file's new path
    /// \return 0, 1 when refused or a text is overlong, 2 when either path is null
    virtual Result move(IPath* from, IPath* to) = 0;
    /// The "logger-folder" setting, or else the roaming folder + /Lumafold/logs (created when
    /// missing).
    /// \param out receives the folder
    /// \return 0; 1 for a null `out` or when no folder is known
    virtual Result getLogFolder(IPath** out) = 0;
    /// The roaming folder + /bin (not created).
    /// \param out receives the folder
    /// \return 0; 1 for a null `out` or no roaming folder
    virtual Result getBinFolder(IPath** out) = 0;
    /// The roaming application-data folder; `out` untouched when none is known.
    /// The path is the object's own, with a reference added for the caller: read it, do not
    /// change it (getBinFolder builds on it); assign() it to a path of your own to edit.
    /// \param out receives the folder
    /// \return always 0
    virtual Result getAppDataFolder(IPath** out) = 0;
    /// The running program's full path.
    /// \param out receives the path
    /// \return 0, 1 when it cannot be found, 2 for a null `out`
    virtual Result getExecutablePath(IPath** out) = 0;
};

} // namespace Plinth

/// New paths from NUL-terminated UTF-8 / UTF-16 text in normal form (null gives an empty path).
/// Any thread.
/// \param path the text, or null
/// \param out receives the path
/// \return 0, and the caller owns the reference written to `*out`; 1 for a null `out`
PLINTH_EXTERN_C Plinth::Result createPathMultibyte(const char* path, Plinth::IPath** out);
/// \copydoc createPathMultibyte
PLINTH_EXTERN_C Plinth::Result createPathUnicode(const wchar_t* path, Plinth::IPath** out);

/// A new file-system object with the roaming folder looked up (and created when missing).
/// Any thread.
/// \param out receives the object
/// \return 0, and the caller owns the reference written to `*out`; 1 for a null `out`
PLINTH_EXTERN_C Plinth::Result createFileSystem(Plinth::IFileSystem** out);
