#include "documents/document_loader.h"

#include "core/errors.h"
#include "core/text_area.h"
#include "documents/docx.h"
#include "text/input_hold.h"
#include "core/file_io.h"
#include "core/text_codec.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexlin {

namespace {

/// One piece of the file, checked and made ready for the buffer on the worker thread, so that the
/// interface thread only joins it to the text.
struct Piece {
    text::Fragment text;
    qint64 bytes = 0;
    /// The size of the whole text in bytes, as known when the piece was read.
    qint64 total_bytes = 0;
};

/// What a load reads on the worker thread: UTF-8 text, a piece at a time. A text file is its own text.
class TextSource {
public:
    explicit TextSource(RegularFile file) : file_(std::move(file)) {}
    virtual ~TextSource() = default;
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;

    const QString& path() const { return file_.path(); }
    /// The text's size in bytes, as far as it is known.
    virtual qint64 size() const { return file_.size(); }
    /// Up to `capacity` bytes of the text into `buffer`; 0 at its end. Throws Failure.
    virtual qint64 read(char* buffer, qint64 capacity) { return file_.read(buffer, capacity); }
    /// Why text that is not UTF-8 is refused; empty: with the offset of the first bad byte.
    virtual QString invalid_text_reason() const { return {}; }

protected:
    RegularFile file_;
};

/// The paragraphs of a .docx package: the package is read and its text taken out at the first read,
/// on the worker thread like the rest.
class DocxSource : public TextSource {
public:
    using TextSource::TextSource;

    qint64 size() const override { return text_ ? qint64(text_->size()) : file_.size(); }
    QString invalid_text_reason() const override { return QString::fromLatin1(docx::invalid_text_reason); }

    qint64 read(char* buffer, qint64 capacity) override
    {
        if (!text_) {
            const QByteArray package = read_all(file_);
            try {
                text_ = docx::read_utf8(package);
            } catch (const std::exception& error) {
                throw file_failure(path(), QString::fromUtf8(error.what()));
            }
        }
        const qint64 n = qMin(capacity, qint64(text_->size()) - taken_);
        std::memcpy(buffer, text_->data() + taken_, std::size_t(n));
        taken_ += n;
        return n;
    }

private:
    std::optional<std::string> text_;
    qint64 taken_ = 0;
};

/// The memory a text needs once shown: the buffer keeps its UTF-8 and a little for each of its
/// leaves; the view lays out only what shows, however long the lines.
qint64 projected_bytes(qint64 total_bytes)
{
    return total_bytes + total_bytes / 16;
}

/// Reads and decodes the file on a worker thread, a few pieces ahead of the interface thread.
class PieceReader {
public:
    enum class Status { piece, waiting, ended };

    PieceReader(std::unique_ptr<TextSource> source, const LoadOptions& options, std::function<void()> wake)
        : wake_(std::move(wake)), in_flight_(qMax(1, options.pieces_in_flight))
    {
        budget_ = options.memory_budget > 0 ? options.memory_budget : available_memory() / 5 * 4;
        worker_ = std::thread([this, source = std::move(source), first = options.first_piece_bytes,
                               rest = options.piece_bytes] { run(*source, first, rest); });
    }

    ~PieceReader()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        worker_.join();
    }

    /// The next piece when one is ready; the worker's failure once the pieces before it are taken.
    Status take(Piece& piece)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.empty()) {
            piece = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            room_.notify_all();
            return Status::piece;
        }
        if (failure_)
            std::rethrow_exception(failure_);
        return ended_ ? Status::ended : Status::waiting;
    }

