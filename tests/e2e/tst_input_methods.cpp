// A real input method typing into the text area: ibus with its pinyin engine (Debian's ibus and
// ibus-libpinyin), on a private X server and a private D-Bus bus. A small program hosting
// the text area (this executable started with --host) tells its text, composition and cursor
// rectangle on its standard output; the test types with xdotool, as a person would, and checks
// the composition, the commit, and that the candidate window stands next to the cursor, also
// after the cursor moved. Where the framework cannot start, the test skips and says why.
#include "text/text_view.h"
#include "x_desktop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace vexlin::test;
using vexlin::text::TextView;

namespace {

const QString host_title = QStringLiteral("input method host");

/// The hosting program: the text area (or, with "plain", QPlainTextEdit, to show what Qt's own
/// text edit gets) in a window; each change of what it holds goes out as a line.
int run_host(int argc, char** argv, bool plain)
{
    QApplication app(argc, argv);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(18);
    TextView view;
    QPlainTextEdit reference;
    QAbstractScrollArea* shown = &view;
    if (plain)
        shown = &reference;
    shown->setWindowTitle(host_title);
    view.set_text_font(font);
    reference.setFont(font);
    shown->resize(700, 500);
    shown->show();
    // QPlainTextEdit's composition is in its layout only; the input method's last word stands in.
    QString reference_preedit;
    struct Watch : QObject {
        QString* preedit;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::InputMethod)
                *preedit = static_cast<QInputMethodEvent*>(e)->preeditString();
            return false;
        }
    } watch;
    watch.preedit = &reference_preedit;
    reference.installEventFilter(&watch);
    QByteArray last;
    QTimer tell;
    QObject::connect(&tell, &QTimer::timeout, [&] {
        const QRect cursor = plain ? reference.cursorRect().translated(reference.viewport()->mapToGlobal(QPoint(0, 0)))
                                   : view.cursor_rect().translated(view.viewport()->mapToGlobal(QPoint(0, 0)));
        const QJsonObject state{
            {QStringLiteral("text"), plain ? reference.toPlainText() : view.buffer().all_text()},
            {QStringLiteral("preedit"), plain ? reference_preedit : view.preedit_text()},
            {QStringLiteral("cursor"), QJsonArray{cursor.x(), cursor.y(), cursor.width(), cursor.height()}},
            {QStringLiteral("focus"), shown->hasFocus()},
        };
        const QByteArray line = QJsonDocument(state).toJson(QJsonDocument::Compact);
        if (line != last) {
            last = line;
            std::fprintf(stdout, "%s\n", line.constData());
            std::fflush(stdout);
        }
    });
    tell.start(50);
    return app.exec();
}

/// What the host said last.
struct HostState {
    QString text;
    QString preedit;
    QRect cursor;
    bool focus = false;
};

class Host {
public:
    Host(const QProcessEnvironment& environment, const QString& program, const QString& widget)
    {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {QStringLiteral("--host"), widget});
        process_.waitForStarted(5000);
    }
    ~Host()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    /// Reads what came; the state as of now.
    const HostState& state()
    {
        process_.waitForReadyRead(50);
        buffer_ += process_.readAllStandardOutput();
        for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(buffer_.left(end)).object();
            buffer_.remove(0, end + 1);
            const QJsonArray r = o.value(QStringLiteral("cursor")).toArray();
            state_ = {o.value(QStringLiteral("text")).toString(), o.value(QStringLiteral("preedit")).toString(),
                      QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()),
                      o.value(QStringLiteral("focus")).toBool()};
        }
        return state_;
    }
    bool wait(const std::function<bool(const HostState&)>& condition, int timeout_ms = 10000)
    {
        return wait_until([&] { return condition(state()); }, timeout_ms, 10);
    }

private:
    QProcess process_;
    QByteArray buffer_;
    HostState state_;
};

/// A process of the framework's, stopped again by its id when the test is done.
struct Started {
    QProcess process;
    ~Started()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(3000);
        }
    }
};

QString run(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments,
            int timeout_ms = 3000)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(program, arguments);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(3000);
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

