"""What the built module shows the process that loads it: exactly the three
entry points, and for the Windows build no import but Windows' own DLLs (a
trader's machine has no mingw runtime) and a version resource that names the
product and its version (what the file's Properties show), the file version's
fourth part the number of commits of the checkout SOURCE (0 outside one), so
that two builds of one version differ.

usage: module_surface_test.py --objdump TOOL [--version X.Y.Z --source SOURCE] MODULE
"""

import argparse
import shutil
import struct
import subprocess
import sys

ENTRY_POINTS = {"scdll_DLLName", "scdll_DLLVersion", "scsf_TervanixBridge"}

# DLLs every Windows installation has, in the forms the linker writes them.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "shell32.dll",
    "user32.dll", "winhttp.dll", "ws2_32.dll",
}


def objdump(tool, flag, module):
    return subprocess.run([tool, flag, module], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def pe_surface(tool, module):
    """Exported names and imported DLL names from `objdump -p`."""
    exports, imports = set(), set()
    in_name_table = False
    for line in objdump(tool, "-p", module):
        text = line.strip()
        if text.startswith("DLL Name:"):
            imports.add(text.split(":", 1)[1].strip())
        elif text.startswith("[Ordinal/Name Pointer] Table"):
            in_name_table = True
        elif in_name_table:
            if not text.startswith("["):
                in_name_table = False
                continue
            exports.add(text.split("]", 1)[1].strip())
    return exports, imports


def elf_exports(tool, module):
    """Defined dynamic symbols from `objdump -T`: the name is the last field,
    the section comes after the flags and is *UND* for imports."""
    exports = set()
    for line in objdump(tool, "-T", module):
        fields = line.split()
        if len(fields) < 5 or not all(c in "0123456789abcdef" for c in fields[0]):
            continue
        if "*UND*" in fields:
            continue
        exports.add(fields[-1])
    return exports


RT_VERSION = 16
VFT_DLL = 2
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD


class PeFile:
    """Just enough of a PE file to find its resources: section table and the
    resource directory (data directory 2)."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if magic == 0x20B else 96)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, directories + 16)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address %#x lies in no section" % rva)

    def resource(self, kind):
        """The bytes of the first resource of this type (any name, any language)."""
        if not self.resource_rva:
            return None
        root = self.offset(self.resource_rva)
        entry_offset = 0
        for level in range(3):
            directory = root + entry_offset
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            entries = [struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                       for i in range(named + numbered)]
            if level == 0:
                entries = [e for e in entries if e[0] == kind]
            if not entries:
                return None
            entry_offset = entries[0][1]
            if not entry_offset & 0x80000000:
                break
            entry_offset &= 0x7FFFFFFF
        rva, size = struct.unpack_from("<II", self.data, root + entry_offset)
        start = self.offset(rva)
        return self.data[start:start + size]


def read_version_block(data, pos):
    """One VS_VERSIONINFO-style block: (key, value bytes, text flag, children, end)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = (value_start + value_size + 3) & ~3
    while child < end:
        block = read_version_block(data, child)
        children.append(block)
        child = (block[4] + 3) & ~3
    return key, value, is_text, children, end


def version_info(module):
    """The fixed file and product versions, the file type and the strings of
    the module's version resource; None when it has none."""
    with open(module, "rb") as f:
        data = PeFile(f.read()).resource(RT_VERSION)
    if data is None:
        return None
    key, value, _, children, _ = read_version_block(data, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise ValueError("version resource without its fixed part")
    fields = struct.unpack_from("<13I", value)
    if fields[0] != VS_FIXEDFILEINFO_SIGNATURE:
        raise ValueError("fixed version part has signature %#x" % fields[0])

    def four(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name, _, _, tables, _ in children:
        if name != "StringFileInfo":
            continue
        for language, _, _, entries, _ in tables:
            for entry_key, entry_value, _, _, _ in entries:
                text = entry_value.decode("utf-16-le").rstrip("\0")
                strings[entry_key] = text
                strings.setdefault("(table)", language)
    return {
        "file": four(fields[2], fields[3]),
        "product": four(fields[4], fields[5]),
        "type": fields[9],
        "strings": strings,
    }


def commit_count(source):
    """What the build numbers the DLL with, found here on its own: the
    checkout's commits, 0 when SOURCE is no git checkout."""
    if shutil.which("git") is None:
        return 0
    counted = subprocess.run(["git", "-C", source, "rev-list", "--count", "HEAD"],
                             capture_output=True, text=True)
    return int(counted.stdout) if counted.returncode == 0 else 0


def version_failures(module, version, build_number):
    info = version_info(module)
    if info is None:
        return ["no version resource"]
    file_version = "%s.%d" % (version, build_number)
    wanted = {
        "ProductName": "Tervanix Bridge",
        "OriginalFilename": "Tervanix_64.dll",
        "InternalName": "Tervanix_64",
        "FileVersion": file_version,
        "ProductVersion": version,
    }
    failures = []
    if (info["file"], info["product"]) != (file_version, version + ".0"):
        failures.append("fixed versions %s / %s, want %s / %s.0 (a build older than the "
                        "checkout's last commit?)"
                        % (info["file"], info["product"], file_version, version))
    if info["type"] != VFT_DLL:
        failures.append("file type %d, want a DLL (%d)" % (info["type"], VFT_DLL))
    strings = info["strings"]
    for key, value in wanted.items():
        if strings.get(key) != value:
            failures.append("%s is %r, want %r" % (key, strings.get(key), value))
    for key in ("FileDescription", "LegalCopyright", "CompanyName"):
        if not strings.get(key):
            failures.append("%s is missing or empty" % key)
    if strings.get("(table)", "").lower() != "040904b0":
        failures.append("string table %r, want U.S. English Unicode (040904b0)"
                        % strings.get("(table)"))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", help="the product version the DLL's resource must show")
    parser.add_argument("--source", help="the checkout the DLL was built from")
    parser.add_argument("module")
    args = parser.parse_args()

    failures = []
    if args.module.lower().endswith(".dll"):
        exports, imports = pe_surface(args.objdump, args.module)
        foreign = sorted(name for name in imports if name.lower() not in SYSTEM_DLLS)
        if foreign:
            failures.append("imports DLLs that are not Windows' own: " + ", ".join(foreign))
        if not imports:
            failures.append("no import table found: is this a Windows DLL?")
        if args.version:
            failures += ["version resource: " + f for f in version_failures(
                args.module, args.version, commit_count(args.source))]
    else:
        exports = elf_exports(args.objdump, args.module)
    if exports != ENTRY_POINTS:
        extra = sorted(exports - ENTRY_POINTS)
        missing = sorted(ENTRY_POINTS - exports)
        failures.append("exports differ: extra %s, missing %s" % (extra[:10], missing))

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("exports %s; imports ok%s" % (sorted(exports),
                                        "; version resource ok" if args.version else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
