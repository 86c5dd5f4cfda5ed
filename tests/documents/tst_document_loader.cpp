/*
 * Checks that loading a text or .docx file into the text area gives the same text whether it goes
 * in whole or in small pieces, and that a load which fails, is cancelled or loses its window stops
 * cleanly. Most tests write a file into a shared temporary directory, load it into a fresh
 * TestApp, either directly with chosen LoadOptions or through the open_file command, and compare
 * the area with a result worked out separately. The after_piece callback is the way in during a
 * load: tests count pieces there, or click, close, type and trigger commands at a chosen piece.
 * What they check afterwards is the content, the cursor, the first visible line, the undo state
 * and that no progress dialog is left.
 */
#include "core/errors.h"
#include "documents/document_loader.h"
#include "documents/docx.h"
#include "packages.h"
#include "stderr_capture.h"
#include "test_app.h"
#include "test_files.h"
#include "text/input_hold.h"
#include "text/text_buffer.h"
#include "text/utf8_validate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// What the text area should hold for `bytes`, worked out with Qt's own decoder.
QString expected_content(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // CR LF has to go before the lone CR. The other way round, the CR of each pair would become a
    // line feed of its own and "a\r\nb" would come out with an empty line between a and b.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

/// Mixed lines: Cyrillic, ASCII, emoji outside the BMP, CR LF and lone CR line ends, a long line.
QByteArray mixed_text(int lines)
{
    QByteArray out;
    for (int i = 0; i < lines; ++i) {
        // The line number makes lines differ, so a piece that is lost, doubled or out of order
        // changes the text instead of going unnoticed.
        out += "Строка " + QByteArray::number(i) + " line 🎄 ❄️";
        if (i % 17 == 0)
            out += QByteArray(300, 'w');
        out += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
    }
    return out;
}

/// Options that make even a small file arrive in many pieces through the worker.
LoadOptions in_pieces(qint64 first, qint64 rest)
{
    LoadOptions options;
    // With a limit of zero, a file of even one byte counts as too big to be read in one go.
    options.at_once_limit = 0;
    options.first_piece_bytes = first;
    options.piece_bytes = rest;
    // No delay before the progress dialog, so tests can find it from inside after_piece however
    // fast the load is.
    options.dialog_after_ms = 0;
    return options;
}

/// How many pieces the worker reads from a file of `size` bytes.
int piece_count(qint64 size, qint64 first, qint64 rest)
{
    if (size == 0)
        return 0;
    if (size <= first)
        return 1;
    // Rounds up, so a short last piece counts too. For 8 bytes with first 3 and rest 5 it is 1 +
    // (5 + 4) / 5 = 2; for 4 bytes with first 1 and rest 2 it is 1 + (3 + 1) / 2 = 3.
    return 1 + int((size - first + rest - 1) / rest);
}

/// A package whose body is `paragraphs`, as a word processor would write it.
QByteArray word_package(const QByteArray& paragraphs)
{
    // The paragraphs go in as raw bytes, neither escaped nor checked, which lets the tests for
    // broken packages put malformed XML or invalid UTF-8 in the body.
    return make_zip({{"word/document.xml",
                      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                          paragraphs + "</w:body></w:document>"}});
}

/// Paragraphs of random Cyrillic words and an emoji now and then: they compress little, so the
/// package is big for its text.
QByteArray random_paragraphs(int count)
{
    // The fixed seed gives the same paragraphs on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    QByteArray out;
    for (int p = 0; p < count; ++p) {
        out += "<w:p><w:r><w:t xml:space=\"preserve\">";
        QString line;
        // The upper bound is exclusive: 3 to 14 words a paragraph, and below 1 to 9 letters a
        // word. Each count is drawn once, in the loop's first clause, not again on each round.
        for (int w = 0, words = int(random.bounded(3, 15)); w < words; ++w) {
            for (int c = 0, letters = int(random.bounded(1, 10)); c < letters; ++c)
                line += QChar(0x0430 + int(random.bounded(32)));
            line += random.bounded(20) == 0 ? QStringLiteral(" 🎄 ") : QStringLiteral(" ");
        }
        out += line.toUtf8() + "</w:t></w:r></w:p>";
    }
    return out;
}

QProgressDialog* progress_dialog(const TestApp& app)
{
    // Looks the dialog up by object name and gives null when there is none. Tests rely on both
    // answers: a dialog during a load, and null once the load is over.
    return app.state->root->findChild<QProgressDialog*>(QString::fromLatin1(load_progress_name));
}

}  // namespace