private:
    void run(TextSource& source, qint64 first, qint64 rest)
    {
        try {
            // Checked and given LF line ends as UTF-8: the buffer keeps UTF-8, so the bytes never
            // pass through UTF-16 on their way in.
            Utf8Normaliser normaliser(source.path(), source.invalid_text_reason());
            QByteArray buffer(qMax(first, rest), Qt::Uninitialized);
            qint64 want = qMax<qint64>(1, first);
            // A piece is handed on once the next read shows whether the file ended properly.
            std::optional<Piece> held;
            qint64 done = 0;
            check_memory(source, done);  // a file too big for the memory is refused unread
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    room_.wait(lock, [this] { return stopping_ || int(ready_.size()) < in_flight_; });
                    if (stopping_)
                        return;
                }
                qint64 got = 0;
                while (got < want) {
                    const qint64 n = source.read(buffer.data() + got, want - got);
                    if (n == 0)
                        break;
                    got += n;
                }
                if (got == 0) {
                    normaliser.finish();
                    const std::lock_guard lock(mutex_);
                    if (held)
                        ready_.push_back(std::move(*held));
                    ended_ = true;
                    break;
                }
                done += got;
                check_memory(source, done);
                const std::string_view text = normaliser.normalise(QByteArrayView(buffer.constData(), got));
                Piece piece{text::Fragment::from_utf8(text), got, qMax(source.size(), done)};
                if (held) {
                    {
                        const std::lock_guard lock(mutex_);
                        ready_.push_back(std::move(*held));
                    }
                    wake_();
                }
                held = std::move(piece);
                want = qMax<qint64>(1, rest);
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        wake_();
    }

    /// Refuses the file once its first mebibyte (or all of it) shows that it will not fit.
    void check_memory(const TextSource& source, qint64 done) const
    {
        const qint64 total = qMax(source.size(), done);
        if (budget_ <= 0)
            return;
        const qint64 needed = projected_bytes(total);
        if (needed > budget_) {
            throw file_failure(source.path(), QStringLiteral("needs about %1 MiB of memory to be shown, more than "
                                                           "the %2 MiB that can be spared")
                                                .arg(needed >> 20)
                                                .arg(budget_ >> 20));
        }
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Piece> ready_;
    bool ended_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::function<void()> wake_;
    int in_flight_;
    qint64 budget_ = -1;
    std::thread worker_;
};

class TextLoader : public QObject {
public:
    enum class Outcome { running, loaded, failed, cancelled, window_closed, area_gone };

    TextLoader(TextArea& area, QWidget* window, const LoadOptions& options)
        : area_(&area), window_(window), options_(options)
    {
        connect(&area, &QObject::destroyed, this, [this] { finish(Outcome::area_gone); });
        // A window that closes itself is deleted only once this local loop has ended: stop now.
        if (window)
            window->installEventFilter(this);
    }

    ~TextLoader() override
    {
        reader_.reset();
        delete dialog_.data();
    }

    /// Runs the load to its end in a local event loop and leaves the area as the outcome asks.
    void run(std::unique_ptr<TextSource> source)
    {
        const QString path = source->path();
        area_->begin_fill();
        if (options_.dialog_after_ms <= 0)
            show_dialog();
        else
            QTimer::singleShot(options_.dialog_after_ms, this, [this] { show_dialog(); });
        pump_posted_ = true;
        reader_ = std::make_unique<PieceReader>(std::move(source), options_, [this] {
            if (!pump_posted_.exchange(true))
                QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
        });
        QTimer::singleShot(0, this, [this] { pump(); });
        if (outcome_ == Outcome::running)
            loop_.exec();
        reader_.reset();

        if (outcome_ == Outcome::area_gone || !area_)
            return;
        area_->end_fill(outcome_ == Outcome::loaded);
        switch (outcome_) {
        case Outcome::loaded:
        case Outcome::window_closed:
            return;
        case Outcome::failed:
            std::rethrow_exception(failure_);
        case Outcome::cancelled:
            throw file_failure(path, QStringLiteral("opening was cancelled"));
        default:
            throw file_failure(path, QStringLiteral("opening was interrupted"));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous() && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() && !in_dialog(watched))
            finish(Outcome::window_closed);
        return false;
    }

private:
    /// Made only when a load lasts: building it costs more than loading a small file.
    void show_dialog()
    {
        if (outcome_ != Outcome::running || dialog_)
            return;
        auto* dialog = new QProgressDialog(QStringLiteral("Открытие файла…"), QStringLiteral("Отмена"), 0, 1000, window_);
        dialog->setObjectName(QString::fromLatin1(load_progress_name));
        dialog->setWindowTitle(QStringLiteral("Открытие файла"));
        // Not modal and not taking the focus: what the user types goes on to the editor's window,
        // held until the load ends, instead of being thrown away by Qt for a window under a modal one.
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        // The bar is set directly: QProgressDialog::setValue runs the event loop when modal.
        bar_ = dialog->findChild<QProgressBar*>();
        bar_->setValue(progress());
        connect(dialog, &QProgressDialog::canceled, this, [this] { finish(Outcome::cancelled); });
        dialog_ = dialog;
        hold_.let_through(dialog);
        dialog->show();
    }


    /// Whether `object` is the progress dialog, a part of it, its window or its shortcut.
    bool in_dialog(QObject* object) const
    {
        if (!dialog_)
            return false;
        if (object->isWindowType())
            return static_cast<QWindow*>(object) == dialog_->windowHandle();
        for (QObject* o = object; o; o = o->parent()) {
            if (o == dialog_)
                return true;
        }
        return false;
    }

