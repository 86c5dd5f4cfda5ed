#include "operations.h"

#include "inputs.h"
#include "probe.h"
#include "watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace vexlin::bench {

namespace {

/// How a program is started and driven.
struct Editor {
    QString name;
    QString program;
    QStringList arguments;  ///< the file is appended unless `opens_by_dialog`
    bool opens_by_dialog;   ///< started empty; Ctrl+O and the path typed into its file dialog
    bool saves_by_dialog;   ///< Ctrl+S asks for a name (a new file); otherwise it saves over the file it opened
    bool trims_on_save;     ///< the saved text has no leading or trailing white space
    /// The scroll bar's handle with the view at the top, in pixels from the window's right edge and
    /// top, read off a screenshot of each program at its first size (each draws its own scroll bar).
    int thumb_right;
    int thumb_top;
    qint64 max_bytes;  ///< the biggest file it opens; 0: no limit
};

/// One step as seen from outside.
struct Measure {
    bool ok = false;
    bool fatal = false;  ///< the program ended or never went idle: the steps after it are not taken
    QString problem;
    double ms = 0;          ///< from the input until its effect was there and the process idle
    double client_ms = -1;  ///< until the command that gave the input had ended (the clipboard's reader)
    double ping_ms = -1;    ///< the longest _NET_WM_PING answer delay meanwhile
    double rss_before = 0;  ///< MiB; 0 for the open, the process did not exist
    double rss_after = 0;
    double peak = 0;    ///< VmHWM, started over at the step's beginning
    qint64 bytes = -1;  ///< what the clipboard's reader received
    qint64 end_ns = 0;
};

/// What a step waits for beyond the process being idle: empty once it is there, otherwise what is
/// still missing (shown when the step times out). `output` is what the step's command printed.
using Until = std::function<QString(const QByteArray& output)>;

constexpr qint64 quiet_ns = 300 * 1000000LL;

struct FileState {
    bool exists = false;
    ino_t inode = 0;
    qint64 size = -1;
    qint64 mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};

FileState file_state(const QString& path)
{
    struct stat s {};
    if (::stat(QFile::encodeName(path).constData(), &s) != 0)
        return {};
    return {true, s.st_ino, qint64(s.st_size), qint64(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec};
}

/// A program started on the display, its main window pinged all along, taking steps one after the other.
class Driven {
public:
    /// `grace_ms`: how long a step waits for its effect once the process is idle (a disk may still
    /// be writing); `timeout_ms`: how long any step may take.
    /// `said`: the file that takes what the program writes on its standard error (a pipe nobody
    /// reads while the steps run could fill and stop it).
    Driven(const Editor& editor, const QProcessEnvironment& environment, const QString& said, int grace_ms,
           int timeout_ms)
        : editor_(editor),
          environment_(environment),
          said_(said),
          grace_ns_(qint64(grace_ms) * 1000000),
          timeout_ns_(qint64(timeout_ms) * 1000000)
    {
    }
    ~Driven()
    {
        if (process_.state() != QProcess::NotRunning) {
            const qint64 pid = process_.processId();
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
            ::kill(-pid_t(pid), SIGKILL);  // whatever of its group is left
        }
    }
    Driven(const Driven&) = delete;
    Driven& operator=(const Driven&) = delete;

    quint32 window() const { return window_; }

    /// Starts the program and opens `file`: from the start until the text is shown and the process
    /// idle, start-up included for every program.
    Measure open(const QString& file)
    {
        Measure m;
        if (!pinger_.usable()) {
            m.problem = QStringLiteral("no X display to ping on");
            m.fatal = true;
            return m;
        }
        process_.setProcessEnvironment(environment_);
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(said_);
        const qint64 spawn = monotonic_ns();
        process_.start(editor_.program,
                       editor_.opens_by_dialog ? editor_.arguments : editor_.arguments + QStringList{file});
        if (!process_.waitForStarted(10000)) {
            m.problem = QStringLiteral("did not start: ") + process_.errorString();
            m.fatal = true;
            return m;
        }
        pid_ = process_.processId();
        while (!window_) {
            if (monotonic_ns() - spawn > timeout_ns_ || process_.waitForFinished(0)) {
                m.problem = process_.state() == QProcess::NotRunning
                                ? QStringLiteral("ended before showing a window: ") + ended()
                                : QStringLiteral("showed no window");
                m.fatal = true;
                return m;
            }
            const std::vector<quint32> windows = visible_windows(pid_);
            if (!windows.empty())
                window_ = windows.front();
            else
                QThread::msleep(20);
        }
        Measure shown = step({}, {}, spawn);
        if (!editor_.opens_by_dialog || !shown.ok)
            return shown;
        // Start-up counts too: the peers' figures hold theirs.
        const Measure typed = answer_dialog({QStringLiteral("ctrl+o")}, file);
        if (!typed.ok)
            return typed;
        m = step(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        m.ms += double(shown.end_ns - spawn) / 1e6;
        m.ping_ms = std::max(m.ping_ms, shown.ping_ms);
        m.rss_before = 0;
        m.peak = std::max(m.peak, shown.peak);
        return m;
    }

    /// Runs `command` (nothing when empty), then waits until it has ended, `until` holds, a ping
    /// sent after it ended has been answered (the program has read the input) and the process's CPU
    /// time has stopped growing. `from_ns`: when the step began, if before now (the program's start).
    Measure step(const QStringList& command, const Until& until = {}, qint64 from_ns = 0)
    {
        Measure m;
        if (!pid_ || process_.state() == QProcess::NotRunning) {
            m.problem = QStringLiteral("the program is not running");
            m.fatal = true;
            return m;
        }
        pinger_.poll(window_, monotonic_ns());
        if (!from_ns) {
            if (!reset_peak(pid_))
                std::fprintf(stderr, "could not reset the peak memory of %lld\n", static_cast<long long>(pid_));
            m.rss_before = status_mib(pid_, "VmRSS");
        }
        const qint64 start = from_ns ? from_ns : monotonic_ns();
        QProcess act;
        qint64 act_end = 0;
        QByteArray output;
        if (command.isEmpty()) {
            act_end = start;
        } else {
            act.start(command.first(), command.mid(1));
            if (!act.waitForStarted(10000)) {
                m.problem = command.first() + QStringLiteral(" did not start");
                return m;
            }
        }
        double cpu = process_cpu_ms(pid_);
        qint64 last_busy = start;
        qint64 done_at = 0;
        qint64 calm_since = 0;
        QString missing;
        for (;;) {
            const qint64 now = monotonic_ns();
            pinger_.poll(window_, now);
            const double cpu_now = process_cpu_ms(pid_);
            if (cpu_now < 0) {
                process_.waitForFinished(3000);
                m.problem = QStringLiteral("the program ended: ") + ended();
                m.fatal = true;
                break;
            }
            if (cpu_now != cpu) {
                cpu = cpu_now;
                last_busy = now;
            }
            if (!act_end && act.waitForFinished(0)) {
                act_end = now;
                output = act.readAllStandardOutput();
                m.client_ms = double(now - start) / 1e6;
                if (act.exitStatus() != QProcess::NormalExit || act.exitCode() != 0) {
                    m.problem = QFileInfo(command.first()).fileName() + QStringLiteral(": ") + how_it_ended(act);
                    break;
                }
            }
            if (act_end && !done_at) {
                missing = until ? until(output) : QString();
                if (missing.isEmpty())
                    done_at = now;
            }
            if (done_at && pinger_.answered_since(act_end) && now - last_busy >= quiet_ns) {
                m.ok = true;
                break;
            }
            // Idle, and still not what the step waits for long after: it will not come. (A program
            // may wake now and then, for its caret or its timers: the wait counts from the first calm.)
            if (act_end && !done_at && !calm_since && now - last_busy >= quiet_ns)
                calm_since = now;
            if (calm_since && now - calm_since > grace_ns_) {
                m.problem = missing;
                break;
            }
            if (now - start > timeout_ns_) {
                m.problem = !act_end                     ? command.value(0) + QStringLiteral(" did not end")
                            : !done_at                   ? missing
                            : now - last_busy < quiet_ns ? QStringLiteral("never went idle")
                                                         : QStringLiteral("stopped answering pings");
                m.fatal = act_end && done_at;
                break;
            }
            QThread::msleep(5);
        }
        if (act.state() != QProcess::NotRunning) {
            act.kill();
            act.waitForFinished(3000);
        }
        const qint64 now = monotonic_ns();
        m.end_ns = std::max(last_busy, done_at);
        // A program calm on the CPU may still not be listening: the step lasts until it answered.
        if (m.ok)
            m.end_ns = std::max(m.end_ns, pinger_.latest_answer_to_pings_before(m.end_ns));
        m.ms = double(m.end_ns - start) / 1e6;
        m.ping_ms = pinger_.longest_since(start, now);
        m.rss_after = status_mib(pid_, "VmRSS");
        m.peak = status_mib(pid_, "VmHWM");
        if (m.rss_after < 0) {
            m.ok = false;
            m.fatal = true;
        }
        return m;
    }

    /// Gives the main window the keyboard: there is no window manager to do it.
    Measure focus()
    {
        return step(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window_)}));
    }