// Qt Test runs the private slots one by one and calls the slot with the same name plus "_data"
// first to fill the rows. A test slot and its data slot must therefore keep matching names, and
// the column names must match those given to QFETCH.
class TestDocumentLoader : public QObject {
    Q_OBJECT

private slots:
    void loads_exact_content_data();
    void loads_exact_content();
    void opens_through_the_menu_data();
    void opens_through_the_menu();
    void keeps_the_look_of_a_whole_replacement();
    void a_callback_that_runs_the_event_loop_loses_nothing();
    void tells_the_memory_available();
    void judges_the_memory_a_file_needs_data();
    void judges_the_memory_a_file_needs();
    void loads_a_docx_in_pieces_data();
    void loads_a_docx_in_pieces();
    void a_big_docx_keeps_the_window_turning_data();
    void a_big_docx_keeps_the_window_turning();
    void refuses_a_broken_docx_as_read_text_does_data();
    void refuses_a_broken_docx_as_read_text_does();
    void refuses_invalid_utf8_in_a_late_piece_data();
    void refuses_invalid_utf8_in_a_late_piece();
    void an_open_resets_the_area_once_data();
    void an_open_resets_the_area_once();
    void pieces_cut_anywhere_give_the_same_text_data();
    void pieces_cut_anywhere_give_the_same_text();
    void refuses_invalid_utf8_at_a_piece_boundary_data();
    void refuses_invalid_utf8_at_a_piece_boundary();
    void cancelling_leaves_the_area_empty_data();
    void cancelling_leaves_the_area_empty();
    void closing_the_window_stops_the_load_data();
    void closing_the_window_stops_the_load();
    void no_command_runs_during_a_load_data();
    void no_command_runs_during_a_load();
    void keys_typed_during_a_load_arrive_after_it_data();
    void keys_typed_during_a_load_arrive_after_it();

private:
    // Lives as long as the test object and is deleted with what it holds. The rows of a test write
    // to the same file name again, so no test may count on a file left by another.
    QTemporaryDir dir_;
};

void TestDocumentLoader::loads_exact_content_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("rest");
    // "Ёж" is D0 81 D0 B6; 🎄 is F0 9F 8E 84 (a surrogate pair in UTF-16).
    QTest::newRow("two-byte sequence split") << QByteArray("Ёж") << 1 << 2;
    // Cut as "a F0", "9F 8E", "84 z": the emoji is spread over three pieces, and the middle one
    // holds nothing but continuation bytes.
    QTest::newRow("emoji split after its first byte") << QByteArray("a\xF0\x9F\x8E\x84z") << 2 << 2;
    QTest::newRow("emoji split after its third byte") << QByteArray("a\xF0\x9F\x8E\x84z") << 4 << 4;
    // Cut as "ab\r" and "\ncd\r\n". The pair must still give one line feed, though the first piece
    // ends before it can be known whether a LF follows.
    QTest::newRow("CR and LF in two pieces") << QByteArray("ab\r\ncd\r\n") << 3 << 5;
    // The counterpart of the row above: after "ab\r" comes "c", so the CR is a line end by itself,
    // and the last CR has no piece after it to settle the matter.
    QTest::newRow("lone CR at the end of a piece") << QByteArray("ab\rcd\r") << 3 << 3;
    // The mark takes three pieces of one byte each and must not show up in the text, which is just
    // "hi".
    QTest::newRow("byte-order mark split") << QByteArray("\xEF\xBB\xBFhi") << 1 << 1;
    QTest::newRow("mixed text, prime-sized pieces") << mixed_text(400) << 7 << 4093;
    QTest::newRow("mixed text, one byte at a time") << mixed_text(20) << 1 << 1;
    // Nothing is read, so after_piece is not called and piece_count gives 0, but the load must
    // still end as a success.
    QTest::newRow("empty file") << QByteArray() << 1 << 1;
}

void TestDocumentLoader::loads_exact_content()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, first);
    QFETCH(int, rest);
    const QString path = dir_.filePath(QStringLiteral("pieces.txt"));
    put_file(path, bytes);
    TestApp app;
    int pieces = 0;
    LoadOptions options = in_pieces(first, rest);
    options.after_piece = [&] { ++pieces; };
    load_text_file(app.text(), path, app.state->root, options);
    QCOMPARE(app.text().content(), expected_content(bytes));
    // The content alone would not show that the sizes in the options were kept to; the number of
    // calls does.
    QCOMPARE(pieces, piece_count(bytes.size(), first, rest));
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    QCOMPARE(app.text().buffer().line_at(app.text().first_visible_offset()), 0);
    QVERIFY(!app.text().filling());
    QVERIFY(app.text().buffer().undo_enabled());
    QVERIFY(!progress_dialog(app));
}

void TestDocumentLoader::opens_through_the_menu_data()
{
    QTest::addColumn<int>("lines");
    QTest::newRow("small, in one go") << 50;
    QTest::newRow("over the limit, in pieces on the worker") << 40000;
}

void TestDocumentLoader::opens_through_the_menu()
{
    QFETCH(int, lines);
    // The byte-order mark in front must be dropped on both roads, the one that reads in one go and
    // the one through the worker.
    const QByteArray bytes = "\xEF\xBB\xBF" + mixed_text(lines);
    // Guards the rows themselves: the 50-line file must be within the default limit and the
    // 40000-line one over it. If the limit or mixed_text changes, this fails rather than letting
    // both rows test the same road.
    QCOMPARE(bytes.size() > LoadOptions().at_once_limit, lines > 50);
    const QString path = dir_.filePath(QStringLiteral("menu.txt"));
    put_file(path, bytes);
    TestApp app;
    app.state->root->show();
    // The answer the test's file dialog will give when the command asks for a path.
    app.dialogs.paths = {path};
    StderrCapture captured;
    app.trigger(QStringLiteral("open_file"));
    // A command that fails reports on stderr, so an empty capture means that open_file had nothing
    // to complain of.
    QCOMPARE(captured.text(), QString());
    QCOMPARE(app.text().content(), expected_content(bytes));
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    QCOMPARE(app.text().buffer().line_at(app.text().first_visible_offset()), 0);
    QCOMPARE(app.state->scroll->value(), 0);
    QVERIFY(!app.text().filling());
    QVERIFY(!progress_dialog(app));
    // Typing goes in at the end and is the only thing to undo.
    app.text().insert_text(QStringLiteral("ё"));
    QVERIFY(app.text().content().endsWith(QStringLiteral("ё")));
    app.text().undo();
    QCOMPARE(app.text().content(), expected_content(bytes));
    // With the typed letter undone nothing is left to undo: the load itself must not have become a
    // step that would empty the area.
    QVERIFY(!app.text().buffer().can_undo());
}

