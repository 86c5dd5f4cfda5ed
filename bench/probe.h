#pragma once

#include <QStringList>

namespace vexlin::bench {

/// Runs one measurement inside this process, as a child of the bench, and prints its results as
/// one line "result key=value ..." on standard output. `arguments` are what followed "--probe":
///   startup <spawn-ns>                 start-up to the first painted frame
///   open <spawn-ns> <file>             start-up, then open_file until painted and idle
///   type <spawn-ns> <file>             open, then keystrokes at the end until each is painted
///   save <spawn-ns> <file> <out>       open, then save_file to <out>
///   decode <spawn-ns> <file>           read and decode, no window
///   docx-read <spawn-ns> <file> <n>    open_file of a .docx of the first n generated lines as
///                                      paragraphs until painted, then docx::read_text alone
///   docx-write <spawn-ns> <n> <out>    the first n generated lines in the area, save_file to the
///                                      .docx name <out> (read back), then docx::write_package alone
///   festive <spawn-ns> <file> <command>  open, then the festive menu command until painted
///   snow <spawn-ns> <ms>               the start page idle for <ms>, then snowing for <ms>: CPU
///                                      shares (and the X server's, if VEXLIN_BENCH_X_SERVER_PID)
/// <spawn-ns> is CLOCK_MONOTONIC when the bench started this process.
int run_probe(int argc, char** argv, const QStringList& arguments);

/// CLOCK_MONOTONIC in nanoseconds.
qint64 monotonic_ns();

}  // namespace vexlin::bench
