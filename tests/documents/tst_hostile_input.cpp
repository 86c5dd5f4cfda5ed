// Files that a person may be handed by the internet or by a broken disk, each opened through the
// real "Открыть" command: it ends with one report line naming the file, an empty text area and no box.
#include "documents/document_loader.h"
#include "documents/docx.h"
#include "core/file_io.h"
#include "packages.h"
#include "stderr_capture.h"
#include "test_app.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// Writes one input file and ends the whole run if a byte is missing, because a shortened input
// could be refused for a reason other than the one its row is about. The file is closed when the
// QFile goes out of scope, so it can be opened by name after the return.
void put_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Reads a file from the fixture folder whole. VEXLIN_TEST_FIXTURES has to be a string literal,
// since it is joined to "/" at compile time.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(VEXLIN_TEST_FIXTURES "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Puts the body between the document tags without escaping or checking it, so a row can pass
// broken markup, bad bytes or entity references. The prolog replaces the XML declaration, which
// gives a row room for a DOCTYPE in front of the root element.
QByteArray word_document(const QByteArray& body, const QByteArray& prolog = "<?xml version=\"1.0\"?>")
{
    return prolog + R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        + body + "</w:body></w:document>";
}

// Builds a DTD in which each of nine entities refers ten times to the one below. lol1 stands for
// ten copies of "lol", lol2 for a hundred and lol9 for 10^9, which is 3 GB of text from a DTD of
// well under a kilobyte.
QByteArray billion_laughs()
{
    QByteArray dtd = R"(<!DOCTYPE w:document [<!ENTITY lol "lol">)";
    for (int level = 1; level <= 9; ++level) {
        dtd += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        // The lowest entity has no number, so level 1 refers to "&lol;" and level 2 to "&lol1;".
        for (int i = 0; i < 10; ++i)
            dtd += level == 1 ? "&lol;" : "&lol" + QByteArray::number(level - 1) + ";";
        dtd += "\">";
    }
    return dtd + "]>";
}

/// Bytes without structure, the same on every run.
QByteArray noise(int size)
{
    // Leaving the bytes uninitialised is fine only because the loop below overwrites each of them.
    QByteArray bytes(size, Qt::Uninitialized);
    // The start value must not be zero: shifts and exclusive ors of zero stay zero, and the noise
    // would be a run of equal bytes.
    quint32 state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state & 0xFF);
    }
    return bytes;
}

// Linux gives ru_maxrss in KiB. It is the highest point the process has reached and does not fall
// when memory is freed, so a difference of two readings shows growth beyond every earlier peak.
long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// Each bad input is a data row holding a path and a fragment of the expected report. Building the
// rows creates the files in dir_, which lives as long as the test object, so they are still there
// when the rows run.
class TestHostileInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refused_with_one_line_data();
    void refused_with_one_line();
    void deep_but_well_formed_loads_data();
    void deep_but_well_formed_loads();

private:
    QString add(const QString& name, const QByteArray& bytes);
    QTemporaryDir dir_;
};

void TestHostileInput::initTestCase()
{
    QVERIFY(dir_.isValid());
}

// Returns the path of the new file, so that a row can create its input in the same expression that
// names it. Using a name twice would overwrite the file of an earlier row before that row has run.
QString TestHostileInput::add(const QString& name, const QByteArray& bytes)
{
    const QString path = dir_.filePath(name);
    put_file(path, bytes);
    return path;
}