void TestDocumentLoader::keeps_the_look_of_a_whole_replacement()
{
    // A text loaded in pieces lays out exactly as the same text set in one go: paragraph spacing,
    // wrapping and the scroll range alike.
    const QByteArray bytes = mixed_text(300);
    const QString path = dir_.filePath(QStringLiteral("look.txt"));
    put_file(path, bytes);
    TestApp loaded;
    TestApp whole;
    loaded.state->root->show();
    whole.state->root->show();
    // Both windows have to be on screen before their geometry is compared, since wrapping depends
    // on the real width of the area.
    QVERIFY(QTest::qWaitForWindowExposed(loaded.state->root));
    QVERIFY(QTest::qWaitForWindowExposed(whole.state->root));
    load_text_file(loaded.text(), path, loaded.state->root, in_pieces(100, 333));
    whole.text().set_content(expected_content(bytes));
    // Lets posted events run in both windows, so that any layout or scroll bar update still
    // waiting is done before the rows are measured.
    QCoreApplication::processEvents();
    // The first 40 lines include 0, 17 and 34, the ones with 300 extra letters, so long lines are
    // compared as well as short ones.
    for (qint64 line = 0; line < 40; ++line) {
        QCOMPARE(loaded.text().row_rect(loaded.text().buffer().line_start(line)),
                 whole.text().row_rect(whole.text().buffer().line_start(line)));
    }
    const QRectF last_row = loaded.text().row_rect(loaded.text().buffer().line_end(0));
    QCOMPARE(loaded.text().row_rect(loaded.text().buffer().line_start(1)).top() - last_row.bottom(),
             qreal(TextArea::spacing_below_lines));
    QCOMPARE(loaded.state->scroll->value(), 0);
    QVERIFY(loaded.state->scroll->maximum() > 0);
}

void TestDocumentLoader::a_callback_that_runs_the_event_loop_loses_nothing()
{
    // Whatever runs after a piece may turn the event loop (a test's key clicks did): the turn of
    // the loader posted meanwhile must not start inside it and take pieces of its own.
    const QByteArray bytes = mixed_text(3000);
    const QString path = dir_.filePath(QStringLiteral("reentered.txt"));
    put_file(path, bytes);
    TestApp app;
    LoadOptions options = in_pieces(4096, 4096);
    // The sleep in the callback lasts as long as this one-millisecond turn, so the time for a turn
    // is used up with each piece and processEvents is called while more work is still waiting.
    options.turn_ms = 1;
    int pieces = 0;
    options.after_piece = [&] {
        ++pieces;
        QThread::msleep(1);
        QCoreApplication::processEvents();
    };
    load_text_file(app.text(), path, app.state->root, options);
    QCOMPARE(app.text().content(), expected_content(bytes));
    // A nested turn that took pieces of its own could lose some or call back too often; the count
    // shows either, even if the text happened to come out right.
    QCOMPARE(pieces, piece_count(bytes.size(), 4096, 4096));
}

void TestDocumentLoader::tells_the_memory_available()
{
    // The default budget is a share of this; an unknown amount would check nothing.
    const qint64 available = available_memory();
    // Physical pages times the page size is the upper bound. The cast comes first so that the
    // product is worked out in 64 bits.
    const qint64 physical = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    QVERIFY2(available > 0 && available <= physical,
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(available).arg(physical)));
}

void TestDocumentLoader::judges_the_memory_a_file_needs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("pieces_at_most");
    QTest::addColumn<qint64>("budget");
    // The buffer keeps the text's own UTF-8 and nothing for each line, and the view lays out only
    // what shows, however long the line: what a text needs is about its size, known before the
    // first piece is shown.
    QTest::newRow("3 MiB of blank lines, in 64 MiB") << QByteArray(3 << 20, '\n') << false << 0 << qint64(64 << 20);
    QTest::newRow("3 MiB on one line, in 64 MiB") << QByteArray(3 << 20, 'x') << false << 0 << qint64(64 << 20);
    QByteArray ordinary;
    // Adds whole blocks of 1000 lines until there are at least 3 MiB, so the text ends at a line
    // end and not inside a character.
    while (ordinary.size() < (3 << 20))
        ordinary += mixed_text(1000);
    QTest::newRow("3 MiB of ordinary lines, in 64 MiB") << ordinary << false << 0 << qint64(64 << 20);
    QTest::newRow("a long first line, then ordinary lines, in 64 MiB")
        << QByteArray(1100 << 10, 'y') + '\n' + ordinary.left(1 << 20) << false << 0 << qint64(64 << 20);
    QTest::newRow("3 MiB of ordinary lines, in 2 MiB") << ordinary << true << 0 << qint64(2 << 20);
    // The budget equals the file's size to the byte and the file is still refused: the estimate
    // has to come out above the bare size of the text.
    QTest::newRow("3 MiB on one line, in 3 MiB") << QByteArray(3 << 20, 'x') << true << 0 << qint64(3 << 20);
}

