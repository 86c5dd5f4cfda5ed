#pragma once

#include <QByteArrayView>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlin {

/// Hands pieces of bytes from the calling thread to `consume`, which runs on a thread of its own,
/// so that producing the next piece and consuming the one before take place at the same time
/// (encoding a big text out of the text area while the pieces before are written).
///
/// A piece is copied on `push`; at most a few wait, so memory stays small whatever the text.
/// When `consume` throws, it is not called again and the next `push` or `finish` throws that.
class BytePipe {
public:
    explicit BytePipe(std::function<void(QByteArrayView)> consume);
    /// Stops the consumer, dropping what it has not taken yet, and waits for its thread.
    ~BytePipe();
    BytePipe(const BytePipe&) = delete;
    BytePipe& operator=(const BytePipe&) = delete;

    /// Queues a copy of `piece`; waits while the queue is full.
    void push(QByteArrayView piece);
    /// Waits until every piece pushed has been consumed.
    void finish();

private:
    static constexpr std::size_t queue_limit = 2;

    void run();
    /// Throws what the consumer threw, once it has stopped.
    void rethrow_failure(std::unique_lock<std::mutex>& lock);

    std::function<void(QByteArrayView)> consume_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;  // buffers consumed already, to be filled again
    bool busy_ = false;               // the consumer is inside `consume_`
    bool closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: starts once everything above is built
};

}  // namespace vexlin
