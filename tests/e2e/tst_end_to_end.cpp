#include "app/application.h"
#include "core/content.h"
#include "app/start_page.h"
#include "core/text_area.h"
#include "documents/open_save.h"
#include "x_desktop.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// The file's bytes once it is there and `complete` accepts them; "<no file>" when that never came.
QByteArray wait_for_file(const QString& path, const std::function<bool(const QByteArray&)>& complete = {},
                         int timeout_ms = 10000)
{
    QByteArray bytes;
    const bool there = wait_until(
        [&] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            bytes = file.readAll();
            return !complete || complete(bytes);
        },
        timeout_ms);
    return there ? bytes : QByteArray("<no file>");
}

/// A zip archive ends with its end-of-central-directory record, followed by a comment of at most
/// 64 KiB: an archive cut short has none.
bool is_whole_zip(const QByteArray& bytes)
{
    const qsizetype end = bytes.lastIndexOf(QByteArrayView("PK\x05\x06", 4));
    return end >= 0 && end >= bytes.size() - 22 - 0xFFFF && end + 22 <= bytes.size();
}

/// More pixels than the blinking text cursor (a bar two pixels wide, one line high) turns on or off,
/// even where it moved meanwhile.
constexpr qsizetype beyond_the_cursor = 100;

/// Waits until `window` shows more than the cursor changed since `before`, and then the same
/// twice in a row: a window that has just gone leaves the area below unpainted for a moment.
bool wait_for_new_picture(const XDesktop& desktop, qulonglong window, const QImage& before, int timeout_ms = 10000)
{
    QImage last;
    return wait_until(
        [&] {
            const QImage now = desktop.grab(window);
            const bool settled = !last.isNull() && changed_pixels(last, now) <= beyond_the_cursor;
            last = now;
            return settled && changed_pixels(before, now) > beyond_the_cursor;
        },
        timeout_ms);
}

/// `text` as xdotool's key names, for one `key` command: its `type` would take the names after it
/// as text too.
QStringList key_names(const QString& text)
{
    QStringList names;
    for (const QChar c : text) {
        switch (c.unicode()) {
            case u'/':
                names << QStringLiteral("slash");
                break;
            case u'.':
                names << QStringLiteral("period");
                break;
            case u'-':
                names << QStringLiteral("minus");
                break;
            case u'_':
                names << QStringLiteral("underscore");
                break;
            default:
                Q_ASSERT(c.isLetterOrNumber() && c.unicode() < 0x80);
                names << QString(c);
        }
    }
    return names;
}

/// The document at `path` as the editor opens it.
QString opened(const QString& path)
{
    TextArea area;
    load_document(area, path, nullptr);
    return area.content();
}

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void title_and_minimum_size();
    void december_notice_data();
    void december_notice();
    void saving_the_start_page();
    void a_name_without_extension_gets_txt();
    void paste_with_nothing_copied_data();
    void paste_with_nothing_copied();
    void new_year_page_then_save();
    void word_document_opened_and_saved_as_text();
    void saved_word_document_reads_back();
    void a_name_typed_at_once_after_the_key_data();
    void a_name_typed_at_once_after_the_key();
    void the_exit_question_answered_at_once();
    void greeting();
    void snowfall_on_and_off();
    void exit_cancelled_then_confirmed();
    void closing_through_the_frame();

private:
    /// Resizes the editor, types and double-clicks a word: with this much done first the window
    /// manager is slow to give the next dialog the focus. Returns the text typed.
    QString busy_start(const EditorProcess& editor);
    /// Presses Ctrl+S (or Ctrl+O) in the editor and answers Qt's file dialog with `path`.
    void answer_file_dialog(const EditorProcess& editor, const QString& keys, const QString& path);

    std::unique_ptr<XDesktop> desktop_;
    QTemporaryDir dir_;
};

void TestEndToEnd::initTestCase()
{
    desktop_ = std::make_unique<XDesktop>();
    if (desktop_->display().isEmpty())
        QSKIP("Xvfb could not be started");
    QVERIFY2(desktop_->has_window_manager(), "openbox did not take charge of the screen");
}

