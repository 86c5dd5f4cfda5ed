/*
 * Drives the open and save commands as a user would: a test sets the text area, queues the paths
 * that the file dialogs will answer with, triggers the menu action, then checks the text area, the
 * bytes on disk, the report on stderr and the files still held open. Three tests go below the menu
 * and call write_file_atomically, write_document and read_regular_file directly, to reach failures
 * and limits that a dialog would hide or make slow. Rows come from the _data slots, which also
 * create most of the broken, locked or special files their tests use. All tests share one
 * temporary folder, so file names and the order of the tests matter.
 */
#include "core/errors.h"
#include "core/file_io.h"
#include "documents/open_save.h"
#include "open_files.h"
#include "stderr_capture.h"
#include "test_app.h"
#include "test_files.h"
#include "text/input_hold.h"
#include "text/text_buffer.h"
#include "text/text_view.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// The name is taken as Latin-1, so fixture names must stay within it. VEXLIN_TEST_FIXTURES has to
// be a string literal, because it is joined to the slash at compile time.
QString fixture(const char* name)
{
    return QStringLiteral(VEXLIN_TEST_FIXTURES "/") + QString::fromLatin1(name);
}

}  // namespace

// Qt Test runs the slots in the order they are declared here and calls a _data slot just before
// the test of the same name. The order counts: cancelling_changes_nothing expects an empty dir_,
// so a test that puts files there has to come after it.
class TestOpenSave : public QObject {
    Q_OBJECT

private slots:
    void menu_entries_and_dialogs();
    void cancelling_changes_nothing();
    void opens_plain_text_data();
    void opens_plain_text();
    void unreadable_files_leave_the_area_empty_data();
    void unreadable_files_leave_the_area_empty();
    void opens_word_documents_data();
    void opens_word_documents();
    void saves_trimmed_text_data();
    void saves_trimmed_text();
    void saves_what_was_typed();
    void ctrl_s_typed_during_a_big_paste_saves_after_it();
    void saved_word_document_reads_back();
    void a_name_without_extension_gets_txt();
    void saving_over_a_file_lets_go_of_it_data();
    void saving_over_a_file_lets_go_of_it();
    void failed_saves_keep_the_old_file_data();
    void failed_saves_keep_the_old_file();
    void a_big_save_that_fails_keeps_the_old_file();
    void never_replaces_special_files_data();
    void never_replaces_special_files();
    void refuses_files_over_the_limit();

private:
    // Lives as long as the test object, so a file made for one row is still there for later rows
    // and tests. A new test needs a name of its own here, or a QTemporaryDir of its own when it
    // checks the whole folder's contents.
    QTemporaryDir dir_;
};

void TestOpenSave::menu_entries_and_dialogs()
{
    TestApp app;
    const QList<QAction*> entries = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_file"))->actions();
    QVERIFY(entries.size() >= 2);
    QCOMPARE(entries[0]->text(), QStringLiteral("Открыть"));
    QCOMPARE(entries[0]->objectName(), QStringLiteral("open_file"));
    QCOMPARE(entries[1]->text(), QStringLiteral("Сохранить"));
    QCOMPARE(entries[1]->objectName(), QStringLiteral("save_file"));

    // No path is queued, so both commands end at their dialogs and leave only the recorded
    // requests to look at.
    app.trigger(QStringLiteral("open_file"));
    app.trigger(QStringLiteral("save_file"));
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(2));
    const QStringList labels = {"Документы Word (*.docx)", "Текстовые документы (*.txt)",
                                "Текстовые документы Vexlin Produt (*.vp)", "Все файлы"};
    const QStringList patterns = {"*.docx", "*.txt", "*.vp", "*.*"};
    // Both requests go through the same check: opening and saving must offer the same four filters
    // in the same order.
    for (const RecordedDialog& dialog : app.dialogs.file_dialogs) {
        QCOMPARE(int(dialog.request.filters.size()), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(dialog.request.filters[std::size_t(i)].label, labels[i]);
            QCOMPARE(dialog.request.filters[std::size_t(i)].patterns, patterns[i]);
        }
    }
    // Dialogs are recorded in the order they were asked for, so index 0 is the open triggered
    // first and index 1 the save.
    const RecordedDialog& open = app.dialogs.file_dialogs[0];
    QCOMPARE(open.kind, RecordedDialog::open);
    QCOMPARE(open.request.title, QStringLiteral("Выбор файла"));
    const RecordedDialog& save = app.dialogs.file_dialogs[1];
    QCOMPARE(save.kind, RecordedDialog::save);
    QCOMPARE(save.request.title, QString());
    QCOMPARE(save.request.default_extension, QStringLiteral(".txt"));
    QCOMPARE(save.request.initial_name, QString());
    QVERIFY(app.dialogs.boxes.empty());
}

