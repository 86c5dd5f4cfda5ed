#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace vexlin::bench {

/// Pings a window as a window manager does (EWMH _NET_WM_PING) and keeps every answer's delay. The
/// client answers from its event loop by sending the message back to the root window, so the delay
/// is how long its event loop did not turn. An answer is timed when it is read: poll often.
class Pinger {
public:
    Pinger();
    ~Pinger();
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;
    bool usable() const { return connection_ && protocols_ && ping_; }

    /// Sends a ping when 100 ms have passed since the last one, and reads the answers that came.
    void poll(quint32 window, qint64 now_ns);
    /// The longest delay in ms, pings still unanswered counted up to `now_ns`; -1 if none was sent.
    double finish(qint64 now_ns);
    /// The longest delay of the pings answered after `from_ns` or still outstanding, each counted
    /// from `from_ns` at the earliest, in ms; -1 when there is none.
    double longest_since(qint64 from_ns, qint64 now_ns);
    /// Whether a ping sent at `ns` or later has been answered: the event loop has turned since.
    bool answered_since(qint64 ns) const { return answered_ && last_answered_sent_ns_ >= ns; }
    /// The latest answer to a ping sent before `ns`, or 0: until then the event loop was deaf
    /// to it, whether or not it was using the CPU (it may have waited on the X server).
    qint64 latest_answer_to_pings_before(qint64 ns) const;
    int sent() const { return int(sent_); }
    int answered() const { return answered_; }
    const std::vector<std::pair<qint64, qint64>>& spans() const { return spans_; }

private:
    quint32 atom(const char* name);
    void read_answers();

    xcb_connection_t* connection_ = nullptr;
    quint32 root_ = 0;
    quint32 protocols_ = 0;
    quint32 ping_ = 0;
    quint32 sent_ = 0;
    int answered_ = 0;
    qint64 last_sent_ns_ = 0;
    qint64 last_answered_sent_ns_ = 0;
    qint64 longest_ns_ = 0;
    std::map<quint32, qint64> outstanding_;
    std::vector<std::pair<qint64, qint64>> spans_;
};

/// What watching a program from outside saw.
struct Watched {
    bool ok = false;
    QString problem;
    /// From the start to the moment its window was visible and its CPU time stopped growing.
    double idle_ms = 0;
    /// Peak resident memory (VmHWM) of the process, in MiB.
    double peak_mib = 0;
    /// CPU time (user + system, all threads) the process had used when it went idle, in ms.
    double cpu_ms = 0;
    /// The longest delay of the window's answer to _NET_WM_PING (EWMH), sent every 100 ms from the
    /// moment its window shows until it went idle, in ms; a ping never answered counts up to the
    /// end. Negative when not measured (no X display).
    double ping_max_ms = -1;
    /// How many pings were sent, and how many were answered.
    int pings_sent = 0;
    int pings_answered = 0;
    /// Every ping: when it was sent and when answered (or when the watch ended), CLOCK_MONOTONIC ns.
    std::vector<std::pair<qint64, qint64>> ping_spans;
    /// "key=value" pairs of a "result" line the program printed, if any.
    std::map<std::string, double> result;
};

/// The longest answer delay of the pings in `watched` counted from `from_ns` on (a ping sent
/// earlier counts from then), in ms; negative when no ping was answered or outstanding after it.
double longest_ping_ms(const Watched& watched, qint64 from_ns);

/// Fills `watched.result` from the "result key=value ..." lines of a program's output.
void parse_result(const QByteArray& output, Watched& watched);

/// How a finished process ended, for a report: "crashed (signal N)" or "exit code N", then what
/// it wrote on its standard error (`said_before`: what was read of it already).
QString how_it_ended(QProcess& process, const QByteArray& said_before = {});

/// Starts `program`, waits until one of its windows is visible on the display and its CPU time has
/// not grown for `quiet_ms`, then ends it (or, with `let_exit`, waits for it to end by itself).
/// A program that shows no window or never calms down within `timeout_ms` is reported as not ok.
Watched watch_program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                      qint64 spawn_ns, bool let_exit, int quiet_ms = 300, int timeout_ms = 120000);

/// CPU time (user + system, all threads) process `pid` has used so far, in ms; negative once it
/// has ended. Clock-tick resolution (10 ms).
double process_cpu_ms(qint64 pid);

/// A field of /proc/PID/status given in kB ("VmRSS", "VmHWM"), in MiB; negative when unreadable.
double status_mib(qint64 pid, const char* field);

/// Starts the process's peak (VmHWM) over from its resident size now; false when the kernel refused.
bool reset_peak(qint64 pid);

/// The visible windows of process `pid` (by _NET_WM_PID), in xdotool's order; empty when none.
std::vector<quint32> visible_windows(qint64 pid);

/// A home of its own for the peers: their default settings plus word wrap on, and of the
/// environment only what a program needs to show a window (no message bus, no desktop).
QProcessEnvironment peer_environment(const QString& home);

/// Wall time of a command-line tool run to completion, in ms; negative when it failed.
double time_command(const QString& program, const QStringList& arguments, const QString& output_file = {});

}  // namespace vexlin::bench
