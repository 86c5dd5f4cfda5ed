#include "documents/document_loader.h"

#include "app/errors.h"
#include "app/text_area.h"
#include "documents/file_io.h"
#include "documents/text_codec.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace vexlin {

namespace {

struct Piece {
    QString text;
    qint64 bytes = 0;
};

/// Reads and decodes the file on a worker thread, a few pieces ahead of the interface thread.
class PieceReader {
public:
    enum class Status { piece, waiting, ended };

    PieceReader(RegularFile file, const LoadOptions& options, std::function<void()> wake)
        : wake_(std::move(wake)), in_flight_(qMax(1, options.pieces_in_flight))
    {
        worker_ = std::thread([this, file = std::move(file), first = options.first_piece_bytes,
                               rest = options.piece_bytes]() mutable { run(file, first, rest); });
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
    void run(RegularFile& file, qint64 first, qint64 rest)
    {
        try {
            ContentDecoder decoder(file.path());
            QByteArray buffer(qMax(first, rest), Qt::Uninitialized);
            qint64 want = qMax<qint64>(1, first);
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    room_.wait(lock, [this] { return stopping_ || int(ready_.size()) < in_flight_; });
                    if (stopping_)
                        return;
                }
                qint64 got = 0;
                while (got < want) {
                    const qint64 n = file.read(buffer.data() + got, want - got);
                    if (n == 0)
                        break;
                    got += n;
                }
                if (got == 0) {
                    decoder.finish();
                    const std::lock_guard lock(mutex_);
                    ended_ = true;
                    break;
                }
                QString text = decoder.decode(QByteArrayView(buffer.constData(), got));
                {
                    const std::lock_guard lock(mutex_);
                    ready_.push_back({std::move(text), got});
                }
                wake_();
                want = qMax<qint64>(1, rest);
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        wake_();
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Piece> ready_;
    bool ended_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::function<void()> wake_;
    int in_flight_;
    std::thread worker_;
};

/// Where a slice of `text` starting at `from` should end: after a line end when one is near,
/// never between the two halves of a surrogate pair.
qsizetype slice_end(const QString& text, qsizetype from, qsizetype length)
{
    const qsizetype limit = from + length;
    if (limit >= text.size())
        return text.size();
    const qsizetype line_end = text.lastIndexOf(QLatin1Char('\n'), limit - 1);
    if (line_end >= from + length / 2)
        return line_end + 1;
    return text.at(limit - 1).isHighSurrogate() ? limit + 1 : limit;
}

class TextLoader : public QObject {
public:
    enum class Outcome { running, loaded, failed, cancelled, area_gone };

    TextLoader(TextArea& area, QWidget* window, const LoadOptions& options) : area_(&area), options_(options)
    {
        connect(&area, &QObject::destroyed, this, [this] { finish(Outcome::area_gone); });

        auto* dialog = new QProgressDialog(QStringLiteral("Открытие файла…"), QStringLiteral("Отмена"), 0, 1000, window);
        dialog->setObjectName(QString::fromLatin1(load_progress_name));
        dialog->setWindowTitle(QStringLiteral("Открытие файла"));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        // The bar is set directly: QProgressDialog::setValue runs the event loop when modal.
        bar_ = dialog->findChild<QProgressBar*>();
        connect(dialog, &QProgressDialog::canceled, this, [this] { finish(Outcome::cancelled); });
        dialog_ = dialog;
    }

    ~TextLoader() override
    {
        reader_.reset();
        delete dialog_.data();
    }

    /// Runs the load to its end in a local event loop and leaves the area as the outcome asks.
    void run(RegularFile file)
    {
        const QString path = file.path();
        total_bytes_ = qMax<qint64>(1, file.size());
        area_->begin_fill();
        dialog_->show();
        pump_posted_ = true;
        reader_ = std::make_unique<PieceReader>(std::move(file), options_, [this] {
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
            return;
        case Outcome::failed:
            std::rethrow_exception(failure_);
        case Outcome::cancelled:
            throw file_failure(path, QStringLiteral("opening was cancelled"));
        default:
            throw file_failure(path, QStringLiteral("opening was interrupted"));
        }
    }

private:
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
        if (outcome_ != Outcome::running)
            return;
        try {
            QElapsedTimer turn;
            turn.start();
            while (turn.elapsed() < options_.turn_ms) {
                if (used_ == current_.size()) {
                    if (!next_piece())
                        return;
                    continue;
                }
                const qsizetype end = slice_end(current_, used_, slice_chars_);
                QElapsedTimer slice;
                slice.start();
                area_->append_fill(used_ == 0 && end == current_.size() ? current_ : current_.mid(used_, end - used_));
                adapt_slice(slice.nsecsElapsed());
                used_ = end;
                if (!shown_.isValid() || shown_.elapsed() >= options_.show_every_ms) {
                    area_->show_fill();
                    shown_.start();
                }
            }
            if (!pump_posted_.exchange(true))
                QTimer::singleShot(0, this, [this] { pump(); });
        } catch (...) {
            failure_ = std::current_exception();
            finish(Outcome::failed);
        }
    }

    /// Moves on to the next decoded piece; false when this turn has nothing more to do.
    bool next_piece()
    {
        if (current_bytes_ > 0) {
            bytes_done_ += current_bytes_;
            current_bytes_ = 0;
            current_.clear();
            used_ = 0;
            if (bar_)
                bar_->setValue(int(bytes_done_ * 1000 / total_bytes_));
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
        current_ = std::move(piece.text);
        current_bytes_ = piece.bytes;
        used_ = 0;
        return true;
    }

    /// Keeps one slice well inside a turn whatever the machine's speed.
    void adapt_slice(qint64 nanoseconds)
    {
        const qint64 budget = qint64(options_.turn_ms) * 1000000;
        if (nanoseconds > budget / 2)
            slice_chars_ = qMax<qsizetype>(4096, slice_chars_ / 2);
        else if (nanoseconds < budget / 8)
            slice_chars_ = qMin<qsizetype>(4 << 20, slice_chars_ * 2);
    }

    QPointer<TextArea> area_;
    QPointer<QProgressDialog> dialog_;
    QPointer<QProgressBar> bar_;
    const LoadOptions& options_;
    QEventLoop loop_;
    Outcome outcome_ = Outcome::running;
    std::exception_ptr failure_;
    std::atomic<bool> pump_posted_{false};
    QString current_;
    qsizetype used_ = 0;
    qint64 current_bytes_ = 0;
    qint64 bytes_done_ = 0;
    qint64 total_bytes_ = 1;
    qsizetype slice_chars_ = 32 << 10;
    QElapsedTimer shown_;
    std::unique_ptr<PieceReader> reader_;
};

}  // namespace

void load_text_file(TextArea& area, const QString& path, QWidget* window, const LoadOptions& options)
{
    RegularFile file(path);
    if (file.size() <= options.at_once_limit) {
        const QString text = decode_text(read_all(file), path);
        area.begin_fill();
        area.append_fill(text);
        area.end_fill(true);
        return;
    }
    TextLoader loader(area, window, options);
    loader.run(std::move(file));
}

}  // namespace vexlin