/// The visible windows of ibus's panel (its candidate window among them), with their geometry.
QList<QRect> panel_windows(const XDesktop& desktop)
{
    QList<QRect> found;
    const QStringList ids = desktop
                                .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--class"), QStringLiteral("ibus-ui-gtk3")})
                                .split(u'\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        // "WIDTH=…" lines of --shell, for the window's place and size on the screen.
        const QString shell = desktop.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        QHash<QString, int> values;
        for (const QString& line : shell.split(u'\n')) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        const QRect r(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                      values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
        if (r.width() > 8 && r.height() > 8)
            found << r;
    }
    return found;
}

/// A candidate window "next to the cursor": its top within a few rows below the cursor's bottom
/// (or its bottom just above the cursor's top, when there is no room below), and its left edge
/// near the cursor's x.
bool next_to(const QRect& window, const QRect& cursor)
{
    const int reach = 3 * qMax(cursor.height(), 16);
    const bool below = window.top() >= cursor.top() && window.top() <= cursor.bottom() + reach;
    const bool above = window.bottom() <= cursor.bottom() && window.bottom() >= cursor.top() - reach;
    return (below || above) && qAbs(window.left() - cursor.left()) <= 6 * qMax(cursor.height(), 16);
}

QString describe(const QList<QRect>& windows)
{
    QStringList s;
    for (const QRect& r : windows)
        s << QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    return s.isEmpty() ? QStringLiteral("none") : s.join(QStringLiteral("; "));
}

}  // namespace

class TstInputMethods : public QObject {
    Q_OBJECT
private slots:
    void ibus_pinyin_composes_commits_and_its_candidates_follow_the_cursor_data();
    void ibus_pinyin_composes_commits_and_its_candidates_follow_the_cursor();
};

void TstInputMethods::ibus_pinyin_composes_commits_and_its_candidates_follow_the_cursor_data()
{
    QTest::addColumn<QString>("widget");
    QTest::newRow("text area") << QStringLiteral("view");
    // The same checks passing on Qt's own text edit: they ask only what an input method gives.
    QTest::newRow("QPlainTextEdit") << QStringLiteral("plain");
}

