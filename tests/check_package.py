#!/usr/bin/env python3
"""Makes the package of a build tree with cpack, checks that the archive holds
exactly the files given (a README.txt with CR LF line ends throughout, with
--crlf), and unpacks it into a fresh folder, where the programs' own tests then
run them as a user would.

    check_package.py [--crlf] CPACK BUILD_DIR UNPACK_DIR FILE...

FILE: each path the archive must hold, below its top folder.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile


def members(archive):
    """{path below the top folder: bytes} of the files in a .zip or .tar.gz, and the top folder."""
    files = {}
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            for info in packed.infolist():
                if not info.is_dir():
                    files[info.filename] = packed.read(info)
    else:
        with tarfile.open(archive) as packed:
            for info in packed.getmembers():
                if info.isfile():
                    files[info.name] = packed.extractfile(info).read()
    tops = {name.split("/", 1)[0] for name in files}
    if len(tops) != 1:
        raise SystemExit("the archive has %d top folders, not one: %s" % (len(tops), sorted(tops)))
    top = tops.pop()
    return top, {name.split("/", 1)[1]: data for name, data in files.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--crlf", action="store_true", help="README.txt must end its lines in CR LF")
    parser.add_argument("cpack")
    parser.add_argument("build_dir")
    parser.add_argument("unpack_dir")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()

    package_dir = os.path.join(options.build_dir, "package")
    for name in os.listdir(package_dir) if os.path.isdir(package_dir) else []:
        if name.endswith((".zip", ".tar.gz")):
            os.remove(os.path.join(package_dir, name))
    subprocess.run([options.cpack, "--config", os.path.join(options.build_dir, "CPackConfig.cmake")],
                   cwd=options.build_dir, check=True, stdout=subprocess.DEVNULL)
    archives = [os.path.join(package_dir, name) for name in os.listdir(package_dir)
                if name.endswith((".zip", ".tar.gz"))]
    if len(archives) != 1:
        print("FAIL: cpack made %d archives: %s" % (len(archives), archives))
        return 1
    archive = archives[0]
    top, files = members(archive)
    failures = []
    if sorted(files) != sorted(options.files):
        failures.append("%s holds %s, not %s" % (archive, sorted(files), sorted(options.files)))
    readme = files.get("README.txt", b"")
    if not readme.strip():
        failures.append("README.txt is empty")
    if options.crlf and readme.count(b"\n") != readme.count(b"\r\n"):
        failures.append("README.txt has line ends without CR")
    if not options.crlf and b"\r" in readme:
        failures.append("README.txt has CR in its line ends")
    print("%s: %s/ with %s" % (os.path.basename(archive), top, ", ".join(sorted(files))))

    shutil.rmtree(options.unpack_dir, ignore_errors=True)
    os.makedirs(options.unpack_dir)
    shutil.unpack_archive(archive, options.unpack_dir)
    for name in options.files:  # zip keeps no mode: a user's unzip on Windows needs none
        path = os.path.join(options.unpack_dir, top, name)
        if not name.endswith(".txt"):
            os.chmod(path, os.stat(path).st_mode | 0o111)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
