/*
 * Redirects a stream by swapping its descriptor, and swaps it back on destruction.
 */
#include "stderr_capture.h"

#include <QFile>

#include <stdexcept>
#include <unistd.h>

namespace vexlin::test {

StreamCapture::StreamCapture(std::FILE* stream) : stream_(stream), fd_(::fileno(stream))
{
    if (!file_.open())
        throw std::runtime_error("cannot create a file for a captured stream");
    // Earlier buffered output still goes to the old target.
    std::fflush(stream_);
    saved_fd_ = ::dup(fd_);
    ::dup2(file_.handle(), fd_);
}

StreamCapture::~StreamCapture()
{
    std::fflush(stream_);
    ::dup2(saved_fd_, fd_);
    ::close(saved_fd_);
}

QString StreamCapture::text() const
{
    // Buffered text reaches the file first; reading through a second handle leaves the write
    // position alone.
    std::fflush(stream_);
    QFile reader(file_.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(reader.readAll());
}

}  // namespace vexlin::test
