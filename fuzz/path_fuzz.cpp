// Paths of both widths made by the two factories from fuzzed text, put through every
// operation with fuzzed arguments and buffer sizes, against a model of the path rules:
// normal form, the 1024-element transfer buffer, the last '/' and the file name's last '.',
// the results 0/1/2 and the out-parameters. Every caller buffer is a heap block of exactly
// its size. A host's own path object, which may report any result and leave its text
// unterminated, takes part too.
//
// Input: a run of operations, each an opcode byte and its arguments.
#include "check.h"
#include "reference_utf.h"

#include <plinth/plinth.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The refusal limit for a path argument, its terminator included: 1023 elements get through, 1024
// do not. It must equal the library's own buffer size, or model and library disagree at that edge.
constexpr std::size_t kTransfer = 1024;
// Has to divide 256: target() steps through slots with an index that wraps from 255 to 0, and with
// 7 slots, say, that wrap could make it visit one slot twice and miss another.
constexpr std::size_t kSlots = 8;
// Bounds the work per input. A successful append adds at most 1023 elements and one '/', so texts
// also stay far inside the range of int.
constexpr int kMaxOperations = 96;
using fuzz::heapBlock;
using fuzz::untouched;

// A path's text as elements: bytes for a UTF-8 path, UTF-16 units for a UTF-16 one.
using Units = std::u16string;