void TestDocumentLoader::judges_the_memory_a_file_needs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    QFETCH(int, pieces_at_most);
    QFETCH(qint64, budget);
    const QString path = dir_.filePath(QStringLiteral("memory.txt"));
    put_file(path, bytes);
    TestApp app;
    LoadOptions options;
    // A fixed budget replaces the share of available memory, so the result does not depend on the
    // machine the test runs on.
    options.memory_budget = budget;
    int pieces = 0;
    options.after_piece = [&] { ++pieces; };
    QString failure;
    try {
        load_text_file(app.text(), path, app.state->root, options);
    } catch (const Failure& error) {
        failure = QString::fromStdString(error.what());
    }
    // Checked before the two outcomes part, because a refused load must leave the filling state
    // just as a finished one does.
    QVERIFY(!app.text().filling());
    if (!refused) {
        QCOMPARE(failure, QString());
        QCOMPARE(app.text().content(), expected_content(bytes));
        // Rows that are accepted end here. Their pieces_at_most of 0 is not looked at, as the
        // number of pieces matters just for a refusal.
        return;
    }
    QVERIFY2(failure.startsWith(QStringLiteral("'%1': needs about ").arg(path)), qPrintable(failure));
    QVERIFY2(failure.contains(QStringLiteral("MiB of memory")), qPrintable(failure));
    QCOMPARE(app.text().content(), QString());
    // Refused early: the area never took the pieces after the one that showed it.
    QVERIFY2(pieces <= pieces_at_most, qPrintable(QString::number(pieces)));
}

void TestDocumentLoader::loads_a_docx_in_pieces_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("rest");
    QTest::newRow("paragraphs, prime-sized pieces") << word_package(random_paragraphs(300)) << 7 << 4093;
    // The first piece is the "a" and the first byte of the emoji, so the text taken out of the
    // package is cut inside a character just as a text file would be.
    QTest::newRow("an emoji split between pieces")
        << word_package("<w:p><w:r><w:t>a🎄</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>b</w:t></w:r></w:p>") << 2 << 2;
    // Character references put CR and CR LF in the text: line ends, as in a text file.
    QTest::newRow("CR and CR LF in a run, split between pieces")
        << word_package("<w:p><w:r><w:t>a&#13;&#10;b&#13;c</w:t><w:br/><w:t>d</w:t></w:r></w:p>") << 2 << 1;
    // A package made by the program's own writer, so the writer and the loader are checked against
    // each other and not just against hand-made XML.
    QTest::newRow("what write_package makes") << docx::write_package(QString::fromUtf8(mixed_text(200))) << 100 << 333;
    QTest::newRow("no paragraphs") << word_package(QByteArray()) << 1 << 1;
}

void TestDocumentLoader::loads_a_docx_in_pieces()
{
    QFETCH(QByteArray, package);
    QFETCH(int, first);
    QFETCH(int, rest);
    const QString path = dir_.filePath(QStringLiteral("pieces.docx"));
    put_file(path, package);
    // The expected text comes from docx::read_text, which takes the whole package at once. The
    // test therefore holds the two readers to the same result, and the next check makes sure that
    // result has LF line ends only.
    const QString expected = docx::read_text(package);
    QVERIFY(!expected.contains(QLatin1Char('\r')));
    TestApp app;
    int pieces = 0;
    LoadOptions options = in_pieces(first, rest);
    options.after_piece = [&] { ++pieces; };
    load_docx_file(app.text(), path, app.state->root, options);
    QCOMPARE(app.text().content(), expected);
    // The pieces are of the text, not of the package.
    QCOMPARE(pieces, piece_count(qint64(docx::read_utf8(package).size()), first, rest));
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    QCOMPARE(app.text().buffer().line_at(app.text().first_visible_offset()), 0);
    QVERIFY(!app.text().filling());
    QVERIFY(app.text().buffer().undo_enabled());
    QVERIFY(!app.text().buffer().can_undo());
    QVERIFY(!progress_dialog(app));
}

void TestDocumentLoader::a_big_docx_keeps_the_window_turning_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::newRow("random paragraphs, a big package") << word_package(random_paragraphs(6000));
    // Smaller than a text file that would be read in one go, a much bigger text.
    const QByteArray small =
        streamed_zip(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)",
                     "<w:p><w:r><w:t>строка журнала</w:t></w:r></w:p>", 150'000, "</w:body></w:document>");
    // Holds the row to its purpose: 150,000 equal paragraphs must pack to less than the limit for
    // text files. A check on the package's size alone would then take the road that blocks the
    // window.
    QVERIFY2(small.size() < LoadOptions().at_once_limit, qPrintable(QString::number(small.size())));
    QTest::newRow("one paragraph over and over, a small package") << small;
}