    /// Presses `keys` in the main window, waits for the file dialog that comes, focuses it and types
    /// `path` into it, without the final Return.
    Measure answer_dialog(const QStringList& keys, const QString& path)
    {
        Measure m = focus();
        if (!m.ok)
            return m;
        m = step(xdotool(QStringList{QStringLiteral("key")} + keys));
        if (!m.ok)
            return m;
        const qint64 start = monotonic_ns();
        quint32 dialog = 0;
        while (!dialog && monotonic_ns() - start < timeout_ns_) {
            for (const quint32 w : visible_windows(pid_)) {
                if (w != window_)
                    dialog = w;
            }
            if (!dialog)
                QThread::msleep(20);
        }
        if (!dialog) {
            m.ok = false;
            m.fatal = true;
            m.problem = QStringLiteral("no file dialog came");
            return m;
        }
        m = step(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(dialog)}));
        if (!m.ok)
            return m;
        return step(xdotool({QStringLiteral("type"), path}));
    }

    /// The main window's size.
    std::optional<std::pair<int, int>> size() const
    {
        QProcess geometry;
        geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(window_)});
        geometry.waitForFinished(5000);
        const auto match = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)"))
                               .match(QString::fromLatin1(geometry.readAllStandardOutput()));
        if (!match.hasMatch())
            return std::nullopt;
        return std::pair{match.captured(1).toInt(), match.captured(2).toInt()};
    }

    /// What the main window shows now, saved as a PNG at `path`; false when it could not be taken.
    bool picture(const QString& path) const
    {
        return time_command(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window_), path}) >= 0;
    }

    /// The title of a window the program shows besides the main one (a message, a dialog), if any.
    std::optional<QString> other_window() const
    {
        for (const quint32 w : visible_windows(pid_)) {
            if (w == window_)
                continue;
            QProcess name;
            name.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(w)});
            name.waitForFinished(5000);
            return QString::fromUtf8(name.readAllStandardOutput()).trimmed();
        }
        return std::nullopt;
    }

    /// How the program ended, with the last of what it said.
    QString ended()
    {
        QFile said(said_);
        QByteArray last;
        if (said.open(QIODevice::ReadOnly)) {
            said.seek(std::max<qint64>(0, said.size() - 300));
            last = said.readAll();
        }
        return how_it_ended(process_, last);
    }

    static QStringList xdotool(const QStringList& arguments)
    {
        return QStringList{QStringLiteral("xdotool")} + arguments;
    }

