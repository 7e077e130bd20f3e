"""What the release ZIP holds, from the install rules CPack packs: the module,
a SHA-256 line for it that `sha256sum -c` accepts, the install guide with the
picture it shows, and the changelog. Installs the build into a scratch folder
(what CPack does before zipping) and looks at the result.

usage: package_contents_test.py --cmake CMAKE BUILD_DIR
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

EXPECTED = {"Tervanix_64.dll", "Tervanix_64.dll.sha256", "install.md", "bridge-window.png",
            "CHANGELOG.md"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("build")
    args = parser.parse_args()

    failures = []
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix], check=True,
                       capture_output=True, text=True)
        files = set(os.listdir(prefix))
        if files != EXPECTED:
            failures.append("package holds %s, want %s" % (sorted(files), sorted(EXPECTED)))

        dll = os.path.join(prefix, "Tervanix_64.dll")
        sha = os.path.join(prefix, "Tervanix_64.dll.sha256")
        if os.path.exists(dll) and os.path.exists(sha):
            with open(dll, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            with open(sha, newline="") as f:
                line = f.read()
            # sha256sum's format: digest, two spaces, file name, one newline.
            if line != "%s  Tervanix_64.dll\n" % digest:
                failures.append("Tervanix_64.dll.sha256 reads %r, the DLL's SHA-256 is %s"
                                % (line, digest))

        guide = os.path.join(prefix, "install.md")
        if os.path.exists(guide):
            with open(guide, encoding="utf-8") as f:
                text = f.read()
            for image in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text):
                if not os.path.exists(os.path.join(prefix, image)):
                    failures.append("install.md shows %s, which the package lacks" % image)

    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("package holds %s; the SHA-256 line matches the DLL" % sorted(EXPECTED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
