#include "documents/document_loader.h"

#include "core/errors.h"
#include "core/text_area.h"
#include "documents/docx.h"
#include "text/input_hold.h"
#include "core/file_io.h"
#include "core/text_codec.h"
#include "text/utf8_validate.h"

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
#include <map>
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

/// Where a piece read into `bytes` may end so that the next one starts on its own: not inside a
/// sequence (its lead byte says how long it is) and not between a CR and the LF that may follow it.
/// What is left out goes in front of the next piece.
std::size_t piece_end(std::string_view bytes)
{
    std::size_t end = text::utf8::incomplete_tail(bytes);
    if (end > 0 && bytes[end - 1] == '\r')
        --end;
    return end;
}

/// A piece's bytes (cut at piece_end, or the last of the file) checked and given LF line ends, as a
/// fragment for the buffer. `start` is the input offset of its first byte, for the offset a refusal
/// names; a sequence still open at the end is refused.
text::Fragment checked_fragment(std::string_view bytes, qint64 start, const QString& path, const QString& invalid_reason)
{
    Utf8Normaliser normaliser(path, invalid_reason, start);
    const std::string_view text = normaliser.normalise(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    normaliser.finish();
    return text::Fragment::from_utf8(text);
}

/// Reads the file and checks and builds its pieces on worker threads, ahead of the interface thread,
/// which takes them in the order of the file. The reads are one after another (each worker reads its
/// next piece in turn); the checks and the leaves, most of the work, run side by side. A piece is
/// cut where the next one can start on its own (piece_end), so each is checked alone and a refusal
/// names the same offset as a check of the whole file would.
class PieceReader {
public:
    enum class Status { piece, waiting, ended };

    PieceReader(std::unique_ptr<TextSource> source, const LoadOptions& options, std::function<void()> wake)
        : source_(std::move(source)), wake_(std::move(wake)), first_(qMax<qint64>(1, options.first_piece_bytes)),
          rest_(qMax<qint64>(1, options.piece_bytes))
    {
        budget_ = options.memory_budget > 0 ? options.memory_budget : available_memory() / 5 * 4;
        const int workers = options.workers > 0 ? options.workers
                                                : int(qBound(1u, std::thread::hardware_concurrency(), 4u));
        in_flight_ = qMax(qMax(1, options.pieces_in_flight), 2 * workers);
        path_ = source_->path();
        invalid_reason_ = source_->invalid_text_reason();
        for (int i = 0; i < workers; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~PieceReader()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    /// The next piece when one is ready; the failure of a piece once the pieces before it are taken.
    Status take(Piece& piece)
    {
        std::unique_lock lock(mutex_);
        auto found = done_.find(taken_);
        if (found != done_.end()) {
            Done done = std::move(found->second);
            done_.erase(found);
            ++taken_;
            lock.unlock();
            room_.notify_all();
            if (done.failure)
                std::rethrow_exception(done.failure);
            piece = std::move(done.piece);
            return Status::piece;
        }
        return ended_ && taken_ == claimed_ ? Status::ended : Status::waiting;
    }

private:
    struct Done {
        Piece piece;
        std::exception_ptr failure;
    };

    /// One worker: claims the next piece and reads it (in turn), then checks and builds it (side by
    /// side with the others), until the file has ended, failed or the load stops.
    void work()
    {
        std::vector<char> buffer(std::size_t(qMax(first_, rest_)) + max_carry);
        for (;;) {
            qint64 index = 0;
            qint64 start = 0;
            std::size_t size = 0;
            Piece piece;
            std::exception_ptr failure;
            {
                // One read at a time, in the order of the pieces. The interface thread never waits
                // for a read: it takes only mutex_, held here for moments.
                const std::lock_guard reading(read_mutex_);
                {
                    std::unique_lock lock(mutex_);
                    room_.wait(lock, [this] { return stopping_ || ended_ || claimed_ - taken_ < in_flight_; });
                    if (stopping_ || ended_)
                        return;
                    index = claimed_++;
                }
                start = done_bytes_ - qint64(carry_.size());
                bool ended = false;
                try {
                    size = read_next(index, buffer.data(), piece, ended);
                } catch (...) {
                    failure = std::current_exception();
                    ended = true;  // nothing after a failure is read
                }
                if (ended) {
                    const bool none = !failure && size == 0;
                    {
                        const std::lock_guard lock(mutex_);
                        ended_ = true;
                        if (none && index == claimed_ - 1)
                            --claimed_;  // no piece at all (unless a failure before it cut the rest off)
                    }
                    if (none) {
                        wake_();  // nothing more comes
                        return;
                    }
                }
            }
            if (!failure) {
                try {
                    piece.text = checked_fragment({buffer.data(), size}, start, path_, invalid_reason_);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            bool next_in_line = false;
            {
                const std::lock_guard lock(mutex_);
                if (failure) {
                    ended_ = true;
                    // Pieces after the failing one are not shown.
                    claimed_ = std::min(claimed_, index + 1);
                }
                if (index < claimed_) {
                    done_.emplace(index, Done{std::move(piece), failure});
                    next_in_line = index == taken_;
                }
            }
            room_.notify_all();
            if (next_in_line || failure)
                wake_();
        }
    }

    /// Reads piece `index` into `buffer`: the bytes kept from the last piece first, then what the
    /// file gives, cut at piece_end; returns its size. At the end of the file (`ended`) the bytes
    /// kept are the last piece (an unfinished sequence in them is refused), or there is none.
    /// Called with read_mutex_ held.
    std::size_t read_next(qint64 index, char* buffer, Piece& piece, bool& ended)
    {
        if (index == 0)
            check_memory(0);  // a file too big for the memory is refused unread
        const qint64 want = index == 0 ? first_ : rest_;
        const std::size_t kept = carry_.size();
        std::memcpy(buffer, carry_.data(), kept);
        qint64 got = 0;
        while (got < want) {
            const qint64 n = source_->read(buffer + kept + got, want - got);
            if (n == 0)
                break;
            got += n;
        }
        done_bytes_ += got;
        check_memory(done_bytes_);
        piece.bytes = got;
        piece.total_bytes = qMax(source_->size(), done_bytes_);
        const std::string_view bytes(buffer, kept + std::size_t(got));
        carry_.clear();
        if (got == 0) {
            ended = true;
            return bytes.size();
        }
        const std::size_t end = piece_end(bytes);
        carry_.assign(bytes.substr(end));
        return end;
    }

    /// Refuses the file once its first piece (or all of it) shows that it will not fit.
    void check_memory(qint64 done) const
    {
        const qint64 total = qMax(source_->size(), done);
        if (budget_ <= 0)
            return;
        const qint64 needed = projected_bytes(total);
        if (needed > budget_) {
            throw file_failure(path_, QStringLiteral("needs about %1 MiB of memory to be shown, more than "
                                                     "the %2 MiB that can be spared")
                                          .arg(needed >> 20)
                                          .arg(budget_ >> 20));
        }
    }

    std::unique_ptr<TextSource> source_;
    QString path_;
    QString invalid_reason_;
    std::function<void()> wake_;
    qint64 first_;
    qint64 rest_;
    qint64 budget_ = -1;
    int in_flight_ = 1;

    /// Serialises the reads; guards carry_ and done_bytes_.
    std::mutex read_mutex_;
    std::mutex mutex_;
    std::condition_variable room_;
    qint64 claimed_ = 0;   ///< pieces handed to workers so far (their indexes: 0 .. claimed_ - 1)
    qint64 taken_ = 0;     ///< pieces the interface thread has taken
    std::map<qint64, Done> done_;  ///< built pieces not yet taken, by index
    /// Bytes read but kept for the next piece: an unfinished sequence, after a CR.
    static constexpr std::size_t max_carry = 4;
    std::string carry_;
    qint64 done_bytes_ = 0;  ///< bytes read from the source
    bool ended_ = false;   ///< nothing more will be claimed: the source has ended or failed
    bool stopping_ = false;
    std::vector<std::thread> workers_;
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
    // One way in for every size: the bytes checked and made leaves as the worker does each piece,
    // and the area reset once, by the fill or by set_content; what cannot be read leaves it empty.
    try {
        // No size limit: the memory the text would take decides, before the first piece is read.
        RegularFile file(path, std::numeric_limits<qint64>::max());
        if (file.size() > options.at_once_limit) {
            TextLoader loader(area, window, options);
            loader.run(std::make_unique<TextSource>(std::move(file)));
            return;
        }
        // Small enough to take at once on this thread, without starting a worker.
        const QByteArray bytes = read_all(file);
        area.set_content(checked_fragment({bytes.constData(), std::size_t(bytes.size())}, 0, path, {}));
    } catch (const Failure&) {
        if (!area.buffer().empty())  // a failed fill has emptied it already
            area.clear();
        throw;
    }
}

void load_docx_file(TextArea& area, const QString& path, QWidget* window, const LoadOptions& options)
{
    try {
        RegularFile file(path);
        // Always on the workers: a small package may hold a big text, and a small one opens about as
        // fast this way as in one go. The fill resets the area, once.
        TextLoader loader(area, window, options);
        loader.run(std::make_unique<DocxSource>(std::move(file)));
    } catch (const Failure&) {
        if (!area.buffer().empty())  // what cannot be read leaves the area empty
            area.clear();
        throw;
    }
}

}  // namespace vexlin