private:
    Editor editor_;
    QProcessEnvironment environment_;
    QString said_;
    qint64 grace_ns_;
    qint64 timeout_ns_;
    QProcess process_;
    qint64 pid_ = 0;
    quint32 window_ = 0;
    Pinger pinger_;
};

enum class Op {
    open,
    select_all,
    copy,
    read_clipboard,
    read_primary,
    delete_all,
    undo,
    save,
    wider,
    narrower,
    drag,
    page_down,
};

struct OpInfo {
    Op op;
    const char* label;
};

// clang-format off
constexpr std::array operations = {
    OpInfo {Op::open,           "open → text shown and idle, start-up included (Vexlin: Ctrl+O, the path typed, Enter; the peers: the file as argument)"},
    OpInfo {Op::select_all,     "Ctrl+A"},
    OpInfo {Op::copy,           "Ctrl+C"},
    OpInfo {Op::read_clipboard, "`xclip -o -selection clipboard` reads it all"},
    OpInfo {Op::read_primary,   "`xclip -o -selection primary` reads it all"},
    OpInfo {Op::delete_all,     "Delete of everything"},
    OpInfo {Op::undo,           "Ctrl+Z: everything back"},
    OpInfo {Op::save,           "save (Ctrl+S) → the file whole on disk and the editor idle"},
    OpInfo {Op::wider,          "window 250 px wider"},
    OpInfo {Op::narrower,       "and back"},
    OpInfo {Op::drag,           "scroll-bar drag, top → middle (eight moves a frame apart: 128 ms of it is the hand)"},
    OpInfo {Op::page_down,      "Page Down ×50, the keys all at once"},
};
// clang-format on

