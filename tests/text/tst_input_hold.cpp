// Input that comes while a long step holds it arrives afterwards, in order, where it was sent.
#include "text/input_hold.h"
#include "text/text_buffer.h"
#include "text/text_view.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <optional>

using namespace vexlin::text;

namespace {

/// A view on screen with the focus, empty.
struct ShownView {
    TextView view;
    ShownView()
    {
        view.resize(400, 300);
        view.show();
        view.activateWindow();
        view.setFocus();
    }
    QString text() const { return view.buffer().all_text(); }
};

/// Types `keys` as the window system would send them: to the window, or straight to the widget.
void type(ShownView& shown, const QString& keys, bool to_window)
{
    for (const QChar c : keys) {
        if (c == u'\b' || c == u'\r') {
            const Qt::Key key = c == u'\b' ? Qt::Key_Backspace : Qt::Key_Return;
            if (to_window)
                QTest::keyClick(shown.view.windowHandle(), key);
            else
                QTest::keyClick(&shown.view, key);
        } else if (to_window) {
            QTest::sendKeyEvent(QTest::Click, shown.view.windowHandle(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        } else {
            QTest::sendKeyEvent(QTest::Click, &shown.view, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

QString sixty_keys()
{
    QString keys;
    for (int i = 0; i < 60; ++i)
        keys += QChar(u'a' + i % 26);
    return keys;
}

}  // namespace

class TestInputHold : public QObject {
    Q_OBJECT

private slots:
    void keys_typed_while_held_arrive_in_order_data();
    void keys_typed_while_held_arrive_in_order();
    void nested_holds_deliver_once_the_last_ends();
    void input_for_a_deleted_widget_is_dropped_the_rest_arrives();
    void a_click_is_held_but_the_dialog_let_through_answers_at_once();
    void a_modal_box_that_comes_up_meanwhile_can_be_answered();
    void keys_for_the_window_behind_a_dialog_go_to_the_dialog_data();
    void keys_for_the_window_behind_a_dialog_go_to_the_dialog();
    void a_click_behind_a_dialog_is_refused();
    void drags_are_refused_not_held();
    void an_assistive_client_cannot_edit_while_held_data();
    void an_assistive_client_cannot_edit_while_held();
};

void TestInputHold::keys_typed_while_held_arrive_in_order_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("to_window");
    QTest::addColumn<QString>("expected");
    QTest::newRow("60 keys to the window") << sixty_keys() << true << sixty_keys();
    QTest::newRow("60 keys to the widget") << sixty_keys() << false << sixty_keys();
    // A Backspace in its place, not at the end, shows the order kept.
    QTest::newRow("Cyrillic with Backspaces between") << QStringLiteral("жё\bлк\b\bи") << true << QStringLiteral("жи");
}

void TestInputHold::keys_typed_while_held_arrive_in_order()
{
    QFETCH(QString, keys);
    QFETCH(bool, to_window);
    QFETCH(QString, expected);
    ShownView shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    {
        InputHold hold;
        type(shown, keys, to_window);
        QCoreApplication::processEvents();
        QCOMPARE(shown.text(), QString());
        QVERIFY(input_held());
    }
    // Delivered from the event loop, so the step that held them ends first.
    QCOMPARE(shown.text(), QString());
    QTRY_COMPARE(shown.text(), expected);
    QVERIFY(!input_held());
    // And keys typed now go straight in.
    type(shown, QStringLiteral("z"), to_window);
    QCOMPARE(shown.text(), expected + u'z');
}

void TestInputHold::nested_holds_deliver_once_the_last_ends()
{
    ShownView shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    {
        InputHold outer;
        type(shown, QStringLiteral("ab"), true);
        {
            InputHold inner;
            type(shown, QStringLiteral("cd"), true);
        }
        QCoreApplication::processEvents();
        QCOMPARE(shown.text(), QString());
    }
    // Typed after the hold but before what it held is delivered: it waits behind. (To the widget:
    // a key sent to the window makes QTest turn the event loop, which would deliver first.)
    type(shown, QStringLiteral("e"), false);
    QCOMPARE(shown.text(), QString());
    QTRY_COMPARE(shown.text(), QStringLiteral("abcde"));
}

void TestInputHold::input_for_a_deleted_widget_is_dropped_the_rest_arrives()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        InputHold hold;
        QTest::keyClicks(first, QStringLiteral("gone"));
        QTest::keyClicks(second, QStringLiteral("kept"));
        delete first;
    }
    QTRY_COMPARE(second->text(), QStringLiteral("kept"));
    QVERIFY(!input_held());
}

void TestInputHold::a_click_is_held_but_the_dialog_let_through_answers_at_once()
{
    QPushButton other(QStringLiteral("other"));
    other.show();
    QProgressDialog dialog(QStringLiteral("working"), QStringLiteral("cancel"), 0, 10);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy cancelled(&dialog, &QProgressDialog::canceled);
    QSignalSpy clicked(&other, &QPushButton::clicked);
    auto* cancel = dialog.findChild<QAbstractButton*>();
    QVERIFY(cancel);
    {
        InputHold hold;
        hold.let_through(&dialog);
        QTest::mouseClick(&other, Qt::LeftButton);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(clicked.count(), 0);
    }
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(cancelled.count(), 1);
}

void TestInputHold::a_modal_box_that_comes_up_meanwhile_can_be_answered()
{
    QPushButton other(QStringLiteral("other"));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QSignalSpy clicked(&other, &QPushButton::clicked);
    {
        InputHold hold;
        QTest::mouseClick(&other, Qt::LeftButton);
        // As a timer's notice would: a modal box with its own event loop, inside the held step.
        QDialog box;
        auto* answer = new QPushButton(QStringLiteral("OK"), &box);
        connect(answer, &QPushButton::clicked, &box, &QDialog::accept);
        QTimer::singleShot(0, &box, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            QTest::mouseClick(answer, Qt::LeftButton);
        });
        // Were the click held, only this would end the box.
        QTimer::singleShot(5000, &box, &QDialog::reject);
        QCOMPARE(box.exec(), int(QDialog::Accepted));
        QCOMPARE(clicked.count(), 0);
    }
    QTRY_COMPARE(clicked.count(), 1);
}

void TestInputHold::keys_for_the_window_behind_a_dialog_go_to_the_dialog_data()
{
    // Pieces typed one after the other: "behind:" to the main window, as the window system sends
    // keys while the dialog does not have the focus yet, "dialog:" straight to its field.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("in_dialog");
    QTest::addColumn<QString>("behind");
    QTest::newRow("all behind") << QStringList{"behind:имя.txt"} << QStringLiteral("имя.txt") << QString();
    // What reaches the dialog first waits behind what was typed before it.
    QTest::newRow("behind, then into the dialog")
        << QStringList{"behind:ab", "dialog:cd", "behind:e"} << QStringLiteral("abcde") << QString();
    // Return closes the dialog: what comes after it was meant for the text.
    QTest::newRow("past Return") << QStringList{"behind:ab\rxy"} << QStringLiteral("ab") << QStringLiteral("xy");
}

void TestInputHold::keys_for_the_window_behind_a_dialog_go_to_the_dialog()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, in_dialog);
    QFETCH(QString, behind);
    ShownView shown;
    QVERIFY(QTest::qWaitForWindowActive(&shown.view));
    QDialog dialog(&shown.view);
    auto* layout = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit;
    auto* accept = new QPushButton(QStringLiteral("OK"));
    accept->setDefault(true);
    connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(field);
    layout->addWidget(accept);
    {
        InputHold hold;
        hold.send_keys_to(&dialog);
        dialog.show();
        for (const QString& piece : pieces) {
            const QString keys = piece.section(u':', 1);
            if (piece.startsWith(QLatin1String("behind:")))
                type(shown, keys, true);
            else
                QTest::keyClicks(field, keys);
        }
        QTRY_COMPARE(field->text(), in_dialog);
        QCOMPARE(dialog.isVisible(), !pieces.join(QString()).contains(u'\r'));
        QCOMPARE(shown.text(), QString());
    }
    QTRY_COMPARE(shown.text(), behind);
    QVERIFY(!input_held());
}

