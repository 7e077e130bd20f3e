"""The release ZIP: what it holds, from the install rules CPack packs (the
module, a SHA-256 line for it that `sha256sum -c` accepts, the install guide as
one HTML page with its picture inside and every heading of the Markdown
rendered, and the changelog), and the package target refusing a changelog
whose newest section is not the version the DLL carries.

usage: package_contents_test.py --cmake CMAKE --cpack CPACK --guide GUIDE.md
                                --version X.Y.Z BUILD_DIR
"""

import argparse
import base64
import hashlib
import html
import os
import re
import subprocess
import sys
import tempfile
import zipfile

EXPECTED = {"Tervanix_64.dll", "Tervanix_64.dll.sha256", "install.html", "CHANGELOG.md"}


def sha256_failures(folder):
    with open(os.path.join(folder, "Tervanix_64.dll"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(folder, "Tervanix_64.dll.sha256"), newline="") as f:
        line = f.read()
    # sha256sum's format: digest, two spaces, file name, one newline.
    if line != "%s  Tervanix_64.dll\n" % digest:
        return ["Tervanix_64.dll.sha256 reads %r, the DLL's SHA-256 is %s" % (line, digest)]
    return []


def guide_failures(page_path, guide):
    """The page stands alone: UTF-8, every picture of the Markdown inside it
    byte for byte, every heading rendered as one."""
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    with open(guide, encoding="utf-8") as f:
        markdown = f.read()
    failures = []
    if '<meta charset="utf-8">' not in page:
        failures.append("install.html names no character set")
    sources = re.findall(r'<img src="([^"]*)"', page)
    pictures = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", markdown)
    if len(sources) != len(pictures):
        failures.append("install.html shows %d pictures, the guide %d" % (len(sources),
                                                                         len(pictures)))
    for source, picture in zip(sources, pictures):
        prefix = "data:image/png;base64,"
        with open(os.path.join(os.path.dirname(guide), picture), "rb") as f:
            wanted = f.read()
        if not source.startswith(prefix) or base64.b64decode(source[len(prefix):]) != wanted:
            failures.append("install.html does not carry %s inside it: %s..."
                            % (picture, source[:60]))
    prose = re.sub(r"^```.*?^```", "", markdown, flags=re.MULTILINE | re.DOTALL)
    for level, text in re.findall(r"^(#{1,6}) +(.+?) *$", prose, re.MULTILINE):
        heading = "<h%d>%s</h%d>" % (len(level), html.escape(text), len(level))
        if heading not in page:
            failures.append("install.html lacks the heading %s" % heading)
    if "<table>" not in page and re.search(r"^\|.*\|$", markdown, re.MULTILINE):
        failures.append("install.html renders the guide's tables as text")
    return failures


def installed_failures(cmake, build, guide):
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                       capture_output=True, text=True)
        files = set(os.listdir(prefix))
        if files != EXPECTED:
            return ["package holds %s, want %s" % (sorted(files), sorted(EXPECTED))]
        return sha256_failures(prefix) + guide_failures(os.path.join(prefix, "install.html"),
                                                        guide)


def release_gate_failures(cpack, build, version):
    """The package target on changelogs whose newest section is, or is not,
    the DLL's version: a ZIP named after the version, or a refusal that says
    why and leaves no ZIP."""
    cases = [
        ("## Unreleased\n\n- more\n\n## %s\n\n- first\n" % version, "Unreleased"),
        ("## 0.0.0\n\n- an older release\n", "older"),
        ("# Changelog\n\nNo sections yet.\n", "(none)"),
        ("# Changelog\n\n## %s (2026-12-13)\n\n- released\n\n## Unreleased\n" % version, None),
    ]
    failures = []
    for changelog_text, refused_for in cases:
        with tempfile.TemporaryDirectory() as scratch:
            changelog = os.path.join(scratch, "CHANGELOG.md")
            with open(changelog, "w", encoding="utf-8") as f:
                f.write(changelog_text)
            out = os.path.join(scratch, "package")
            packed = subprocess.run(
                [cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", scratch,
                 "-D", "CPACK_TVX_CHANGELOG=" + changelog, "-D", "CPACK_OUTPUT_FILE_PREFIX=" + out],
                capture_output=True, text=True)
            zips = os.listdir(out) if os.path.isdir(out) else []
            said = packed.stdout + packed.stderr
            if refused_for is not None:
                newest = "(none)" if refused_for == "(none)" else changelog_text.split()[1]
                wanted = ('No release package: the newest section of %s is "%s", not the version '
                          "the DLL carries, %s." % (changelog, newest, version))
                if packed.returncode == 0 or zips or wanted not in " ".join(said.split()):
                    failures.append("newest section %s: exit %d, ZIPs %s, said: %s"
                                    % (refused_for, packed.returncode, zips, said[-600:]))
                continue
            name = "Tervanix-Bridge-%s-win64" % version
            if packed.returncode != 0 or zips != [name + ".zip"]:
                failures.append("newest section %s: exit %d, ZIPs %s, said: %s"
                                % (version, packed.returncode, zips, said[-600:]))
                continue
            with zipfile.ZipFile(os.path.join(out, name + ".zip")) as archive:
                held = {entry[len(name) + 1:] for entry in archive.namelist()
                        if not entry.endswith("/")}
            if held != EXPECTED:
                failures.append("the ZIP holds %s, want %s" % (sorted(held), sorted(EXPECTED)))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--guide", required=True, help="the install guide's Markdown")
    parser.add_argument("--version", required=True, help="the version the DLL carries")
    parser.add_argument("build")
    args = parser.parse_args()

    failures = installed_failures(args.cmake, args.build, args.guide)
    failures += release_gate_failures(args.cpack, args.build, args.version)
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("package holds %s; the SHA-256 line matches the DLL; the guide is one page with its "
          "picture; the package target packs only the changelog's version" % sorted(EXPECTED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