using Results = std::map<Op, Measure>;

/// How many pixels differ between two pictures of the same size; -1 when they cannot be compared.
qint64 changed_pixels(const QString& a, const QString& b)
{
    QProcess compare;
    compare.start(QStringLiteral("compare"),
                  {QStringLiteral("-metric"), QStringLiteral("AE"), a, b, QStringLiteral("null:")});
    if (!compare.waitForFinished(30000) || compare.exitStatus() != QProcess::NormalExit || compare.exitCode() > 1)
        return -1;
    bool number = false;
    const qint64 count = compare.readAllStandardError().trimmed().split(' ').value(0).toLongLong(&number);
    return number ? count : -1;
}

/// Fewer changed pixels than this is the caret blinking, not a view that moved or a text that went.
constexpr qint64 caret_pixels = 500;

/// How many ASCII white-space bytes end the file: a save that trims drops them.
qint64 trailing_space(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 tail = std::min<qint64>(file.size(), 4096);
    file.seek(file.size() - tail);
    const QByteArray end = file.read(tail);
    qint64 count = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (count < end.size() && space(end.at(end.size() - 1 - count)))
        ++count;
    return count;
}

/// Every step in turn on a copy of `input` in `folder`, in one process of `editor`.
Results take_steps(const Editor& editor, const QProcessEnvironment& environment, const QString& input,
                   const QString& folder, int grace_ms, int timeout_ms)
{
    Results results;
    const QString file = QDir(folder).filePath(QStringLiteral("text.txt"));
    QFile::remove(file);
    if (!QFile::copy(input, file)) {
        results[Op::open].problem = QStringLiteral("could not copy the input");
        return results;
    }
    const qint64 bytes = QFileInfo(file).size();
    Driven driven(editor, environment, QDir(folder).filePath(editor.name + QStringLiteral(".stderr")), grace_ms,
                  timeout_ms);

    bool stopped = false;
    // Between two steps only the main window shows: a box or a dialog that came up would take the
    // next steps' keys, so the steps stop there.
    auto record = [&](Op op, Measure m) {
        if (!m.fatal) {
            if (const auto other = driven.other_window()) {
                m.ok = false;
                m.fatal = true;
                m.problem = (m.problem.isEmpty() ? QString() : m.problem + QStringLiteral("; ")) +
                            QStringLiteral("a window came up: \"%1\"").arg(*other);
            }
        }
        results[op] = m;
        if (!m.ok && m.fatal)
            stopped = true;
        return m.ok;
    };
    // Preparation that is not measured: a step that must work for the next measured one.
    auto prepare = [&](Op next, const Measure& m) {
        if (!m.ok) {
            Measure failed = m;
            failed.problem = QStringLiteral("preparing it: ") + m.problem;
            record(next, failed);
        }
        return m.ok;
    };
    // A step whose effect is on the screen: the window's picture before and after must differ by
    // more than the caret.
    auto seen = [&](const std::function<Measure()>& take) {
        const QString before = QDir(folder).filePath(QStringLiteral("before.png"));
        const QString after = QDir(folder).filePath(QStringLiteral("after.png"));
        const bool pictured = driven.picture(before);
        Measure m = take();
        if (m.ok) {
            const qint64 changed = pictured && driven.picture(after) ? changed_pixels(before, after) : -1;
            if (changed < 0) {
                m.ok = false;
                m.problem = QStringLiteral("could not compare the window's pictures");
            } else if (changed < caret_pixels) {
                m.ok = false;
                m.problem = QStringLiteral("the window did not change (%1 pixels)").arg(changed);
            }
        }
        QFile::remove(before);
        QFile::remove(after);
        return m;
    };
    auto key = [&](const QString& keys) { return Driven::xdotool({QStringLiteral("key"), keys}); };
    auto read_all = [bytes](const QByteArray& output) {
        const qint64 received = output.trimmed().toLongLong();
        return received == bytes ? QString() : QStringLiteral("received %1 of %2 bytes").arg(received).arg(bytes);
    };
    auto reader = [](const char* selection) {
        return QStringList{
            QStringLiteral("bash"), QStringLiteral("-c"),
            QStringLiteral("set -o pipefail; xclip -o -selection %1 | wc -c").arg(QLatin1String(selection))};
    };

    if (!record(Op::open, driven.open(file)))
        return results;
    if (!prepare(Op::select_all, driven.focus()))
        return results;
    record(Op::select_all, seen([&] { return driven.step(key(QStringLiteral("ctrl+a"))); }));
    if (stopped || !prepare(Op::copy, driven.focus()))
        return results;
    record(Op::copy, driven.step(key(QStringLiteral("ctrl+c"))));
    for (const auto& [op, selection] :
         {std::pair{Op::read_clipboard, "clipboard"}, std::pair{Op::read_primary, "primary"}}) {
        if (stopped)
            return results;
        Measure m = driven.step(reader(selection), read_all);
        if (m.ok)
            m.bytes = bytes;
        record(op, m);
    }
    for (const auto& [op, keys] : {std::pair{Op::delete_all, "Delete"}, std::pair{Op::undo, "ctrl+z"}}) {
        if (stopped || !prepare(op, driven.focus()))
            return results;
        // Named again: clang 14 cannot capture a structured binding.
        const char* const sequence = keys;
        record(op, seen([&] { return driven.step(key(QLatin1String(sequence))); }));
    }

    // One character typed at the start, so that a peer that saves only a changed text saves; the
    // size on disk then shows that the undo brought everything back.
    if (stopped || !prepare(Op::save, driven.focus()) ||
        !prepare(Op::save, driven.step(key(QStringLiteral("ctrl+Home")))) ||
        !prepare(Op::save, driven.step(Driven::xdotool({QStringLiteral("type"), QStringLiteral("x")}))))
        return results;
    const QString saved = editor.saves_by_dialog ? QDir(folder).filePath(QStringLiteral("saved.txt")) : file;
    const qint64 expected = bytes + 1 - (editor.trims_on_save ? trailing_space(file) : 0);
    const FileState before = file_state(saved);
    auto whole = [&](const QByteArray&) {
        const FileState now = file_state(saved);
        if (now.exists && !(now == before) && now.size == expected)
            return QString();
        return QStringLiteral("the file on disk: %1 of %2 bytes%3")
            .arg(now.size)
            .arg(expected)
            .arg(now == before ? QStringLiteral(", unchanged") : QString());
    };
    if (editor.saves_by_dialog) {
        QFile::remove(saved);
        if (!prepare(Op::save, driven.answer_dialog({QStringLiteral("ctrl+s")}, saved)))
            return results;
        record(Op::save, driven.step(key(QStringLiteral("Return")), whole));
    } else {
        if (!prepare(Op::save, driven.focus()))
            return results;
        record(Op::save, driven.step(key(QStringLiteral("ctrl+s")), whole));
    }
    if (stopped)
        return results;

    const auto size = driven.size();
    if (!size) {
        results[Op::wider].problem = QStringLiteral("no window geometry");
        return results;
    }
    const int width = size->first;
    const int height = size->second;
    const QString window = QString::number(driven.window());
    // Done when the window has the size asked for (a program may hold a minimum).
    auto resize = [&](int w) {
        const QStringList command =
            Driven::xdotool({QStringLiteral("windowsize"), window, QString::number(w), QString::number(height)});
        return driven.step(command, [&driven, w, height](const QByteArray&) {
            const auto now = driven.size();
            return now && *now == std::pair{w, height} ? QString()
                                                       : QStringLiteral("the window is not %1×%2").arg(w).arg(height);
        });
    };
    record(Op::wider, resize(width + 250));
    if (stopped)
        return results;
    record(Op::narrower, resize(width));

    if (stopped || !prepare(Op::drag, driven.focus()) ||
        !prepare(Op::drag, driven.step(key(QStringLiteral("ctrl+Home")))))
        return results;
    // Pressed on the handle, moved down in eight steps a frame apart, released at the middle.
    const QString x = QString::number(width - editor.thumb_right);
    QStringList drag = {
        QStringLiteral("mousemove"), QStringLiteral("--window"), window, x, QString::number(editor.thumb_top),
        QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= 8; ++i) {
        const int y = editor.thumb_top + (height / 2 - editor.thumb_top) * i / 8;
        drag << QStringLiteral("sleep") << QStringLiteral("0.016") << QStringLiteral("mousemove")
             << QStringLiteral("--window") << window << x << QString::number(y);
    }
    drag << QStringLiteral("mouseup") << QStringLiteral("1");
    record(Op::drag, seen([&] { return driven.step(Driven::xdotool(drag)); }));

    if (stopped || !prepare(Op::page_down, driven.focus()))
        return results;
    // All fifty at once: the time is the program's, not the pace of the keys.
    const QStringList pages = {QStringLiteral("key"),      QStringLiteral("--delay"), QStringLiteral("0"),
                               QStringLiteral("--repeat"), QStringLiteral("50"),      QStringLiteral("--repeat-delay"),
                               QStringLiteral("0"),        QStringLiteral("Next")};
    record(Op::page_down, seen([&] { return driven.step(Driven::xdotool(pages)); }));
    return results;
}