    void finish(Outcome outcome)
    {
        if (outcome_ != Outcome::running)
            return;
        outcome_ = outcome;
        loop_.quit();
    }

    void pump()
    {
        pump_posted_ = false;
        // A turn that runs the event loop inside itself (a callback after a piece) must not start
        // another turn there: both would take pieces, and one would drop the other's. The outer
        // turn posts the next one as it ends.
        if (pumping_ || outcome_ != Outcome::running)
            return;
        const QScopedValueRollback<bool> pumping(pumping_, true);
        try {
            QElapsedTimer turn;
            turn.start();
            // Showing what is there (a repaint and the scroll bar) is a turn of its own.
            const bool show = shown_.isValid() && shown_.elapsed() >= options_.show_every_ms;
            if (show) {
                area_->show_fill();
                shown_.start();
            }
            while (!show && turn.elapsed() < options_.turn_ms) {
                if (appended_) {
                    if (!next_piece())
                        return;
                    continue;
                }
                area_->append_fill(std::move(current_.text));
                appended_ = true;
                if (!shown_.isValid()) {
                    // The first page as soon as there is one.
                    area_->show_fill();
                    shown_.start();
                    break;
                }
            }
            if (!pump_posted_.exchange(true))
                QTimer::singleShot(0, this, [this] { pump(); });
        } catch (...) {
            failure_ = std::current_exception();
            finish(Outcome::failed);
        }
    }

    /// Per mille of the text appended so far.
    int progress() const { return int(bytes_done_ * 1000 / qMax<qint64>(1, total_bytes_)); }

    /// Moves on to the next decoded piece; false when this turn has nothing more to do.
    bool next_piece()
    {
        if (current_.bytes > 0) {
            bytes_done_ += current_.bytes;
            total_bytes_ = current_.total_bytes;
            current_ = Piece();
            if (bar_)
                bar_->setValue(progress());
            if (options_.after_piece)
                options_.after_piece();
            if (outcome_ != Outcome::running || !area_)
                return false;
        }
        Piece piece;
        switch (reader_->take(piece)) {
        case PieceReader::Status::waiting:
            return false;  // the worker posts a pump when the next piece is ready
        case PieceReader::Status::ended:
            finish(Outcome::loaded);
            return false;
        case PieceReader::Status::piece:
            break;
        }
        current_ = std::move(piece);
        appended_ = false;
        return true;
    }

    QPointer<TextArea> area_;
    QPointer<QWidget> window_;
    // A QWidget pointer: the input filter compares against it while the dialog is being destroyed.
    QPointer<QWidget> dialog_;
    QPointer<QProgressBar> bar_;
    const LoadOptions& options_;
    QEventLoop loop_;
    Outcome outcome_ = Outcome::running;
    std::exception_ptr failure_;
    std::atomic<bool> pump_posted_{false};
    bool pumping_ = false;
    Piece current_;
    bool appended_ = true;  ///< whether current_'s text is in the area already
    qint64 bytes_done_ = 0;
    qint64 total_bytes_ = 0;
    QElapsedTimer shown_;
    std::unique_ptr<PieceReader> reader_;
    // Until the modal dialog shows (and after), user input to every other window waits for the end.
    text::InputHold hold_;
};

}  // namespace

qint64 available_memory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    // Read whole: a file of /proc has no size, so QFile sees its end at once.
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void load_text_file(TextArea& area, const QString& path, QWidget* window, const LoadOptions& options)
{
    area.clear();  // what cannot be read leaves the area empty
    // No size limit: the memory the text would take decides, before the first piece is read.
    RegularFile file(path, std::numeric_limits<qint64>::max());
    if (file.size() <= options.at_once_limit) {
        const QString text = decode_text(read_all(file), path);
        area.set_content(text);
        return;
    }
    TextLoader loader(area, window, options);
    loader.run(std::make_unique<TextSource>(std::move(file)));
}

void load_docx_file(TextArea& area, const QString& path, QWidget* window, const LoadOptions& options)
{
    area.clear();  // what cannot be read leaves the area empty
    RegularFile file(path);
    // Always on the worker: a small package may hold a big text, and a small one opens about as
    // fast this way as in one go.
    TextLoader loader(area, window, options);
    loader.run(std::make_unique<DocxSource>(std::move(file)));
}

}  // namespace vexlin
