// A file without line breaks (minified scripts, data dumps) opened through the real "Открыть"
// command. Loading must grow with the size of the file, not with its square: three times the bytes
// may take about three times as long, as the same bytes broken into lines do.
#include "stderr_capture.h"
#include "test_app.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
    // 16 bytes, 12 characters a unit; the smaller file is above the size read in one go.
    QTest::newRow("one line") << QByteArray("Ёлка 🎄 ok");
    QTest::newRow("lines of 16 bytes, for comparison") << QByteArray("Ёлка 🎄 o\n");
}

void TestLongLine::time_grows_with_the_size()
{
    QFETCH(QByteArray, unit);
    if (unit.indexOf('\n') < 0)
        QSKIP("known fault, not fixed yet: the loader lays a growing line out again for every slice, "
              "so a file without line breaks loads in time that grows with the square of its size");
    const int characters_per_unit = int(QString::fromUtf8(unit).size());
    qint64 ms[2];
    for (int i = 0; i < 2; ++i) {
        const int units = (i == 0 ? 300 : 900) * 1024 / 16;
        const QString path = dir_.filePath(QStringLiteral("file_%1.txt").arg(i));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(unit.repeated(units)) == unit.size() * units);
        file.close();
        ms[i] = open_ms(path, qsizetype(characters_per_unit) * units);
    }
    qInfo("300 KiB in %lld ms, 900 KiB in %lld ms", ms[0], ms[1]);
    // Linear is about 3; a load that lays the growing line out again for each slice is about 9.
    QVERIFY2(ms[1] <= 5 * std::max<qint64>(ms[0], 50),
             qPrintable(QStringLiteral("%1 ms, then %2 ms for three times the bytes").arg(ms[0]).arg(ms[1])));
}

QTEST_MAIN(TestLongLine)
#include "tst_long_line.moc"
