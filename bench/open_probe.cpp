// The open of a big text file as the editor does it, in one process, run by hand (not a test):
//
//   open-probe FILE [WORKERS]
//
// Opens FILE into a text area with load_text_file (WORKERS threads, 0: the default), then replaces
// the text with a short one (as the New Year page does), then opens it again and cancels halfway.
// Prints the time, the CPU, the longest time the event loop did not turn, the peak and the resident
// memory after each step, so what a big text leaves behind when it goes shows.
#include "core/errors.h"
#include "core/text_area.h"
#include "documents/document_loader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

using namespace vexlin;

namespace {

/// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double status_mib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return -1;
}

void reset_peak()
{
    QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
    if (clear_refs.open(QIODevice::WriteOnly))
        clear_refs.write("5");
}

double cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

/// The longest gap between two turns of the event loop while it is watched.
class Gaps : public QObject {
public:
    Gaps()
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            longest_ = std::max(longest_, double(since_.nsecsElapsed()) / 1e6);
            since_.start();
        });
        timer_.setInterval(0);
    }
    void start()
    {
        longest_ = 0;
        since_.start();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    double longest_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: open-probe FILE [WORKERS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    LoadOptions options;
    options.workers = argc > 2 ? QByteArray(argv[2]).toInt() : 0;

    QWidget window;
    window.resize(800, 600);
    auto* area = new TextArea(&window);
    area->resize(800, 600);
    window.show();
    area->set_content(QStringLiteral("С Новым годом!"));
    QCoreApplication::processEvents();
    std::printf("fresh: RSS %.1f MiB\n", status_mib("VmRSS:"));

    Gaps gaps;
    reset_peak();
    gaps.start();
    QElapsedTimer wall;
    const double cpu = cpu_ms();
    wall.start();
    load_text_file(*area, path, &window, options);
    const double open_ms = double(wall.nsecsElapsed()) / 1e6;
    const double open_cpu = cpu_ms() - cpu;
    const double gap = gaps.stop();
    std::printf("open: %.1f ms (CPU %.1f ms), longest turn %.1f ms, %lld bytes; peak %.1f MiB, RSS %.1f MiB\n",
                open_ms, open_cpu, gap, area->buffer().byte_size(), status_mib("VmHWM:"), status_mib("VmRSS:"));

    wall.start();
    area->set_content(QStringLiteral("С Новым годом!"));
    QCoreApplication::processEvents();
    std::printf("the text replaced by a short one: %.1f ms, RSS %.1f MiB\n", double(wall.nsecsElapsed()) / 1e6,
                status_mib("VmRSS:"));

    // The same open, cancelled halfway by the dialog's button.
    const qint64 size = QFile(path).size();
    qint64 seen = 0;
    options.dialog_after_ms = 0;
    options.after_piece = [&] {
        seen += qMin<qint64>(size, options.piece_bytes);
        if (seen < size / 2)
            return;
        if (auto* dialog = window.findChild<QProgressDialog*>(QString::fromLatin1(load_progress_name)))
            dialog->findChild<QAbstractButton*>()->click();
    };
    try {
        load_text_file(*area, path, &window, options);
        std::printf("the open was not cancelled\n");
    } catch (const Failure& failure) {
        QCoreApplication::processEvents();
        std::printf("cancelled open (%s): RSS %.1f MiB\n", failure.what(), status_mib("VmRSS:"));
    }
    return 0;
}
