#include "documents/file_io.h"

#include "app/errors.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlin {

namespace {

QString system_reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

QByteArray read_regular_file(const QString& path, qint64 limit)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
    const QByteArray native = QFile::encodeName(path);
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        throw file_failure(path, system_reason(errno));

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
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
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    // Read one byte past the size we were told, to see a file that grew meanwhile.
    const qint64 expected = info.st_size;
    QByteArray bytes(expected + 1, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw file_failure(path, system_reason(errno));
        }
        if (got == 0)
            break;
        filled += got;
        if (filled == bytes.size()) {
            if (bytes.size() > limit)
                throw file_failure(path, QStringLiteral("grew beyond the size limit while being read"));
            bytes.resize(qMin<qint64>(bytes.size() * 2, limit + 1));
        }
    }
    bytes.resize(filled);
    return bytes;
}

void write_file_atomically(const QString& path, const QByteArray& bytes)
{
    // The new file is renamed over the old one: over a device or a FIFO that would replace the
    // node itself (a root user saving to /dev/full would lose the device), so only regular files
    // are replaced.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            throw file_failure(path, QStringLiteral("is a directory"));
        if (!S_ISREG(info.st_mode))
            throw file_failure(path, QStringLiteral("is not a regular file"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw file_failure(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw file_failure(path, reason);
    }
    if (!file.commit())
        throw file_failure(path, file.errorString());
}

}  // namespace vexlin