void TstInputMethods::ibus_pinyin_composes_commits_and_its_candidates_follow_the_cursor()
{
    QFETCH(QString, widget);
    for (const char* program : {"Xvfb", "openbox", "xdotool", "dbus-daemon", "ibus-daemon", "ibus"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(program)));
    }
    const QString panel = QStringLiteral("/usr/libexec/ibus-ui-gtk3");
    const QString engine_program = QStringLiteral("/usr/libexec/ibus-engine-libpinyin");
    const QString config = QStringLiteral("/usr/libexec/ibus-memconf");
    if (!QFile::exists(panel) || !QFile::exists(engine_program) || !QFile::exists(config))
        QSKIP("ibus's panel or its pinyin engine (ibus-libpinyin) is not installed");

    XDesktop desktop;
    if (desktop.display().isEmpty() || !desktop.has_window_manager())
        QSKIP("no private X server with a window manager could be started");

    // A home of its own, so that nothing of the machine's ibus setup is read or changed.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = desktop.environment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.remove(QStringLiteral("IBUS_ADDRESS"));

    // The bus's own configuration: a socket in the private home, anyone of ours may talk, and no
    // service directories, so that nothing is started on demand behind the test's back.
    const QString bus_config = home.filePath(QStringLiteral("bus.conf"));
    {
        QFile file(bus_config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <listen>unix:dir=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(home.path())
                       .toUtf8());
    }
    Started bus;
    bus.process.setProcessEnvironment(env);
    bus.process.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + bus_config,
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QString bus_address;
    if (bus.process.waitForStarted(5000)) {
        wait_until(
            [&] {
                bus.process.waitForReadyRead(50);
                bus_address += QString::fromUtf8(bus.process.readAllStandardOutput());
                return bus_address.contains(u'\n');
            },
            5000, 10);
    }
    bus_address = bus_address.trimmed();
    if (bus_address.isEmpty())
        QSKIP("no private D-Bus bus could be started");
    // The variable GLib and Qt read for the desktop's bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_address);

    Started daemon;
    daemon.process.setProcessEnvironment(env);
    daemon.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.process.start(QStringLiteral("ibus-daemon"),
                         {QStringLiteral("--replace"), QStringLiteral("--panel=") + panel,
                          QStringLiteral("--config=") + config, QStringLiteral("--emoji-extension=disable")});
    QString ibus_address;
    const bool up = wait_until(
        [&] {
            ibus_address = run(env, QStringLiteral("ibus"), {QStringLiteral("address")});
            return ibus_address.startsWith(QStringLiteral("unix:"));
        },
        20000, 200);
    if (!up)
        QSKIP("ibus-daemon did not come up on the private bus");
    env.insert(QStringLiteral("IBUS_ADDRESS"), ibus_address);
    if (!wait_until(
            [&] { return run(env, QStringLiteral("ibus"), {QStringLiteral("list-engine")}).contains(u"libpinyin"); },
            20000, 200))
        QSKIP("ibus does not list its pinyin engine");

    env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
    Host host(env, QCoreApplication::applicationFilePath(), widget);
    const qulonglong window = desktop.wait_for_window(host_title);
    if (window == 0)
        QFAIL("the hosting program's window never came");
    desktop.activate(window);
    QVERIFY2(host.wait([](const HostState& s) { return s.focus; }), "the text area never got the focus");
    // The engine of the focused input context (ibus's engines are global by default).
    bool engine_set = wait_until(
        [&] {
            run(env, QStringLiteral("ibus"), {QStringLiteral("engine"), QStringLiteral("libpinyin")});
            return run(env, QStringLiteral("ibus"), {QStringLiteral("engine")}) == u"libpinyin";
        },
        10000, 200);
    if (!engine_set)
        QSKIP("ibus did not switch to its pinyin engine");

    // Composing: the letters become a composition, not text, and the candidates show at the cursor.
    desktop.type(QStringLiteral("nihao"));
    if (!host.wait([](const HostState& s) { return !s.preedit.isEmpty(); }))
        QSKIP(qPrintable(QStringLiteral("ibus never composed in the text area (text «%1»): its Qt plugin did not "
                                        "connect")
                             .arg(host.state().text)));
    // libpinyin shows its first candidate as the composition.
    QVERIFY2(host.wait([](const HostState& s) { return s.preedit == u"你好"; }), qPrintable(host.state().preedit));
    QCOMPARE(host.state().text, QString());
    QList<QRect> candidates;
    QVERIFY2(wait_until([&] { return !(candidates = panel_windows(desktop)).isEmpty(); }, 10000, 100),
             "no candidate window showed");
    const QRect first_cursor = host.state().cursor;
    // Where the candidates stand is told at the end, so that the commits are checked as well.
    QStringList misplaced;
    if (!wait_until(
            [&] {
                candidates = panel_windows(desktop);
                return std::any_of(candidates.begin(), candidates.end(),
                                   [&](const QRect& w) { return next_to(w, first_cursor); });
            },
            3000, 100))
        misplaced << QStringLiteral("with the cursor at %1,%2 the candidate windows are at %3")
                         .arg(first_cursor.x())
                         .arg(first_cursor.y())
                         .arg(describe(candidates));

    // Committing: the first candidate goes in as text, the composition goes.
    desktop.key(QStringLiteral("space"));
    QVERIFY2(host.wait([](const HostState& s) { return s.preedit.isEmpty() && s.text == u"你好"; }),
             qPrintable(QStringLiteral("text «%1», composition «%2»").arg(host.state().text, host.state().preedit)));

    // The cursor moves well down and right; the next composition's candidates must stand there.
    for (int i = 0; i < 8; ++i)
        desktop.key(QStringLiteral("Return"));
    desktop.type(QStringLiteral("    "));
    QVERIFY2(host.wait([](const HostState& s) {
        return s.text == QStringLiteral("你好") + QString(8, u'\n') + QStringLiteral("    ");
    }),
             qPrintable(host.state().text));
    const QRect moved = host.state().cursor;
    QVERIFY2(moved.top() > first_cursor.bottom() + 100, "the cursor did not move down");
    desktop.type(QStringLiteral("zhongwen"));
    QVERIFY2(host.wait([](const HostState& s) { return s.preedit == u"中文"; }), qPrintable(host.state().preedit));
    const bool follows = wait_until(
        [&] {
            candidates = panel_windows(desktop);
            return std::any_of(candidates.begin(), candidates.end(), [&](const QRect& w) { return next_to(w, moved); });
        },
        5000, 100);
    if (!follows)
        misplaced << QStringLiteral("after the cursor moved to %1,%2 the candidate windows are at %3")
                         .arg(moved.x())
                         .arg(moved.y())
                         .arg(describe(candidates));
    desktop.key(QStringLiteral("space"));
    QVERIFY2(host.wait([](const HostState& s) { return s.preedit.isEmpty() && s.text.endsWith(u"中文"); }),
             qPrintable(QStringLiteral("text «%1», composition «%2»").arg(host.state().text, host.state().preedit)));
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QStringLiteral("; "))));
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--host") == 0)
            return run_host(argc, argv, i + 1 < argc && qstrcmp(argv[i + 1], "plain") == 0);
    }
    QCoreApplication app(argc, argv);
    TstInputMethods test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_input_methods.moc"
