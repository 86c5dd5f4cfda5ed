// A file without line breaks (minified scripts, data dumps) opened through the real "Открыть"
// command. Loading must grow with the size of the file, not with its square: eight times the bytes
// may take about eight times as long, as the same bytes broken into lines do.
#include "stderr_capture.h"
#include "test_app.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

using namespace vexlin::test;

namespace {

qint64 open_ms(const QString& path, qsizetype characters)
{
    TestApp app;
    app.dialogs.paths = {path};
    StderrCapture captured;
    QElapsedTimer timer;
    timer.start();
    app.trigger(QStringLiteral("open_file"));
    const qint64 elapsed = timer.elapsed();
    if (!captured.text().isEmpty() || app.text().content().size() != characters)
        qFatal("the file did not load: %s", qPrintable(captured.text()));
    return elapsed;
}

}  // namespace

class TestLongLine : public QObject {
    Q_OBJECT

private slots:
    void time_grows_with_the_size_data();
    void time_grows_with_the_size();

private:
    QTemporaryDir dir_;
};

void TestLongLine::time_grows_with_the_size_data()
{
    QTest::addColumn<QByteArray>("unit");
    // Cyrillic and ASCII with an emoji now and then; the smaller file is above the size read in one
    // go. Every emoji costs the font engine a picture to decode when its line is laid out, so they
    // are kept sparse here: the test is about how the time grows, not about emoji.
    const QByteArray words = QByteArray("Ёлка и снег, ok. ").repeated(57) + "🎄 ";
    QTest::newRow("one line") << words;
    QTest::newRow("lines, for comparison") << words.chopped(1) + '\n';
}

void TestLongLine::time_grows_with_the_size()
{
    QFETCH(QByteArray, unit);
    const int characters_per_unit = int(QString::fromUtf8(unit).size());
    // The best of two runs for each size: one slow run on a busy machine is not the loader.
    constexpr int small_kib = 300;
    constexpr int factor = 8;
    qint64 ms[2];
    for (int i = 0; i < 2; ++i) {
        const int units = (i == 0 ? small_kib : factor * small_kib) * 1024 / int(unit.size());
        const QString path = dir_.filePath(QStringLiteral("file_%1.txt").arg(i));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(unit.repeated(units)) == unit.size() * units);
        file.close();
        ms[i] = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 2; ++run)
            ms[i] = std::min(ms[i], open_ms(path, qsizetype(characters_per_unit) * units));
    }
    qInfo("%d KiB in %lld ms, %d KiB in %lld ms", small_kib, ms[0], factor * small_kib, ms[1]);
    // Linear is about 8, up to twice that once a line's layout no longer fits the processor's
    // caches; a load that lays the growing line out again for each slice is about 64.
    QVERIFY2(ms[1] <= 3 * factor * std::max<qint64>(ms[0], 50),
             qPrintable(QStringLiteral("%1 ms, then %2 ms for %3 times the bytes").arg(ms[0]).arg(ms[1]).arg(factor)));
}

QTEST_MAIN(TestLongLine)
#include "tst_long_line.moc"