void TestDocumentLoader::a_big_docx_keeps_the_window_turning()
{
    // Opened through the menu, the package is taken apart and its text filled in while the event
    // loop goes on turning.
    QFETCH(QByteArray, package);
    const QString path = dir_.filePath(QStringLiteral("big.docx"));
    put_file(path, package);
    const QString expected = docx::read_text(package);
    // Makes sure the text is long enough for the turn count below to mean something.
    QVERIFY(expected.count(QLatin1Char('\n')) >= 6000);
    TestApp app;
    app.state->root->show();
    app.dialogs.paths = {path};
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    // A timer of zero milliseconds fires whenever the event loop turns. Nothing else here runs the
    // loop between start and stop, so the ticks counted come from inside the open_file command.
    ticker.start(0);
    StderrCapture captured;
    app.trigger(QStringLiteral("open_file"));
    ticker.stop();
    QCOMPARE(captured.text(), QString());
    QCOMPARE(app.text().content(), expected);
    QVERIFY2(turns > 1, qPrintable(QString::number(turns)));
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    QCOMPARE(app.text().buffer().line_at(app.text().first_visible_offset()), 0);
    QVERIFY(!app.text().filling());
    QVERIFY(!progress_dialog(app));
}

void TestDocumentLoader::refuses_a_broken_docx_as_read_text_does_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("reason");
    // The first four bytes are a zip's local header signature, so the file looks like a package at
    // its start and fails on what should follow.
    QTest::newRow("not a zip") << QByteArray("PK\x03\x04 and then nothing of a zip") << "not a valid zip archive";
    QTest::newRow("malformed XML") << word_package("<w:p><w:r><w:t>a</w:r></w:p>") << "the document part is not well-formed XML";
    // E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and here the "<" of the
    // closing tag follows it.
    QTest::newRow("Latin-1 text") << word_package("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>")
                                  << docx::invalid_text_reason;
    // The 50 paragraphs in front put the fault far past the first piece when the text is taken 16
    // bytes at a time, so text has already been handed over when it is found.
    QTest::newRow("a sequence cut at the end of the text")
        << word_package(random_paragraphs(50) + "<w:p><w:r><w:t>x\xF0\x9F\x8E</w:t></w:r></w:p>")
        << docx::invalid_text_reason;
}

void TestDocumentLoader::refuses_a_broken_docx_as_read_text_does()
{
    // In pieces or not, the reason docx::read_text gives, naming the file, and an empty area.
    QFETCH(QByteArray, package);
    QFETCH(QString, reason);
    const QString path = dir_.filePath(QStringLiteral("broken.docx"));
    put_file(path, package);
    QString expected;
    try {
        docx::read_text(package);
    } catch (const std::runtime_error& error) {
        expected = QStringLiteral("'%1': %2").arg(path, QString::fromUtf8(error.what()));
    }
    // If read_text did not throw, expected would still be empty and this check would fail, so a
    // package that is not really broken cannot pass unnoticed.
    QVERIFY2(expected.startsWith(QStringLiteral("'%1': %2").arg(path, reason)), qPrintable(expected));
    // The same refusal on both settings, each with its own TestApp so that the second run does not
    // start from what the first left behind.
    for (const LoadOptions& options : {LoadOptions(), in_pieces(16, 16)}) {
        TestApp app;
        try {
            load_docx_file(app.text(), path, app.state->root, options);
            QFAIL("a broken package was loaded");
        } catch (const Failure& failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), expected);
        }
        QCOMPARE(app.text().content(), QString());
        QVERIFY(!app.text().filling());
        QVERIFY(!progress_dialog(app));
    }
}

void TestDocumentLoader::refuses_invalid_utf8_in_a_late_piece_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("offset");
    // Over the limit for loading in one go, so open_file takes the worker's road.
    const QByteArray valid = mixed_text(40000);
    QVERIFY(valid.size() > LoadOptions().at_once_limit);
    // "caf" adds three valid bytes after the valid text, so the fault is at valid.size() + 3, the
    // byte E9 itself.
    QTest::newRow("Latin-1 byte near the end") << (valid + "caf\xE9 au lait\n") << qint64(valid.size() + 3);
    // The offset named is where the unfinished sequence starts, one past the "x", and not the end
    // of the file where the missing byte was noticed.
    QTest::newRow("sequence cut by the end of the file") << (valid + "x\xF0\x9F\x8E") << qint64(valid.size() + 1);
    QByteArray middle = valid;
    // The byte replaced must be ASCII or the first of a sequence. In place of a continuation byte,
    // 80 could be valid or move the fault to an earlier offset, so a change to mixed_text may call
    // for another position here.
    middle[middle.size() * 3 / 4] = char(0x80);
    QTest::newRow("lone continuation byte three quarters in") << middle << qint64(middle.size() * 3 / 4);
}

void TestDocumentLoader::refuses_invalid_utf8_in_a_late_piece()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, offset);
    const QString path = dir_.filePath(QStringLiteral("late.txt"));
    put_file(path, bytes);
    TestApp app;
    app.dialogs.paths = {path};
    StderrCapture captured;
    app.trigger(QStringLiteral("open_file"));
    // By the time the fault is found, earlier pieces are in the area; they must be gone again, so
    // the user is not left with part of a file.
    QCOMPARE(app.text().content(), QString());
    QVERIFY(!app.text().filling());
    const QString report = captured.text();
    QCOMPARE(report, QStringLiteral("vexlin-pro: open_file: '%1': not valid UTF-8 (byte %2)\n").arg(path).arg(offset));
    QVERIFY(!progress_dialog(app));
}

