#!/usr/bin/env python3
"""Reads a minidump of either lane: the crash reason (or "requested") and the stack of the
thread that crashed or asked for the dump, one frame a line: module, function, file:line.

Usage: read_dump.py TOOLS_JSON DUMP [BINARY_OR_SYMBOL_DIR ...]   (run by scripts/read-dump.sh)

Modules are matched to binaries by the ids that the dump records, never by name alone:
- Linux (ELF): the build id. Matching binaries get a Breakpad symbol file (dump_syms), and
  minidump_stackwalk walks the stack with their unwind tables and names the frames.
- Windows (PE): the link time stamp and image size (Wine's dump writer records no CodeView
  record). minidump_stackwalk walks the stack along the frame pointers, and addr2line names
  each frame from the module's DWARF.
A stripped binary of either is read with the debug file that its .gnu_debuglink names (matched
by name and CRC).
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib


def run(command):
    return subprocess.run(command, capture_output=True, text=True, errors="replace").stdout


def candidate_files(paths, build_root):
    """Files given, the files in folders given (a few levels deep), the build tree's."""
    found = []

    def walk(folder, depth):
        try:
            entries = sorted(os.scandir(folder), key=lambda entry: entry.name)
        except OSError:
            return
        for entry in entries:
            if entry.is_file():
                found.append(entry.path)
            elif entry.is_dir() and depth > 0:
                walk(entry.path, depth - 1)

    for path in paths:
        if os.path.isdir(path):
            walk(path, 3)
        elif os.path.isfile(path):
            found.append(path)
        else:
            print(f"note: {path} does not exist", file=sys.stderr)
    for preset in sorted(os.listdir(build_root)) if os.path.isdir(build_root) else []:
        walk(os.path.join(build_root, preset, "bin"), 0)
    return found


def file_magic(path):
    try:
        with open(path, "rb") as file:
            return file.read(4)
    except OSError:
        return b""


def stackwalk_machine(tools, dump, symbols=None):
    command = [tools["stackwalk"], "-m", dump] + ([symbols] if symbols else [])
    os_name, crash, modules, frames = "", None, [], []
    for line in run(command).splitlines():
        fields = line.split("|")
        if fields[0] == "OS":
            os_name = fields[1]
        elif fields[0] == "Crash":
            crash = fields
        elif fields[0] == "Module" and len(fields) >= 8:
            modules.append({"name": fields[1], "debug_file": fields[3], "debug_id": fields[4],
                            "base": int(fields[5], 16), "main": fields[7] == "1"})
        elif fields[0].isdigit() and len(fields) >= 7:
            frames.append(fields)
    return os_name, crash, modules, frames


def dump_records(tools, dump):
    """Per module base: the code file and code id; and the exception record's fields."""
    modules, exception, module, in_exception = {}, {}, None, False
    for line in run([tools["minidump_dump"], dump]).splitlines():
        if line.startswith("MDRawModule"):
            module, in_exception = {}, False
        elif line.startswith("MDException"):
            module, in_exception = None, True
        elif line and not line.startswith(" "):
            in_exception = False
        match = re.match(r"\s+(\S+)\s+= (.*)", line)
        if not match:
            continue
        key, value = match.groups()
        if module is not None:
            if key == "base_of_image":
                modules[int(value, 16)] = module
            elif key in ("(code_file)", "(code_identifier)"):
                module[key.strip("()")] = value.strip('"')
        elif in_exception:
            exception[key] = value.split()[0]
    return modules, exception


# ---- Stripped binaries: their debug files --------------------------------------------------

def debug_file_of(path, link, places, files, note=True):
    """The debug file that a stripped binary's .gnu_debuglink section (its bytes: the file's name
    and CRC) names: the file of that name and CRC beside the binary, in .debug/ or ../debug/ from
    its folder (a package's layout), at the places given, or among the files given; None (and
    with note, a note) when there is none."""
    try:
        name = link[:link.index(b"\0")].decode()
        crc = struct.unpack_from("<I", link, (len(name) + 4) & ~3)[0]
    except (ValueError, struct.error, UnicodeDecodeError):
        return None
    folder = os.path.dirname(os.path.abspath(path))
    candidates = [os.path.join(folder, name), os.path.join(folder, ".debug", name),
                  os.path.join(os.path.dirname(folder), "debug", name)] + places
    candidates += [file for file in files if os.path.basename(file) == name]
    for candidate in candidates:
        try:
            with open(candidate, "rb") as file:
                if zlib.crc32(file.read()) == crc:
                    return candidate
        except OSError:
            continue
    if note:
        print(f"note: {path} is stripped and no debug file {name} of its build was found",
              file=sys.stderr)
    return None


