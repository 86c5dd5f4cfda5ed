#!/usr/bin/env python3
"""Picks the .docx files of tests/fixtures/docx-corpus from the shared corpus and copies them there
with their provenance.

    scripts/docx-corpus-pick.py [CORPUS] [--dest DIR] [--dry-run]

CORPUS (default ../shared/docx-corpus) holds files/SOURCE/NAME-HASH.docx and manifest.tsv.
Files whose HASH begins with 0, 1, 2 or 3 are held back: never picked, so that a fix of the reader
can later be checked on documents the tests never saw. Of the others it picks, each for a reason
written down in PROVENANCE.tsv:
  - for every construct below, the three smallest files that have it;
  - the files in which the comparison with LibreOffice (scripts/docx-corpus.py) showed the reader's
    own faults (READER_FAULTS below);
  - for every source, its biggest and its smallest file;
  - the three biggest files of all;
  - every file that is not a readable package (a broken zip, no main part, malformed XML).
The picked files must stay under --budget bytes in all.
"""

import argparse
import collections
import os
import re
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The constructs a reading can go wrong on: where LibreOffice's reading differs from Word's, and
# the ones the reader has had faults with.
CONSTRUCTS = [
    ("equation", r"<m:oMath\b"),
    ("field", r"<w:fldChar\b|<w:fldSimple\b"),
    ("floating-table", r"<w:tblpPr\b"),
    ("frame", r"<w:framePr\b"),
    ("drop-cap", r"w:dropCap=\"(?:drop|margin)\""),
    ("combo-box", r"<w:comboBox\b|<w:dropDownList\b"),
    ("break-in-control", r"<w:sdtContent>(?:(?!</w:sdtContent>).){0,4000}?<w:br\b"),
    ("symbol", r"<w:sym\b"),
    ("text-box", r"<w:txbxContent\b"),
    ("alt-chunk", r"<w:altChunk\b"),
    ("macro-button", r"MACROBUTTON"),
    ("data-binding", r"<w:dataBinding\b"),
    ("unpreserved-space", r"<w:t>\s|<w:t>[^<]*?\s</w:t>"),
    ("deleted-paragraph-mark", r"<w:pPr>(?:(?!</w:pPr>).){0,2000}?<w:rPr>(?:(?!</w:rPr>).){0,500}?<w:(?:del|moveFrom)\b"),
    ("deleted-row", r"<w:trPr>(?:(?!</w:trPr>).){0,500}?<w:del\b"),
    ("deleted-run", r"<w:del\b"),
    ("ruby", r"<w:ruby\b"),
    ("content-control", r"<w:sdt\b"),
    ("alternate-content", r"<mc:AlternateContent\b"),
    ("strict", r"purl\.oclc\.org/ooxml/wordprocessingml"),
    ("footnotes", r"<w:footnoteReference\b"),
    ("comments", r"<w:commentRangeStart\b"),
    ("hyperlink", r"<w:hyperlink\b"),
    ("table", r"<w:tbl>"),
]
# Where scripts/docx-corpus.py found the reader's own differences from LibreOffice, with the
# construct to blame, and a file of field results that LibreOffice recomputes.
READER_FAULTS = {
    "Open-XML-SDK/SDT-8d297bee.docx": "reader fault: unpreserved-space",
    "poi/bug59058-89d0abb8.docx": "reader fault: unpreserved-space",
    "docx4j/binding-simple-e656e6a8.docx": "reader fault: data-binding",
    "docx4j/hyperlink-binding-test-b194989f.docx": "reader fault: data-binding",
    "poi/unicode-path-4d8b0b3d.docx": "reader fault: a zip entry renamed by its Unicode Path extra field",
    "poi/MultipleBodyBug-7b34a3e9.docx": "reader difference: several w:body elements",
    "docx4j/DOCPROP_builtin-4631e53a.docx": "DOCPROPERTY fields, some without a result",
}
SKIPPED_PARTS = re.compile(r"word/(styles|numbering|fontTable|settings|webSettings|stylesWithEffects)\.xml$|word/theme/")


