/*
 * Checks that Qt's warnings about a script missing from font families are cut down to a single
 * line while other messages pass. One test feeds listed messages straight to a QtMessageFilter and
 * compares what gets through. The other lets Qt raise the warnings itself, with a collecting
 * handler installed before filter_qt_messages so that the filtered output ends up in received.
 */
#include "core/qt_messages.h"

#include <QFont>
#include <QFontDatabase>
#include <QTest>
#include <QTextLayout>

using namespace vexlin;

class TestQtMessages : public QObject {
    Q_OBJECT

private slots:
    void lets_through_data();
    void lets_through();
    void text_in_a_script_without_a_font_tells_so_on_one_line();
};

void TestQtMessages::lets_through_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("through");

    const QString liberation = QStringLiteral("  OpenType support missing for \"Liberation Sans\", script 11");
    const QString dejavu = QStringLiteral("  OpenType support missing for \"DejaVu Sans\", script 11");
    const QString bengali = QStringLiteral("  OpenType support missing for \"DejaVu Sans\", script 12");
    const QString opacity = QStringLiteral("This plugin does not support setting window opacity");
    const QString point_size = QStringLiteral("QFont::setPointSize: Point size <= 0 (0), must be greater than 0");

    QTest::newRow("other messages") << QStringList{opacity, point_size} << QStringList{opacity, point_size};
    QTest::newRow("one family per line: the first only")
        << QStringList{liberation, dejavu, liberation} << QStringList{liberation};
    QTest::newRow("another script later: still told") << QStringList{dejavu, bengali} << QStringList{dejavu};
    QTest::newRow("other messages between and after") << QStringList{opacity, liberation, point_size, dejavu, opacity}
                                                      << QStringList{opacity, liberation, point_size, opacity};
    // The phrase inside another message neither holds that message back nor uses up the one
    // warning allowed, so the real one after it is still told.
    QTest::newRow("the same words elsewhere in a message")
        << QStringList{QStringLiteral("cannot open \"OpenType support missing for x\""), liberation}
        << QStringList{QStringLiteral("cannot open \"OpenType support missing for x\""), liberation};
}

void TestQtMessages::lets_through()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, through);
    // The filter remembers what it has let through, so each row starts with a new one.
    QtMessageFilter filter;
    QStringList passed;
    for (const QString& message : messages) {
        if (filter.lets_through(message))
            passed << message;
    }
    QCOMPARE(passed, through);
}

namespace {

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
QStringList received;

void receive(QtMsgType, const QMessageLogContext&, const QString& message)
{
    received << message;
}

}  // namespace

void TestQtMessages::text_in_a_script_without_a_font_tells_so_on_one_line()
{
    // Qt warns once per family that lacks the script, as its font engine tries one after another.
    QStringList lacking;
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::writingSystems(family).contains(QFontDatabase::Devanagari))
            lacking << family;
    }
    // One lacking family could give a single line even unfiltered, and an installed Devanagari
    // font would give Qt something to fall back on, so either case would prove nothing.
    if (lacking.size() < 2 || QFontDatabase::families(QFontDatabase::Devanagari).size() > 0)
        QSKIP("a font for Devanagari is installed, or fewer than two families: nothing to fill standard error with");

    const QtMessageHandler test_log = qInstallMessageHandler(receive);
    filter_qt_messages();
    QTextLayout layout(QStringLiteral("नमस्ते दुनिया"), QFont(lacking.first()));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // Puts back the handler that was there before the test, replacing the filter as well.
    qInstallMessageHandler(test_log);

    const QStringList told = received.filter(QStringLiteral("OpenType support missing"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("script 11")), qPrintable(told.first()));
}

// Fonts and text layout need a GUI application object, which the guiless main does not create.
QTEST_MAIN(TestQtMessages)
#include "tst_qt_messages.moc"
