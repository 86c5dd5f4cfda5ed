#!/usr/bin/env python3
"""Reads every .docx of a folder through the editor's open path and compares each reading with
LibreOffice's, word by word.

    scripts/docx-corpus.py [FOLDER] [--readings DIR] [--known TABLE] [--jobs N] [--all]

FOLDER holds SOURCE/NAME.docx (default: ../shared/docx-corpus/files); LibreOffice's reading of
each is READINGS/SOURCE/NAME.txt (default: FOLDER/../libreoffice). Every file is read by a process
of its own (build/bench/docx-read), so a crash or a hang is reported for that file and the run goes
on. Per file it prints one of

    exact         the same words in the same order
    libreoffice   differs only by the differences TABLE puts down to LibreOffice
    differs       words lost (in LibreOffice's reading, not in ours) or invented (the other way)
                  that TABLE does not explain: the reader's own faults
    order         the same words, in another order
    refused       the editor refused the file and LibreOffice could not open it either
    false-refusal the editor refused a file LibreOffice reads
    unchecked     read, but LibreOffice has no reading to compare with
    crashed, hung the reading process died of a signal or ran past --timeout

and a summary. Without --all only the files that are not exact are listed. The exit status is 1
when a file differs, is falsely refused, crashed or hung, or when an entry of TABLE no longer
matches (the difference it explains is gone: delete the entry).

TABLE (default: scripts/docx-corpus-libreoffice.tsv) is tab-separated: file (SOURCE/NAME.docx),
class, side, the words (separated by spaces; \\uXXXX for characters that do not show), and the XML
construct that makes LibreOffice's reading differ there. Side "lost" takes the words out of the
words lost, "invented" out of those invented; side "character" lists pairs THEIRS=OURS, characters
LibreOffice writes where the reader writes another (a symbol font's code and its Unicode
character), put back in LibreOffice's reading before the words are compared.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLASSES = {
    "equation",
    "field-result",
    "frame",
    "combo-box",
    "break-in-control",
    "symbol-or-zero-width",
    "text-box",
    # Not among the classes of the corpus README, each seen in one or two files:
    "html-chunk",  # LibreOffice 7.4 does not import a w:altChunk of HTML; Word does
    "text-in-control",  # it drops text in some block-level w:sdt (docx4j's od:condition controls) that Word shows
    "ruby",  # the reader writes the reading after the base, as docs/docx-reading.md says; LibreOffice drops it
}


def unescape(word):
    return re.sub(r"\\u([0-9a-fA-F]{4})", lambda m: chr(int(m.group(1), 16)), word)


def shown(word):
    """A word as printed: characters that do not show, as \\uXXXX."""
    out = []
    for c in word:
        if c.isprintable() and not 0xE000 <= ord(c) <= 0xF8FF and c not in "\u200b\u200c\u200d\ufeff":
            out.append(c)
        else:
            out.append("\\u%04x" % ord(c))
    return "".join(out)


def words(text):
    return text.replace("\ufeff", "").split()


class Entry:
    def __init__(self, line_number, file, klass, side, words_, construct):
        self.line_number = line_number
        self.file = file
        self.klass = klass
        self.side = side
        self.words = words_
        self.construct = construct


def read_table(path):
    entries = collections.defaultdict(list)
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5:
                sys.exit("%s:%d: expected 5 tab-separated fields, found %d" % (path, number, len(fields)))
            file, klass, side, listed, construct = fields
            if klass not in CLASSES:
                sys.exit("%s:%d: unknown class %r (one of %s)" % (path, number, klass, ", ".join(sorted(CLASSES))))
            if side not in ("lost", "invented", "character"):
                sys.exit("%s:%d: side is 'lost', 'invented' or 'character', not %r" % (path, number, side))
            if not construct.strip():
                sys.exit("%s:%d: name the XML construct that explains the difference" % (path, number))
            entry_words = [unescape(w) for w in listed.split(" ") if w]
            if not entry_words:
                sys.exit("%s:%d: no words" % (path, number))
            if side == "character" and not all(len(w) == 3 and w[1] == "=" for w in entry_words):
                sys.exit("%s:%d: characters go in pairs THEIRS=OURS" % (path, number))
            entries[file].append(Entry(number, file, klass, side, entry_words, construct))
    return entries


def read_one(reader, path, timeout):
    """(state, text, detail, ms, peak KiB) of reading `path` in a process of its own."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    env.setdefault("XDG_RUNTIME_DIR", "/tmp/runtime-%d" % os.getuid())
    started = time.monotonic()
    process = subprocess.Popen([reader, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                               process_group=0)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return "hung", None, "still reading after %g s" % timeout, None, None
    err = err.decode("utf-8", "replace")
    took = re.search(r"took (\d+) ms, peak (-?\d+) KiB", err)
    ms, kib = (int(took.group(1)), int(took.group(2))) if took else (None, None)
    if process.returncode < 0:
        return "crashed", None, "signal %s" % signal.Signals(-process.returncode).name, ms, kib
    if process.returncode == 2:
        reason = re.search(r"refused: (.*)", err)
        return "refused", None, reason.group(1) if reason else err.strip(), ms, kib
    if process.returncode != 0:
        return "crashed", None, "exit status %d: %s" % (process.returncode, err.strip()[-300:]), ms, kib
    return "read", out.decode("utf-8", "replace"), "", ms, kib


def subtract(counter, listed):
    """Takes the listed words out of `counter`; True if every one of them was there."""
    remaining = collections.Counter(listed)
    if any(counter[w] < n for w, n in remaining.items()):
        return False
    counter.subtract(remaining)
    return True


def compare(ours, theirs, entries):
    """(state, lost, invented, explained classes, stale entries)."""
    explained, stale = [], []
    for entry in (e for e in entries if e.side == "character"):
        if all(pair[0] in theirs for pair in entry.words):
            for pair in entry.words:
                theirs = theirs.replace(pair[0], pair[2])
            explained.append(entry.klass)
        else:
            stale.append(entry)
    entries = [e for e in entries if e.side != "character"]
    mine, reference = words(ours), words(theirs)
    if mine == reference:
        return ("libreoffice" if explained else "exact"), [], [], explained, stale + entries
    lost = collections.Counter(reference) - collections.Counter(mine)
    invented = collections.Counter(mine) - collections.Counter(reference)
    if not lost and not invented:
        return "order", [], [], explained, stale + entries
    for entry in entries:
        if subtract(lost if entry.side == "lost" else invented, entry.words):
            explained.append(entry.klass)
        else:
            stale.append(entry)
    lost, invented = +lost, +invented

    def in_order(counter, sequence):
        left, result = collections.Counter(counter), []
        for w in sequence:
            if left[w] > 0:
                left[w] -= 1
                result.append(w)
        return result

    lost_words, invented_words = in_order(lost, reference), in_order(invented, mine)
    return ("differs" if lost_words or invented_words else "libreoffice"), lost_words, invented_words, explained, stale


def listing(ws, most=24):
    most = most or len(ws)
    text = " ".join(shown(w) for w in ws[:most])
    return text + (" ... (%d more)" % (len(ws) - most) if len(ws) > most else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", nargs="?", default=os.path.join(HERE, "..", "..", "shared", "docx-corpus", "files"))
    parser.add_argument("--readings", help="LibreOffice's readings (default: FOLDER/../libreoffice)")
    parser.add_argument("--known", default=os.path.join(HERE, "docx-corpus-libreoffice.tsv"))
    parser.add_argument("--reader", default=os.path.join(ROOT, "build", "bench", "docx-read"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds before a reading counts as hung")
    parser.add_argument("--all", action="store_true", help="list the exact files too")
    parser.add_argument("--words", type=int, default=24, help="words listed at most per file and side (0: all)")
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    readings = args.readings or os.path.join(os.path.dirname(folder), "libreoffice")
    if not os.access(args.reader, os.X_OK):
        sys.exit("%s is missing: build it with cmake --build build --target docx-read" % args.reader)
    table = read_table(args.known) if args.known and os.path.exists(args.known) else {}

    files = []
    for base, _, names in os.walk(folder):
        files += [os.path.relpath(os.path.join(base, n), folder) for n in names if n.endswith(".docx")]
    files.sort()
    if not files:
        sys.exit("no .docx under %s" % folder)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda f: read_one(args.reader, os.path.join(folder, f), args.timeout), files))

    counts = collections.Counter()
    explained_by = collections.Counter()
    problems = 0
    slowest = (0, "")
    hungriest = (0, "")
    stale_entries = []
    lost_total = invented_total = 0
    for file, (state, text, detail, ms, kib) in zip(files, results):
        if ms is not None and ms > slowest[0]:
            slowest = (ms, file)
        if kib is not None and kib > hungriest[0]:
            hungriest = (kib, file)
        reading_path = os.path.join(readings, file[: -len(".docx")] + ".txt")
        reference = None
        if os.path.exists(reading_path):
            with open(reading_path, encoding="utf-8", errors="replace") as r:
                reference = r.read()
        entries = table.get(file, [])
        lost = invented = []
        # The entries of a file that was not read wait for it to be read again.
        if state == "refused":
            if reference is not None:
                state = "false-refusal"
        elif state == "read":
            if reference is None:
                state = "unchecked"
                stale_entries += entries
            else:
                state, lost, invented, explained, stale = compare(text, reference, entries)
                explained_by.update(set(explained))
                stale_entries += stale
        counts[state] += 1
        if state in ("differs", "order", "false-refusal", "crashed", "hung"):
            problems += 1
        lost_total += len(lost)
        invented_total += len(invented)
        if state != "exact" or args.all:
            line = "%-13s %s" % (state, file)
            if detail:
                line += "  (%s)" % detail
            print(line)
            if lost:
                print("    lost %d: %s" % (len(lost), listing(lost, args.words)))
            if invented:
                print("    invented %d: %s" % (len(invented), listing(invented, args.words)))
    for entry in stale_entries:
        print("stale entry   %s:%d %s %s %s: %s" % (args.known, entry.line_number, entry.file,
                                                  entry.klass, entry.side, listing(entry.words)))

    print()
    print("files %d: exact %d, libreoffice's differences only %d, reader's differences %d (lost %d words, "
          "invented %d), in another order %d, refused %d (LibreOffice failing too), false refusals %d, "
          "crashed %d, hung %d, without a reading to compare %d"
          % (len(files), counts["exact"], counts["libreoffice"], counts["differs"], lost_total, invented_total,
             counts["order"], counts["refused"], counts["false-refusal"], counts["crashed"], counts["hung"],
             counts["unchecked"]))
    if explained_by:
        print("files with differences put down to LibreOffice, by class: "
              + ", ".join("%s %d" % kv for kv in sorted(explained_by.items())))
    if stale_entries:
        print("stale table entries: %d" % len(stale_entries))
    print("slowest %d ms (%s), highest peak %d KiB (%s)" % (slowest[0], slowest[1], hungriest[0], hungriest[1]))
    return 1 if problems or stale_entries else 0


if __name__ == "__main__":
    sys.exit(main())