std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// One program's runs of one step.
struct Summary {
    std::optional<double> ms, ping, worst_ping, before, after, peak, kept, bytes, client_ms;
    int failed = 0;
    int runs = 0;
    QString problem;
};

Summary summarise(const std::vector<Measure>& runs)
{
    Summary s;
    std::vector<double> ms, ping, before, after, peak, kept, bytes, client;
    s.runs = int(runs.size());
    for (const Measure& m : runs) {
        if (!m.ok) {
            ++s.failed;
            if (s.problem.isEmpty())
                s.problem = m.problem.isEmpty() ? QStringLiteral("not taken: an earlier step failed") : m.problem;
            continue;
        }
        ms.push_back(m.ms);
        if (m.ping_ms >= 0)
            ping.push_back(m.ping_ms);
        before.push_back(m.rss_before);
        after.push_back(m.rss_after);
        peak.push_back(m.peak);
        kept.push_back(m.rss_after - m.rss_before);
        if (m.bytes >= 0)
            bytes.push_back(double(m.bytes));
        if (m.client_ms >= 0 && m.bytes >= 0)
            client.push_back(m.client_ms);
    }
    s.ms = median(ms);
    s.ping = median(ping);
    if (!ping.empty())
        s.worst_ping = *std::max_element(ping.begin(), ping.end());
    s.before = median(before);
    s.after = median(after);
    s.peak = median(peak);
    s.kept = median(kept);
    s.bytes = median(bytes);
    s.client_ms = median(client);
    return s;
}

