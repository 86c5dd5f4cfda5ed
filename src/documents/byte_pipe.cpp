/*
 * Passes copied pieces through a short queue: push fills a buffer, and the loop in run consumes it
 * in order and returns it to spare_ for reuse. One mutex guards the shared state.
 */
#include "documents/byte_pipe.h"

namespace vexlin {

BytePipe::BytePipe(std::function<void(QByteArrayView)> consume)
    : consume_(std::move(consume)), thread_([this] { run(); })
{
}

BytePipe::~BytePipe()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BytePipe::push(QByteArrayView piece)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || queue_.size() < queue_limit; });
    rethrow_failure(lock);
    std::string buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    // The copy runs unlocked so the consumer can go on. With a single pushing thread the queue can
    // only shrink meanwhile, which keeps it within queue_limit.
    lock.unlock();
    buffer.assign(piece.data(), std::size_t(piece.size()));
    lock.lock();
    queue_.push_back(std::move(buffer));
    lock.unlock();
    changed_.notify_all();
}

void BytePipe::finish()
{
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last piece leaves it before consume_ runs.
    changed_.wait(lock, [this] { return failure_ || (queue_.empty() && !busy_); });
    rethrow_failure(lock);
}

void BytePipe::rethrow_failure(std::unique_lock<std::mutex>& lock)
{
    if (!failure_)
        return;
    // failure_ stays set, so later calls throw it again.
    const std::exception_ptr failure = failure_;
    lock.unlock();
    std::rethrow_exception(failure);
}

void BytePipe::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_)
            return;
        std::string piece = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();  // room in the queue
        std::exception_ptr failure;
        try {
            consume_(QByteArrayView(piece.data(), qsizetype(piece.size())));
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // Cleared under the same lock that stores the failure, so finish cannot see an idle pipe
        // and miss it.
        busy_ = false;
        spare_.push_back(std::move(piece));
        failure_ = failure;
        changed_.notify_all();
        if (failure)
            return;
    }
}

}  // namespace vexlin
