#include "core/file_io.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

void write_file_atomically(const QString& path, const QByteArray& bytes, const WriteWatch& watch)
{
    write_file_atomically(path, [&bytes](const ByteSink& sink) { sink(bytes); }, watch);
}

namespace {

/// Bytes gathered for one write call.
constexpr qint64 batch_bytes = 4 << 20;

/// The temporary names of a write: "." + the target's name + this + sixteen hexadecimal digits
/// (the file's inode number where the file was made without a name).
constexpr char temporary_infix[] = ".vexlin-";

QByteArray temporary_name(const QByteArray& target_name, quint64 number)
{
    return '.' + target_name + temporary_infix + QByteArray::number(number, 16).rightJustified(16, '0');
}

bool is_temporary_name(const QByteArray& name, const QByteArray& target_name)
{
    const QByteArray prefix = '.' + target_name + temporary_infix;
    if (name.size() != prefix.size() + 16 || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

/// The new file of a write, until it has the target's name: closed and, if it has a name of its
/// own still, removed, unless it was put in place.
class NewFile {
public:
    NewFile(const QString& path) : path_(path)
    {
        // A link is followed: the file it names is replaced, the link stays.
        const QFileInfo info(path);
        const QByteArray native = QFile::encodeName(info.isSymLink() && info.exists() ? info.canonicalFilePath() : path);
        const qsizetype slash = native.lastIndexOf('/');
        folder_ = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
        name_ = native.mid(slash + 1);
        // As a new file by any other program: the permissions the umask leaves; an existing
        // target's own are given to it before it takes the name.
        mode_ = 0666;
        struct stat target {};
        if (::stat(native.constData(), &target) == 0) {
            exists_ = true;
            mode_ = target.st_mode & 07777;
            // As QSaveFile, so that a read-only file or file system is reported alike.
            if (::access(native.constData(), W_OK) != 0)
                throw file_failure(path, QStringLiteral("Existing file %1 is not writable").arg(path));
        }
#ifdef O_TMPFILE
        // Naming it later needs either the right to link by descriptor or /proc.
        if (::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0) {
            fd_ = ::open(folder_.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                throw file_failure(path, system_reason(errno));
        }
#endif
        if (fd_ >= 0) {
            anonymous_ = true;
        } else {
            for (int attempt = 0; fd_ < 0; ++attempt) {
                temporary_ = folder_ + '/' + temporary_name(name_, QRandomGenerator::global()->generate64());
                fd_ = ::open(temporary_.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
                if (fd_ < 0 && (errno != EEXIST || attempt > 100))
                    throw file_failure(path, system_reason(errno));
            }
        }
        // Held for as long as the file is ours to write: a save that finds it left beside the
        // target takes it for a leftover only when it can take this lock.
        ::flock(fd_, LOCK_EX);
    }
    ~NewFile()
    {
        if (!temporary_.isEmpty())
            ::unlink(temporary_.constData());
        close();
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }

    /// Removes what an earlier write of this target left; this write's own file, locked, is not
    /// taken for one.
    void remove_strays() const
    {
        for (const QString& stray : stray_temporary_files(path_))
            ::unlink(QFile::encodeName(stray).constData());
    }

    /// On the disk, with the target's permissions, then in the target's place.
    void put_in_place(const WriteWatch& watch)
    {
        if (::fchmod(fd_, exists_ ? mode_ : mode_ & ~current_umask()) != 0)
            throw file_failure(path_, system_reason(errno));
        if (::fdatasync(fd_) != 0)
            throw file_failure(path_, system_reason(errno));
        step(watch, WriteStep::synced);
        const QByteArray target = folder_ + '/' + name_;
        if (anonymous_) {
            // A new target takes the name at once; where another file came first, as below.
            if (!exists_ && link_to(target) == 0) {
                step(watch, WriteStep::named);
                step(watch, WriteStep::replaced);
                close();
                return;
            }
            struct stat info {};
            ::fstat(fd_, &info);
            const QByteArray temporary = folder_ + '/' + temporary_name(name_, quint64(info.st_ino));
            if (link_to(temporary) != 0)
                throw file_failure(path_, system_reason(errno));
            temporary_ = temporary;
        }
        step(watch, WriteStep::named);
        if (::rename(temporary_.constData(), target.constData()) != 0)
            throw file_failure(path_, system_reason(errno));
        temporary_.clear();
        step(watch, WriteStep::replaced);
        close();
    }

private:
    static void step(const WriteWatch& watch, WriteStep step)
    {
        if (watch.step)
            watch.step(step);
    }

    static mode_t current_umask()
    {
        // Read by setting it; put straight back. Nothing else here creates files meanwhile.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return mask;
    }

    int link_to(const QByteArray& name) const
    {
#ifdef AT_EMPTY_PATH
        if (::linkat(fd_, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL)
            return -1;
#endif
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd_);
        return ::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
    }

    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    QString path_;
    QByteArray folder_;
    QByteArray name_;
    QByteArray temporary_;  ///< the name the new file has beside the target, if any
    mode_t mode_ = 0666;
    bool exists_ = false;
    bool anonymous_ = false;
    int fd_ = -1;
};

/// Writes the pieces of a file as they come. The first ones are gathered and handed to the page
/// cache a few MiB to a call; past direct_from_bytes the rest goes through an aligned buffer
/// straight to the disk (O_DIRECT), so a big save neither waits for the kernel to find and prepare
/// page-cache pages for all of it nor has them to write back at the end. Where the file system
/// refuses direct writes, all of it goes through the page cache.
class PieceWriter {
public:
    PieceWriter(int fd, const QString& path, EarlyWriteback& writeback, const WriteWatch& watch)
        : fd_(fd), path_(path), writeback_(writeback), watch_(watch)
    {
    }
    ~PieceWriter() { std::free(buffer_); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void add(QByteArrayView piece)
    {
        if (piece.isEmpty())
            return;
        if (buffer_) {
            copy_in(piece.data(), std::size_t(piece.size()));
            return;
        }
        batch_.push_back({const_cast<char*>(piece.data()), std::size_t(piece.size())});
        batched_ += piece.size();
        if (batched_ >= batch_bytes || batch_.size() >= IOV_MAX) {
            flush_batch();
            if (written_ >= direct_from_bytes && !direct_refused_)
                start_direct();
        }
    }

    void finish()
    {
        flush_batch();
        if (!buffer_)
            return;
        // The whole blocks straight to the disk, the rest through the page cache.
        const std::size_t whole = filled_ / alignment * alignment;
        write_buffer(whole);
        set_direct(false);
        write_all(buffer_ + whole, filled_ - whole);
        count(qint64(filled_ - whole));
        filled_ = 0;
    }

private:
    static constexpr qint64 direct_from_bytes = 16 << 20;
    static constexpr std::size_t alignment = 4096;
    static constexpr std::size_t buffer_bytes = 4 << 20;

    void count(qint64 bytes)
    {
        written_ += bytes;
        writeback_.written(written_);
        if (watch_.progress)
            watch_.progress(written_);
    }

    void flush_batch()
    {
        std::size_t first = 0;
        while (first < batch_.size()) {
            const int n_iov = int(qMin<std::size_t>(batch_.size() - first, IOV_MAX));
            const ssize_t n = ::writev(fd_, batch_.data() + first, n_iov);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw file_failure(path_, system_reason(errno));
            }
            // A short write: on from where it stopped.
            std::size_t left = std::size_t(n);
            while (first < batch_.size() && left >= batch_[first].iov_len)
                left -= batch_[first++].iov_len;
            if (left > 0) {
                batch_[first].iov_base = static_cast<char*>(batch_[first].iov_base) + left;
                batch_[first].iov_len -= left;
            }
        }
        batch_.clear();
        const qint64 bytes = batched_;
        batched_ = 0;
        count(bytes);
    }

    void start_direct()
    {
        void* memory = nullptr;
        if (::posix_memalign(&memory, alignment, buffer_bytes) != 0)
            return;
        buffer_ = static_cast<char*>(memory);
        head_ = std::size_t((alignment - std::size_t(written_) % alignment) % alignment);
    }

    void copy_in(const char* data, std::size_t size)
    {
        if (head_ > 0) {
            // Direct writes start at a block boundary: up to it through the page cache.
            const std::size_t n = qMin(size, head_);
            write_all(data, n);
            count(qint64(n));
            head_ -= n;
            data += n;
            size -= n;
        }
        while (size > 0) {
            const std::size_t n = qMin(size, buffer_bytes - filled_);
            std::memcpy(buffer_ + filled_, data, n);
            filled_ += n;
            data += n;
            size -= n;
            if (filled_ == buffer_bytes) {
                write_buffer(buffer_bytes);
                filled_ = 0;
            }
        }
    }

    /// The first `size` bytes of the buffer, a whole number of blocks.
    void write_buffer(std::size_t size)
    {
        Q_ASSERT(size % alignment == 0);
        if (size == 0)
            return;
        if (!direct_refused_)
            set_direct(true);
        write_all(buffer_, size);
        count(qint64(size));
    }

    void set_direct(bool on)
    {
        if (direct_ == on)
            return;
#ifdef O_DIRECT
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0 && ::fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0)
            direct_ = on;
        else if (on)
            direct_refused_ = true;
#else
        // Systems without direct writes (macOS has F_NOCACHE instead) write through the cache.
        if (on)
            direct_refused_ = true;
#endif
    }

    void write_all(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EINVAL && direct_) {
                    // Not on this file system after all: the page cache takes the rest.
                    set_direct(false);
                    direct_refused_ = true;
                    continue;
                }
                throw file_failure(path_, system_reason(errno));
            }
            data += n;
            size -= std::size_t(n);
        }
    }

    const int fd_;
    const QString& path_;
    EarlyWriteback& writeback_;
    const WriteWatch& watch_;
    std::vector<iovec> batch_;
    qint64 batched_ = 0;
    qint64 written_ = 0;
    char* buffer_ = nullptr;
    std::size_t filled_ = 0;
    std::size_t head_ = 0;  ///< bytes still to go through the page cache before the first block
    bool direct_ = false;
    bool direct_refused_ = false;
};

}  // namespace

QStringList stray_temporary_files(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
    const QByteArray name = native.mid(slash + 1);
    QStringList strays;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return strays;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray candidate(entry->d_name);
        if (!is_temporary_name(candidate, name))
            continue;
        const QByteArray full = folder + '/' + candidate;
        // Not followed if a link: only a regular file of this user, with no other name, that no
        // write holds.
        const int fd = ::open(full.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat info {};
        const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && info.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (ours)
            strays.append(QFile::decodeName(full));
    }
    ::closedir(dir);
    return strays;
}

void write_file_atomically(const QString& path, const std::function<void(const ByteSink&)>& produce,
                           const WriteWatch& watch)
{
    ReplacedFile replaced(path);
    NewFile file(path);
    file.remove_strays();
    {
        // Done with the file, even when the writing fails, before it is closed.
        EarlyWriteback writeback(file.fd());
        PieceWriter writer(file.fd(), path, writeback, watch);
        produce([&writer](QByteArrayView piece) { writer.add(piece); });
        writer.finish();
        if (watch.step)
            watch.step(WriteStep::written);
    }
    file.put_in_place(watch);
    replaced.let_go_in_background();
}

}  // namespace vexlin
