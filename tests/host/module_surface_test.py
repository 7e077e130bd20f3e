"""What the built module shows the process that loads it: exactly the three
entry points, and for the Windows build no import but Windows' own DLLs (a
trader's machine has no mingw runtime).

usage: module_surface_test.py --objdump TOOL MODULE
"""

import argparse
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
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
    print("exports %s; imports ok" % sorted(exports))
    return 0


if __name__ == "__main__":
    sys.exit(main())