void TestDocumentLoader::an_open_resets_the_area_once_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("in_pieces");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("resets");
    const QByteArray text = mixed_text(300);
    // C0 can never start a sequence in UTF-8, so the fault is the first byte after the valid text
    // and its offset equals text.size().
    const QString invalid = QStringLiteral("not valid UTF-8 (byte %1)").arg(text.size());
    QTest::newRow("small file, at once") << text << false << true << QString() << 1;
    QTest::newRow("big file, in pieces") << text << true << true << QString() << 1;
    QTest::newRow("invalid small file") << (text + "\xC0\xAF") << false << true << invalid << 1;
    // The pieces before the fault were shown: taking them away again is a second.
    QTest::newRow("invalid big file") << (text + "\xC0\xAF") << true << true << invalid << 2;
    QTest::newRow("no such file") << QByteArray() << false << false << QString() << 1;
    QTest::newRow("a .docx") << word_package("<w:p><w:r><w:t>Ёлка</w:t></w:r></w:p>") << true << true << QString() << 1;
}

void TestDocumentLoader::an_open_resets_the_area_once()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, in_pieces);
    QFETCH(bool, exists);
    QFETCH(QString, failure);
    QFETCH(int, resets);
    // Zip packages begin with "PK" and the text rows begin with a Cyrillic letter, so the content
    // is enough to choose the loader and the file name.
    const bool docx = bytes.startsWith("PK");
    const QString path = dir_.filePath(!exists ? QStringLiteral("missing.txt")
                                       : docx  ? QStringLiteral("reset.docx")
                                               : QStringLiteral("reset.txt"));
    if (exists)
        put_file(path, bytes);
    TestApp app;
    // Earlier text in the area shows that an open takes it away, even when the file is missing.
    // The spy is set up after this line, so this replacement is not counted.
    app.text().set_content(QStringLiteral("прежний текст"));
    // Whatever keeps something per line (the view's layouts, its caches) starts over once an open.
    QSignalSpy reset(&app.text().buffer(), &text::TextBuffer::reset);
    // The bool fetched above hides the helper of the same name; the leading :: reaches the
    // function.
    LoadOptions options = in_pieces ? ::in_pieces(512, 512) : LoadOptions();
    QString error;
    try {
        if (docx)
            load_docx_file(app.text(), path, app.state->root, options);
        else
            load_text_file(app.text(), path, app.state->root, options);
    } catch (const Failure& e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(reset.count(), resets);
    if (!exists) {
        // The wording for a missing file is left open here; it is enough that there is an error
        // and that the old text is gone.
        QVERIFY(!error.isEmpty());
        QCOMPARE(app.text().content(), QString());
    } else if (!failure.isEmpty()) {
        QCOMPARE(error, QStringLiteral("'%1': %2").arg(path, failure));
        QCOMPARE(app.text().content(), QString());
    } else {
        QCOMPARE(error, QString());
        QCOMPARE(app.text().content(), docx ? QStringLiteral("Ёлка\n") : expected_content(bytes));
        QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
        QVERIFY(!app.text().buffer().can_undo());
    }
}

void TestDocumentLoader::pieces_cut_anywhere_give_the_same_text_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each is loaded in pieces of every size from one byte up, by one worker and by three, so every
    // sequence and every CR LF is split between two pieces (and two workers) somewhere.
    QTest::newRow("CR LF and lone CR between emoji")
        << QByteArray("a\r\n\xF0\x9F\x8E\x84\r\r\n\xD0\x81\r\xF0\x9F\x8E\x84\n\r");
    QTest::newRow("byte-order mark, then CR LF") << QByteArray("\xEF\xBB\xBF\r\nx\r");
    QTest::newRow("three- and four-byte sequences back to back")
        << QByteArray("\xE2\x9D\x84\xF0\x9F\x8E\x84\xE2\x9D\x84\xF0\x9F\x8E\x84\xD0\x81");
    // Nine bytes that make seven line ends: CR, CR, CR LF, LF, CR, CR LF, CR. A wrong join at a
    // cut changes that number.
    QTest::newRow("runs of CR and LF") << QByteArray("\r\r\r\n\n\r\r\n\r");
    QTest::newRow("a CR before a split sequence") << QByteArray("x\r\xF0\x9F\x8E\x84\r\xD0\x81\n");
}

void TestDocumentLoader::pieces_cut_anywhere_give_the_same_text()
{
    QFETCH(QByteArray, bytes);
    const QString path = dir_.filePath(QStringLiteral("cut.txt"));
    put_file(path, bytes);
    TestApp app;
    // One TestApp serves all the loads of a row, two for each byte of the file, so each load also
    // has to replace the result of the one before it completely.
    for (int workers : {1, 3}) {
        for (int size = 1; size <= bytes.size(); ++size) {
            LoadOptions options = in_pieces(size, size);
            options.workers = workers;
            load_text_file(app.text(), path, app.state->root, options);
            // Percent-encoding in the failure message makes line ends and stray bytes visible,
            // which printed text would hide.
            QVERIFY2(app.text().content() == expected_content(bytes),
                     qPrintable(QStringLiteral("%1 workers, pieces of %2 bytes: %3")
                                    .arg(workers)
                                    .arg(size)
                                    .arg(app.text().content().toUtf8().toPercentEncoding())));
        }
    }
}

