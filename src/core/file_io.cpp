#include "core/file_io.h"

#include "core/errors.h"

#include <QFile>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlin {

namespace {

QString system_reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/// Sends a big file to the disk while the rest of it is still being produced, so that the wait
/// for the disk at the end covers only the last of it. Every 8 MB the kernel is asked to start
/// writing. That alone leaves the disk's own cache, which some disks write out only when a sync
/// asks for it, so every 32 MB a thread of its own also syncs what has been written so far, while
/// the writing goes on.
class EarlyWriteback {
public:
    explicit EarlyWriteback(int fd) : fd_(fd) {}
    ~EarlyWriteback()
    {
        if (syncer_.joinable())
            syncer_.join();
    }
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    /// After each write, with the bytes written so far.
    void written(qint64 total)
    {
#ifdef __linux__
        if (total - started_ >= start_bytes) {
            // Only a hint: where it is not supported, the syncs do all the work.
            ::sync_file_range(fd_, started_, total - started_, SYNC_FILE_RANGE_WRITE);
            started_ = total;
        }
#endif
        if (total - synced_ < sync_bytes || syncing_.exchange(true))
            return;
        if (syncer_.joinable())
            syncer_.join();
        try {
            syncer_ = std::thread([this] {
                ::fdatasync(fd_);  // its failure is the final sync's to report
                syncing_ = false;
            });
            synced_ = total;
        } catch (const std::system_error&) {
            syncing_ = false;  // no thread to spare: the final sync does it all
        }
    }

private:
    static constexpr qint64 start_bytes = 8 << 20;
    static constexpr qint64 sync_bytes = 32 << 20;

    const int fd_;
    qint64 started_ = 0;
    qint64 synced_ = 0;
    std::atomic<bool> syncing_{false};
    std::thread syncer_;
};

/// The file a save replaces, held open until the new one has taken its name. Whoever lets go of
/// the last reference to a file that has lost its name frees its blocks, which on a file system
/// that discards freed blocks is slow for a big file, and the rename would spend it while the user
/// waits. Held, the rename only swaps the names, and a thread of its own frees the blocks.
class ReplacedFile {
public:
    /// Refuses a directory or anything but a regular file: renaming over a device or a FIFO
    /// would replace the node itself (a root user saving to /dev/full would lose the device).
    explicit ReplacedFile(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        struct stat info {};
#ifdef O_PATH
        // O_PATH opens without reading, so it neither needs the right to read nor waits on a FIFO.
        // Not held (out of descriptors, say), the file is still looked at.
        fd_ = ::open(native.constData(), O_PATH | O_CLOEXEC);
        const int found = fd_ >= 0 ? ::fstat(fd_, &info) : ::stat(native.constData(), &info);
#else
        const int found = ::stat(native.constData(), &info);
#endif
        if (found != 0)
            return;  // nothing there yet, or nothing the save could replace either
        if (!S_ISREG(info.st_mode)) {
            // A constructor that throws gets no destructor.
            if (fd_ >= 0)
                ::close(fd_);
            throw file_failure(path, S_ISDIR(info.st_mode) ? QStringLiteral("is a directory")
                                                           : QStringLiteral("is not a regular file"));
        }
    }
    ~ReplacedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    /// Called once the new file has the name: the old one is gone but for this reference.
    void let_go_in_background()
    {
        if (fd_ < 0)
            return;
        try {
            std::thread([fd = fd_] { ::close(fd); }).detach();
            fd_ = -1;
        } catch (const std::system_error&) {
            // No thread to spare: the destructor lets go here and now.
        }
    }

private:
    int fd_ = -1;
};

}  // namespace

RegularFile::RegularFile(const QString& path, qint64 limit) : path_(path), limit_(limit)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
    const QByteArray native = QFile::encodeName(path);
    fd_ = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
        throw file_failure(path, system_reason(errno));
    try {
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            throw file_failure(path, system_reason(errno));
        if (S_ISDIR(info.st_mode))
            throw file_failure(path, QStringLiteral("is a directory"));
        if (!S_ISREG(info.st_mode))
            throw file_failure(path, QStringLiteral("is not a regular file"));
        if (info.st_size > limit) {
            throw file_failure(path, QStringLiteral("is too large (%1 bytes; the limit is %2)")
                                         .arg(info.st_size)
                                         .arg(limit));
        }
        size_ = info.st_size;
    } catch (...) {
        ::close(fd_);
        throw;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)), limit_(other.limit_), size_(other.size_), taken_(other.taken_), fd_(other.fd_)
{
    other.fd_ = -1;
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

qint64 RegularFile::read(char* buffer, qint64 capacity)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, static_cast<size_t>(capacity));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw file_failure(path_, system_reason(errno));
        }
        taken_ += got;
        if (taken_ > limit_)
            throw file_failure(path_, QStringLiteral("grew beyond the size limit while being read"));
        return got;
    }
}

QByteArray read_all(RegularFile& file)
{
    // Read one byte past the size we were told, to see a file that grew meanwhile.
    QByteArray bytes(file.size() + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(qMin<qint64>(bytes.size() * 2, file.limit() + 1));
        const qint64 got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

QByteArray read_regular_file(const QString& path, qint64 limit)
{
    RegularFile file(path, limit);
    return read_all(file);
}

void write_file_atomically(const QString& path, const QByteArray& bytes)
{
    write_file_atomically(path, [&bytes](const ByteSink& sink) { sink(bytes); });
}

void write_file_atomically(const QString& path, const std::function<void(const ByteSink&)>& produce)
{
    ReplacedFile replaced(path);
    QSaveFile file(path);
    // Unbuffered: in Qt 6.4 a write that fails only when commit() flushes the buffer (a small text
    // on a full disk) is not noticed, and the empty temporary file replaces the earlier one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw file_failure(path, file.errorString());
    try {
        // Done with the file, even when the writing fails, before it is closed below.
        EarlyWriteback writeback(file.handle());
        qint64 written = 0;
        produce([&](QByteArrayView piece) {
            errno = 0;
            if (file.write(piece.data(), piece.size()) != piece.size()) {
                // Qt says "Unknown error" for a short write; the system's reason says more.
                throw file_failure(path, errno != 0 ? system_reason(errno) : file.errorString());
            }
            written += piece.size();
            writeback.written(written);
        });
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    if (!file.commit())
        throw file_failure(path, file.errorString());
    replaced.let_go_in_background();
}

}  // namespace vexlin
