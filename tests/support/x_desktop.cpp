#include "x_desktop.h"

#include "app/application.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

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

bool wait_until(const std::function<bool()>& condition, int timeout_ms, int interval_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(interval_ms, deadline.remainingTime())));
    }
    return true;
}

qsizetype changed_pixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return qsizetype(qMax(a.width(), b.width())) * qMax(a.height(), b.height());
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    qsizetype changed = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            changed += l[x] != r[x];
    }
    return changed;
}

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
    if (!window_manager_.waitForStarted(5000))
        return;
    // An EWMH window manager announces itself on the root window once it manages the screen; from
    // then on it handles every window mapped and every activation asked for, in order.
    has_window_manager_ = wait_until(
        [this] {
            QProcess xprop;
            xprop.setProcessEnvironment(environment());
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id #");
        },
        10000);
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
    qulonglong window = 0;
    wait_until(
        [&] {
            const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), pattern});
            window = found.isEmpty() ? 0 : found.split(QLatin1Char('\n')).constFirst().toULongLong();
            return window != 0;
        },
        timeout_ms);
    return window;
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
    qulonglong now = 0;
    const bool other = wait_until(
        [&] {
            now = active_window();
            return now != 0 && now != window;
        },
        timeout_ms);
    return other ? now : 0;
}

bool XDesktop::wait_for_active(qulonglong window, int timeout_ms) const
{
    return wait_until([&] { return active_window() == window; }, timeout_ms);
}

bool XDesktop::wait_for_gone(qulonglong window, int timeout_ms) const
{
    return wait_until(
        [&] {
            QProcess info;
            info.setProcessEnvironment(environment());
            info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
            // A destroyed window makes xwininfo fail; an unmapped one is no longer viewable.
            return info.waitForFinished(5000) && !info.readAllStandardOutput().contains("IsViewable");
        },
        timeout_ms);
}

// The X server passes input on to a program in the order it came, so the next key or click sent
// lands after these: whoever needs a key's effect waits for that effect itself.
void XDesktop::key(const QString& keys) const
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

void XDesktop::type(const QString& text) const
{
    // xdotool types a character missing from the keyboard map by mapping it onto a spare key for
    // the moment: faster than this the program may read the key with another mapping and lose it.
    // Characters on the keyboard need no such pause, and paths are typed at xdotool's own pace.
    const bool on_the_keyboard = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    QStringList arguments{QStringLiteral("type")};
    if (!on_the_keyboard)
        arguments << QStringLiteral("--delay") << QStringLiteral("60");
    xdotool(arguments << text, 60000);
}

void XDesktop::activate(qulonglong window) const
{
    // --sync returns once _NET_ACTIVE_WINDOW names the window, which the window manager sets when
    // the X focus has moved there.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
}

bool XDesktop::screenshot(const QString& path) const
{
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return import.waitForFinished(20000) && import.exitCode() == 0;
}

QImage XDesktop::grab(qulonglong window) const
{
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window), QStringLiteral("png:-")});
    if (!import.waitForFinished(20000) || import.exitCode() != 0)
        return {};
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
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

bool EditorProcess::running()
{
    // QProcess learns of the end from the event loop or a wait; a wait of no time asks at once.
    return process_.state() != QProcess::NotRunning && !process_.waitForFinished(0);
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