void TestOpenSave::cancelling_changes_nothing()
{
    TestApp app;
    app.text().set_content(QStringLiteral("keep me"));
    app.trigger(QStringLiteral("open_file"));
    app.trigger(QStringLiteral("save_file"));
    QCOMPARE(app.text().content(), QStringLiteral("keep me"));
    QVERIFY(app.dialogs.boxes.empty());
    // Holds only while no earlier test has written to dir_; subfolders are not counted.
    QVERIFY(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

void TestOpenSave::opens_plain_text_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("content");
    QTest::newRow(".txt with CR LF") << "a.txt" << QByteArray("один\r\nдва\r\n") << QStringLiteral("один\nдва\n");
    QTest::newRow(".vp") << "b.vp" << QByteArray("🎄 text") << QStringLiteral("🎄 text");
    // A lone CR is a line end too, not only the CR LF pair of the first row.
    QTest::newRow("no extension") << "README" << QByteArray("x\ry") << QStringLiteral("x\ny");
    // The three bytes EF BB BF decode to U+FEFF, which stays in the text as its first character
    // instead of being dropped.
    QTest::newRow("byte-order mark stays first") << "bom.txt" << QByteArray("\xEF\xBB\xBFhi") << QStringLiteral("\uFEFFhi");
    QTest::newRow("empty file") << "empty.txt" << QByteArray() << QString();
    // The extension is compared with its case. If .Docx were taken for a Word document, these five
    // bytes of plain text would be refused rather than shown.
    QTest::newRow(".Docx is not .docx") << "plain.Docx" << QByteArray("plain") << QStringLiteral("plain");
}

void TestOpenSave::opens_plain_text()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, content);
    const QString path = dir_.filePath(name);
    put_file(path, bytes);
    TestApp app;
    app.dialogs.paths = {path};
    app.trigger(QStringLiteral("open_file"));
    QCOMPARE(app.text().content(), content);
    // As after any whole replacement: the cursor at the end, the view at the beginning.
    QCOMPARE(app.text().cursor_position(), app.text().buffer().size());
    QCOMPARE(app.text().buffer().line_at(app.text().first_visible_offset()), 0);
    QVERIFY(app.dialogs.boxes.empty());
}

void TestOpenSave::unreadable_files_leave_the_area_empty_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    const QString bad_utf8 = dir_.filePath(QStringLiteral("latin1.txt"));
    // In UTF-8 the byte E9 announces a sequence of three bytes, but the file ends right after it,
    // so decoding has to fail.
    put_file(bad_utf8, QByteArray("caf\xE9"));
    const QString docx_in_capitals = dir_.filePath(QStringLiteral("upper.DOCX"));
    // A genuine Word package under a name in capitals. It goes down the plain text path, where its
    // zip bytes are not valid UTF-8, and the report must say that.
    QFile::copy(fixture("lo_three_paras.docx"), docx_in_capitals);
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A loader that
    // opened it that way would hang the test instead of failing it.
    const QString fifo = dir_.filePath(QStringLiteral("pipe"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    const QString not_a_zip = dir_.filePath(QStringLiteral("text.docx"));
    put_file(not_a_zip, QByteArray("just text"));

    QTest::newRow("invalid UTF-8") << bad_utf8 << "not valid UTF-8";
    QTest::newRow("a .DOCX read as text") << docx_in_capitals << "not valid UTF-8";
    QTest::newRow("missing file") << dir_.filePath(QStringLiteral("gone.txt")) << "No such file";
    QTest::newRow("directory") << dir_.path() << "is a directory";
    QTest::newRow("FIFO, no hang") << fifo << "not a regular file";
    // Reading this device never reaches an end, so it has to be refused by its type and not by
    // what is read from it.
    QTest::newRow("device") << QStringLiteral("/dev/zero") << "not a regular file";
    QTest::newRow("plain text named .docx") << not_a_zip << "";
}

void TestOpenSave::unreadable_files_leave_the_area_empty()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    TestApp app;
    app.dialogs.paths = {path};
    // Has to exist before the command is triggered, since the report is written while the command
    // runs.
    StderrCapture captured;
    app.trigger(QStringLiteral("open_file"));
    QCOMPARE(app.text().content(), QString());
    QVERIFY(app.dialogs.boxes.empty());
    const QString report = captured.text();
    QVERIFY2(report.startsWith(QStringLiteral("vexlin-pro: open_file: '") + path + QStringLiteral("': ")),
             qPrintable(report));
    QVERIFY2(report.contains(reason), qPrintable(report));
    // One line end means one report on one line: a second message, or a reason that runs over
    // several lines, fails here.
    QCOMPARE(report.count(QLatin1Char('\n')), 1);
}

