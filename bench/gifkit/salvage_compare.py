#!/usr/bin/python3
"""How many pages gifkit, Pillow and gifsicle each read from the corpus files and from cut and
damaged copies of them; lists every file where gifkit reads fewer pages than another reader.

  /usr/bin/python3 bench/gifkit/salvage_compare.py [BUILD_DIR]

gifkit: the pages `gifkit extract --pages` writes (the decoded ones). Pillow: the frames that
load() decodes without an exception before the first failure. gifsicle: the images
`gifsicle --explode` writes (it also writes what it recovers from a broken file).
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageFile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "linux")
GIFKIT = os.path.join(BUILD, "bin", "gifkit")
CORPUS = os.environ.get("GIF_CORPUS_DIR", os.path.join(ROOT, "..", "shared", "corpus"))


def gifkit_pages(path, work):
    out = tempfile.mkdtemp(dir=work)
    run = subprocess.run([GIFKIT, "extract", "--pages", "-o", out, path], capture_output=True, text=True)
    count = len(os.listdir(out)) if os.path.isdir(out) else 0
    shutil.rmtree(out, ignore_errors=True)
    info = subprocess.run([GIFKIT, "info", "--json", path], capture_output=True, text=True)
    try:
        listed = json.loads(info.stdout)[0].get("pageCount", 0)
    except (ValueError, IndexError):
        listed = 0
    return count, listed, run.returncode, run.stderr.strip()


def pillow_pages(path):
    ImageFile.LOAD_TRUNCATED_IMAGES = False
    count = 0
    try:
        with Image.open(path) as image:
            while True:
                image.load()
                count += 1
                image.seek(image.tell() + 1)
    except Exception:
        pass
    return count


def gifsicle_pages(path, work):
    out = tempfile.mkdtemp(dir=work)
    subprocess.run(["gifsicle", "--explode", "-o", os.path.join(out, "x"), path], capture_output=True)
    count = len(os.listdir(out))
    shutil.rmtree(out, ignore_errors=True)
    return count


def variants(path, work):
    data = open(path, "rb").read()
    name = os.path.basename(path)
    yield name, path
    cuts = {"no-trailer": len(data) - 1, "cut-90%": len(data) * 9 // 10, "cut-50%": len(data) // 2}
    for label, length in cuts.items():
        if length > 13:
            cut = os.path.join(work, label + "-" + name)
            open(cut, "wb").write(data[:length])
            yield label + " " + name, cut


def main():
    work = tempfile.mkdtemp()
    files = sorted(glob.glob(os.path.join(CORPUS, "conformance", "*.gif")) +
                   glob.glob(os.path.join(CORPUS, "gif-test-suite", "gifs", "*.gif")))
    total = fewer = 0
    print("| file | gifkit written / listed (exit) | Pillow | gifsicle | gifkit's message |")
    print("|---|---|---|---|---|")
    for path in files:
        for label, variant in variants(path, work):
            total += 1
            written, listed, status, message = gifkit_pages(variant, work)
            pillow, gifsicle = pillow_pages(variant), gifsicle_pages(variant, work)
            if written < max(pillow, gifsicle):
                fewer += 1
                print("| %s | %d / %d (%d) | %d | %d | %s |" % (label, written, listed, status, pillow, gifsicle,
                                                              message.replace("|", "/")[:160]))
    print()
    print("%d files, %d where gifkit writes fewer pages than Pillow or gifsicle reads" % (total, fewer))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