QString TestEndToEnd::busy_start(const EditorProcess& editor)
{
    const QString id = QString::number(editor.window());
    desktop_->xdotool({QStringLiteral("windowsize"), id, QStringLiteral("515"), QStringLiteral("328")});
    desktop_->activate(editor.window());
    const QString text = QStringLiteral("ШЪп Мфою.хЪЛЧЦМЁЕчЧ");
    desktop_->type(text);
    desktop_->xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("103"),
                       QStringLiteral("164"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                       QStringLiteral("1")});
    return text;
}

void TestEndToEnd::answer_file_dialog(const EditorProcess& editor, const QString& keys, const QString& path)
{
    desktop_->activate(editor.window());
    desktop_->key(keys);
    const qulonglong dialog = desktop_->wait_for_other_active(editor.window());
    QVERIFY2(dialog != 0, "no file dialog came up");
    desktop_->type(path);
    desktop_->key(QStringLiteral("Return"));
    QVERIFY2(desktop_->wait_for_gone(dialog), "the file dialog did not close");
}

void TestEndToEnd::title_and_minimum_size()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY2(editor.window() != 0, "no window with the exact title");
    desktop_->xdotool({QStringLiteral("windowsize"), QString::number(editor.window()), QStringLiteral("100"),
                       QStringLiteral("100")});
    // It opens larger: the size it settles at after the request is read once it reaches the minimum.
    const QRegularExpression pattern(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    QString geometry;
    QRegularExpressionMatch size;
    wait_until(
        [&] {
            geometry = desktop_->xdotool({QStringLiteral("getwindowgeometry"), QString::number(editor.window())});
            size = pattern.match(geometry);
            return size.hasMatch() && size.captured(1).toInt() == 400 && size.captured(2).toInt() == 300;
        },
        5000);
    QVERIFY2(size.hasMatch(), qPrintable(geometry));
    QCOMPARE(size.captured(1).toInt(), 400);
    QCOMPARE(size.captured(2).toInt(), 300);
}

void TestEndToEnd::december_notice_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("shown");
    QTest::newRow("10 December") << "2026-12-10 12:00:00" << true;
    QTest::newRow("10 January") << "2027-01-10 12:00:00" << false;
}

void TestEndToEnd::december_notice()
{
    QFETCH(QString, date);
    QFETCH(bool, shown);
    EditorProcess editor(*desktop_, dir_.path(), date);
    QVERIFY(editor.window() != 0);
    const qulonglong notice = desktop_->wait_for_window(december_notice_title(), shown ? 5000 : 2500);
    QCOMPARE(notice != 0, shown);
}

void TestEndToEnd::saving_the_start_page()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    const QString path = dir_.filePath(QStringLiteral("start.txt"));
    answer_file_dialog(editor, QStringLiteral("ctrl+s"), path);
    QCOMPARE(wait_for_file(path), trimmed_content(new_year_message()).toUtf8());
}

void TestEndToEnd::a_name_without_extension_gets_txt()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    answer_file_dialog(editor, QStringLiteral("ctrl+s"), dir_.filePath(QStringLiteral("letter")));
    QCOMPARE(wait_for_file(dir_.filePath(QStringLiteral("letter.txt"))), trimmed_content(new_year_message()).toUtf8());
}

void TestEndToEnd::paste_with_nothing_copied_data()
{
    QTest::addColumn<QStringList>("xdotool");
    QTest::addColumn<QString>("file");
    QTest::newRow("Ctrl+V, the clipboard") << QStringList{"key", "ctrl+v"} << "pasted-with-ctrl-v.txt";
    // Over the text: X11's middle click pastes the primary selection.
    QTest::newRow("middle click, the selection")
        << QStringList{"mousemove", "--window", "%1", "200", "200", "click", "2"} << "pasted-with-middle-click.txt";
}

