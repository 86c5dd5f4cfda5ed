#include "documents/document_saver.h"

#include "core/errors.h"
#include "core/services.h"
#include "core/text_area.h"
#include "documents/open_save.h"
#include "text/input_hold.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace vexlin {

namespace {

int saves_running = 0;

/// One save: the worker that writes, the local event loop that waits for it, the dialog.
class SaveRun : public QObject {
public:
    SaveRun(TextArea& area, QWidget* window) : area_(area), window_(window)
    {
        // The worker reads the text of the window's area: the window stays until it is done.
        if (window)
            window->installEventFilter(this);
    }

    ~SaveRun() override { delete dialog_.data(); }

    void run(const QString& path, Timers& timers, const SaveOptions& options)
    {
        const std::pair<qsizetype, qsizetype> trimmed = area_.trimmed_bounds();
        total_bytes_ = qMax<qint64>(1, area_.buffer().byte_size());
        timers.single_shot(options.dialog_after_ms, this, [this] { show_dialog(); });
        // Cancel stops the save until the new file takes a name; after that it is as good as done.
        const auto stop_if_cancelled = [this, &path] {
            if (cancelled_)
                throw file_failure(path, QStringLiteral("saving was cancelled"));
        };
        WriteWatch watch;
        watch.step = [&options, &stop_if_cancelled](WriteStep step) {
            if (options.step)
                options.step(step);
            if (step == WriteStep::written || step == WriteStep::synced)
                stop_if_cancelled();
        };
        watch.progress = [this, &stop_if_cancelled](qint64 written) {
            written_ = written;
            stop_if_cancelled();
        };
        // The text does not change while the worker reads it: input is held, closing the window is
        // refused, and the commands that replace the text refuse while save_running().
        std::thread worker([&] {
            try {
                write_document(path, area_.buffer(), trimmed.first, trimmed.second, watch);
            } catch (...) {
                failure_ = std::current_exception();
            }
            QMetaObject::invokeMethod(this, [this] { loop_.quit(); }, Qt::QueuedConnection);
        });
        loop_.exec();
        worker.join();
        if (failure_)
            std::rethrow_exception(failure_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == window_) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    void show_dialog()
    {
        auto* dialog = new QProgressDialog(QStringLiteral("Сохранение файла…"), QStringLiteral("Отмена"), 0, 1000, window_);
        dialog->setObjectName(QString::fromLatin1(save_progress_name));
        dialog->setWindowTitle(QStringLiteral("Сохранение файла"));
        // Not modal and not taking the focus: what the user types goes on to the editor's window,
        // where it is held until the save ends.
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        // The bar is set directly: QProgressDialog::setValue may run the event loop.
        auto* bar = dialog->findChild<QProgressBar*>();
        const auto update = [this, bar] { bar->setValue(int(qMin<qint64>(1000, written_ * 1000 / total_bytes_))); };
        update();
        auto* ticks = new QTimer(dialog);
        connect(ticks, &QTimer::timeout, dialog, update);
        ticks->start(100);
        connect(dialog, &QProgressDialog::canceled, this, [this] { cancelled_ = true; });
        dialog_ = dialog;
        hold_.let_through(dialog);
        dialog->show();
    }

    TextArea& area_;
    QPointer<QWidget> window_;
    QPointer<QProgressDialog> dialog_;
    QEventLoop loop_;
    std::exception_ptr failure_;
    std::atomic<qint64> written_{0};
    std::atomic<bool> cancelled_{false};
    qint64 total_bytes_ = 1;
    text::InputHold hold_;
};

}  // namespace

void save_document(TextArea& area, const QString& path, QWidget* window, Timers& timers, const SaveOptions& options)
{
    ++saves_running;
    struct Running {
        ~Running() { --saves_running; }
    } running;
    SaveRun run(area, window);
    run.run(path, timers, options);
}

bool save_running()
{
    return saves_running > 0;
}

}  // namespace vexlin
