/*
 * Triggers each entry of the help menu and checks that it opens exactly one information box with
 * the expected text. The table holds an entry's place, object name, label and message, and one
 * test body serves all rows.
 */
#include "test_app.h"

#include <QMenu>
#include <QTest>

using namespace vexlin;
using namespace vexlin::test;

class TestHelp : public QObject {
    Q_OBJECT

private slots:
    void boxes_data();
    void boxes();
};

void TestHelp::boxes_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("message");
    // Positions count from 1, so boxes() subtracts 1 to index the action list.
    QTest::newRow("file menu") << 1 << "help1_menu" << QStringLiteral("Меню \"Файл\"")
                               << QStringLiteral("В меню \"Файл\" вы можете сохранять файлы, открывать их, и закрывать блокнот.");
    QTest::newRow("view menu") << 2 << "help2_menu" << QStringLiteral("Меню \"Вид\"")
                               << QStringLiteral("В меню \"Вид\" вы можете выбирать темы, которые вам: по настроению, по вспоминании мемов и также чтобы посмотреть мемные шрифты.");
    // One box line for each of the eight shortcuts, with a newline between them and none after the
    // last.
    QTest::newRow("shortcuts") << 3 << "help3_menu" << QStringLiteral("Горячие клавиши")
                               << QStringLiteral("Ctrl+C - Копировать\nCtrl+V - Вставить\nCtrl+X - Вырезать\nCtrl+N - Новогодняя тема\nCtrl+G - Поздравить\nCtrl+O - Открытие файла\nCtrl+S - Сохранить файл\nCtrl+E - Выход");
}

void TestHelp::boxes()
{
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, message);
    TestApp app;
    const QList<QAction*> entries = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_help"))->actions();
    // Matches the number of rows, so an added entry fails here until it gets its own.
    QCOMPARE(entries.size(), 3);
    QAction* entry = entries[position - 1];
    QCOMPARE(entry->text(), label);
    QCOMPARE(entry->objectName(), name);
    entry->trigger();
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    const RecordedBox& box = app.dialogs.boxes.front();
    QCOMPARE(box.kind, RecordedBox::information);
    QCOMPARE(box.title, QStringLiteral("Помощь"));
    QCOMPARE(box.message, message);
    // Also holds the table to the rule: an expected message with a final newline would fail too.
    QVERIFY(!box.message.endsWith(QLatin1Char('\n')));
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