void TestInputHold::a_click_behind_a_dialog_is_refused()
{
    // As a modal dialog's window would: neither now nor once the dialog has gone.
    ShownView shown;
    shown.view.buffer().set_text(QStringLiteral("первая строка"));
    QVERIFY(QTest::qWaitForWindowActive(&shown.view));
    const qint64 before = shown.view.cursor_position();
    QDialog dialog(&shown.view);
    {
        InputHold hold;
        hold.send_keys_to(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::mouseClick(shown.view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
        QCOMPARE(shown.view.cursor_position(), before);
        dialog.hide();
    }
    QCoreApplication::processEvents();
    QVERIFY(!input_held());
    QCOMPARE(shown.view.cursor_position(), before);
    // Without the dialog the same click moves the cursor: the checks above could have failed.
    QTest::mouseClick(shown.view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    QVERIFY(shown.view.cursor_position() != before);
}

void TestInputHold::drags_are_refused_not_held()
{
    ShownView shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
    QMimeData data;
    data.setText(QStringLiteral("dragged"));
    QWidget* target = shown.view.viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    {
        InputHold hold;
        QApplication::sendEvent(target, &enter);
        QApplication::sendEvent(target, &drop);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!drop.isAccepted());
    }
    QCoreApplication::processEvents();
    QVERIFY(!input_held());
    QCOMPARE(shown.text(), QString());
    // Without the hold the same drop goes in: the checks above could have failed.
    QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &again);
    QVERIFY(again.isAccepted());
}

void TestInputHold::an_assistive_client_cannot_edit_while_held_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("insertText") << "insert";
    QTest::newRow("deleteText") << "delete";
    QTest::newRow("replaceText") << "replace";
}

void TestInputHold::an_assistive_client_cannot_edit_while_held()
{
    // Its calls are not input events that could wait: a save reads the text on a worker meanwhile.
    QFETCH(QString, call);
    ShownView shown;
    shown.view.buffer().set_text(QStringLiteral("Привет, мир"));
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&shown.view);
    QVERIFY(access);
    QAccessibleEditableTextInterface* editable = access->editableTextInterface();
    QVERIFY(editable);
    const auto edit = [&] {
        if (call == QLatin1String("insert"))
            editable->insertText(3, QStringLiteral("ввод"));
        else if (call == QLatin1String("delete"))
            editable->deleteText(0, 3);
        else
            editable->replaceText(0, 3, QStringLiteral("Х"));
    };
    {
        const InputHold hold;
        edit();
        QCOMPARE(shown.text(), QStringLiteral("Привет, мир"));
    }
    QTRY_VERIFY(!input_held());
    edit();
    QVERIFY(shown.text() != QStringLiteral("Привет, мир"));
}

QTEST_MAIN(TestInputHold)
#include "tst_input_hold.moc"
