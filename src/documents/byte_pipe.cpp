#include "documents/text_pipe.h"

namespace vexlin {

TextPipe::TextPipe(std::function<void(QStringView)> consume)
    : consume_(std::move(consume)), thread_([this] { run(); })
{
}

TextPipe::~TextPipe()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TextPipe::push(QStringView piece)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || queue_.size() < queue_limit; });
    rethrow_failure(lock);
    std::u16string buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    buffer.assign(piece.utf16(), std::size_t(piece.size()));
    lock.lock();
    queue_.push_back(std::move(buffer));
    lock.unlock();
    changed_.notify_all();
}

void TextPipe::finish()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || (queue_.empty() && !busy_); });
    rethrow_failure(lock);
}

void TextPipe::rethrow_failure(std::unique_lock<std::mutex>& lock)
{
    if (!failure_)
        return;
    const std::exception_ptr failure = failure_;
    lock.unlock();
    std::rethrow_exception(failure);
}

void TextPipe::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_)
            return;
        std::u16string piece = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();  // room in the queue
        std::exception_ptr failure;
        try {
            consume_(QStringView(piece.data(), qsizetype(piece.size())));
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        spare_.push_back(std::move(piece));
        if (failure) {
            failure_ = failure;
            changed_.notify_all();
            return;
        }
        changed_.notify_all();
    }
}

}  // namespace vexlin
