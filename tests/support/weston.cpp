/*
 * Starts Weston as a child process, polls until its socket file appears, and ends and reaps it on
 * destruction. Trouble at start is recorded in failure_ instead of thrown, and running() reads
 * that text together with pid_. environment() and use_in_this_process() point clients at the
 * folder and socket chosen here, and screenshot() runs the capture tool with the variables from
 * environment().
 */
#include "weston.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vexlin::test {

namespace {

/// No panel over the windows, and no on-screen keyboard that would open over a focused text.
constexpr char weston_ini[] = "[core]\nidle-time=0\n[shell]\npanel-position=none\n[input-method]\npath=\n";

// Polls because waitpid has no timeout of its own: with WNOHANG it returns 0 while the child still
// runs. The child is asked at least once, even with a timeout of 0. True means it has been reaped,
// so its id must not be signalled again.
bool wait_for_exit(pid_t pid, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

}  // namespace

bool HeadlessWeston::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("weston-screenshooter")).isEmpty();
}

HeadlessWeston::HeadlessWeston(int width, int height)
    : socket_(QStringLiteral("vexlin-test-%1").arg(QCoreApplication::applicationPid()))
{
    if (!installed()) {
        failure_ = QStringLiteral("weston is not installed (scripts/setup.sh installs it)");
        return;
    }
    if (!runtime_.isValid()) {
        failure_ = QStringLiteral("no runtime folder");
        return;
    }
    const QString config = runtime_.filePath(QStringLiteral("weston.ini"));
    const QString log = runtime_.filePath(QStringLiteral("weston.log"));
    QFile ini(config);
    // sizeof counts the closing NUL, which must not land in the file; a short write counts as a
    // failure too.
    if (!ini.open(QIODevice::WriteOnly) || ini.write(weston_ini) != qint64(sizeof weston_ini - 1)) {
        failure_ = QStringLiteral("cannot write %1").arg(config);
        return;
    }
    ini.close();

    // --debug: without it Weston lets no client take a screenshot.
    const std::vector<std::string> arguments = {
        "weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
        "--socket=" + socket_.toStdString(), "--width=" + std::to_string(width), "--height=" + std::to_string(height),
        "--config=" + config.toStdString(), "--log=" + log.toStdString()};
    // These pointers lead into the strings of `arguments`, which must stay alive and unchanged
    // until the spawn call has returned.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // rfind from position 0 matches only at the start of the entry. The inherited folder is
        // dropped so that the one added below is the only XDG_RUNTIME_DIR the child sees.
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            variables.push_back(entry);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime_.path().toStdString());
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "weston", &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        // posix_spawnp reports an error by its return value and may leave the id unspecified, so
        // it is reset for the destructor.
        pid_ = -1;
        failure_ = QStringLiteral("weston could not be started");
        return;
    }

    // Up once its socket is there; its desktop is drawn by a client of its own, shortly after.
    const QString socket_path = runtime_.filePath(socket_);
    QDeadlineTimer deadline(15000);
    while (!QFileInfo::exists(socket_path) && !deadline.hasExpired()) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // waitpid has just reaped the child, and the system may give its number to another
            // process: forgetting it keeps the destructor from signalling a stranger.
            pid_ = -1;
            failure_ = QStringLiteral("weston ended at start");
            return;
        }
        QThread::msleep(50);
    }
    // Asked again because the socket may have come just as the deadline passed. On failure pid_
    // stays set, so running() is false while the destructor still stops the child.
    if (!QFileInfo::exists(socket_path))
        failure_ = QStringLiteral("weston made no socket");
}

HeadlessWeston::~HeadlessWeston()
{
    // kill with 0 or -1 would signal a whole group of processes, or every one we may signal. The
    // members outlive this body, so the runtime folder is removed only after the waits below.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, 5000)) {
        kill(pid_, SIGKILL);
        wait_for_exit(pid_, 5000);
    }
}

QProcessEnvironment HeadlessWeston::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    base.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Without DISPLAY a client cannot fall back to an X server of the surrounding desktop.
    base.remove(QStringLiteral("DISPLAY"));
    return base;
}

void HeadlessWeston::use_in_this_process() const
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    qputenv("WAYLAND_DISPLAY", socket_.toUtf8());
    qputenv("QT_QPA_PLATFORM", "wayland");
    qunsetenv("DISPLAY");
}

QImage HeadlessWeston::screenshot() const
{
    if (!running())
        return {};
    // The tool writes wayland-screenshot-<time>.png into its working folder.
    QTemporaryDir folder;
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.setWorkingDirectory(folder.path());
    tool.start(QStringLiteral("weston-screenshooter"), {});
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished(1000);
        return {};
    }
    const QStringList shots = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    // The file name holds a time we don't know, so the folder is listed; it is new, and exactly
    // one picture is expected.
    if (shots.size() != 1)
        return {};
    return QImage(folder.filePath(shots.constFirst())).convertToFormat(QImage::Format_RGB32);
}

}  // namespace vexlin::test