void TestOpenSave::opens_word_documents_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content");
    // Every paragraph ends with a line end, the last one too, so three paragraphs give three.
    // Files from both writers must read as the same text.
    const QString three = QStringLiteral("Первый абзац.\nSecond paragraph, plain ASCII.\nТретий абзац — последний.\n");
    QTest::newRow("LibreOffice, three paragraphs") << "lo_three_paras.docx" << three;
    QTest::newRow("python-docx, three paragraphs") << "pd_three_paras.docx" << three;
    // A manual break and the end of a paragraph both read as a line end, so the two cannot be told
    // apart in the text.
    QTest::newRow("tab and manual break")
        << "lo_tab_break.docx" << QStringLiteral("Имя\tЗначение\nстрока 1\nстрока 2\n");
}

void TestOpenSave::opens_word_documents()
{
    QFETCH(QString, name);
    QFETCH(QString, content);
    TestApp app;
    app.dialogs.paths = {QStringLiteral(VEXLIN_TEST_FIXTURES "/") + name};
    app.trigger(QStringLiteral("open_file"));
    QCOMPARE(app.text().content(), content);
}

void TestOpenSave::saves_trimmed_text_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("two spaces, a word, two line ends") << QStringLiteral("  word\n\n") << QByteArray("word");
    QTest::newRow("only white space saves an empty file") << QStringLiteral(" \n\t \n") << QByteArray();
    // Only the two ends are trimmed; the blank line between the paragraphs stays.
    QTest::newRow("start page") << QStringLiteral("\nline one\n\nПривет 🎄\n") << QByteArray("line one\n\nПривет 🎄");
    // U+FEFF does not count as white space, so trimming stops at it and it is saved as EF BB BF.
    // The line end after the x goes.
    QTest::newRow("byte-order mark is content") << QStringLiteral("\uFEFFx\n") << QByteArray("\xEF\xBB\xBFx");
    // The no-break space and U+2003 go from the front, and U+2028, the line end and U+205F from
    // the back. U+3000 is white space as well, but it stands inside the text and is kept as E3 80
    // 80.
    QTest::newRow("Unicode spaces at both ends, kept inside")
        << QStringLiteral("\u00A0\u2003слово\u3000 и 🎄\u2028\n\u205F") << QByteArray("слово\xE3\x80\x80 и 🎄");
    // Several encoded pieces (a piece is 1 MiB / 3 UTF-16 units): seven units a line puts the first
    // boundary between the two halves of a surrogate pair.
    const QString lines = QStringLiteral("🎄я zz\n").repeated(200000);
    // A piece is 349525 units, which is 49932 lines of seven and one unit more, so a plain cut
    // would fall after the first half of an emoji. Halves encoded apart would not give the emoji's
    // four bytes, and the comparison would fail. Trimming takes only the last line end, hence
    // chopped(1).
    QTest::newRow("text of several encoded pieces") << lines << lines.chopped(1).toUtf8();
}

void TestOpenSave::saves_trimmed_text()
{
    QFETCH(QString, content);
    QFETCH(QByteArray, bytes);
    TestApp app;
    app.text().set_content(content);
    // The rows share this name, so from the second row on the save replaces a file. The white
    // space row must leave it empty although the row before wrote a word there.
    const QString path = dir_.filePath(QStringLiteral("saved.txt"));
    app.dialogs.paths = {path};
    app.trigger(QStringLiteral("save_file"));
    QCOMPARE(file_bytes(path), bytes);
    // Trimming applies to what is written; the text area keeps its white space.
    QCOMPARE(app.text().content(), content);
    QVERIFY(app.dialogs.boxes.empty());
}