# ---- Linux modules: Breakpad symbol files ---------------------------------------------------

def elf_sections(data):
    """Section name -> (type, file offset, size) of an ELF file's bytes."""
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        table = struct.unpack_from(order + "Q", data, 0x28)[0]
        entry_size, count, names = struct.unpack_from(order + "HHH", data, 0x3A)
    else:
        table = struct.unpack_from(order + "I", data, 0x20)[0]
        entry_size, count, names = struct.unpack_from(order + "HHH", data, 0x2E)

    def header(index):
        name, kind, _, _, offset, size = struct.unpack_from(
            order + ("IIQQQQ" if wide else "IIIIII"), data, table + index * entry_size)
        return name, kind, offset, size

    strings = header(names)[2]
    sections = {}
    for index in range(count):
        name, kind, offset, size = header(index)
        start = strings + name
        sections[data[start:data.index(b"\0", start)].decode(errors="replace")] = (kind, offset,
                                                                                   size)
    return sections


def elf_debug_folders(path, files):
    """None for a file of debug information alone (its code left out: it cannot be walked);
    else the folders where dump_syms finds the debug file of a stripped binary (debug_file_of,
    and Debian's /usr/lib/debug/.build-id/, where the -dbgsym packages put it), or none."""
    nobits = 8
    try:
        with open(path, "rb") as file:
            data = file.read()
        sections = elf_sections(data)
        if sections.get(".text", (nobits,))[0] == nobits:
            return None
        if ".debug_info" in sections or ".gnu_debuglink" not in sections:
            return []
        _, offset, size = sections[".gnu_debuglink"]
        places = []
        if ".note.gnu.build-id" in sections:
            _, note, _ = sections[".note.gnu.build-id"]
            name_size, id_size = struct.unpack_from("<II", data, note)
            start = note + 12 + ((name_size + 3) & ~3)
            build_id = data[start:start + id_size].hex()
            places.append(f"/usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug")
    except (OSError, struct.error, ValueError, IndexError):
        return []
    # The system's libraries are stripped too, mostly without their debug files at hand.
    found = debug_file_of(path, data[offset:offset + size], places, files, note=False)
    return [os.path.dirname(found)] if found else []



def linux_symbols(tools, modules, records, files, store):
    wanted = {module["debug_id"] for module in modules if module["debug_id"]}
    recorded = [record.get("code_file", "") for record in records.values()]
    stored = set()
    for path in files + [path for path in recorded if os.path.isfile(path)]:
        if path.endswith(".sym"):
            with open(path, errors="replace") as file:
                header = file.readline().split()
            if len(header) == 5 and header[3] in wanted and header[3] not in stored:
                os.makedirs(os.path.join(store, header[4], header[3]), exist_ok=True)
                with open(path, errors="replace") as source, \
                        open(os.path.join(store, header[4], header[3], header[4] + ".sym"),
                             "w") as target:
                    target.write(source.read())
                stored.add(header[3])
            continue
        if file_magic(path) != b"\x7fELF":
            continue
        header = run([tools["dump_syms"], "-i", path]).split("\n", 1)[0].split()
        if len(header) != 5 or header[3] not in wanted or header[3] in stored:
            continue
        debug_folders = elf_debug_folders(path, files)
        if debug_folders is None:
            continue
        folder = os.path.join(store, header[4], header[3])
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, header[4] + ".sym"), "w") as target:
            subprocess.run([tools["dump_syms"], "-d", path] + debug_folders, stdout=target,
                           stderr=subprocess.DEVNULL)
        stored.add(header[3])


# ---- Windows modules: addr2line over the DWARF of matching PE files -------------------------

def pe_identity(path):
    """(code id as minidumps record it, preferred image base), or None."""
    try:
        with open(path, "rb") as file:
            head = file.read(4096)
        if head[:2] != b"MZ":
            return None
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if head[pe:pe + 4] != b"PE\0\0":
            return None
        stamp = struct.unpack_from("<I", head, pe + 8)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", head, optional)[0]
        if magic == 0x10B:
            base = struct.unpack_from("<I", head, optional + 28)[0]
        else:
            base = struct.unpack_from("<Q", head, optional + 24)[0]
        size = struct.unpack_from("<I", head, optional + 56)[0]
        return f"{stamp:08X}{size:x}".upper(), base
    except (OSError, struct.error):
        return None


