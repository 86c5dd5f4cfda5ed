// Real-world .docx packages (tests/fixtures/docx-corpus, picked by scripts/docx-corpus-pick.py) read
// through the editor's open path, each compared with the reading checked in beside it. A change of
// the reader that changes any reading fails here until the expected text is updated on purpose:
//   VEXLIN_UPDATE_CORPUS=1 build/tests/tst_docx_corpus
// rewrites expected/ from the current reader; review the change with git diff against LibreOffice's
// reading (see tests/fixtures/docx-corpus/README.md) before committing it.
#include "core/errors.h"
#include "documents/document_loader.h"
#include "test_app.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QtTest>

#include <algorithm>

using vexlin::Failure;
using vexlin::load_docx_file;
using vexlin::test::TestApp;

namespace {

const QString corpus = QStringLiteral(VEXLIN_TEST_FIXTURES "/docx-corpus");

/// SOURCE/NAME.docx of every package in the corpus, sorted.
QStringList packages()
{
    QStringList names;
    const QDir files(corpus + QStringLiteral("/files"));
    QDirIterator it(files.path(), {QStringLiteral("*.docx")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << files.relativeFilePath(it.next());
    names.sort();
    return names;
}

QString expected_path(const QString& name, const char* suffix)
{
    return corpus + QStringLiteral("/expected/") + name.chopped(int(qstrlen(".docx"))) + QLatin1String(suffix);
}

/// What the editor shows of the file: its text, or "refused: REASON" when it refuses it.
QString reading_of(const QString& path)
{
    TestApp app;
    try {
        load_docx_file(app.text(), path, app.state->root);
    } catch (const Failure& failure) {
        // The reason names the path, which differs from one checkout to another.
        QString reason = QString::fromStdString(failure.what());
        reason.remove(QStringLiteral("'%1': ").arg(path));
        return QStringLiteral("refused: ") + reason + QLatin1Char('\n');
    }
    return app.text().content();
}

QString read_utf8(const QString& path, bool* found)
{
    QFile file(path);
    *found = file.open(QIODevice::ReadOnly);
    return *found ? QString::fromUtf8(file.readAll()) : QString();
}

/// Where two texts part, readably: the lines that differ with their numbers when both have as many
/// lines (a changed character), else the block between the common beginning and end, with a few
/// lines around it (lines lost or added).
QString line_diff(const QString& expected, const QString& actual)
{
    const QStringList want = expected.split(QLatin1Char('\n'));
    const QStringList got = actual.split(QLatin1Char('\n'));
    constexpr qsizetype context = 2, most = 12;
    QString out;
    if (want.size() == got.size()) {
        qsizetype shown = 0, differing = 0;
        for (qsizetype i = 0; i < want.size(); ++i) {
            if (want[i] == got[i])
                continue;
            if (++differing > most)
                continue;
            out += QStringLiteral("line %1\n- %2\n+ %3\n").arg(i + 1).arg(want[i], got[i]);
            ++shown;
        }
        return QStringLiteral("%1 of %2 lines differ (expected -, read +):\n").arg(differing).arg(want.size()) + out +
               (differing > shown ? QStringLiteral("... and %1 more\n").arg(differing - shown) : QString());
    }
    qsizetype head = 0;
    while (head < want.size() && head < got.size() && want[head] == got[head])
        ++head;
    qsizetype tail = 0;
    while (tail < want.size() - head && tail < got.size() - head &&
           want[want.size() - 1 - tail] == got[got.size() - 1 - tail])
        ++tail;
    out = QStringLiteral("%1 lines expected, %2 read; they part at line %3 (expected -, read +):\n")
              .arg(want.size())
              .arg(got.size())
              .arg(head + 1);
    for (qsizetype i = std::max<qsizetype>(0, head - context); i < head; ++i)
        out += QStringLiteral("  ") + want[i] + QLatin1Char('\n');
    const auto block = [&](const QStringList& lines, qsizetype end, QChar mark) {
        for (qsizetype i = head; i < end && i < head + most; ++i)
            out += mark + QLatin1Char(' ') + lines[i] + QLatin1Char('\n');
        if (end - head > most)
            out += mark + QStringLiteral(" ... %1 more lines\n").arg(end - head - most);
    };
    block(want, want.size() - tail, QLatin1Char('-'));
    block(got, got.size() - tail, QLatin1Char('+'));
    for (qsizetype i = got.size() - tail; i < got.size() && i < got.size() - tail + context; ++i)
        out += QStringLiteral("  ") + got[i] + QLatin1Char('\n');
    return out;
}

void write_utf8(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        QFAIL(qPrintable(QStringLiteral("cannot write %1").arg(path)));
}

}  // namespace

class TestDocxCorpus : public QObject {
    Q_OBJECT
private slots:
    void reads_as_checked_in_data();
    void reads_as_checked_in();
    void every_reading_has_its_package();
    void every_package_has_its_provenance();
};

void TestDocxCorpus::reads_as_checked_in_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = packages();
    QVERIFY2(!names.isEmpty(), qPrintable(corpus));
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void TestDocxCorpus::reads_as_checked_in()
{
    QFETCH(QString, name);
    const QString reading = reading_of(corpus + QStringLiteral("/files/") + name);
    const QString path = expected_path(name, ".txt");
    if (qEnvironmentVariableIsSet("VEXLIN_UPDATE_CORPUS")) {
        write_utf8(path, reading);
        return;
    }
    bool found = false;
    const QString expected = read_utf8(path, &found);
    QVERIFY2(found, qPrintable(QStringLiteral("%1 has no expected reading %2: run with VEXLIN_UPDATE_CORPUS=1 "
                                              "and review it")
                                   .arg(name, path)));
    if (reading != expected)
        QFAIL(qPrintable(name + QStringLiteral(" reads differently from ") + path + QLatin1Char('\n') +
                         line_diff(expected, reading)));
}

void TestDocxCorpus::every_reading_has_its_package()
{
    // A reading left behind by a package taken out of the corpus would go on unchecked.
    const QDir expected(corpus + QStringLiteral("/expected"));
    QDirIterator it(expected.path(), QDir::Files, QDirIterator::Subdirectories);
    const QStringList names = packages();
    while (it.hasNext()) {
        const QString reading = expected.relativeFilePath(it.next());
        QVERIFY2(reading.endsWith(QStringLiteral(".txt")), qPrintable(reading));
        const QString package = reading.chopped(4) + QStringLiteral(".docx");
        QVERIFY2(names.contains(package),
                 qPrintable(QStringLiteral("%1 reads a package that is not there").arg(reading)));
    }
}

void TestDocxCorpus::every_package_has_its_provenance()
{
    // Each file is another project's, under its licence: where it came from must stay written down,
    // and the file must be the one written down.
    QFile provenance(corpus + QStringLiteral("/PROVENANCE.tsv"));
    QVERIFY(provenance.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = provenance.readAll().split('\n');
    const QList<QByteArray> header = lines.first().split('\t');
    const auto file_column = header.indexOf("file"), sha_column = header.indexOf("sha256"),
               licence_column = header.indexOf("licence");
    QVERIFY(file_column >= 0 && sha_column >= 0 && licence_column >= 0);
    QHash<QString, QByteArray> sha_of;
    for (const QByteArray& line : lines.mid(1)) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        QVERIFY2(fields.size() == header.size(), line.constData());
        QVERIFY2(!fields[licence_column].isEmpty(), line.constData());
        sha_of.insert(QString::fromUtf8(fields[file_column]), fields[sha_column]);
    }
    for (const QString& name : packages()) {
        QVERIFY2(sha_of.contains(name), qPrintable(name + QStringLiteral(" is not in PROVENANCE.tsv")));
        QFile file(corpus + QStringLiteral("/files/") + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex(), sha_of.value(name));
    }
}

QTEST_MAIN(TestDocxCorpus)
#include "tst_docx_corpus.moc"
