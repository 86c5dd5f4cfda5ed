#include "x_desktop.h"

#include "app/application.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

namespace vexlin::test {

namespace {

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

}  // namespace

XDesktop::XDesktop()
{
    // -displayfd picks the first free display and tells us which: never a fixed, possibly taken one.
    // -noreset: by default the server starts over whenever its last client leaves, and a client that
    // connects meanwhile is refused.
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                           QStringLiteral("-noreset")});
    if (!server_.waitForStarted(5000))
        return;
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        server_.waitForReadyRead(200);
        out += server_.readAllStandardOutput();
    }
    if (!out.contains('\n'))
        return;
    display_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());

    window_manager_.setProcessEnvironment(environment());
    window_manager_.setProgram(QStringLiteral("openbox"));
    window_manager_.start();
    window_manager_.waitForStarted(5000);
    QThread::msleep(500);
}

XDesktop::~XDesktop()
{
    stop(window_manager_);
    stop(server_);
}

QProcessEnvironment XDesktop::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

QString XDesktop::xdotool(const QStringList& arguments, int timeout_ms) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(timeout_ms)) {
        tool.kill();
        tool.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

qulonglong XDesktop::wait_for_window(const QString& name, int timeout_ms) const
{
    const QString pattern = QStringLiteral("^") + QRegularExpression::escape(name) + QStringLiteral("$");
    QDeadlineTimer deadline(timeout_ms);
    do {
        const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), pattern});
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).constFirst().toULongLong();
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return 0;
}

qulonglong XDesktop::active_window() const
{
    return xdotool({QStringLiteral("getactivewindow")}).toULongLong();
}

QString XDesktop::window_name(qulonglong window) const
{
    return xdotool({QStringLiteral("getwindowname"), QString::number(window)});
}

qulonglong XDesktop::wait_for_other_active(qulonglong window, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    do {
        const qulonglong now = active_window();
        if (now != 0 && now != window)
            return now;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return 0;
}

void XDesktop::key(const QString& keys) const
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    QThread::msleep(150);
}

void XDesktop::type(const QString& text) const
{
    // Slower than xdotool's default: faster typing loses non-ASCII keys.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text}, 60000);
    QThread::msleep(150);
}

void XDesktop::activate(qulonglong window) const
{
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    QThread::msleep(150);
}

bool XDesktop::screenshot(const QString& path) const
{
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return import.waitForFinished(20000) && import.exitCode() == 0;
}

EditorProcess::EditorProcess(const XDesktop& desktop, const QString& working_directory, const QString& faketime,
                             const QStringList& environment)
{
    QProcessEnvironment env = desktop.environment();
    {
        // libfaketime preloaded into the editor itself (not through the faketime wrapper, whose
        // child we could not stop by its id): the wall clock starts at the given time and runs on,
        // while timers keep the real monotonic clock.
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VEXLIN_LIBFAKETIME));
        env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@") + faketime);
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    }
    for (const QString& variable : environment) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        env.insert(variable.left(equals), variable.mid(equals + 1));
    }
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(working_directory);
    process_.start(QStringLiteral(VEXLIN_BINARY), QStringList());
    if (process_.waitForStarted(5000))
        window_ = desktop.wait_for_window(window_title(), 15000);
}

EditorProcess::~EditorProcess()
{
    stop(process_);
}

int EditorProcess::wait_for_exit(int timeout_ms)
{
    if (!process_.waitForFinished(timeout_ms) || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

QString EditorProcess::standard_error()
{
    return QString::fromUtf8(process_.readAllStandardError());
}

}  // namespace vexlin::test
