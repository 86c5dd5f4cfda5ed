#pragma once

#include <QString>
#include <QTemporaryFile>

#include <cstdio>

namespace vexlin::test {

/// Sends a standard stream to a temporary file while it lives; `text()` reads what was written.
class StreamCapture {
public:
    explicit StreamCapture(std::FILE* stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    QString text() const;

private:
    std::FILE* stream_;
    int fd_;
    QTemporaryFile file_;
    int saved_fd_ = -1;
};

class StderrCapture : public StreamCapture {
public:
    StderrCapture() : StreamCapture(stderr) {}
};

class StdoutCapture : public StreamCapture {
public:
    StdoutCapture() : StreamCapture(stdout) {}
};

}  // namespace vexlin::test
