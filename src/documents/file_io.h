#pragma once

#include <QByteArray>
#include <QString>

namespace vexlin {

/// The largest file `read_regular_file` loads; a larger one is refused before anything is read.
inline constexpr qint64 max_file_bytes = 1024LL * 1024 * 1024;

/// The whole content of a regular file. Directories, FIFOs and devices are refused without
/// blocking, as are files over `limit`. Throws Failure naming the path and the reason.
QByteArray read_regular_file(const QString& path, qint64 limit = max_file_bytes);

/// Replaces the file at `path` with `bytes` atomically: on any failure the file that was there
/// stays untouched and nothing half-written remains. Throws Failure naming the path.
void write_file_atomically(const QString& path, const QByteArray& bytes);

}  // namespace vexlin
