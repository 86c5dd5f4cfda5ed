/*
 * Measures another program from outside: its CPU ticks come from /proc, its window from xdotool,
 * and the delay of its event loop from pings sent over a separate X connection. watch_program ties
 * these together in a loop of short sleeps until the program falls quiet, ends or runs out of
 * time, and gathers the outcome in a Watched. Pinger holds a sent ping in outstanding_ until its
 * answer is read, then records the pair of times in spans_. Times are subtracted across functions,
 * so the spawn_ns, from_ns and now_ns that callers pass must be on the same clock as
 * monotonic_ns().
 */
#include "watch.h"

#include "probe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <csignal>
#include <unistd.h>

namespace vexlin::bench {

namespace {

/// User plus system CPU time of a process in clock ticks, or -1 once it has ended.
long long cpu_ticks(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return -1;
    // The command name may hold spaces; the fields we need follow its closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping two characters passes the parenthesis and the space after it, so the first word
    // read is field 3, the process state; hence the loop counts from 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        // A process that has ended but was not yet reaped still has its stat file with ticks that
        // no longer grow, which would look like an idle program.
        if (index == 3 && (field == "Z" || field == "X"))
            return -1;
        if (index == 14)
            utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

}  // namespace

Pinger::Pinger()
{
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that object must be released too. The
    // null pointer left behind makes usable() false, which turns poll() into a no-op and finish()
    // into -1.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    protocols_ = atom("WM_PROTOCOLS");
    ping_ = atom("_NET_WM_PING");
    // Qt sends its answer with SubstructureNotify | SubstructureRedirect, other toolkits with
    // StructureNotify; both are selected (SubstructureRedirect belongs to a window manager).
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The client sends its answers to the root window, so without this selection on the root they
    // would not be delivered to this connection.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

Pinger::~Pinger()
{
    if (connection_)
        xcb_disconnect(connection_);
}

void Pinger::poll(quint32 window, qint64 now_ns)
{
    if (!usable() || !window)
        return;
    // Read before the 100 ms check, so that answers are timed on each call and not just on those
    // that send a ping.
    read_answers();
    if (last_sent_ns_ && now_ns - last_sent_ns_ < 100000000)
        return;
    last_sent_ns_ = now_ns;
    // Stamps start at 1 and differ from ping to ping, which lets an answer be matched to its own
    // send time even when several pings are outstanding.
    const quint32 stamp = ++sent_;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[1] = stamp;  // the "timestamp": any value, echoed back
    message.data.data32[2] = window;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events that client selected.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    outstanding_[stamp] = now_ns;
}

double Pinger::finish(qint64 now_ns)
{
    if (!usable() || sent_ == 0)
        return -1;
    read_answers();
    // An unanswered ping counts as if answered now. The entries stay in outstanding_, so a second
    // call would append their spans again.
    for (const auto& [stamp, sent_ns] : outstanding_) {
        longest_ns_ = std::max(longest_ns_, now_ns - sent_ns);
        spans_.emplace_back(sent_ns, now_ns);
    }
    return double(longest_ns_) / 1e6;
}

double Pinger::longest_since(qint64 from_ns, qint64 now_ns)
{
    if (!usable())
        return -1;
    read_answers();
    qint64 longest = -1;
    for (const auto& [sent, answered] : spans_) {
        // A ping sent at 100 ms and answered at 400 ms counts 150 ms when from_ns is at 250 ms;
        // one answered at 250 ms or before is left out.
        if (answered > from_ns)
            longest = std::max(longest, answered - std::max(sent, from_ns));
    }
    for (const auto& [stamp, sent] : outstanding_)
        longest = std::max(longest, now_ns - std::max(sent, from_ns));
    return longest < 0 ? -1 : double(longest) / 1e6;
}

qint64 Pinger::latest_answer_to_pings_before(qint64 ns) const
{
    qint64 latest = 0;
    for (const auto& [sent, answered] : spans_) {
        if (sent < ns)
            latest = std::max(latest, answered);
    }
    return latest;
}

quint32 Pinger::atom(const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, quint16(std::strlen(name)), name), nullptr);
    // A failed request yields atom 0, which usable() treats as not being able to ping.
    const xcb_atom_t result = reply ? reply->atom : 0;
    std::free(reply);
    return result;
}

void Pinger::read_answers()
{
    if (!connection_)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks events that came through SendEvent, as ping answers do; it has to be
        // masked off before the type is compared.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == protocols_ && message->data.data32[0] == ping_) {
                // Answers to a window manager's own pings reach the root window as well. Their
                // stamps are normally not in the map and are passed over.
                const auto found = outstanding_.find(message->data.data32[1]);
                if (found != outstanding_.end()) {
                    const qint64 now = monotonic_ns();
                    longest_ns_ = std::max(longest_ns_, now - found->second);
                    spans_.emplace_back(found->second, now);
                    last_answered_sent_ns_ = std::max(last_answered_sent_ns_, found->second);
                    outstanding_.erase(found);
                    ++answered_;
                }
            }
        }
        std::free(event);
    }
}

