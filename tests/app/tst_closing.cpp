/*
 * Checks where the exit entry sits in the file menu and what its question leads to. Only an OK may
 * take the window down; after any other outcome the window, its text and the music must be as
 * before.
 */
#include "app/closing.h"
#include "test_app.h"

#include <QTest>

using namespace vexlin;
using namespace vexlin::test;

class TestClosing : public QObject {
    Q_OBJECT

private slots:
    void file_cascade_ends_with_separator_and_close();
    void exit_question_data();
    void exit_question();
};

void TestClosing::file_cascade_ends_with_separator_and_close()
{
    TestApp app;
    auto* file = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_file"));
    QVERIFY(file);
    const QList<QAction*> actions = file->actions();
    QCOMPARE(actions.size(), 4);
    // Counted from 0: the separator is third and the exit entry last, so nothing may be added
    // after it.
    QVERIFY(actions[2]->isSeparator());
    QCOMPARE(actions[3]->objectName(), QStringLiteral("notepad_exit"));
    QCOMPARE(actions[3]->text(), QStringLiteral("Закрыть"));
}

void TestClosing::exit_question_data()
{
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("OK") << QList<bool>{true} << true;
    QTest::newRow("cancel") << QList<bool>{false} << false;
    // No scripted answer stands for a box dismissed without a choice, which must count as a
    // refusal.
    QTest::newRow("box closed") << QList<bool>{} << false;
}

void TestClosing::exit_question()
{
    QFETCH(QList<bool>, answers);
    QFETCH(bool, leaves);
    TestApp app;
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    app.mixer.play(QStringLiteral("song.mp3"), -1);
    app.text().set_content(QStringLiteral("несохранённый текст"));
    // The answers have to be in place before the trigger, because the question is asked while the
    // command runs.
    app.dialogs.answers.assign(answers.begin(), answers.end());

    app.trigger(QStringLiteral("notepad_exit"));

    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].kind, RecordedBox::ok_cancel);
    QCOMPARE(app.dialogs.boxes[0].title, QStringLiteral("Выход"));
    QCOMPARE(app.dialogs.boxes[0].message, QStringLiteral("Вы точно хотите выйти?"));
    if (leaves) {
        // Waits, since the window may go only once the event loop runs. The checks further down
        // read the text area and would have nothing to read after this, hence the return.
        QTRY_VERIFY(app.state->root.isNull());
        return;
    }
    // A close or a deletion still to come would be delivered by the event loop or a timer: both
    // run here, and the window must still stand after them.
    app.timers.advance(1000);
    QVERIFY(!app.state->root.isNull());
    QVERIFY(app.state->root->isVisible());
    QCOMPARE(app.text().content(), QStringLiteral("несохранённый текст"));
    QCOMPARE(app.mixer.halts, 0);
    QCOMPARE(app.mixer.played.size(), std::size_t(1));
}

QTEST_MAIN(TestClosing)
#include "tst_closing.moc"
