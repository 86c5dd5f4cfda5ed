#include "stderr_capture.h"

#include <QFile>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace vexlin::test {

StderrCapture::StderrCapture()
{
    if (!file_.open())
        throw std::runtime_error("cannot create a file for standard error");
    std::fflush(stderr);
    saved_fd_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
}

QString StderrCapture::text() const
{
    std::fflush(stderr);
    QFile reader(file_.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(reader.readAll());
}

}  // namespace vexlin::test