void TestDocumentLoader::refuses_invalid_utf8_at_a_piece_boundary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Loaded in pieces of every size, the offset named is always the one a check of the whole file
    // finds, wherever the cuts fall and whichever worker finds its fault first.
    QTest::newRow("stray continuation byte after an emoji") << QByteArray("ab\xF0\x9F\x8E\x84\x84" "cd\n");
    // The literal is split before "cd" because c and d are hex digits and would otherwise be read
    // as part of the \x9D escape. The fault is at offset 4, where E2 starts a sequence that "c"
    // breaks off.
    QTest::newRow("sequence cut short by ASCII") << QByteArray("ab\r\n\xE2\x9D" "cd");
    QTest::newRow("sequence cut short by a CR") << QByteArray("ab\xE2\r\nxy");
    QTest::newRow("overlong form") << QByteArray("ab\xC0\xAF" "cd");
    // ED A0 80 has the shape of a three-byte sequence but encodes U+D800, a surrogate, which UTF-8
    // does not allow. The fault is at offset 1, its first byte.
    QTest::newRow("encoded surrogate") << QByteArray("x\xED\xA0\x80y\r\n");
    QTest::newRow("sequence unfinished at the end") << QByteArray("abc\r\xF0\x9F\x8E");
    QTest::newRow("lead byte that starts nothing") << QByteArray("\xD0\x81\xF8\x88\x80\x80\x80z");
    // The faults are at offsets 3 and 44. With small pieces they fall to different workers, and
    // the one at 44 may be found first, yet 3 must be named.
    QTest::newRow("two faults: the first is named")
        << QByteArray("a\xD0\x81\x80") + QByteArray(40, 'b') + QByteArray("\xFF\xD0");
}

void TestDocumentLoader::refuses_invalid_utf8_at_a_piece_boundary()
{
    QFETCH(QByteArray, bytes);
    // The offset is worked out on the whole file at once, and the check after it makes sure that
    // the row really holds a fault.
    const std::size_t fault = text::utf8::first_invalid(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QVERIFY(fault != std::string_view::npos);
    const QString path = dir_.filePath(QStringLiteral("cut-fault.txt"));
    put_file(path, bytes);
    const QString expected = QStringLiteral("'%1': not valid UTF-8 (byte %2)").arg(path).arg(fault);
    TestApp app;
    for (int workers : {1, 3}) {
        for (int size = 1; size <= bytes.size(); ++size) {
            const QString where = QStringLiteral("%1 workers, pieces of %2 bytes").arg(workers).arg(size);
            LoadOptions options = in_pieces(size, size);
            options.workers = workers;
            QString failure;
            try {
                load_text_file(app.text(), path, app.state->root, options);
            } catch (const Failure& error) {
                failure = QString::fromUtf8(error.what());
            }
            QVERIFY2(failure == expected, qPrintable(where + QStringLiteral(": ") + failure));
            QVERIFY2(app.text().content().isEmpty(), qPrintable(where));
        }
    }
}

void TestDocumentLoader::cancelling_leaves_the_area_empty_data()
{
    QTest::addColumn<bool>("by_button");
    QTest::newRow("the cancel button") << true;
    QTest::newRow("closing the dialog") << false;
}

void TestDocumentLoader::cancelling_leaves_the_area_empty()
{
    QFETCH(bool, by_button);
    const QString path = dir_.filePath(QStringLiteral("cancel.txt"));
    put_file(path, mixed_text(2000));
    TestApp app;
    int pieces = 0;
    LoadOptions options = in_pieces(512, 512);
    options.after_piece = [&] {
        // Acts on the third piece alone: by then the dialog is up and text is in the area, while
        // most of the file is still to come.
        if (++pieces != 3)
            return;
        QProgressDialog* dialog = progress_dialog(app);
        // A failed check inside the callback returns from the callback only; the load goes on and
        // the test is marked as failed.
        QVERIFY(dialog && dialog->isVisible());
        if (by_button)
            dialog->findChild<QAbstractButton*>()->click();
        else
            dialog->close();
    };
    try {
        load_text_file(app.text(), path, app.state->root, options);
        QFAIL("a cancelled load ended as a success");
    } catch (const Failure& failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("'%1': opening was cancelled").arg(path));
    }
    // The count stays at the piece in which the user cancelled, so none of the pieces that may
    // already have been read was put into the area afterwards.
    QCOMPARE(pieces, 3);
    QCOMPARE(app.text().content(), QString());
    QVERIFY(!app.text().filling());
    // Undo has to be on again after a cancelled load, or the typing below could not be taken back.
    QVERIFY(app.text().buffer().undo_enabled());
    QVERIFY(!progress_dialog(app));
    // The area works as before: typing goes in and can be undone.
    app.text().insert_text(QStringLiteral("после"));
    app.text().undo();
    QCOMPARE(app.text().content(), QString());
}

void TestDocumentLoader::closing_the_window_stops_the_load_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("window deleted") << true;
    QTest::newRow("window closed (deletes itself)") << false;
}