// Qt Test calls this once, before the first row is run, so all inputs exist together. The reason
// is matched as a substring and tells the refusals apart: a package must fail on the check it was
// built for.
void TestHostileInput::refused_with_one_line_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    // Packages named .docx.
    const QByteArray whole = fixture("lo_three_paras.docx");
    // A zip keeps its directory at the end, so the first half has entries but nothing that lists
    // them.
    QTest::newRow(".docx cut in half") << add("half.docx", whole.left(whole.size() / 2)) << "zip";
    // The end record closes a zip, so one missing byte already damages it.
    QTest::newRow(".docx missing its last byte") << add("short.docx", whole.chopped(1)) << "zip";
    QTest::newRow("noise named .docx") << add("noise.docx", noise(64 * 1024)) << "zip";
    QTest::newRow("zip signature, then noise") << add("pk.docx", "PK\x03\x04" + noise(4096)) << "zip";
    QTest::newRow("empty .docx") << add("empty.docx", QByteArray()) << "zip";
    QTest::newRow("zip without the document part")
        << add("no_part.docx", make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/styles.xml", "<styles/>"}}))
        << "no document part";
    // One MiB above the limit taken from the reader's own constant, so the row stays just over it
    // if the constant is changed.
    const QByteArray bomb = zip_bomb(quint64(docx::max_document_part_bytes) + 1024 * 1024);
    QTest::newRow("zip bomb over the part limit") << add("bomb.docx", bomb) << "limit";
    // 89 million times the six bytes of "<w:p/>" is about 534 MB of XML. The report has to speak
    // of tags here, not of a limit as for the bomb above.
    QTest::newRow("780 KB package of 89 million empty paragraphs")
        << add("paragraphs.docx",
               streamed_zip(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)",
                            "<w:p/>", 89'000'000, "</w:body></w:document>"))
        << "tags";
    // The same bomb with a size of 1000 in its header. A check that looked only at the declared
    // size would let it pass, so the real amount has to be compared with the claim.
    QTest::newRow("zip bomb whose header claims 1000 bytes") << add("forged.docx", with_declared_size(bomb, 1000))
                                                             << "declares";
    // Refers to the top entity of billion_laughs(); without a reference nothing would ask for the
    // expansion.
    const QByteArray paragraph = "<w:p><w:r><w:t>&lol9;</w:t></w:r></w:p>";
    // Declares no entity at all: the DOCTYPE alone is reason enough to refuse.
    QTest::newRow("DTD without entities")
        << add("dtd.docx", make_zip({{"word/document.xml",
                                      word_document("<w:p/>", "<?xml version=\"1.0\"?><!DOCTYPE w:document>")}}))
        << "DTD";
    QTest::newRow("billion laughs")
        << add("laughs.docx", make_zip({{"word/document.xml", word_document(paragraph, billion_laughs())}})) << "DTD";
    QTest::newRow("external entity")
        << add("xxe.docx",
               make_zip({{"word/document.xml",
                          word_document("<w:p><w:r><w:t>&xxe;</w:t></w:r></w:p>",
                                        R"(<!DOCTYPE w:document [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>)")}}))
        << "DTD";
    // Here the document part is well-formed and has no DTD. Only the relationships carry one, so
    // the refusal must cover that part too.
    QTest::newRow("external entity in the relationships")
        << add("xxe_rels.docx",
               make_zip({{"_rels/.rels", R"(<!DOCTYPE r [<!ENTITY t SYSTEM "http://127.0.0.1:9/x">]><Relationships/>)"},
                         {"word/document.xml", word_document("<w:p/>")}}))
        << "DTD";
    // 50,000 repeats of two tags leave 100,000 elements open when "</w:body>" arrives, which
    // matches none of them.
    QTest::newRow("100,000 levels never closed")
        << add("unclosed.docx",
               make_zip({{"word/document.xml", word_document(QByteArray("<w:p><w:r>").repeated(50'000))}}))
        << "not well-formed";
    // The document part only points to the HTML by the id rIdChunk. Its 100,000 div elements are
    // all closed, so the refusal has to come from the depth, not from broken markup.
    QTest::newRow("imported HTML nested 100,000 deep")
        << add("deep_html.docx",
               make_docx(word_document(R"(<w:altChunk xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/)"
                                       R"(relationships" r:id="rIdChunk"/>)"),
                         {{"rIdChunk", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk",
                           "deep.htm"}},
                         {{"word/deep.htm", "text/html",
                           QByteArray("<div>").repeated(100'000) + "deep" + QByteArray("</div>").repeated(100'000)}}))
        << "deeper than";
    // 0xE9 opens a three-byte sequence in UTF-8, and the "<" after it is no continuation byte.
    QTest::newRow("invalid UTF-8 inside the document part")
        << add("latin1.docx", make_zip({{"word/document.xml", word_document("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>")}}))
        << "UTF-8";

    // Plain text that is not UTF-8.
    const QList<std::pair<const char*, QByteArray>> not_utf8 = {
        {"overlong '/' in two bytes", "a\xC0\xAF"},
        {"overlong NUL in two bytes", "\xC0\x80"},
        {"overlong in three bytes", "\xE0\x80\xAF"},
        {"overlong in four bytes", "\xF0\x80\x80\xAF"},
        {"encoded high surrogate", "\xED\xA0\x80"},
        {"encoded low surrogate", "\xED\xBF\xBF"},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lone continuation byte", "ok\x80"},
        {"two-byte sequence cut at the end", "end\xD0"},
        {"three-byte sequence cut at the end", "end\xE2\x82"},
        {"four-byte sequence cut at the end", "end\xF0\x9F\x8E"},
        {"cut sequence before ASCII", "\xE2\x82x"},
        {"Latin-1", "caf\xE9"},
        {"UTF-16 with its byte-order mark", QByteArray("\xFF\xFEh\0i\0", 6)},
    };
    // The row names hold characters such as "/" that cannot stand in a file name, so the files are
    // numbered. The counter runs on through the next loop, which keeps the names distinct.
    int numbered = 0;
    for (const auto& [name, bytes] : not_utf8)
        QTest::newRow(name) << add(QStringLiteral("text_%1.txt").arg(++numbered), bytes) << "not valid UTF-8";
    // No byte from F5 to FF occurs in valid UTF-8. Three continuation bytes follow each, so the
    // sequence is not refused merely for being cut short.
    for (int byte = 0xF5; byte <= 0xFF; ++byte) {
        const QByteArray name = "byte " + QByteArray::number(byte, 16).toUpper();
        QTest::newRow(name.constData()) << add(QStringLiteral("text_%1.txt").arg(++numbered),
                                               "text " + QByteArray(1, char(byte)) + "\x80\x80\x80")
                                        << "not valid UTF-8";
    }

    // Big enough to be read in pieces on another thread: the bad bytes come after text was shown.
    const QByteArray megabyte = QByteArray("Ёлка 🎄 ok, a line of 32.\n").repeated(1024 * 1024 / 32);
    // The repeated line is 32 bytes long, so each block is exactly 1 MiB and the bad byte lies at
    // 3 * 1048576 = 3145728, counted from zero over the whole file and not within one piece.
    QTest::newRow("invalid byte after 3 MiB of text")
        << add(QStringLiteral("big_invalid.txt"), megabyte.repeated(3) + "\xFF tail") << "not valid UTF-8 (byte 3145728)";
    // The report must name the start of the cut sequence, 2 * 1048576 = 2097152, not the end of
    // the file three bytes later.
    QTest::newRow("sequence cut at the end of 2 MiB")
        << add(QStringLiteral("big_cut.txt"), megabyte.repeated(2) + "\xF0\x9F\x8E") << "not valid UTF-8 (byte 2097152)";

    // Things that are not readable files.
    QTest::newRow("directory") << dir_.path() << "is a directory";
    // The extension must not send a directory to the package reader: the reason is the same as for
    // a directory with a plain name.
    const QString folder_docx = dir_.filePath(QStringLiteral("folder.docx"));
    QVERIFY(QDir().mkpath(folder_docx));
    QTest::newRow("directory named .docx") << folder_docx << "is a directory";
    const QString fifo = dir_.filePath(QStringLiteral("pipe.txt"));
    // A plain blocking open of a FIFO for reading waits until a writer comes, so a loader that did
    // this would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("FIFO without a writer") << fifo << "not a regular file";
    // These two devices deliver bytes without end, so reading up to the end of the file would
    // never finish.
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << "not a regular file";
    QTest::newRow("/dev/urandom") << QStringLiteral("/dev/urandom") << "not a regular file";
    // By its type this is a regular file and it can be opened; the failure comes from the read
    // itself, which tests a later step than the devices do.
    QTest::newRow("file of the kernel that cannot be read") << QStringLiteral("/proc/self/mem") << "error";
    const QString loop = dir_.filePath(QStringLiteral("loop.txt"));
    QCOMPARE(::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop).constData()), 0);
    QTest::newRow("symbolic link to itself") << loop << "symbolic links";
    // The dialog answered with a file that was gone by the time it was read.
    const QString vanished = add(QStringLiteral("vanished.txt"), "was here");
    QFile::remove(vanished);
    QTest::newRow("file removed after the dialog") << vanished << "No such file";
    const QString vanished_docx = add(QStringLiteral("vanished.docx"), whole);
    QFile::remove(vanished_docx);
    QTest::newRow(".docx removed after the dialog") << vanished_docx << "No such file";

    // Files that occupy no disk, refused before a byte is read: a package over its size limit, and
    // a text bigger than the memory there is to show it in.
    const QString sparse_docx = add(QStringLiteral("two_gib.docx"), QByteArray());
    // Lengthening a file with truncate allocates no data blocks, so 2 GiB costs the temporary
    // folder next to nothing.
    QCOMPARE(::truncate(QFile::encodeName(sparse_docx).constData(), 2LL * 1024 * 1024 * 1024), 0);
    QTest::newRow("2 GiB sparse two_gib.docx") << sparse_docx << "too large";
    const QString sparse_text = add(QStringLiteral("huge.txt"), QByteArray());
    // At least 2 GiB, and twice the available memory where that is more: with 8 GiB available the
    // file claims 16 GiB.
    const qint64 more_than_memory = qMax<qint64>(2LL << 30, 2 * available_memory());
    QCOMPARE(::truncate(QFile::encodeName(sparse_text).constData(), more_than_memory), 0);
    QTest::newRow("sparse text twice the memory") << sparse_text << "MiB of memory";
}

// Opens one input and checks the report, the emptied text area and the memory used. The failure
// has to look the same whichever layer refused the file.
void TestHostileInput::refused_with_one_line()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    TestApp app;
    // The application starts with text in the area. Were it empty, the check for empty content
    // below would prove nothing.
    QVERIFY(!app.text().content().isEmpty());
    const QColor background = app.text().background();
    const QFont font = app.text().font();
    app.dialogs.paths = {path};

    const long rss_before = peak_rss_kib();
    QElapsedTimer timer;
    timer.start();
    QString report;
    {
        // The capture covers the command alone and ends with this block, before qInfo writes its
        // own line.
        StderrCapture captured;
        app.trigger(QStringLiteral("open_file"));
        report = captured.text();
    }
    const qint64 elapsed = timer.elapsed();
    const long grown_mib = (peak_rss_kib() - rss_before) / 1024;
    qInfo("%lld ms, peak memory +%ld MiB: %s", elapsed, grown_mib, qPrintable(report.trimmed()));

    QVERIFY2(report.startsWith(QStringLiteral("vexlin-pro: open_file: '") + path + QStringLiteral("': ")),
             qPrintable(report));
    QVERIFY2(report.contains(reason), qPrintable(report));
    // One line break in all, and that one at the end, means exactly one complete line.
    QCOMPARE(report.count(QLatin1Char('\n')), 1);
    QVERIFY(report.endsWith(QLatin1Char('\n')));
    QCOMPARE(app.text().content(), QString());
    // Only the text goes: a refused file must leave colour and font as they were.
    QCOMPARE(app.text().background(), background);
    QCOMPARE(app.text().font(), font);
    QVERIFY(app.dialogs.boxes.empty());
    // No bomb and no 2 GiB file may be read toward its size.
    QVERIFY2(grown_mib < 64, qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg(grown_mib)));
}

// Counterpart to the refusals: depth alone must not stop a document part whose tags are all
// closed. A reader that used a stack frame for each level could run out of stack here.
void TestHostileInput::deep_but_well_formed_loads_data()
{
    QTest::addColumn<QByteArray>("body");
    constexpr int depth = 100'000;
    QTest::newRow("100,000 levels inside a paragraph")
        << "<w:p>" + QByteArray("<w:smartTag>").repeated(depth) + "<w:r><w:t>deep</w:t></w:r>"
            + QByteArray("</w:smartTag>").repeated(depth) + "</w:p>";
    // Only the innermost paragraph holds text, and the expected content is the single line "deep",
    // so the paragraphs around it must not add empty lines.
    QTest::newRow("100,000 paragraphs nested in paragraphs")
        << QByteArray("<w:p>").repeated(depth) + "<w:r><w:t>deep</w:t></w:r>" + QByteArray("</w:p>").repeated(depth);
}

void TestHostileInput::deep_but_well_formed_loads()
{
    QFETCH(QByteArray, body);
    const QString path = add(QStringLiteral("deep.docx"), make_zip({{"word/document.xml", word_document(body)}}));
    TestApp app;
    app.dialogs.paths = {path};
    StderrCapture captured;
    app.trigger(QStringLiteral("open_file"));
    // Compared before the content, so that a refused file shows its report in the failure message.
    QCOMPARE(captured.text(), QString());
    QCOMPARE(app.text().content(), QStringLiteral("deep\n"));
}

QTEST_MAIN(TestHostileInput)
#include "tst_hostile_input.moc"
