#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace vexlin {

/// The largest file `read_regular_file` loads; a larger one is refused before anything is read.
inline constexpr qint64 max_file_bytes = 1024LL * 1024 * 1024;

/// A regular file open for reading in pieces, checked as `read_regular_file` checks it.
class RegularFile {
public:
    /// Throws Failure naming the path and the reason.
    explicit RegularFile(const QString& path, qint64 limit = max_file_bytes);
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    const QString& path() const { return path_; }
    /// The size when the file was opened; it may change while it is read.
    qint64 size() const { return size_; }
    qint64 limit() const { return limit_; }
    /// Up to `capacity` bytes into `buffer`; 0 at the end. Throws Failure, also when the file has
    /// grown past the limit.
    qint64 read(char* buffer, qint64 capacity);

private:
    QString path_;
    qint64 limit_;
    qint64 size_ = 0;
    qint64 taken_ = 0;
    int fd_ = -1;
};

/// Everything left to read in `file`.
QByteArray read_all(RegularFile& file);

/// The whole content of a regular file. Directories, FIFOs and devices are refused without
/// blocking, as are files over `limit`. Throws Failure naming the path and the reason.
QByteArray read_regular_file(const QString& path, qint64 limit = max_file_bytes);

/// The steps of an atomic write, in their order.
enum class WriteStep {
    written,   ///< every byte is in the new file, which has no name yet (or a temporary one)
    synced,    ///< and on the disk
    named,     ///< the new file has its temporary name beside the target, just before the rename
    replaced,  ///< the new file has the target's name
};

/// What a caller may see of an atomic write while it runs, on the thread that writes.
struct WriteWatch {
    /// After each piece, with the bytes written so far. What it throws stops the write as a
    /// failure of the text would: the old file stays.
    std::function<void(qint64)> progress;
    /// At each step: where a test stops the write, or the process.
    std::function<void(WriteStep)> step;
};

/// Replaces the file at `path` with `bytes` atomically: on any failure the file that was there
/// stays untouched and nothing half-written remains. Throws Failure naming the path.
void write_file_atomically(const QString& path, const QByteArray& bytes, const WriteWatch& watch = {});

/// Receives the bytes of a file being written, a piece at a time.
using ByteSink = std::function<void(QByteArrayView)>;

/// As above, with the bytes produced piece by piece: `produce` hands each piece to the sink it is
/// given, so a big file never has to be in memory whole. Pieces are gathered and written several
/// at a time: each must stay as it is until `produce` returns (the leaves of a text that does not
/// change meanwhile, say).
///
/// Where the file system can, the new file is made without a name (O_TMPFILE) and named only once
/// it is whole and on the disk: a new target by linking it there, an existing one by linking it to
/// a temporary name and renaming that over the target. A process killed on the way leaves no file
/// behind, but for the instant between that link and the rename. Elsewhere it is written under a
/// temporary name from the start. Either way the temporary names have a form of their own, and a
/// save removes what an earlier one of ours left beside its target (see stray_temporary_files).
void write_file_atomically(const QString& path, const std::function<void(const ByteSink&)>& produce,
                           const WriteWatch& watch = {});

/// Files beside `path` that an interrupted write_file_atomically of `path` left: regular files of
/// this user whose name is the temporary name it gives, and which no write can still be using.
QStringList stray_temporary_files(const QString& path);

}  // namespace vexlin
