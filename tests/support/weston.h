#pragma once

#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace vexlin::test {

/// A private Wayland compositor: Weston on its headless backend, drawing with pixman so that its
/// screen can be taken, on a socket of its own in a runtime folder of its own. Everything it starts
/// it stops again, by process id.
///
/// It can be made before the QApplication (whose platform plugin connects at construction): it
/// needs no event loop.
class HeadlessWeston {
public:
    HeadlessWeston(int width = 1024, int height = 768);
    ~HeadlessWeston();
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    /// Whether weston and weston-screenshooter are installed.
    static bool installed();
    /// Empty when the compositor did not come up; otherwise the reason it did not, or nothing.
    QString failure() const { return failure_; }
    bool running() const { return pid_ > 0 && failure_.isEmpty(); }
    QString socket() const { return socket_; }
    QString runtime_directory() const { return runtime_.path(); }
    /// Variables for a Wayland client of this compositor, added to `base`.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    /// Sets them in this process, for a QApplication made after.
    void use_in_this_process() const;

    /// The whole output as the compositor shows it, or a null image.
    QImage screenshot() const;

private:
    QTemporaryDir runtime_;
    QString socket_;
    QString failure_;
    pid_t pid_ = -1;
};

}  // namespace vexlin::test