/// `text` as it can stand in a cell of a Markdown table.
QString in_cell(const QString& text)
{
    QString one_line = text.simplified().left(100);
    return one_line.replace(QLatin1Char('|'), QLatin1String("\\|"));
}

/// Medians: time, the worst ping of the runs, resident memory before → after (kept), peak.
QString cell(const Summary& s)
{
    if (s.runs == 0)
        return QStringLiteral("not run");
    if (!s.ms)
        return QStringLiteral("**failed**: ") + in_cell(s.problem);
    QString text = QStringLiteral("%1 ms, ping %2 ms, RSS %3 → %4 MiB (%5), peak %6 MiB")
                       .arg(*s.ms, 0, 'f', 0)
                       .arg(s.worst_ping ? QString::number(*s.worst_ping, 'f', 0) : QStringLiteral("—"))
                       .arg(*s.before, 0, 'f', 0)
                       .arg(*s.after, 0, 'f', 0)
                       .arg(QString::asprintf("%+.0f", *s.kept))
                       .arg(*s.peak, 0, 'f', 0);
    if (s.bytes)
        text +=
            QStringLiteral(", %1 bytes, the reader done in %2 ms").arg(qint64(*s.bytes)).arg(*s.client_ms, 0, 'f', 0);
    if (s.failed)
        text += QStringLiteral(" (%1 of %2 runs **failed**: %3)").arg(s.failed).arg(s.runs).arg(in_cell(s.problem));
    return text;
}