void TestEndToEnd::paste_with_nothing_copied()
{
    QFETCH(QStringList, xdotool);
    QFETCH(QString, file);
    // No scenario copies or selects anything: neither the clipboard nor the primary selection of
    // this X server has an owner, and they offer nothing.
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    desktop_->activate(editor.window());
    xdotool.replaceInStrings(QStringLiteral("%1"), QString::number(editor.window()));
    desktop_->xdotool(xdotool);
    // A file of its own per row: one left by another row would pass the comparison unsaved.
    const QString path = dir_.filePath(file);
    answer_file_dialog(editor, QStringLiteral("ctrl+s"), path);
    QCOMPARE(wait_for_file(path), trimmed_content(new_year_message()).toUtf8());
    QVERIFY2(editor.running(), qPrintable(editor.standard_error()));
}

void TestEndToEnd::new_year_page_then_save()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    desktop_->activate(editor.window());
    desktop_->key(QStringLiteral("ctrl+n"));
    const QString path = dir_.filePath(QStringLiteral("new-year.txt"));
    answer_file_dialog(editor, QStringLiteral("ctrl+s"), path);
    const QString saved = QString::fromUtf8(wait_for_file(path));
    QVERIFY2(saved.startsWith(QStringLiteral("╔═")), qPrintable(saved));
    QVERIFY(saved.contains(QStringLiteral("С НОВЫМ ГОДОМ!")));
    QVERIFY(saved.endsWith(QStringLiteral("Начните писать здесь...")));
}

void TestEndToEnd::word_document_opened_and_saved_as_text()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    const QImage before = desktop_->grab(editor.window());
    answer_file_dialog(editor, QStringLiteral("ctrl+o"), QStringLiteral(VEXLIN_TEST_FIXTURES "/lo_three_paras.docx"));
    // While a document loads the editor drops input; it shows the text as the load ends.
    QVERIFY2(wait_for_new_picture(*desktop_, editor.window(), before), "the document's text never showed");
    const QString path = dir_.filePath(QStringLiteral("from-docx.txt"));
    answer_file_dialog(editor, QStringLiteral("ctrl+s"), path);
    QCOMPARE(QString::fromUtf8(wait_for_file(path)),
             QStringLiteral("Первый абзац.\nSecond paragraph, plain ASCII.\nТретий абзац — последний."));
}

void TestEndToEnd::saved_word_document_reads_back()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    const QString path = dir_.filePath(QStringLiteral("start.docx"));
    answer_file_dialog(editor, QStringLiteral("ctrl+s"), path);
    QVERIFY(wait_for_file(path, is_whole_zip).startsWith("PK"));
    QCOMPARE(opened(path), trimmed_content(new_year_message()) + QLatin1Char('\n'));
}

void TestEndToEnd::a_name_typed_at_once_after_the_key_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved_as");
    QTest::addColumn<QString>("expected");
    // Saved, the text holds what was typed before the key (the check below).
    QTest::newRow("Ctrl+S, a name") << "ctrl+s"
                                    << "typed-at-once"
                                    << "typed-at-once.txt" << QString();
    QTest::newRow("Ctrl+O, a document") << "ctrl+o" << VEXLIN_TEST_FIXTURES "/lo_three_paras.docx"
                                        << "opened-at-once.txt"
                                        << "Первый абзац.\nSecond paragraph, plain ASCII.\nТретий абзац — последний.";
}

void TestEndToEnd::a_name_typed_at_once_after_the_key()
{
    QFETCH(QString, keys);
    QFETCH(QString, typed);
    QFETCH(QString, saved_as);
    QFETCH(QString, expected);
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    // The name below reaches the program while its main window still has the focus.
    const QString text = busy_start(editor);
    const QImage before = desktop_->grab(editor.window());
    // A person types on at once: one xdotool command sends the key, the name and Return.
    const QString name = QDir(dir_.path()).absoluteFilePath(typed);
    desktop_->xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}
                      << key_names(name) << QStringLiteral("Return"));
    const QString path = dir_.filePath(saved_as);
    if (keys == QLatin1String("ctrl+o")) {
        QVERIFY2(wait_for_new_picture(*desktop_, editor.window(), before), "the document's text never showed");
        answer_file_dialog(editor, QStringLiteral("ctrl+s"), path);
    }
    const QString saved = QString::fromUtf8(wait_for_file(path));
    if (expected.isEmpty()) {
        QVERIFY2(saved.contains(text), qPrintable(saved));
        QVERIFY2(!saved.contains(typed), qPrintable(saved));
    } else {
        QCOMPARE(saved, expected);
    }
    QVERIFY2(editor.running(), qPrintable(editor.standard_error()));
}

