#include "core/errors.h"
#include "documents/byte_pipe.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vexlin;

class TestBytePipe : public QObject {
    Q_OBJECT

private slots:
    void passes_every_piece_in_order();
    void a_failure_of_the_consumer_reaches_the_producer();
    void dropping_the_pipe_midway_stops_the_consumer();
};

void TestBytePipe::passes_every_piece_in_order()
{
    QByteArray consumed;
    std::thread::id consumer;
    QByteArray pushed;
    {
        BytePipe pipe([&](QByteArrayView piece) {
            consumer = std::this_thread::get_id();
            // The last piece takes a while: finish must wait for it.
            if (piece == "last")
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            consumed += piece;
        });
        // Pieces of every size from empty up, each overwritten as soon as it is pushed.
        QByteArray piece;
        for (int i = 0; i < 500; ++i) {
            piece = QByteArray("\xF0\x9F\x8E\x84" + QByteArray::number(i)).repeated(i % 7);
            pushed += piece;
            pipe.push(piece);
            piece.fill('x');
        }
        pipe.push("last");
        pushed += "last";
        pipe.finish();
        QCOMPARE(consumed, pushed);
    }
    QVERIFY(consumer != std::this_thread::get_id());
}

void TestBytePipe::a_failure_of_the_consumer_reaches_the_producer()
{
    std::atomic<int> calls = 0;
    std::atomic<int> pushed = 0;
    BytePipe pipe([&](QByteArrayView) {
        if (++calls == 3) {
            // Fails with two more pieces waiting, which must never be consumed.
            while (pushed < 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw Failure(QStringLiteral("'out.txt': No space left on device"));
        }
    });
    QString reason;
    try {
        for (int i = 0; i < 100; ++i) {
            pipe.push("piece");
            ++pushed;
        }
        pipe.finish();
    } catch (const Failure& failure) {
        reason = QString::fromUtf8(failure.what());
    }
    QCOMPARE(reason, QStringLiteral("'out.txt': No space left on device"));
    // It keeps failing, and the consumer is never called again.
    QVERIFY_THROWS_EXCEPTION(Failure, pipe.push("more"));
    QVERIFY_THROWS_EXCEPTION(Failure, pipe.finish());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCOMPARE(calls.load(), 3);
}

void TestBytePipe::dropping_the_pipe_midway_stops_the_consumer()
{
    std::atomic<int> calls = 0;
    std::atomic<bool> started = false;
    std::atomic<bool> go = false;
    std::thread releaser;
    {
        BytePipe pipe([&](QByteArrayView) {
            started = true;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++calls;
        });
        for (int i = 0; i < 3; ++i)
            pipe.push("piece");
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The first piece is still being consumed when the pipe goes, as when the producer throws:
        // the two waiting are dropped, and the pipe waits for the consumer to finish the first.
        releaser = std::thread([&go] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            go = true;
        });
    }
    releaser.join();
    QCOMPARE(calls.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCOMPARE(calls.load(), 1);
}

QTEST_GUILESS_MAIN(TestBytePipe)
#include "tst_byte_pipe.moc"