/// Memory a step may keep beyond what the thriftiest peer keeps before it counts: steps that
/// keep nothing (a resize, Page Down) still move the resident size by a few MiB.
constexpr double memory_slack_mib = 4;

/// How much longer than `cp` + `sync` of the same file a save may take.
constexpr double save_target = 1.5;

struct Input {
    QString label;
    QString file;
    qint64 bytes;
};

}  // namespace

std::vector<QString> operation_rows(const OperationsOptions& options)
{
    std::vector<QString> lines;
    QTemporaryDir peer_home;
    std::vector<Editor> editors = {
        {QStringLiteral("Vexlin"), options.editor, {}, true, true, true, 7, 42, 0},
    };
    if (options.peers && !QStandardPaths::findExecutable(QStringLiteral("kwrite")).isEmpty())
        editors.push_back({QStringLiteral("KWrite"), QStringLiteral("kwrite"), {}, false, false, false, 30, 85, 0});
    if (options.peers && !QStandardPaths::findExecutable(QStringLiteral("featherpad")).isEmpty())
        editors.push_back({QStringLiteral("FeatherPad"),
                           QStringLiteral("featherpad"),
                           {QStringLiteral("-s")},
                           false,
                           false,
                           false,
                           8,
                           112,
                           100LL * 1024 * 1024});
    QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    ours.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    const QProcessEnvironment theirs = peer_environment(peer_home.path());

    std::vector<Input> inputs = {
        {QStringLiteral("100 MB"), text_file(options.inputs, 100000000), 100000000},
        {QStringLiteral("20 MB on one line, with emoji"),
         input_file(options.inputs, QStringLiteral("one-line-20000000-emoji.json"), one_line_text(20000000, true)),
         20000000},
    };
    if (options.huge)
        inputs.push_back({QStringLiteral("1 GB"), text_file(options.inputs, 1000000000), 1000000000});

    QString header = QStringLiteral("| operation |");
    QString rule = QStringLiteral("|---|");
    for (const Editor& e : editors) {
        header += QStringLiteral(" %1 |").arg(e.name);
        rule += QStringLiteral("---|");
    }
    header += QStringLiteral(
        " no ping answered later than 100 ms | faster than every peer | no memory kept that a peer would not keep |");
    rule += QStringLiteral("---|---|---|");
    lines.push_back(header);
    lines.push_back(rule);

    for (const Input& input : inputs) {
        const std::size_t input_rows = lines.size();
        const int runs = input.bytes >= 1000000000 ? 1 : options.runs;
        const int timeout_ms = input.bytes >= 1000000000 ? 300000 : 120000;
        const int grace_ms = input.bytes >= 1000000000 ? 60000 : 10000;
        std::map<QString, std::map<Op, std::vector<Measure>>> measured;
        std::vector<double> copy_sync;
        for (int r = 0; r < runs; ++r) {
            QTemporaryDir folder;
            const QString copy = folder.filePath(QStringLiteral("cp.txt"));
            const double ms = time_command(
                QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("cp -- \"$0\" \"$1\" && sync -- \"$1\""), input.file, copy});
            if (ms >= 0)
                copy_sync.push_back(ms);
            QFile::remove(copy);
            for (const Editor& e : editors) {
                if (e.max_bytes && input.bytes > e.max_bytes)
                    continue;
                QThread::msleep(1000);  // the same pause before every program's run
                const Results results =
                    take_steps(e, e.opens_by_dialog ? ours : theirs, input.file, folder.path(), grace_ms, timeout_ms);
                for (const OpInfo& info : operations) {
                    const auto found = results.find(info.op);
                    const Measure m = found != results.end() ? found->second : Measure{};
                    measured[e.name][info.op].push_back(m);
                    std::printf("%s, run %d, %s, %s: %s\n", qPrintable(input.label), r + 1, qPrintable(e.name),
                                info.label,
                                m.ok ? qPrintable(QStringLiteral("%1 ms, ping %2 ms, RSS %3 → %4 MiB, peak %5 MiB")
                                                      .arg(m.ms, 0, 'f', 1)
                                                      .arg(m.ping_ms, 0, 'f', 0)
                                                      .arg(m.rss_before, 0, 'f', 0)
                                                      .arg(m.rss_after, 0, 'f', 0)
                                                      .arg(m.peak, 0, 'f', 0))
                                     : qPrintable(QStringLiteral("FAILED: ") +
                                                  (m.problem.isEmpty() ? QStringLiteral("not taken") : m.problem)));
                }
                std::fflush(stdout);
            }
        }
        for (const OpInfo& info : operations) {
            QString text = QStringLiteral("| %1: %2 |").arg(input.label, QString::fromUtf8(info.label));
            std::map<QString, Summary> summaries;
            for (const Editor& e : editors) {
                const auto found = measured.find(e.name);
                summaries[e.name] = found == measured.end() ? Summary{} : summarise(found->second[info.op]);
                text += QStringLiteral(" %1 |").arg(found == measured.end() ? QStringLiteral("does not open it")
                                                                            : cell(summaries[e.name]));
            }
            const Summary& we = summaries[editors.front().name];
            QString ping = QStringLiteral("not measured");
            if (we.worst_ping)
                ping = *we.worst_ping <= 100 ? QStringLiteral("met") : QStringLiteral("**not met**");
            QString faster = we.ms ? QStringLiteral("met") : QStringLiteral("not measured");
            QString memory = we.kept ? QStringLiteral("met") : QStringLiteral("not measured");
            QStringList quicker, thriftier;
            std::optional<double> least_kept;
            bool any_peer = false;
            for (std::size_t i = 1; i < editors.size(); ++i) {
                const Summary& peer = summaries[editors[i].name];
                if (!peer.ms)
                    continue;
                any_peer = true;
                if (we.ms && *peer.ms <= *we.ms)
                    quicker << editors[i].name;
                least_kept = least_kept ? std::min(*least_kept, *peer.kept) : *peer.kept;
            }
            if (!any_peer) {
                faster = memory = QStringLiteral("no peer measured");
            } else {
                if (we.ms && !quicker.isEmpty())
                    faster = QStringLiteral("**not met** (%1 quicker)").arg(quicker.join(QStringLiteral(", ")));
                if (we.kept && *we.kept > std::max(0.0, *least_kept) + memory_slack_mib)
                    memory = QStringLiteral("**not met** (a peer keeps %1 MiB)").arg(*least_kept, 0, 'f', 0);
            }
            text += QStringLiteral(" %1 | %2 | %3 |").arg(ping, faster, memory);
            lines.push_back(text);
        }
        const auto cs = median(copy_sync);
        const Summary save = summarise(measured[editors.front().name][Op::save]);
        QString row =
            QStringLiteral("| %1: `cp` + `sync` of the same file | %2 |")
                .arg(input.label, cs ? QStringLiteral("%1 ms").arg(*cs, 0, 'f', 0) : QStringLiteral("**failed**"));
        for (std::size_t i = 1; i < editors.size(); ++i)
            row += QStringLiteral(" |");
        const std::optional<double> save_ratio =
            cs && save.ms && *cs > 0 ? std::optional<double>(*save.ms / *cs) : std::nullopt;
        row += QStringLiteral(" Vexlin's save ÷ (`cp` + `sync`): %1; at most %2: %3 | | |")
                   .arg(save_ratio ? QString::number(*save_ratio, 'f', 2) : QStringLiteral("—"))
                   .arg(save_target)
                   .arg(!save_ratio                  ? QStringLiteral("not measured")
                        : *save_ratio <= save_target ? QStringLiteral("met")
                                                     : QStringLiteral("**not met**"));
        lines.push_back(row);
        // This input's rows at once as well: a later input may take long, or be cut short.
        std::printf("\n");
        for (std::size_t i = input_rows; i < lines.size(); ++i)
            std::printf("%s\n", qPrintable(lines[i]));
        std::printf("\n");
        std::fflush(stdout);
        if (input.bytes >= 1000000000)
            QFile::remove(input.file);  // a gigabyte of disk, written again when asked for
    }
    return lines;
}

}  // namespace vexlin::bench
