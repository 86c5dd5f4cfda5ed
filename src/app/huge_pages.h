#pragma once

namespace vexlin {

/// Starts the program again at once, as the same process, with glibc told to back its large
/// allocations with transparent huge pages; returns only when that is not done: the environment
/// already tunes glibc, or the restart failed.
///
/// Opening a text of a hundred megabytes fills about 280 MiB a page at a time. Where the system
/// gives huge pages only to memory that asks for them (the usual "madvise" setting), every 4 KiB
/// page costs a fault; with huge pages the faults fall from 65,000 to 10,000 and the open takes
/// a sixth less time. glibc reads the setting only when a program starts, so the libraries are
/// loaded twice: about 40 ms more before the first frame (155 ms against 197 ms).
///
/// glibc gives that advice only for its main arena, not for the arenas it makes for other threads,
/// so every thread is also told to allocate from the main arena: a worker that takes a big .docx
/// apart otherwise faults its memory in 4 KiB at a time (100,000 paragraphs: 242-318 ms in twelve
/// runs, against 81-87 ms in three of four, to read the package and take its text out).
void restart_with_huge_pages(char** argv);

}  // namespace vexlin
