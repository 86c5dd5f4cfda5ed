#pragma once

#include <QString>
#include <QTemporaryFile>

namespace vexlin::test {

/// Sends standard error to a temporary file while it lives; `text()` reads what was written.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QString text() const;

private:
    QTemporaryFile file_;
    int saved_fd_ = -1;
};

}  // namespace vexlin::test