void TestOpenSave::saves_what_was_typed()
{
    TestApp app;
    app.text().set_content(QStringLiteral("Ёлка\nснег"));
    // Typed a character at a time at the start, in the middle and at the end.
    const std::pair<int, QString> typing[] = {
        {0, QStringLiteral(" \n🎄")}, {8, QStringLiteral("и\n🎅")}, {17, QStringLiteral("!\n \t")}};
    for (const auto& [position, typed] : typing) {
        app.text().set_cursor(position);
        for (qsizetype i = 0; i < typed.size(); ++i) {
            // A surrogate pair goes in as one insertion, as a typed emoji would. The step after it
            // adds the extra unit, so that the loop does not insert the low half a second time.
            const qsizetype n = typed[i].isHighSurrogate() ? 2 : 1;
            app.text().insert_text(QStringView(typed).mid(i, n));
            i += n - 1;
        }
    }
    QCOMPARE(app.text().content(), QStringLiteral(" \n🎄Ёлкаи\n🎅\nснег!\n \t"));
    const QString path = dir_.filePath(QStringLiteral("typed.txt"));
    app.dialogs.paths = {path};
    app.trigger(QStringLiteral("save_file"));
    // The space and line end typed at the front and the line end, space and tab typed at the back
    // are trimmed; the line ends typed in the middle stay.
    QCOMPARE(file_bytes(path), QByteArray("🎄Ёлкаи\n🎅\nснег!"));
}

void TestOpenSave::ctrl_s_typed_during_a_big_paste_saves_after_it()
{
    TestApp app;
    // The keys below are sent to the native window, so it has to be shown and exposed, with the
    // focus in the text area, before they can reach the text.
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    app.text().setFocus();
    QWindow* window = app.state->root->windowHandle();
    // Twice the big paste threshold, so the paste takes the path that holds the input. The
    // different ending lets endsWith notice a paste that lost its tail.
    const QString pasted = QString(2 * text::TextView::big_paste_units, u'ж') + QStringLiteral("конец");
    QGuiApplication::clipboard()->setText(pasted);
    const QString path = dir_.filePath(QStringLiteral("after-paste.txt"));
    app.dialogs.paths = {path};
    bool typed = false;
    // A start value that cannot pass the comparison with 0 below unless the timer really took its
    // count.
    std::size_t dialogs_meanwhile = 99;
    // Types Ctrl+S once the paste holds the input, inside its own event loop while its worker
    // encodes (QTest turns the event loop for the Ctrl key before the V already).
    QTimer during;
    connect(&during, &QTimer::timeout, this, [&] {
        if (typed || !text::input_held())
            return;
        // Set before the key click, because the click turns the event loop and can fire this timer
        // again; without it, Ctrl+S would be typed more than once.
        typed = true;
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        // Counted right after the key press, while the paste is still going on: 0 shows that the
        // save was put off and did not run on half the text.
        dialogs_meanwhile = app.dialogs.file_dialogs.size();
    });
    during.start(0);
    // The paste runs its own event loop inside this call, so the timer has to be started before it
    // and can be stopped after it.
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    during.stop();
    QVERIFY(typed);
    QCOMPARE(dialogs_meanwhile, std::size_t(0));
    // The held shortcut is delivered later from the event loop, so the dialog is waited for.
    QTRY_COMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
    QCOMPARE(app.dialogs.file_dialogs.front().kind, RecordedDialog::save);
    // Saved after the paste went in: the whole pasted text is in the file.
    QVERIFY(app.text().content().endsWith(pasted));
    // The expected bytes are trimmed because saving trims.
    const QByteArray saved = app.text().content().trimmed().toUtf8();
    QTRY_COMPARE(QFileInfo(path).size(), saved.size());
    QVERIFY(file_bytes(path) == saved);
    // Once: the held key press is not delivered besides a held shortcut of its own.
    QTRY_VERIFY(!text::input_held());
    // Gives a second delivery of the same key press a chance to arrive before the dialogs are
    // counted again.
    QCoreApplication::processEvents();
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
}