void TestEndToEnd::the_exit_question_answered_at_once()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    busy_start(editor);
    // The question's default answer is to exit; Return goes with the key, with no wait for the box.
    desktop_->xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+e"),
                       QStringLiteral("Return")});
    QCOMPARE(editor.wait_for_exit(), 0);
}

void TestEndToEnd::greeting()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    desktop_->activate(editor.window());
    desktop_->key(QStringLiteral("ctrl+g"));
    const qulonglong box = desktop_->wait_for_window(QStringLiteral("🎄 С Новым Годом!"), 5000);
    QVERIFY(box != 0);
    QVERIFY2(desktop_->wait_for_active(box), "the greeting box never got the focus");
    desktop_->key(QStringLiteral("Return"));
    QVERIFY2(desktop_->wait_for_gone(box), "the greeting box did not close");
    const QString path = dir_.filePath(QStringLiteral("greeting.txt"));
    answer_file_dialog(editor, QStringLiteral("ctrl+s"), path);
    const QString saved = QString::fromUtf8(wait_for_file(path));
    QVERIFY2(saved.startsWith(trimmed_content(new_year_message()) + QStringLiteral("\n\n\n")), qPrintable(saved));
}

void TestEndToEnd::snowfall_on_and_off()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    desktop_->activate(editor.window());
    const QImage before = desktop_->grab(editor.window());
    desktop_->key(QStringLiteral("ctrl+shift+s"));
    // The first flakes on screen show the key was handled; a box, had one come, would be up by then.
    QVERIFY2(wait_until(
                 [&] {
                     return changed_pixels(before, desktop_->grab(editor.window())) > beyond_the_cursor ||
                            desktop_->wait_for_window(QStringLiteral("❄️ Снегопад"), 0) != 0;
                 },
                 10000),
             "no snow fell");
    QCOMPARE(desktop_->wait_for_window(QStringLiteral("❄️ Снегопад"), 300), qulonglong(0));
    desktop_->activate(editor.window());
    desktop_->key(QStringLiteral("ctrl+shift+s"));
    QVERIFY(desktop_->wait_for_window(QStringLiteral("❄️ Снегопад"), 5000) != 0);
    QVERIFY(editor.running());
}

void TestEndToEnd::exit_cancelled_then_confirmed()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    desktop_->activate(editor.window());
    desktop_->key(QStringLiteral("ctrl+e"));
    const qulonglong question = desktop_->wait_for_window(QStringLiteral("Выход"), 5000);
    QVERIFY(question != 0);
    QVERIFY2(desktop_->wait_for_active(question), "the exit question never got the focus");
    desktop_->key(QStringLiteral("Escape"));
    QVERIFY2(desktop_->wait_for_gone(question), "the exit question did not close");
    // The question coming up again below shows the editor kept handling input after the answer.
    QVERIFY(editor.running());
    desktop_->activate(editor.window());
    desktop_->key(QStringLiteral("ctrl+e"));
    const qulonglong again = desktop_->wait_for_window(QStringLiteral("Выход"), 5000);
    QVERIFY(again != 0);
    QVERIFY2(desktop_->wait_for_active(again), "the exit question never got the focus");
    desktop_->key(QStringLiteral("Return"));
    QCOMPARE(editor.wait_for_exit(), 0);
}

void TestEndToEnd::closing_through_the_frame()
{
    EditorProcess editor(*desktop_, dir_.path());
    QVERIFY(editor.window() != 0);
    desktop_->activate(editor.window());
    // The window manager asks the window to close, as its close button does.
    desktop_->key(QStringLiteral("alt+F4"));
    QCOMPARE(editor.wait_for_exit(), 0);
}

// The editor is read back through a text area, a widget.
QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