void TestDocumentLoader::closing_the_window_stops_the_load()
{
    QFETCH(bool, deleted);
    const QByteArray bytes = mixed_text(2000);
    const QString path = dir_.filePath(QStringLiteral("close.txt"));
    put_file(path, bytes);
    TestApp app;
    app.state->root->show();
    int pieces = 0;
    LoadOptions options = in_pieces(512, 512);
    options.after_piece = [&] {
        if (++pieces != 3)
            return;
        // Destroys the window and the text area while the loader is still inside its callback, so
        // the loader must not touch either once the callback returns.
        if (deleted)
            delete app.state->root.data();
        else
            app.state->root->close();
    };
    // There is no try here: when the window goes away the load has to return quietly, and a
    // Failure thrown out of it would fail the test.
    load_text_file(*app.state->text_fild, path, app.state->root, options);
    // The load stopped with the window instead of running to its end.
    QCOMPARE(pieces, 3);
    QVERIFY(pieces < piece_count(bytes.size(), 512, 512));
    // After a plain close the area may still exist for a while, as the window deletes itself
    // later; if it does, it must be empty and no longer filling.
    if (app.state->text_fild) {
        QCOMPARE(app.text().content(), QString());
        QVERIFY(!app.text().filling());
    }
    // Keeps the event loop turning until the window's own deletion has happened; the text area
    // must be gone with it.
    QTRY_VERIFY(app.state->root.isNull());
    QVERIFY(app.state->text_fild.isNull());
}

void TestDocumentLoader::no_command_runs_during_a_load_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reason");
    QTest::newRow("save_file would write a truncated file") << "save_file" << "a file is still being opened";
    QTest::newRow("open_file over a load") << "open_file" << "a file is still being opened";
}

void TestDocumentLoader::no_command_runs_during_a_load()
{
    QFETCH(QString, command);
    QFETCH(QString, reason);
    const QByteArray bytes = mixed_text(2000);
    const QString path = dir_.filePath(QStringLiteral("busy.txt"));
    put_file(path, bytes);
    const QString saved = dir_.filePath(QStringLiteral("saved-during-load.txt"));
    // Both rows share the directory, so a file left by the first could make the check at the end
    // fail for the second.
    QFile::remove(saved);
    TestApp app;
    int pieces = 0;
    QString report;
    LoadOptions options = in_pieces(512, 512);
    options.after_piece = [&] {
        if (++pieces != 2)
            return;
        // The user's input is held meanwhile; what else runs (a timer, say) meets the refusal.
        QVERIFY(progress_dialog(app) && progress_dialog(app)->isVisible());
        QVERIFY(text::input_held());
        // The path a file dialog would return if the command got as far as asking. Neither a
        // dialog nor this file may turn up afterwards.
        app.dialogs.paths = {saved};
        StderrCapture captured;
        app.trigger(command);
        report = captured.text();
    };
    load_text_file(app.text(), path, app.state->root, options);
    QCOMPARE(report, QStringLiteral("vexlin-pro: %1: %2\n").arg(command, reason));
    // The refusal must come before the user is asked for a path, not after.
    QVERIFY(app.dialogs.file_dialogs.empty());
    QVERIFY(!QFile::exists(saved));
    QCOMPARE(app.text().content(), expected_content(bytes));
}

void TestDocumentLoader::keys_typed_during_a_load_arrive_after_it_data()
{
    QTest::addColumn<int>("dialog_after_ms");
    // A minute is far longer than this load takes, so the dialog does not appear and the keys are
    // held back without a modal window to stop them.
    QTest::newRow("under the modal dialog") << 0;
    QTest::newRow("before the dialog shows") << 60000;
}

void TestDocumentLoader::keys_typed_during_a_load_arrive_after_it()
{
    QFETCH(int, dialog_after_ms);
    const QByteArray bytes = mixed_text(2000);
    const QString path = dir_.filePath(QStringLiteral("keys.txt"));
    put_file(path, bytes);
    TestApp app;
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    // The widget has a window handle only once it has been shown. Sending the keys there, and not
    // to the text area, takes them through the application's own event handling.
    QWindow* window = app.state->root->windowHandle();
    int pieces = 0;
    LoadOptions options = in_pieces(512, 512);
    options.dialog_after_ms = dialog_after_ms;
    options.after_piece = [&] {
        if (++pieces != 2)
            return;
        QProgressDialog* dialog = progress_dialog(app);
        // The dialog is up by the second piece when there is no delay and absent when the delay is
        // a minute, which proves that the two rows test different states.
        QCOMPARE(dialog && dialog->isVisible(), dialog_after_ms == 0);
        // Meanwhile the text shows from its start, nothing selected; the pieces went in at the
        // cursor, so before it.
        QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
        QVERIFY(!app.text().has_selection());
        QCOMPARE(app.text().buffer().line_at(app.text().first_visible_offset()), 0);
        QTest::keyClick(window, Qt::Key_Q);
        QTest::keyClick(window, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_W);
        // Nothing reaches the half-loaded text: the cursor stays after what is loaded so far.
        QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    };
    load_text_file(app.text(), path, app.state->root, options);
    // In the order typed, once the load has ended and put the cursor at the end: "q" at the end,
    // then "w" at the start.
    QTRY_COMPARE(app.text().content(), QLatin1Char('w') + expected_content(bytes) + QLatin1Char('q'));
    // Ctrl+Home moved the cursor to the start before "w" was typed, so it now stands after that
    // one letter. At the end of the text it would mean that the Home key was lost or came too
    // late.
    QCOMPARE(app.text().cursor_position(), 1);
}

// Makes the main function with the application object the widgets need. The moc output is included
// after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestDocumentLoader)
#include "tst_document_loader.moc"