void parse_result(const QByteArray& output, Watched& watched)
{
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("result "))
            continue;
        // "result load=12.5 lines=3" gives two entries. A word without a key before its "=" is
        // skipped, a value that is no number becomes 0, and a repeated key keeps its last value.
        for (const QByteArray& pair : line.mid(7).split(' ')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0)
                watched.result[pair.left(equals).toStdString()] = pair.mid(equals + 1).toDouble();
        }
    }
}

double longest_ping_ms(const Watched& watched, qint64 from_ns)
{
    double longest = -1;
    for (const auto& [sent, answered] : watched.ping_spans) {
        if (answered > from_ns)
            longest = std::max(longest, double(answered - std::max(sent, from_ns)) / 1e6);
    }
    return longest;
}

double process_cpu_ms(qint64 pid)
{
    const long long ticks = cpu_ticks(pid);
    return ticks < 0 ? -1 : double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

QString how_it_ended(QProcess& process, const QByteArray& said_before)
{
    // Reading empties the process's buffer, so whatever a caller took out earlier has to be handed
    // in as said_before or it would be missing here.
    const QString said = QString::fromLocal8Bit(said_before + process.readAllStandardError()).trimmed();
    // After a crash QProcess keeps the signal's number as the exit code.
    return (process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed (signal %1)")
                                                        : QStringLiteral("exit code %1"))
               .arg(process.exitCode()) +
           (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

Watched watch_program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                      qint64 spawn_ns, bool let_exit, int quiet_ms, int timeout_ms)
{
    Watched watched;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A group of its own, so that helpers it starts end with it.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        watched.problem = QStringLiteral("did not start: ") + process.errorString();
        return watched;
    }
    const qint64 pid = process.processId();
    const double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
    long long last_ticks = -1;
    qint64 last_busy_ns = spawn_ns;
    qint64 last_window_check = 0;
    bool window = false;
    quint32 window_id = 0;
    Pinger pinger;
    QByteArray said;  // its standard error, once it has ended
    for (;;) {
        const qint64 now = monotonic_ns();
        // Counted from spawn_ns, the caller's start time, so time spent before this loop uses up
        // part of the timeout.
        if ((now - spawn_ns) / 1000000 > timeout_ms) {
            watched.problem = window ? QStringLiteral("never went idle") : QStringLiteral("showed no window");
            break;
        }
        const long long ticks = cpu_ticks(pid);
        if (ticks < 0 || process.waitForFinished(0) || process.state() == QProcess::NotRunning) {
            // The ticks can show the end before QProcess has noticed it; waiting lets it collect
            // the exit status and the remaining output.
            process.waitForFinished(3000);
            said = process.readAllStandardError();
            // The first line that gives a reason, else the last one.
            const QStringList lines = QString::fromLocal8Bit(said).trimmed().split(QLatin1Char('\n'));
            // split() returns at least one entry even for empty text, so last() has something to
            // return.
            QString reason = lines.last();
            for (const QString& line : lines) {
                if (line.contains(QLatin1String("could not"), Qt::CaseInsensitive) ||
                    line.contains(QLatin1String("cannot"), Qt::CaseInsensitive)) {
                    reason = line;
                    break;
                }
            }
            watched.problem = QStringLiteral("ended before it went idle (%1)").arg(reason);
            break;
        }
        if (ticks != last_ticks) {
            last_ticks = ticks;
            last_busy_ns = now;
        }
        // Each check runs an xdotool process, so it is made at most every 100 ms and no more once
        // a window was found.
        if (!window && now - last_window_check > 100000000) {
            last_window_check = now;
            const std::vector<quint32> windows = visible_windows(pid);
            window_id = windows.empty() ? 0 : windows.front();
            window = window_id != 0;
            // Idle cannot begin before the window shows. With 10 ms ticks, a window found at 800
            // ms and CPU time that last grew at 620 ms, the quiet span starts at 790 ms.
            if (window)
                last_busy_ns = std::max(last_busy_ns, now - qint64(tick_ms * 1e6));
        }
        // Until a window is found the id is 0 and poll() returns at once.
        pinger.poll(window_id, now);
        // The quiet span is a condition and not part of the result: last busy at 790 ms with
        // quiet_ms at 300, the loop ends at about 1090 ms but idle_ms is 790.
        if (window && (now - last_busy_ns) / 1000000 >= quiet_ms) {
            watched.ok = true;
            watched.idle_ms = double(last_busy_ns - spawn_ns) / 1e6;
            watched.cpu_ms = double(last_ticks) * tick_ms;
            break;
        }
        // Also bounds how late an answer is read, and with it the error of each ping delay.
        QThread::msleep(10);
    }
    // finish() must come before spans(), since it adds the unanswered pings to them.
    watched.ping_max_ms = pinger.finish(monotonic_ns());
    watched.pings_sent = pinger.sent();
    watched.pings_answered = pinger.answered();
    watched.ping_spans = pinger.spans();
    // Read while the process may still be running: once it has ended, the field is gone and
    // status_mib gives -1.
    watched.peak_mib = status_mib(pid, "VmHWM");
    if (let_exit && watched.ok) {
        process.waitForFinished(30000);
    } else {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    ::kill(-pid_t(pid), SIGKILL);  // whatever of its group is left
    // Read after the end, so that a result line printed on the way out is included.
    parse_result(process.readAllStandardOutput(), watched);
    // Without let_exit the program is ended by a signal from here, so its exit status would say
    // nothing about the program itself.
    if (let_exit && (process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0)) {
        watched.ok = false;
        watched.problem = how_it_ended(process, said);
    }
    return watched;
}

double status_mib(qint64 pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        // The colon in the prefix makes the whole field name match. stod skips the blanks and
        // stops at the unit: "204800 kB" gives 200 MiB.
        if (line.rfind(prefix, 0) == 0)
            return std::stod(line.substr(prefix.size())) / 1024.0;
    }
    return -1;
}

bool reset_peak(qint64 pid)
{
    // 5: "reset the peak resident set size" (proc(5), clear_refs).
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    // The write reaches the kernel only on flushing, and a refusal shows in the stream's state
    // afterwards.
    clear.flush();
    return bool(clear);
}

std::vector<quint32> visible_windows(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    search.waitForFinished(5000);
    std::vector<quint32> windows;
    if (search.exitStatus() != QProcess::NormalExit || search.exitCode() != 0)
        return windows;
    // Empty output still splits into one empty entry; it converts to 0, as does any text that is
    // no number, and is dropped.
    for (const QByteArray& id : search.readAllStandardOutput().trimmed().split('\n')) {
        if (const quint32 window = id.trimmed().toUInt())
            windows.push_back(window);
    }
    return windows;
}

double time_command(const QString& program, const QStringList& arguments, const QString& output_file)
{
    QProcess process;
    if (!output_file.isEmpty())
        process.setStandardOutputFile(output_file);
    // Taken before start(), so the cost of launching the process is part of the result.
    const qint64 start = monotonic_ns();
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(300000))
        return -1;
    const double ms = double(monotonic_ns() - start) / 1e6;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? ms : -1;
}

QProcessEnvironment peer_environment(const QString& home)
{
    // Also creates .config itself, which the two files written below need. Opening them with
    // WriteOnly replaces what an earlier run left.
    QDir(home).mkpath(QStringLiteral(".config/featherpad"));
    QFile featherpad(home + QStringLiteral("/.config/featherpad/fp.conf"));
    if (featherpad.open(QIODevice::WriteOnly))
        featherpad.write("[text]\nwrapByDefault=true\n");
    for (const char* name : {"/.config/kwriterc", "/.config/katerc"}) {
        QFile kate(home + QString::fromLatin1(name));
        if (kate.open(QIODevice::WriteOnly))
            kate.write("[KTextEditor View]\nDynamic Word Wrap=true\n");
    }
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment;
    for (const char* name : {"PATH", "DISPLAY", "XAUTHORITY", "LANG", "LC_ALL", "TMPDIR"}) {
        const QString key = QString::fromLatin1(name);
        // A variable missing from the caller's environment stays unset, which programs may treat
        // differently from an empty one.
        if (system.contains(key))
            environment.insert(key, system.value(key));
    }
    // HOME and the XDG directories all point into the given home, so the peers find the settings
    // written above instead of the user's own.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    return environment;
}

}  // namespace vexlin::bench