def constructs_of(path):
    """The constructs the package's word/ parts show, or {'unreadable'}."""
    try:
        with zipfile.ZipFile(path) as package:
            parts = [n for n in package.namelist() if n.startswith("word/") and n.endswith(".xml")
                     and not SKIPPED_PARTS.search(n)]
            if "word/document.xml" not in parts and not any(n.startswith("word/document") for n in parts):
                return {"unreadable"}
            xml = "".join(package.read(n).decode("utf-8", "replace") for n in parts)
    except (zipfile.BadZipFile, OSError, EOFError, NotImplementedError, RuntimeError, ValueError):
        return {"unreadable"}
    # The prefix a producer gives the main namespace varies; most use w:.
    return {name for name, pattern in CONSTRUCTS if re.search(pattern, xml, re.S)}


def held_back(name):
    return name[:-len(".docx")].rsplit("-", 1)[-1][:1] in "0123"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corpus", nargs="?", default=os.path.join(HERE, "..", "..", "shared", "docx-corpus"))
    parser.add_argument("--dest", default=os.path.join(ROOT, "tests", "fixtures", "docx-corpus"))
    parser.add_argument("--budget", type=int, default=10 * 1000 * 1000)
    parser.add_argument("--dry-run", action="store_true")
    args = parser.parse_args()

    with open(os.path.join(args.corpus, "manifest.tsv"), encoding="utf-8") as manifest:
        lines = manifest.read().splitlines()
    header, rows = lines[0].split("\t"), [line.split("\t") for line in lines[1:]]
    by_file = {row[0]: row for row in rows}
    size = {f: os.path.getsize(os.path.join(args.corpus, "files", f)) for f in by_file}
    candidates = sorted((f for f in by_file if not held_back(f)), key=lambda f: (size[f], f))
    found = {f: constructs_of(os.path.join(args.corpus, "files", f)) for f in candidates}

    why = collections.defaultdict(list)
    for name, _ in CONSTRUCTS:
        for f in [f for f in candidates if name in found[f]][:3]:
            why[f].append(name)
    for f, reason in READER_FAULTS.items():
        if f in found:
            why[f].append(reason)
    for f in candidates:
        if "unreadable" in found[f]:
            why[f].append("unreadable")
    for source in sorted({f.split("/")[0] for f in candidates}):
        own = [f for f in candidates if f.startswith(source + "/")]
        why[own[0]].append("smallest of " + source)
        why[own[-1]].append("biggest of " + source)
    for f in candidates[-3:]:
        why[f].append("among the three biggest")

    picked = sorted(why)
    total = sum(size[f] for f in picked)
    for name, _ in CONSTRUCTS:
        if not any(name in why[f] for f in picked):
            print("no file outside the held-back ones has %s" % name)
    print("%d files, %d bytes; held back: %d of %d" % (len(picked), total, sum(held_back(f) for f in by_file), len(by_file)))
    if total > args.budget:
        sys.exit("over the budget of %d bytes" % args.budget)
    if args.dry_run:
        for f in picked:
            print("%8d %s  %s" % (size[f], f, ", ".join(why[f])))
        return 0

    files = os.path.join(args.dest, "files")
    if os.path.isdir(files):
        shutil.rmtree(files)
    for f in picked:
        os.makedirs(os.path.dirname(os.path.join(files, f)), exist_ok=True)
        shutil.copyfile(os.path.join(args.corpus, "files", f), os.path.join(files, f))
    with open(os.path.join(args.dest, "PROVENANCE.tsv"), "w", encoding="utf-8") as provenance:
        provenance.write("\t".join(header + ["picked for"]) + "\n")
        for f in picked:
            provenance.write("\t".join(by_file[f] + ["; ".join(why[f])]) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