void TestOpenSave::saved_word_document_reads_back()
{
    TestApp app;
    const QString text = QStringLiteral("  Заголовок 🎄\n\tотступ  двойной\nконец\n\n");
    app.text().set_content(text);
    const QString path = dir_.filePath(QStringLiteral("card.docx"));
    // One path for the save dialog and one for the open dialog that follows.
    app.dialogs.paths = {path, path};
    app.trigger(QStringLiteral("save_file"));
    // Zip packages begin with these two letters, so plain text written under a .docx name would be
    // caught here.
    QVERIFY(file_bytes(path).startsWith("PK"));
    app.trigger(QStringLiteral("open_file"));
    // The two spaces in front and the extra line end are trimmed on saving, while the tab and the
    // double space inside come back. The final line end is the reader's, which closes every
    // paragraph with one.
    QCOMPARE(app.text().content(), QStringLiteral("Заголовок 🎄\n\tотступ  двойной\nконец\n"));

    app.text().set_content(QStringLiteral(" \n "));
    app.dialogs.paths = {path, path};
    app.trigger(QStringLiteral("save_file"));
    app.trigger(QStringLiteral("open_file"));
    // White space alone is trimmed to nothing, yet the saved document reads back as one line end,
    // as an empty paragraph does.
    QCOMPARE(app.text().content(), QStringLiteral("\n"));
}

void TestOpenSave::a_name_without_extension_gets_txt()
{
    TestApp app;
    app.text().set_content(QStringLiteral("hello\n"));
    app.dialogs.paths = {dir_.filePath(QStringLiteral("letter"))};
    app.trigger(QStringLiteral("save_file"));
    QCOMPARE(file_bytes(dir_.filePath(QStringLiteral("letter.txt"))), QByteArray("hello"));
    // The text must not land under the bare name as well.
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("letter"))));
}

void TestOpenSave::saving_over_a_file_lets_go_of_it_data()
{
    QTest::addColumn<bool>("through_a_link");
    QTest::newRow("the file itself") << false;
    QTest::newRow("a symbolic link to it") << true;
}

void TestOpenSave::saving_over_a_file_lets_go_of_it()
{
    QFETCH(bool, through_a_link);
    // A folder of its own, so that the check for files still held open sees nothing left by other
    // tests.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("letter.txt"));
    put_file(file, "the earlier letter");
    const QString chosen = through_a_link ? folder.filePath(QStringLiteral("link.txt")) : file;
    if (through_a_link)
        QVERIFY(QFile::link(file, chosen));

    TestApp app;
    // Two saves in a row: the second replaces a file that the first save wrote, not the one put
    // there by the test.
    for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")}) {
        app.text().set_content(text);
        app.dialogs.paths = {chosen};
        app.trigger(QStringLiteral("save_file"));
        // Reads the real file even when the link was chosen, so the save has to go through the
        // link.
        QCOMPARE(file_bytes(file), text.toUtf8());
    }
    // A save that renamed its new file over the link would leave an ordinary file here, and the
    // earlier letter untouched behind it.
    QCOMPARE(QFileInfo(chosen).isSymLink(), through_a_link);
    QVERIFY(app.dialogs.boxes.empty());
    // The replaced files are let go of on a thread of their own.
    QTRY_COMPARE(files_held_open_in(folder.path()), QStringList());
}

void TestOpenSave::failed_saves_keep_the_old_file_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kept");
    QTest::newRow("folder that does not exist") << dir_.filePath(QStringLiteral("no/such/dir/x.txt")) << QString();
    // Named with .txt so that the save dialog adds no extension and the path stays that of the
    // folder.
    const QString folder = dir_.filePath(QStringLiteral("folder.txt"));
    QDir().mkpath(folder);
    QTest::newRow("a directory's name") << folder << QString();
    const QString locked_dir = dir_.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked_dir);
    const QString old_file = locked_dir + QStringLiteral("/old.txt");
    put_file(old_file, "old text");
    // Here the old file must survive; an empty second column means there is no old file to
    // compare. The folder is locked only in the test itself, since the file has to be written
    // first.
    QTest::newRow("read-only folder") << old_file << old_file;
}

