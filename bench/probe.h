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
/// <spawn-ns> is CLOCK_MONOTONIC when the bench started this process.
int run_probe(int argc, char** argv, const QStringList& arguments);

/// CLOCK_MONOTONIC in nanoseconds.
qint64 monotonic_ns();

}  // namespace vexlin::bench