bool isSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// The normal form, from the pieces between separators: joined by single '/', with a leading
// '/' when the text began with a separator and has more than separators, "//" when it began
// with two or more.
Units normalForm(const Units& given) {
    // Empty pieces are dropped, which collapses runs of separators and removes a trailing one:
    // "\a//b/" gives the pieces "a" and "b" and comes out as "/a/b". A text of nothing but
    // separators has no pieces and becomes empty.
    std::vector<Units> pieces;
    Units piece;
    for (char16_t c : given) {
        if (isSeparator(c)) {
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it to push it out of the loop.
    if (!piece.empty()) {
        pieces.push_back(piece);
    }
    Units out;
    // With at least one piece the text is not empty, so front() is allowed. Three or more leading
    // separators count as two: "///a" becomes "//a".
    if (!pieces.empty() && isSeparator(given.front())) {
        out += given.size() > 1 && isSeparator(given[1]) ? u"//" : u"/";
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        out += i == 0 ? Units() : Units(u"/");
        out += pieces[i];
    }
    return out;
}

bool inNormalForm(const Units& text) {
    // The search for "//" starts at index 1, so a leading pair passes while "///a" and "a//b" do
    // not. A lone "/" fails on its last character; the empty text passes.
    return text.find(u'\\') == Units::npos && text.find(u"//", 1) == Units::npos &&
           (text.empty() || text.back() != u'/');
}

// A host's own path: its copy operations write `content` (cut to the buffer) and, as its
// behaviour says, a terminator after it or none, and report `result`.
class CHostPath final : public Plinth::CObjectImpl<Plinth::IPath> {
public:
    CHostPath(Units content, bool terminated, Plinth::Result result)
        : m_content(std::move(content)), m_terminated(terminated), m_result(result) {}

    // The two widths share one copy; a char takes the low byte of each unit, which transferred()
    // has to imitate.
    Plinth::Result getUnicode(wchar_t* buffer, int size) override { return copy(buffer, size); }
    Plinth::Result getMultibyte(char* buffer, int size) override { return copy(buffer, size); }
    int getLength() override { return static_cast<int>(m_content.size()); }
    // From here on the answers are fixed. target() and verify() pass over host slots, so the
    // harness runs no operation on a host path and uses it as an argument alone.
    Plinth::IPath* append(Plinth::IPath*) override { return this; }
    Plinth::IPath* appendPath(Plinth::IPath*) override { return this; }
    Plinth::IPath* removeLastComponent() override { return this; }
    Plinth::IPath* assign(Plinth::IPath*) override { return this; }
    Plinth::IPath* clear() override { return this; }
    Plinth::Result splitFirst(Plinth::IPath**, Plinth::IPath**) override { return 1; }
    Plinth::Result splitLast(Plinth::IPath**, Plinth::IPath**) override { return 1; }
    Plinth::Result getStem(Plinth::IPath**) override { return 1; }
    Plinth::Result replaceStem(Plinth::IPath*) override { return 1; }
    Plinth::Result getExtension(Plinth::IPath**) override { return 1; }
    Plinth::Result replaceExtension(Plinth::IPath*) override { return 1; }
    Plinth::Result getFileName(Plinth::IPath**) override { return 1; }
    Plinth::Result replaceFileName(Plinth::IPath*) override { return 1; }
    Plinth::Result getDirectory(Plinth::IPath**) override { return 1; }
    bool isEmpty() override { return m_content.empty(); }

    // What a transfer buffer of `kTransfer` elements (bytes unless `utf16`) holds after the
    // copy, up to its first zero; false when the transfer fails (a result other than 0, or
    // no terminator).
    bool transferred(bool utf16, Units& text) const {
        // On failure `text` keeps what it had, so callers may use it after a true result alone.
        if (m_result != 0) {
            return false;
        }
        // Starts zeroed, which decides the unterminated case: content shorter than 1024 still ends
        // at a zero and gets through, while content that fills all 1024 elements leaves no zero
        // and fails.
        Units buffer(kTransfer, u'\0');
        const std::size_t n = m_content.size() < kTransfer ? m_content.size() : kTransfer;
        for (std::size_t i = 0; i < n; ++i) {
            // Matches the narrowing in copy(): 0x0141 arrives as 0x41, and 0x0100 arrives as 0,
            // which ends the text for a UTF-8 receiver though not for a UTF-16 one.
            buffer[i] = utf16 ? m_content[i] : static_cast<char16_t>(m_content[i] & 0xFF);
        }
        if (m_terminated && n < kTransfer) {
            buffer[n] = 0;
        }
        // Host content may hold zeros of its own, since createHost() does not cut it: 'a', 0, 'b'
        // is received as "a".
        const std::size_t end = buffer.find(u'\0');
        if (end == Units::npos) {
            return false;
        }
        text = buffer.substr(0, end);
        return true;
    }

private:
    // Reports m_result whatever was written, so a 0 can come with text that was cut or has no
    // terminator. A size of zero or less writes nothing.
    template <class T> Plinth::Result copy(T* buffer, int size) {
        const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
        std::size_t i = 0;
        for (; i < m_content.size() && i < room; ++i) {
            buffer[i] = static_cast<T>(m_content[i]);
        }
        if (m_terminated && i < room) {
            buffer[i] = T(0);
        }
        return m_result;
    }

    Units m_content;
    bool m_terminated;
    Plinth::Result m_result;
};

// One path under test together with what the model believes about it. Operations replace a slot as
// a whole, so `host` and `text` cannot outlive the path they describe.
struct Slot {
    CPtr<Plinth::IPath> path;
    bool utf16 = false;
    Units text;                // the model's text of a library path
    // Does not own: it points at the same object as `path`, which keeps it alive, and gives access
    // to transferred(), which IPath lacks.
    CHostPath* host = nullptr; // set for a host path
};

// The text of a library path in the other width, through the reference conversion.
Units convertedText(const Slot& slot) {
    if (slot.utf16) {
        const std::string bytes = reference::utf16ToUtf8(slot.text.data(), slot.text.size());
        Units out;
        // Reading the bytes as unsigned char keeps 0xC3 as 0x00C3; a signed char would widen to
        // 0xFFC3. One unit 0x00E9 thus becomes the two elements 0x00C3 and 0x00A9.
        for (unsigned char b : bytes) {
            out += static_cast<char16_t>(b);
        }
        return out;
    }
    std::string bytes;
    for (char16_t b : slot.text) {
        bytes += static_cast<char>(b);
    }
    return reference::utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
}

// The model's copy-out: the result and, on 0, the text written (its terminator after it).
Plinth::Result modelCopy(const Slot& slot, bool utf16, int size, Units& text) {
    // The first limit is the length in the path's own width, even when the other width is asked
    // for. A UTF-8 path of the two bytes C3 A9 refuses getUnicode with size 2, although one unit
    // and a terminator would fit. This also turns away every size of zero or less before the cast
    // below.
    if (size <= static_cast<int>(slot.text.size())) {
        return 2;
    }
    text = utf16 == slot.utf16 ? slot.text : convertedText(slot);
    // The second limit is the converted length, which may be larger: one unit 0x00E9 passes the
    // first test with size 2 but needs 3 chars. `text` is already filled when this returns 2, so
    // its value counts on 0 alone.
    return text.size() + 1 <= static_cast<std::size_t>(size) ? 0 : 2;
}

// The model's transfer of `other` into a UTF-16 path when `utf16`, else a UTF-8 one.
bool modelTransfer(const Slot& other, bool utf16, Units& text) {
    if (other.host != nullptr) {
        return other.host->transferred(utf16, text);
    }
    // The outcome depends on the receiver's width: 600 units of 0x00E9 fit a UTF-16 receiver but
    // become 1200 bytes and fail for a UTF-8 one.
    return modelCopy(other, utf16, static_cast<int>(kTransfer), text) == 0;
}

template <class T> Units unitsOf(const T* text, std::size_t length) {
    Units out;
    for (std::size_t i = 0; i < length; ++i) {
        // Through the unsigned type first, so that a char of 0x80 or more is not sign-extended and
        // compares equal to the model's byte.
        out += static_cast<char16_t>(static_cast<std::make_unsigned_t<T>>(text[i]));
    }
    return out;
}

// Reads a library path's text in its own width through an exact buffer.
Units readOwn(Plinth::IPath* path, bool utf16) {
    const int length = path->getLength();
    FUZZ_CHECK(length >= 0);
    // Exactly the reported length and a terminator, so a getLength() that is too small shows up as
    // a refused copy.
    const auto size = static_cast<std::size_t>(length) + 1;
    if (utf16) {
        auto block = heapBlock<wchar_t>(size);
        FUZZ_CHECK(path->getUnicode(block.get(), length + 1) == 0);
        // The block starts filled with the sentinel, so a zero here proves that the terminator was
        // written.
        FUZZ_CHECK(block[size - 1] == 0);
        return unitsOf(block.get(), size - 1);
    }
    auto block = heapBlock<char>(size);
    FUZZ_CHECK(path->getMultibyte(block.get(), length + 1) == 0);
    FUZZ_CHECK(block[size - 1] == 0);
    return unitsOf(block.get(), size - 1);
}

void verify(const Slot& slot) {
    // Host paths answer for themselves and an empty slot has nothing to ask.
    if (slot.host != nullptr || !slot.path) {
        return;
    }
    FUZZ_CHECK(slot.path->getLength() == static_cast<int>(slot.text.size()));
    FUZZ_CHECK(slot.path->isEmpty() == slot.text.empty());
    FUZZ_CHECK(readOwn(slot.path.get(), slot.utf16) == slot.text);
}

// Runs the fuzzed operations on eight slots, doing each one twice: by the library on the path and
// by plain string work on the slot's text. The result and out-parameters are compared at once,
// then verify() reads the path back against the text. Paths handed out go into slots too, so later
// operations work on the products of earlier ones. Arguments are taken from the input in a fixed
// order, and changing that order changes what a saved input does.
class Session {
public:
    explicit Session(fuzz::Input& input) : m_input(input) {}

    void run() {
        // The input is tested between operations alone; one that runs out halfway carries on with
        // zeros as its arguments.
        for (int step = 0; step < kMaxOperations && !m_input.empty(); ++step) {
            operation(m_input.byte());
        }
        // A last look at every slot finds a path that was altered by work on another one.
        for (const Slot& slot : m_slots) {
            verify(slot);
        }
    }

private:
    Slot& slot(std::uint8_t index) { return m_slots[index % kSlots]; }

    // A library path to work on, or null when there is none.
    Slot* target() {
        const std::uint8_t start = m_input.byte();
        for (std::size_t k = 0; k < kSlots; ++k) {
            // Walks forward from the chosen slot, so a single library path anywhere is found. The
            // cast wraps 256 to 0, which is still the next slot.
            Slot& s = slot(static_cast<std::uint8_t>(start + k));
            if (s.path && s.host == nullptr) {
                return &s;
            }
        }
        return nullptr;
    }

    // An argument path: any slot, possibly empty (a null argument).
    Slot& argument() { return slot(m_input.byte()); }

    // Elements from the input into m_elements: a piece, repeated up to about a thousand times, so
    // the transfer buffer's limit is in reach.
    void readElements(bool utf16, bool elements32) {
        const std::size_t length = m_input.byte();
        const std::uint8_t repeat = m_input.byte();
        const std::size_t width = utf16 ? (elements32 ? 3 : 2) : 1;
        std::size_t taken = 0;
        const std::uint8_t* bytes = m_input.take(length * width, taken);
        std::u32string piece;
        // An incomplete element at the end of the input is dropped. Elements are little-endian:
        // the three bytes 01 F6 01 make 0x01F601.
        for (std::size_t i = 0; i + width <= taken; i += width) {
            std::uint32_t value = 0;
            for (std::size_t k = 0; k < width; ++k) {
                value |= static_cast<std::uint32_t>(bytes[i + k]) << (8 * k);
            }
            piece += static_cast<char32_t>(value);
        }
        // Below 128 the piece is used once; 128 gives 8 copies and 255 gives 1024.
        const std::size_t times = repeat >= 128 ? (repeat - 127u) * 8u : 1u;
        // Four times the transfer buffer is past every limit there is to reach.
        std::u32string all;
        // Both conditions are needed: an empty piece never grows the text and stops by count, a
        // long one stops by size. The last copy may overshoot, hence the cut below.
        for (std::size_t i = 0; i < times && all.size() < 4 * kTransfer; ++i) {
            all += piece;
        }
        m_elements = all.substr(0, 4 * kTransfer);
    }

    void create(std::uint8_t opcode) {
        const bool utf16 = opcode != 0;
        // Opcode 2 reads three bytes per element to reach values above 0xFFFF; where wchar_t is 16
        // bits wide it acts like opcode 1.
        const bool elements32 = opcode == 2 && sizeof(wchar_t) == 4;
        Slot& s = slot(m_input.byte());
        readElements(utf16, elements32);
        // The factories take no length, so for them the text ends at its first zero, and the model
        // must stop there too.
        std::size_t end = m_elements.find(U'\0');
        if (end == std::u32string::npos) {
            end = m_elements.size();
        }
        Units given;
        // Built apart and moved in at the end, so the old slot's host pointer and text go together
        // with its path.
        Slot fresh;
        fresh.utf16 = utf16;
        if (utf16) {
            // Exactly the text and its terminator, so that reading further leaves the heap block.
            auto block = std::make_unique<wchar_t[]>(end + 1);
            for (std::size_t i = 0; i < end; ++i) {
                block[i] = static_cast<wchar_t>(m_elements[i]);
            }
            block[end] = 0;
            given = reference::asUtf16Units(block.get(), end);
            FUZZ_CHECK(createPathUnicode(block.get(), fresh.path.out()) == 0);
        } else {
            auto block = std::make_unique<char[]>(end + 1);
            for (std::size_t i = 0; i < end; ++i) {
                block[i] = static_cast<char>(m_elements[i]);
                given += static_cast<char16_t>(static_cast<std::uint8_t>(block[i]));
            }
            block[end] = 0;
            FUZZ_CHECK(createPathMultibyte(block.get(), fresh.path.out()) == 0);
        }
        fresh.text = normalForm(given);
        // Tests the model against itself: the text built from pieces must also satisfy the
        // separately written rule.
        FUZZ_CHECK(inNormalForm(fresh.text));
        verify(fresh);
        s = std::move(fresh);
    }

    void createNull() {
        Slot& s = slot(m_input.byte());
        Slot fresh;
        fresh.utf16 = (m_input.byte() & 1) != 0;
        if (fresh.utf16) {
            // A null text is accepted and makes an empty path, which is what the untouched
            // `fresh.text` says.
            FUZZ_CHECK(createPathUnicode(nullptr, fresh.path.out()) == 0);
        } else {
            FUZZ_CHECK(createPathMultibyte(nullptr, fresh.path.out()) == 0);
        }
        verify(fresh);
        s = std::move(fresh);
    }

    void createHost() {
        Slot& s = slot(m_input.byte());
        const std::uint8_t behaviour = m_input.byte();
        readElements(true, false);
        Units content;
        for (char32_t c : m_elements) {
            content += static_cast<char16_t>(c);
        }
        // Bit 0 set leaves out the terminator. Bits 1 and 2 both clear let the upper five bits be
        // the result, otherwise it is 0: behaviour 8 is terminated and reports 1, behaviour 11 is
        // unterminated and reports 0.
        const Plinth::Result result = (behaviour & 6) == 0 ? behaviour >> 3 : 0;
        auto host = std::make_unique<CHostPath>(content, (behaviour & 1) == 0, result);
        Slot fresh;
        // Taken before release(), after which the unique_ptr holds null.
        fresh.host = host.get();
        fresh.path.adopt(host.release());
        s = std::move(fresh);
    }

    int chooseSize(const Slot& s, bool utf16) {
        const int length = static_cast<int>(s.text.size());
        const int needed =
            static_cast<int>((utf16 == s.utf16 ? s.text : convertedText(s)).size()) + 1;
        // Cases 1 and 2 sit on either side of modelCopy's first limit, the path's own length;
        // cases 3 to 5 surround the second, the converted length with its terminator. The rest are
        // zero, arbitrary and negative sizes.
        switch (m_input.byte() % 8) {
        case 0:
            return 0;
        case 1:
            return length;
        case 2:
            return length + 1;
        case 3:
            return needed - 1;
        case 4:
            return needed;
        case 5:
            return needed + 1;
        case 6:
            return static_cast<int>(m_input.u16() % 4096);
        default:
            return -static_cast<int>(m_input.u16());
        }
    }

    void copyOut(bool utf16) {
        Slot* s = target();
        if (s == nullptr) {
            return;
        }
        const int size = chooseSize(*s, utf16);
        // One element even for a size of zero or less, so that the call gets a real buffer and a
        // stray write to it is noticed.
        const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 1;
        Units expected;
        const Plinth::Result modelResult = modelCopy(*s, utf16, size, expected);
        Plinth::Result result;
        Units got;
        bool untouchedBlock;
        if (utf16) {
            auto block = heapBlock<wchar_t>(room);
            result = s->path->getUnicode(block.get(), size);
            untouchedBlock = untouched(block.get(), room);
            if (result == 0) {
                // The size test comes first because the library may report 0 where the model
                // expected a refusal; it keeps the index inside the block.
                FUZZ_CHECK(expected.size() < room && block[expected.size()] == 0);
                got = unitsOf(block.get(), expected.size());
            }
        } else {
            auto block = heapBlock<char>(room);
            result = s->path->getMultibyte(block.get(), size);
            untouchedBlock = untouched(block.get(), room);
            if (result == 0) {
                FUZZ_CHECK(expected.size() < room && block[expected.size()] == 0);
                got = unitsOf(block.get(), expected.size());
            }
        }
        FUZZ_CHECK(result == modelResult);
        if (result == 0) {
            FUZZ_CHECK(got == expected);
        } else if (size <= static_cast<int>(s->text.size())) {
            // Nothing may be written when the own-width length already rules the copy out. A
            // refusal at the converted length is left unchecked, as part of the text may have been
            // written by then.
            FUZZ_CHECK(untouchedBlock);
        }
    }

    // append, appendPath, assign
    void join(int kind) {
        Slot* s = target();
        if (s == nullptr) {
            return;
        }
        Slot& other = argument();
        Units text;
        // Worked out before either side changes, because `other` may be the very slot being
        // changed: "a" with itself as the appendPath argument must give "a/a".
        const bool ok = other.path && modelTransfer(other, s->utf16, text);
        Plinth::IPath* result = nullptr;
        if (kind == 0) {
            result = s->path->append(other.path.get());
            if (ok) {
                s->text += text;
            }
        } else if (kind == 1) {
            result = s->path->appendPath(other.path.get());
            if (ok) {
                // The separator goes in unconditionally and nothing is normalised: "a" with an
                // empty path gives "a/", and with "/b" gives "a//b". Slot texts may therefore
                // leave normal form after creation.
                s->text += u'/';
                s->text += text;
            }
        } else {
            result = s->path->assign(other.path.get());
            if (other.path) {
                // A null argument leaves the path as it was, but one whose transfer fails empties
                // it. The two appends change nothing in either case.
                s->text = ok ? text : Units();
            }
        }
        // The call hands back the same object even when it changed nothing.
        FUZZ_CHECK(result == s->path.get());
        verify(*s);
    }

    static std::size_t lastSlash(const Units& text) { return text.rfind(u'/'); }
    // The file name's last '.'.
    static std::size_t lastDot(const Units& text) {
        const std::size_t s = lastSlash(text);
        const std::size_t d = text.rfind(u'.');
        // A '.' before the last '/' belongs to a directory: "a.b/c" has none, "a/b.c" has it at 3,
        // and "a.b" without a '/' has it at 1.
        return d != Units::npos && (s == Units::npos || d > s) ? d : Units::npos;
    }

    // Checks a path handed out against the model text it was made from and keeps it.
    void received(Plinth::IPath* path, bool utf16, const Units& madeFrom) {
        CPtr<Plinth::IPath> held;
        held.adopt(path);
        FUZZ_CHECK(path != nullptr);
        Slot fresh;
        fresh.path = held;
        fresh.utf16 = utf16;
        // Pieces are normalised again on their way out: splitting "//a" at its last '/' leaves "/"
        // in front, which becomes the empty path.
        fresh.text = normalForm(madeFrom);
        FUZZ_CHECK(inNormalForm(readOwn(path, utf16)));
        verify(fresh);
        slot(m_input.byte()) = std::move(fresh);
    }

    // An address for out-parameters that is neither null nor a path, so "left alone" can be told
    // from "set to null". It is compared and not dereferenced.
    Plinth::IPath* sentinel() { return reinterpret_cast<Plinth::IPath*>(&m_marker); }

    void split(bool first) {
        Slot* s = target();
        if (s == nullptr) {
            return;
        }
        const std::uint8_t flags = m_input.byte();
        Plinth::IPath* head = sentinel();
        Plinth::IPath* tail = sentinel();
        // Flag bits 0 and 1 each withhold one out-parameter; the split must still succeed and
        // deliver the other.
        const Plinth::Result result =
            first ? s->path->splitFirst(flags & 1 ? nullptr : &head, flags & 2 ? nullptr : &tail)
                  : s->path->splitLast(flags & 1 ? nullptr : &head, flags & 2 ? nullptr : &tail);
        const std::size_t p = first ? s->text.find(u'/') : s->text.rfind(u'/');
        if (p == Units::npos) {
            FUZZ_CHECK(result == 1 && head == sentinel() && tail == sentinel());
            return;
        }
        FUZZ_CHECK(result == 0);
        // Copied out first, since received() may put the head into the very slot `s` points to
        // before the tail is checked.
        const bool utf16 = s->utf16;
        const Units before = s->text.substr(0, p);
        const Units after = s->text.substr(p + 1);
        if (flags & 1) {
            FUZZ_CHECK(head == sentinel());
        } else {
            received(head, utf16, before);
        }
        if (flags & 2) {
            FUZZ_CHECK(tail == sentinel());
        } else {
            received(tail, utf16, after);
        }
    }

    // getStem, getExtension, getFileName, getDirectory
    void getter(int kind) {
        Slot* s = target();
        if (s == nullptr) {
            return;
        }
        const bool nullOut = (m_input.byte() & 7) == 0;
        Plinth::IPath* out = sentinel();
        Plinth::IPath** where = nullOut ? nullptr : &out;
        Plinth::Result result = 0;
        const Units text = s->text;
        const std::size_t slash = lastSlash(text);
        const std::size_t dot = lastDot(text);
        // Stem, file name and directory need a '/' in the text; the extension needs just a '.'. So
        // "a.b" has the extension "b" but yields no stem.
        bool present = slash != Units::npos;
        Units madeFrom;
        switch (kind) {
        case 0:
            result = s->path->getStem(where);
            if (present) {
                // lastDot() lies after the slash, so the length cannot go below zero. For
                // "d/a.b.c" the slash is at 1 and the dot at 5, which gives the three elements
                // "a.b".
                madeFrom =
                    text.substr(slash + 1, (dot == Units::npos ? text.size() : dot) - (slash + 1));
            }
            break;
        case 1:
            result = s->path->getExtension(where);
            present = dot != Units::npos;
            if (present) {
                madeFrom = text.substr(dot + 1);
            }
            break;
        case 2:
            result = s->path->getFileName(where);
            if (present) {
                madeFrom = text.substr(slash + 1);
            }
            break;
        default:
            result = s->path->getDirectory(where);
            if (present) {
                madeFrom = text.substr(0, slash);
            }
            break;
        }
        // A getter must leave its own path unchanged, and this has to be checked before received()
        // can overwrite the slot.
        verify(*s);
        if (nullOut || !present) {
            // A null out-parameter gives the same 1 as a component that does not exist.
            FUZZ_CHECK(result == 1 && out == sentinel());
            return;
        }
        FUZZ_CHECK(result == 0);
        received(out, s->utf16, madeFrom);
    }

    // replaceStem, replaceExtension, replaceFileName
    void replacer(int kind) {
        Slot* s = target();
        if (s == nullptr) {
            return;
        }
        Slot& other = argument();
        Units given;
        const bool ok = other.path && modelTransfer(other, s->utf16, given);
        Plinth::Result result;
        const Units text = s->text;
        const std::size_t slash = lastSlash(text);
        const std::size_t dot = lastDot(text);
        Units next;
        if (kind == 0) {
            result = s->path->replaceStem(other.path.get());
            // The part replaced starts at the '/' itself, so the argument brings its own: "d/a.b"
            // with "/x" gives "d/x.b". Without a '/', substr(0, npos) is the whole text, so "a.b"
            // with "x" gives "a.bx.b".
            next =
                text.substr(0, slash) + given + (dot == Units::npos ? Units() : text.substr(dot));
        } else if (kind == 1) {
            result = s->path->replaceExtension(other.path.get());
            // The '.' is replaced as well: "a/b.c" with ".d" gives "a/b.d". Without a '.' the
            // argument is added at the end.
            next = text.substr(0, dot) + given;
        } else {
            result = s->path->replaceFileName(other.path.get());
            next = text.substr(0, slash) + given;
        }
        // Null arguments and failed transfers both report 1 and must leave the path as it was.
        FUZZ_CHECK(result == (ok ? 0u : 1u));
        if (ok) {
            s->text = next;
        }
        verify(*s);
    }

    void operation(std::uint8_t opcode) {
        // Changing the modulus gives saved inputs another meaning. The default case takes 18 to
        // 20, so a new operation also needs its own case.
        switch (opcode % 21) {
        case 0:
        case 1:
        case 2:
            create(opcode % 21);
            break;
        case 3:
            createNull();
            break;
        case 4:
            createHost();
            break;
        case 5:
            copyOut(true);
            break;
        case 6:
            copyOut(false);
            break;
        case 7:
        case 8:
        case 9:
            // The opcodes of a group are consecutive; subtracting the first gives the `kind` its
            // method expects.
            join(opcode % 21 - 7);
            break;
        case 10:
            if (Slot* s = target()) {
                FUZZ_CHECK(s->path->removeLastComponent() == s->path.get());
                const std::size_t slash = lastSlash(s->text);
                if (slash != Units::npos) {
                    // Drops the '/' along with what follows: "a/b" becomes "a" and "/a" becomes
                    // empty. Without a '/' the text stays.
                    s->text.erase(slash);
                }
                verify(*s);
            }
            break;
        case 11:
            if (Slot* s = target()) {
                FUZZ_CHECK(s->path->clear() == s->path.get());
                s->text.clear();
                verify(*s);
            }
            break;
        case 12:
        case 13:
            split(opcode % 21 == 12);
            break;
        case 14:
        case 15:
        case 16:
        case 17:
            getter(opcode % 21 - 14);
            break;
        default:
            replacer(opcode % 21 - 18);
            break;
        }
    }

    fuzz::Input& m_input;
    Slot m_slots[kSlots];
    // Overwritten by each readElements() and used right after it by create() and createHost().
    std::u32string m_elements;
    int m_marker = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    // A new Session for each input, so no path or model text carries over and a failing input
    // repeats on its own.
    Session(input).run();
    return 0;
}