void TestOpenSave::failed_saves_keep_the_old_file()
{
    QFETCH(QString, path);
    QFETCH(QString, kept);
    if (!kept.isEmpty()) {
        if (::geteuid() == 0)
            QSKIP("running as root, which writes into read-only folders");
        // Takes away the right to create, rename or remove entries in the folder. Read and execute
        // stay, so the checks below can still list it and open the file.
        QFile::setPermissions(QFileInfo(kept).path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    TestApp app;
    app.text().set_content(QStringLiteral("new text"));
    app.dialogs.paths = {path};
    StderrCapture captured;
    app.trigger(QStringLiteral("save_file"));
    const QString report = captured.text();
    QVERIFY2(report.startsWith(QStringLiteral("vexlin-pro: save_file: '")), qPrintable(report));
    QCOMPARE(report.count(QLatin1Char('\n')), 1);
    QCOMPARE(app.text().content(), QStringLiteral("new text"));
    if (!kept.isEmpty()) {
        QCOMPARE(file_bytes(kept), QByteArray("old text"));
        // Hidden files are listed too, so a temporary file left behind would show up beside
        // old.txt.
        QCOMPARE(QDir(QFileInfo(kept).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.txt"});
        // The folder must be writable again before QTemporaryDir can delete what is in it.
        QFile::setPermissions(QFileInfo(kept).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

void TestOpenSave::a_big_save_that_fails_keeps_the_old_file()
{
    // Big enough that the disk is already being asked to catch up when the text fails to come.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.txt"));
    put_file(path, "the earlier text");
    const QByteArray piece(1 << 20, 'x');
    // The callback hands over 80 pieces of 1 MiB and then throws. The exception has to reach the
    // caller with its own type, after the unfinished file has been cleaned away.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, write_file_atomically(path, [&piece](const ByteSink& sink) {
        for (int i = 0; i < 80; ++i)
            sink(piece);
        throw std::runtime_error("the text could not be read");
    }));
    QCOMPARE(file_bytes(path), QByteArray("the earlier text"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.txt"});
    // Checked at once, without waiting: after a failure everything must be closed by the time the
    // exception arrives. After the successful save below, the check may wait.
    QCOMPARE(files_held_open_in(folder.path()), QStringList());

    // And the same amount saved whole.
    write_file_atomically(path, [&piece](const ByteSink& sink) {
        for (int i = 0; i < 80; ++i)
            sink(piece);
    });
    QCOMPARE(QFileInfo(path).size(), 80 * piece.size());
    QTRY_COMPARE(files_held_open_in(folder.path()), QStringList());
}

void TestOpenSave::never_replaces_special_files_data()
{
    QTest::addColumn<QString>("path");
    const QString fifo = dir_.filePath(QStringLiteral("save-pipe"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    QTest::newRow("/dev/full") << QStringLiteral("/dev/full");
    // Writes to /dev/null succeed, so no write error would stop this save; it has to be refused
    // because of what the path is.
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null");
    // Opening it for writing normally waits for a reader, so a save that did that would hang.
    QTest::newRow("FIFO") << fifo;
    QTest::newRow("a folder") << dir_.path();
}

void TestOpenSave::never_replaces_special_files()
{
    QFETCH(QString, path);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // The process may have the device open anyway (standard input from /dev/null, say).
    const QString folder = QFileInfo(path).path();
    const qsizetype held = files_held_open_in(folder).count(path);
    text::TextBuffer buffer;
    buffer.set_text(u"text");
    // Called directly because the save dialog would add .txt to these names and never reach them.
    // The range from 0 to size() is the whole text.
    QVERIFY_THROWS_EXCEPTION(Failure, write_document(path, buffer, 0, buffer.size()));
    QCOMPARE(files_held_open_in(folder).count(path), held);
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    // The mode includes the file type, so a device or FIFO replaced by a regular file shows up
    // here. This matters most as root, who may rename a file over /dev/null.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_rdev, before.st_rdev);
}

void TestOpenSave::refuses_files_over_the_limit()
{
    const QString path = dir_.filePath(QStringLiteral("big.txt"));
    put_file(path, QByteArray(4096, 'a'));
    // The limit itself is allowed: 4096 bytes pass with a limit of 4096 and are refused with 4095.
    QCOMPARE(read_regular_file(path, 4096).size(), 4096);
    QVERIFY_THROWS_EXCEPTION(Failure, read_regular_file(path, 4095));
}

// Supplies main() with the application object that the widgets need. The .moc file is included
// after it because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_MAIN(TestOpenSave)
#include "tst_open_save.moc"