def pe_sections(data):
    """Section name -> (file offset, size on file) of a PE file's bytes."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    symbols, symbol_count = struct.unpack_from("<II", data, pe + 12)
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    strings = symbols + symbol_count * 18 # long names ("/N") live in the string table
    sections = {}
    for index in range(count):
        header = table + index * 40
        name = data[header:header + 8].rstrip(b"\0")
        if name.startswith(b"/"):
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)]
        size, offset = struct.unpack_from("<II", data, header + 16)
        sections[name.decode(errors="replace")] = (offset, size)
    return sections


def pe_debug_file(path, files):
    """The file to read a PE binary's DWARF from: the binary itself, or for a stripped one the
    debug file that its .gnu_debuglink names (debug_file_of)."""
    try:
        with open(path, "rb") as file:
            data = file.read()
        sections = pe_sections(data)
        if ".debug_info" in sections or ".gnu_debuglink" not in sections:
            return path
        offset, size = sections[".gnu_debuglink"]
    except (OSError, struct.error, ValueError):
        return path
    return debug_file_of(path, data[offset:offset + size], [], files) or path


def unix_path(windows_path):
    # Wine's drive Z: is the root of the Unix file system.
    if re.match(r"^[Zz]:\\", windows_path):
        return "/" + windows_path[3:].replace("\\", "/")
    return None


def demangle(names, tools):
    mangled = [name for name in names if re.match(r"^_?Z[A-Z]", name)]
    if not mangled:
        return {}
    # Each name alone on its line, with what follows it (" + 16") kept.
    heads = [name.split(" ", 1) for name in mangled]
    text = "\n".join("_" + head[0] if head[0].startswith("Z") else head[0] for head in heads)
    result = subprocess.run([tools["cxxfilt"]], input=text, capture_output=True, text=True)
    return {name: plain + (" " + head[1] if len(head) > 1 else "")
            for name, head, plain in zip(mangled, heads, result.stdout.splitlines())}


def pe_binaries(modules, records, files):
    """The dump's PE modules that a binary matches (name and code id): name -> (path, base);
    and the names of modules that only binaries of other builds match."""
    binaries = {}
    paths = list(files) + [unix_path(record.get("code_file", "")) for record in records.values()]
    for path in paths:
        if not path or not os.path.isfile(path):
            continue
        identity = pe_identity(path)
        if identity:
            key = (os.path.basename(path).lower(), identity[0])
            binaries.setdefault(key, (path, identity[1]))
    matched, mismatched = {}, set()
    for module in modules:
        record = records.get(module["base"], {})
        key = (module["name"].lower(), record.get("code_identifier", "").upper())
        if key in binaries:
            matched[module["name"]] = binaries[key]
        elif any(name == key[0] for name, _ in binaries):
            mismatched.add(module["name"])
    return matched, mismatched


def lldb_frames(tools, dump, modules, matched, debug_files):
    """(module, offset) of each frame of the failing thread, unwound by lldb with the DWARF
    call-frame tables of the matched modules (code without frame pointers, such as the C++
    run-time's throw and terminate, is unwound right); None without lldb."""
    if not tools.get("lldb"):
        return None
    folders = sorted({os.path.dirname(os.path.abspath(path)) for path, _ in matched.values()})
    debug_folders = sorted({os.path.dirname(os.path.abspath(path))
                            for path in debug_files.values()})
    main = [module["name"] for module in modules if module.get("main")]
    command = [tools["lldb"], "--batch", "--no-lldbinit",
               "-o", "settings set target.exec-search-paths " +
               " ".join(f'"{folder}"' for folder in folders),
               "-o", "settings set target.debug-file-search-paths " +
               " ".join(f'"{folder}"' for folder in debug_folders),
               "-o", "target create --core " + f'"{dump}"' +
               (f' "{matched[main[0]][0]}"' if main and main[0] in matched else ""),
               "-o", "bt"]
    bases = {module["name"].lower(): (module["name"], module["base"]) for module in modules}
    frames = []
    for line in run(command).splitlines():
        match = re.match(r"^\s*\*?\s*frame #\d+: 0x([0-9a-f]+)(?: ([^`\s]+))?(?:`(.*))?", line)
        if not match:
            continue
        pc, name = int(match.group(1), 16), (match.group(2) or "").lower()
        # The symbol lldb found (the symbol table names code without debug information).
        symbol = re.sub(r" at \S+:\d+(:\d+)?$", "", match.group(3) or "")
        symbol = re.sub(r"^(?:\.text\.\w+\.)?_*(Z[A-Z]\S*)", r"\1", symbol)
        if name in bases:
            frames.append((bases[name][0], hex(pc - bases[name][1]), symbol))
        else:
            frames.append(("", hex(pc), symbol))
    return frames or None


def pe_names(tools, matched, debug_files, frames, requested):
    """Per frame index: the (function, location) pairs that addr2line gives, innermost first."""
    # One addr2line run per module; return addresses step back into their call.
    queries = {}
    for index, (module, offset, _) in enumerate(frames):
        if module in matched and offset.startswith("0x"):
            address = matched[module][1] + int(offset, 16)
            if index > 0 or requested:
                address -= 1
            queries.setdefault(module, []).append((index, address))
    names = {}
    for module, wanted in queries.items():
        output = run([tools["addr2line"], "-a", "-f", "-i", "-C", "-e", debug_files[module]] +
                     [hex(address) for _, address in wanted]).splitlines()
        groups, current = [], None
        for line in output:
            if re.match(r"^0x[0-9a-f]+$", line):
                current = []
                groups.append(current)
            elif current is not None:
                current.append(line)
        for (index, _), group in zip(wanted, groups):
            pairs = [(group[i], group[i + 1]) for i in range(0, len(group) - 1, 2)]
            names[index] = [(function, location) for function, location in pairs
                            if function != "??"]
    return names


# ---- Output ---------------------------------------------------------------------------------

def location_text(location):
    location = re.sub(r" \(discriminator \d+\)$", "", location)
    return "" if location.startswith("??") or location.endswith(":0") else location


def main():
    with open(sys.argv[1]) as file:
        tools = json.load(file)
    dump, given = sys.argv[2], sys.argv[3:]
    files = candidate_files(given, tools["build_root"])
    records, exception = dump_records(tools, dump)
    os_name, crash, modules, frames = stackwalk_machine(tools, dump)
    if crash is None:
        sys.exit(f"read-dump: {dump} is not a minidump that minidump_stackwalk reads")
    windows = os_name.startswith("Windows")

    # A dump on request: Breakpad's Linux writer says so; its Windows writer makes up a
    # non-continuable exception without address or parameters.
    requested = crash[1] == "DUMP_REQUESTED" or (
        windows and exception.get("exception_record.exception_code") == "0xc0000025" and
        exception.get("exception_record.exception_address") in ("0x0", "0x00000000") and
        exception.get("exception_record.number_parameters") == "0")

    if not windows:
        with tempfile.TemporaryDirectory(prefix="read-dump-") as store:
            linux_symbols(tools, modules, records, files, store)
            _, crash, modules, frames = stackwalk_machine(tools, dump, store)

    thread = crash[3] if len(crash) > 3 and crash[3] else "0"
    frames = [frame for frame in frames if frame[0] == thread]
    print(f"Crash reason:  {'requested' if requested else crash[1]}")
    if not requested and len(crash) > 2 and crash[2]:
        print(f"Crash address: {crash[2]}")
    print(f"Thread {thread} ({'requesting' if requested else 'crashed'})")

    rows = []
    if windows:
        matched, mismatched = pe_binaries(modules, records, files)
        for module in sorted(mismatched):
            print(f"note: no binary given matches the dump's {module} (built at another time?)",
                  file=sys.stderr)
        # lldb finds modules by name: with a binary of another build it would unwind by
        # that binary's tables, so then the frame pointers are followed instead.
        debug_files = {module: pe_debug_file(path, files) for module, (path, _) in matched.items()}
        walked = None if mismatched else lldb_frames(tools, dump, modules, matched, debug_files)
        if walked is None:
            walked = [(frame[2], frame[6], "") for frame in frames]
        names = pe_names(tools, matched, debug_files, walked, requested)
        for index, (module, offset, symbol) in enumerate(walked):
            found = names.get(index)
            if found:
                for function, location in found:
                    rows.append((module, function, location_text(location)))
            elif symbol:
                rows.append((module, symbol, ""))
            else:
                rows.append((module, f"+{offset}" if module else offset, ""))
        mangled = demangle([function for _, function, _ in rows], tools)
        rows = [(module, mangled.get(function, function), location)
                for module, function, location in rows]
    else:
        for frame in frames:
            module, function, source, line, offset = frame[2:7]
            if not function:
                function = f"+{offset}" if module else offset
            elif not source:
                function += f" +{offset}" # the nearest symbol before, without debug information
            rows.append((module, function, f"{source}:{line}" if source and line else ""))

    for index, (module, function, location) in enumerate(rows):
        print(f"{index:2d}  {module or '??'}  {function}" + (f"  {location}" if location else ""))


if __name__ == "__main__":
    main()
