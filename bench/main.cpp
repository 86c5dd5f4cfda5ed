// vexlin-bench: times the editor on big inputs it generates itself, and the peers beside it.
// Run it through bench/run.sh, which gives it a display of its own; see docs/performance.md.

#include "inputs.h"
#include "operations.h"
#include "probe.h"
#include "watch.h"


#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vexlin::bench;

namespace {

// The defaults stand for flags that are not given. `inputs` and `editor` start empty here and get
// their default paths in parse, because those depend on the temporary folder and on where the
// program lies.
struct Options {
    int runs = 5;
    // Decimal megabytes: run multiplies each by 1,000,000, so 100 stands for 100,000,000 bytes.
    // The targets of the plain generated texts are tied to the value 100, so a list without it
    // gives those rows no target for ratio to KWrite, peak per file or festive commands.
    std::vector<int> sizes_mb = {1, 10, 100};
    bool peers = true;
    bool huge = false;
    // Wins over `operations`: run prints the operation rows and returns before it looks at that
    // flag, so giving both flags still runs the operations.
    bool only_operations = false;
    bool operations = true;
    QString inputs;
    QString editor;
};

/// The values of one measurement over the runs.
struct Series {
    // Kept in the order of the runs, which is how all_values prints them; a drift from the first
    // run to the last stays visible.
    std::vector<double> values;
    // The reason of the last failed run, since a later failure overwrites an earlier one. The
    // values of the good runs stay beside it, so a series can have both a median and a problem.
    QString problem;

    void add(double value) { values.push_back(value); }
    // Sorts a copy, so that `values` keeps its run order. An odd count gives the middle value, 4
    // for {9, 1, 4}; an even count the mean of the middle two, 2.5 for {5, 1, 3, 2}.
    std::optional<double> median() const
    {
        // Without this return an empty series would index before the start of the vector. The
        // missing value travels on as a dash in the median cell and "not measured" in the verdict.
        if (values.empty())
            return std::nullopt;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

// Fixed notation, rounded to `decimals` places: 1234.56 prints as 1235 with 0 and as 1234.6 with
// 1. A value that could not be measured prints as a dash, which keeps it apart from a measured
// zero.
QString number(std::optional<double> value, int decimals = 0)
{
    return value ? QString::number(*value, 'f', decimals) : QStringLiteral("—");
}

// Joins the runs with spaces, such as "12 13 11", and puts a failure note after them. With neither
// values nor a problem the cell is a dash.
QString all_values(const Series& series, int decimals = 0)
{
    QStringList parts;
    for (double v : series.values)
        parts << QString::number(v, 'f', decimals);
    // The text goes into one cell of a one-line table row, so simplified() turns line breaks into
    // spaces and left() cuts long program output to 120 characters.
    if (!series.problem.isEmpty())
        parts << QStringLiteral("(a run failed: %1)").arg(series.problem.simplified().left(120));
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QLatin1Char(' '));
}

/// Lets the machine settle between two programs' runs, the same pause before every run.
void settle()
{
    QThread::msleep(1000);
}

// Rows pile up here in the order they are measured, and run prints them together at the end, after
// the progress lines. The operation rows are not among them: operation_rows returns its own lines.
std::vector<QString> table;

// The five cells follow the header that run prints. They go in through one arg() call, which
// replaces the places in a single pass, so a "%1" inside a cell, from a failure text for instance,
// is left as it is.
void row(const QString& what, const QString& median, const QString& target, const QString& verdict, const QString& runs)
{
    table.push_back(QStringLiteral("| %1 | %2 | %3 | %4 | %5 |").arg(what, median, target, verdict, runs));
}

// The limit itself passes, to match targets written with "≤": 16.0 against 16 is met. A missing
// value is neither met nor missed, so a failed measurement cannot pass for a good one.
QString verdict(std::optional<double> value, double limit)
{
    if (!value)
        return QStringLiteral("not measured");
    return *value <= limit ? QStringLiteral("met") : QStringLiteral("**not met**");
}

/// For targets stated as "under": a median equal to the limit does not meet it.
QString verdict_below(std::optional<double> value, double limit)
{
    if (!value)
        return QStringLiteral("not measured");
    return *value < limit ? QStringLiteral("met") : QStringLiteral("**not met**");
}

// main sets this before it calls run, because run_probe_child starts the same executable again. In
// a probe child it stays empty: main returns from there earlier.
QString self_path;

// The caller's environment, with SDL's dummy audio driver added so that a probe needs no sound
// device. A driver already chosen in the environment is kept.
QProcessEnvironment probe_environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("SDL_AUDIODRIVER")))
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    return environment;
}

/// A probe child watched from outside like a peer; its own "result" line comes back too.
Watched run_probe_child(const QStringList& arguments, bool watch_window)
{
    // The clock is read before the process is created, so times counted from it include the cost
    // of starting the program. The same reading goes to the child on its command line and to
    // watch_program, which gives both one starting point.
    const qint64 spawn = monotonic_ns();
    QStringList full = {QStringLiteral("--probe")};
    // The spawn time is slipped in after the probe's name: {"type", file, "middle"} becomes
    // --probe type SPAWN file middle. main drops the first word again, and run_probe gets the rest
    // in that order.
    full << arguments.value(0) << QString::number(spawn) << arguments.mid(1);
    // With a window to watch, watch_program does the starting and the waiting. Below, the child is
    // merely waited for, and the callers of that path use its printed figures alone.
    if (watch_window)
        return watch_program(self_path, full, probe_environment(), spawn, true);
    Watched watched;
    QProcess process;
    process.setProcessEnvironment(probe_environment());
    process.start(self_path, full);
    // Waits at most 600,000 ms, which is ten minutes. A child still running when this function
    // returns is killed by the destructor of QProcess.
    process.waitForFinished(600000);
    parse_result(process.readAllStandardOutput(), watched);
    // A clean exit is not enough: a child that printed no result line counts as failed too.
    // Callers test `ok` before they look up figures by name.
    watched.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && !watched.result.empty();
    if (!watched.ok)
        watched.problem = how_it_ended(process);
    return watched;
}

/// A row made of one value of a probe's result line; `below` is the target, if the row has one.
struct Column {
    // Must equal a name in the probe's result line. In a run that succeeded but lacks the name,
    // probe_rows adds no value and notes no problem, so a misspelt key shows as dashes and "not
    // measured".
    const char* key;
    QString what;
    int decimals = 0;
    // A strict limit, printed as "<" and judged by verdict_below, so a median equal to it is not
    // met. Left empty, the target and verdict cells are dashes.
    std::optional<double> below;
};

/// Runs a probe `runs` times, each in a fresh process, and adds a row per column.
void probe_rows(const QStringList& arguments, int runs, const std::vector<Column>& columns)
{
    // One series per column at the same index. One child process feeds them all, so five runs of a
    // probe with three columns start five processes, not fifteen.
    std::vector<Series> series(columns.size());
    for (int r = 0; r < runs; ++r) {
        settle();
        const Watched w = run_probe_child(arguments, false);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto found = w.result.find(columns[i].key);
            // A failed run leaves its reason in each column and adds no numbers, even if the child
            // had printed some before it failed.
            if (!w.ok)
                series[i].problem = w.problem;
            else if (found != w.result.end())
                series[i].add(found->second);
        }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        const auto median = series[i].median();
        row(column.what, number(median, column.decimals),
            column.below ? QStringLiteral("< %1").arg(*column.below) : QStringLiteral("—"),
            column.below ? verdict_below(median, *column.below) : QStringLiteral("—"),
            all_values(series[i], column.decimals));
    }
}

// Keep the largest count last: paragraph_rows applies the targets to back(). The labels divide by
// 1000 in whole numbers, so 10000 reads "10k", while a count such as 1500 would read "1k".
constexpr std::array paragraph_counts = {1000, 10000, 100000};

/// probe_rows at each paragraph count: `arguments` gives the probe's arguments for a count, each
/// wording takes the count as %1, and the targets hold for the largest count only.
void paragraph_rows(int runs, const std::function<QStringList(int)>& arguments, const std::vector<Column>& columns)
{
    for (const int paragraphs : paragraph_counts) {
        // A fresh copy for each count, because filling in %1 uses up the placeholder and reset()
        // drops the target. Working on `columns` itself would leave the first count in the later
        // labels.
        std::vector<Column> sized = columns;
        for (Column& column : sized) {
            column.what = column.what.arg(QStringLiteral("%1k").arg(paragraphs / 1000));
            if (paragraphs != paragraph_counts.back())
                column.below.reset();
        }
        probe_rows(arguments(paragraphs), runs, sized);
    }
}

void docx_rows(const Options& options)
{
    // The packages are written before the first measurement, and the lambda below finds them by
    // count, so writing a package does not fall between timed runs.
    std::map<int, QString> packages;
    for (const int paragraphs : paragraph_counts) {
        const DocxInput input = docx_file(options.inputs, paragraphs);
        packages[paragraphs] = input.path;
        std::printf("input .docx of %d paragraphs: %s (document part %lld bytes, fingerprint %016llx)\n", paragraphs,
                    qPrintable(input.path), static_cast<long long>(input.part_bytes),
                    static_cast<unsigned long long>(input.part_fingerprint));
    }
    // Output to a pipe or a file is held in a buffer, so without the flush the input lines would
    // not show until much later in a long benchmark.
    std::fflush(stdout);
    paragraph_rows(options.runs,
                   [&](int paragraphs) {
                       // `packages` is captured by reference, which holds because paragraph_rows
                       // calls the lambda before it returns. The count goes to the probe along
                       // with the path.
                       return QStringList {QStringLiteral("docx-read"), packages[paragraphs], QString::number(paragraphs)};
                   },
                   {{"read_text_ms", QStringLiteral(".docx read, %1 paragraphs: docx::read_text (ms)"), 0, 500},
                    {"open_ms", QStringLiteral(".docx read, %1 paragraphs: open_file → painted (ms)"), 0, 500},
                    {"stall_ms", QStringLiteral(".docx read, %1 paragraphs: longest event-loop stall during the open (ms)"), 0, 100}});
    // Deleted with its contents when the function returns, so it has to outlive the runs below,
    // which are given a path inside it.
    QTemporaryDir out;
    paragraph_rows(options.runs,
                   [&](int lines) {
                       return QStringList {QStringLiteral("docx-write"), QString::number(lines),
                                           out.filePath(QStringLiteral("saved.docx"))};
                   },
                   {{"save_ms", QStringLiteral(".docx write, %1 lines: save_file, trim + write_package + atomic write (ms)"), 0, 500},
                    {"package_ms", QStringLiteral(".docx write, %1 lines: docx::write_package alone (ms)"), 0, 500}});
}

/// The festive commands on the biggest text; their targets are for 100 MB.
void festive_rows(const Options& options, const QString& file, int mb)
{
    const bool targets = mb == 100;
    const QString size = QStringLiteral("%1 MB").arg(mb);
    // Each command is paired with its limit in milliseconds. The limit applies to painted_ms, the
    // time the user waits; the command's own share and the added memory are shown without a
    // target.
    for (const auto& [command, limit] : {std::pair {"random_decoration", 100.0}, std::pair {"new_year_greeting", 100.0},
                                         std::pair {"auto_decorate", 2000.0}}) {
        const QString name = QString::fromLatin1(command);
        probe_rows({QStringLiteral("festive"), file, name}, options.runs,
                   {{"painted_ms", QStringLiteral("%1 on %2: menu action → painted (ms)").arg(name, size), 1,
                     targets ? std::optional<double>(limit) : std::nullopt},
                    {"command_ms", QStringLiteral("%1 on %2: of which the command itself (ms)").arg(name, size), 1,
                     std::nullopt},
                    {"rss_added_mib", QStringLiteral("%1 on %2: resident memory added (MiB)").arg(name, size), 0,
                     std::nullopt}});
    }
}

void snow_rows(const Options& options)
{
    const int span_ms = 10000;
    const QString span = QStringLiteral("%1 s").arg(span_ms / 1000);
    // One child reports both the snowy and the quiet span, so the two CPU figures of a run come
    // from the same process. Only the editor's CPU with snow has a target, below 1 % of one core.
    probe_rows({QStringLiteral("snow"), QString::number(span_ms)}, options.runs,
               {{"snow_cpu_pct", QStringLiteral("snowfall (Ctrl+Shift+S) on the start page, %1: CPU of the editor, all threads (% of one core)").arg(span), 2, 1.0},
                {"quiet_cpu_pct", QStringLiteral("the same %1 without snowfall, cursor blinking (% of one core)").arg(span), 2, std::nullopt},
                {"snow_x_pct", QStringLiteral("snowfall: CPU of the X server over the same span (% of one core)"), 2, std::nullopt},
                {"quiet_x_pct", QStringLiteral("without snowfall: CPU of the X server (% of one core)"), 2, std::nullopt},
                {"frames_per_s", QStringLiteral("snowfall: frames put on screen per second"), 1, std::nullopt}});
}

struct Peer {
    // More than a label: open_rows keys its results by it and compares it with "KWrite" and
    // "FeatherPad" to choose targets and exclusions. A changed spelling here would silently drop
    // those.
    QString name;
    QString program;
    QStringList arguments;  // the file is appended
    // In seconds, while the table is in milliseconds: 0.53 is printed as 530.
    // OpenCase::reference_index picks the entry.
    double reference_s[3];  // the figures at 1, 10, 100 MB
    double reference_peak_mb;
    // Filled in by run. It is false with --no-peers, when the program is not found, and when
    // xdotool is not found.
    bool available = false;
};

// Gives no value when either side is missing or the divisor is not positive, so that the table
// shows a dash and not an infinite ratio.
std::optional<double> ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b <= 0)
        return std::nullopt;
    return *a / *b;
}

/// A file opened by the editor and by the peers, each started with nothing else to do.
struct OpenCase {
    QString label;
    QString file;
    // Set by the caller and not read from the file. It is the divisor of the "peak ÷ file" rows,
    // so it has to agree with the size of `file`.
    qint64 bytes = 0;
    int reference_index = -1;  ///< into Peer::reference_s, when the issue gave a figure
    bool featherpad = true;    ///< FeatherPad too (it takes minutes on some inputs)
    // If this and `faster_than_kwrite` are both set, this one decides the target and the other is
    // ignored.
    std::optional<double> kwrite_ratio_max;   ///< target: time at most this × KWrite's
    bool faster_than_kwrite = false;          ///< target: time under KWrite's
    std::optional<double> peak_per_file_max;  ///< target: peak memory at most this × the file
};

// Adds the smallest number of answered pings to the delays, so a reader can tell how many answers
// the weakest run rests on. A negative `answered_low` means that no run gave a ping figure, and
// the note is left out.
QString ping_values(const Series& series, int answered_low)
{
    QString text = all_values(series);
    if (answered_low >= 0)
        text += QStringLiteral(" (fewest pings answered in a run: %1)").arg(answered_low);
    return text;
}

/// The rows of one open: the editor's time, stalls (from inside and by _NET_WM_PING from outside)
/// and peak memory, then the peers' measured the same way from outside, then the ratios.
void open_rows(const Options& options, const std::vector<Peer>& peers, const QString& peer_home, const OpenCase& c)
{
    // Gathers what is seen from outside for one program over the runs. The editor and the peers go
    // through the same add(), which keeps their figures comparable.
    struct Measured {
        Series time, ping, peak, cpu;
        int answered_low = -1;
        void add(const Watched& w)
        {
            // The reason is kept in `time` alone, so a failed run is explained in the time row,
            // while the CPU, ping and peak rows just hold fewer values.
            if (!w.ok) {
                time.problem = w.problem;
                return;
            }
            time.add(w.idle_ms);
            cpu.add(w.cpu_ms);
            peak.add(w.peak_mib);
            // A negative delay means there was no ping figure for this run. Adding it would pull
            // the median down.
            if (w.ping_max_ms >= 0) {
                ping.add(w.ping_max_ms);
                // Keeps the lowest count, with -1 standing for "none yet": runs that answer 12, 9
                // and 11 pings leave 12, then 9, then 9.
                answered_low = answered_low < 0 ? w.pings_answered : std::min(answered_low, w.pings_answered);
            }
        }
    };
    Measured ours;
    Series open_only, stall, inside_peak, open_ping;
    std::map<QString, Measured> theirs;
    // Used both when starting the peers and when printing their rows, so that a peer which was not
    // started does not get rows of empty figures.
    auto counts = [&](const Peer& peer) {
        return peer.available && (c.featherpad || peer.name != QLatin1String("FeatherPad"));
    };
    // Each round runs the editor once and then each peer once. A machine that slows down or speeds
    // up over time thus affects the programs alike, which running one program's rounds in a block
    // would not do.
    for (int r = 0; r < options.runs; ++r) {
        settle();
        const Watched w = run_probe_child({QStringLiteral("open"), c.file}, true);
        ours.add(w);
        if (w.ok) {
            // at() throws when the name is not there, so these keys must stay in step with what
            // the "open" probe prints.
            open_only.add(w.result.at("painted_ms"));
            stall.add(w.result.at("stall_ms"));
            inside_peak.add(w.result.at("peak_mib"));
            // Looks at the pings from the start of the open onwards, while ping_max_ms also covers
            // start-up. A negative answer means there is nothing to add.
            const double ping = longest_ping_ms(w, qint64(w.result.at("open_start_ns")));
            if (ping >= 0)
                open_ping.add(ping);
        }
        for (const Peer& peer : peers) {
            if (!counts(peer))
                continue;
            settle();
            theirs[peer.name].add(watch_program(peer.program, peer.arguments + QStringList{c.file},
                                                peer_environment(peer_home), monotonic_ns(), false));
        }
    }
    // The peak is in MiB but the sizes are decimal, so the file is converted first: 100,000,000
    // bytes are 95.37 MiB, and a limit of 1.8 then allows a peak of about 171.7 MiB.
    const double file_mib = double(c.bytes) / 1048576.0;
    auto per_file = [&](const Series& peak) {
        const auto median = peak.median();
        return median ? std::optional<double>(*median / file_mib) : std::nullopt;
    };
    const QString& size = c.label;
    row(QStringLiteral("open %1: start → painted, idle window with the file (ms)").arg(size),
        number(ours.time.median()), QStringLiteral("—"), QStringLiteral("—"), all_values(ours.time));
    row(QStringLiteral("open %1: of which open_file → painted (ms)").arg(size), number(open_only.median()),
        QStringLiteral("—"), QStringLiteral("—"), all_values(open_only));
    row(QStringLiteral("open %1: CPU time used by then, all threads (ms)").arg(size), number(ours.cpu.median()),
        QStringLiteral("—"), QStringLiteral("—"), all_values(ours.cpu));
    row(QStringLiteral("open %1: longest event-loop stall seen from inside, open_file → painted (ms)").arg(size),
        number(stall.median()), QStringLiteral("< 100"), verdict_below(stall.median(), 100), all_values(stall));
    row(QStringLiteral("open %1: longest _NET_WM_PING answer delay, Enter in the open dialog → idle (ms)").arg(size),
        number(open_ping.median()), QStringLiteral("< 100"), verdict_below(open_ping.median(), 100),
        all_values(open_ping));
    row(QStringLiteral("open %1: the same from the window's first showing, start-up included (ms)").arg(size),
        number(ours.ping.median()), QStringLiteral("—"), QStringLiteral("—"), ping_values(ours.ping, ours.answered_low));
    row(QStringLiteral("open %1: peak memory (MiB)").arg(size), number(ours.peak.median()), QStringLiteral("—"),
        QStringLiteral("—"), all_values(ours.peak));
    const auto our_per_file = per_file(ours.peak);
    // The runs cell is empty because the figure is worked out from the median peak and not
    // measured run by run.
    row(QStringLiteral("open %1: peak ÷ file").arg(size), number(our_per_file, 2),
        c.peak_per_file_max ? QStringLiteral("≤ %1").arg(*c.peak_per_file_max) : QStringLiteral("—"),
        c.peak_per_file_max ? verdict(our_per_file, *c.peak_per_file_max) : QStringLiteral("—"), QString());
    for (const Peer& peer : peers) {
        // An unavailable peer still gets one row, with the reference figure if the case has one. A
        // peer that is available but left out of this case gets none.
        if (!counts(peer)) {
            if (!peer.available)
                row(QStringLiteral("open %1: %2").arg(size, peer.name),
                    c.reference_index >= 0
                        ? QStringLiteral("%1 (reference, not measured here)").arg(peer.reference_s[c.reference_index] * 1000)
                        : QStringLiteral("—"),
                    QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("not installed"));
            continue;
        }
        const Measured& m = theirs[peer.name];
        row(QStringLiteral("open %1: %2, same measurement (ms)").arg(size, peer.name), number(m.time.median()),
            QStringLiteral("—"), QStringLiteral("—"), all_values(m.time));
        row(QStringLiteral("open %1: %2 CPU time used by then (ms)").arg(size, peer.name), number(m.cpu.median()),
            QStringLiteral("—"), QStringLiteral("—"), all_values(m.cpu));
        row(QStringLiteral("open %1: %2 longest _NET_WM_PING answer delay, window shown → idle (ms)").arg(size, peer.name),
            number(m.ping.median()), QStringLiteral("—"), QStringLiteral("—"), ping_values(m.ping, m.answered_low));
        row(QStringLiteral("open %1: %2 peak memory (MiB)").arg(size, peer.name), number(m.peak.median()),
            QStringLiteral("—"), QStringLiteral("—"), all_values(m.peak));
        row(QStringLiteral("open %1: %2 peak ÷ file").arg(size, peer.name), number(per_file(m.peak), 2),
            QStringLiteral("—"), QStringLiteral("—"), QString());
        // The ratio of the two medians, not the median of per-run ratios. With 300 ms here and
        // 1200 ms for KWrite it is 0.25, which meets a target of at most 0.3.
        const auto r = ratio(ours.time.median(), m.time.median());
        QString target = QStringLiteral("—");
        QString verdict_text = QStringLiteral("—");
        // Targets exist against KWrite alone. For another peer, or a case without a target, the
        // dashes set above stay and the ratio is for information.
        if (peer.name == QLatin1String("KWrite") && c.kwrite_ratio_max) {
            target = QStringLiteral("≤ %1").arg(*c.kwrite_ratio_max);
            verdict_text = verdict(r, *c.kwrite_ratio_max);
        } else if (peer.name == QLatin1String("KWrite") && c.faster_than_kwrite) {
            target = QStringLiteral("< 1");
            verdict_text = verdict_below(r, 1);
        }
        row(QStringLiteral("open %1: Vexlin / %2").arg(size, peer.name), number(r, 2), target, verdict_text, QString());
    }
}

/// Keystrokes in an opened file, each until painted (the "type" probe at `where`).
void type_rows(const Options& options, const QString& file, const QString& where, const QString& what)
{
    // Each run yields one number per series. `key` and `worst_key` are already a median and a
    // maximum within a run, so the table shows the median of those over the runs.
    Series first_key, key, worst_key, jump;
    for (int r = 0; r < options.runs; ++r) {
        settle();
        const Watched w = run_probe_child({QStringLiteral("type"), file, where}, false);
        if (w.ok) {
            first_key.add(w.result.at("first_key_ms"));
            key.add(w.result.at("key_ms"));
            worst_key.add(w.result.at("worst_key_ms"));
            jump.add(w.result.at("jump_ms"));
        } else {
            // The reason is kept in `key` alone, so it appears once, in the row of the median
            // keystroke; the other rows then just have fewer values.
            key.problem = w.problem;
        }
    }
    // For "jump" the move to the end is timed apart from the first keystroke, and that keystroke
    // has a target.
    if (where == QLatin1String("jump")) {
        row(QStringLiteral("%1: Ctrl+End → painted (ms)").arg(what), number(jump.median(), 1), QStringLiteral("—"),
            QStringLiteral("—"), all_values(jump, 1));
        row(QStringLiteral("%1: first keystroke after the jump → painted (ms)").arg(what), number(first_key.median(), 1),
            QStringLiteral("≤ 16"), verdict(first_key.median(), 16), all_values(first_key, 1));
    } else {
        // The target applies in the middle of the text. At "end" the view still has to jump there
        // from the top with the first key, so that row is shown without one.
        row(QStringLiteral("%1: first keystroke → painted (ms)").arg(what), number(first_key.median(), 1),
            where == QLatin1String("middle") ? QStringLiteral("≤ 16") : QStringLiteral("—"),
            where == QLatin1String("middle") ? verdict(first_key.median(), 16) : QStringLiteral("—"),
            all_values(first_key, 1));
    }
    row(QStringLiteral("%1: keystroke → painted, median of the next 21 (ms)").arg(what), number(key.median(), 1),
        QStringLiteral("≤ 16"), verdict(key.median(), 16), all_values(key, 1));
    row(QStringLiteral("%1: worst of those 21 (ms)").arg(what), number(worst_key.median(), 1), QStringLiteral("≤ 16"),
        verdict(worst_key.median(), 16), all_values(worst_key, 1));
}

// The first field of /proc/loadavg is the one-minute average: "0.52 0.58 0.59 1/467 12345" gives
// 0.52. If the file cannot be opened the result is -1, which no real load can be.
double load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

Options parse(const QStringList& arguments)
{
    Options options;
    // A fixed place under the system's temporary folder, so that a later benchmark finds the
    // generated texts again and need not write them anew.
    options.inputs = QDir::temp().filePath(QStringLiteral("vexlin-bench-inputs"));
    // The editor built beside the bench; the operation rows drive it as a user does, so any build works.
    options.editor = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../vexlin-pro"));
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // A flag that takes a value also checks that one follows. As the last word, "--runs"
        // matches no branch and ends in the usage message. The ++i in the branch steps over the
        // value.
        if (a == QLatin1String("--runs") && i + 1 < arguments.size()) {
            // toInt() gives 0 for text that is not a number, and max() raises that to 1, so there
            // is at least one run per row.
            options.runs = std::max(1, arguments[++i].toInt());
        } else if (a == QLatin1String("--sizes") && i + 1 < arguments.size()) {
            // The list replaces the default sizes and does not add to them: "--sizes 1,10" leaves
            // out 100, and with it the targets set for that size.
            options.sizes_mb.clear();
            for (const QString& s : arguments[++i].split(QLatin1Char(',')))
                options.sizes_mb.push_back(s.toInt());
        } else if (a == QLatin1String("--huge")) {
            options.huge = true;
        } else if (a == QLatin1String("--no-peers")) {
            options.peers = false;
        } else if (a == QLatin1String("--inputs") && i + 1 < arguments.size()) {
            options.inputs = arguments[++i];
        } else if (a == QLatin1String("--only-operations")) {
            options.only_operations = true;
        } else if (a == QLatin1String("--no-operations")) {
            options.operations = false;
        } else if (a == QLatin1String("--editor") && i + 1 < arguments.size()) {
            options.editor = arguments[++i];
        } else {
            std::fprintf(stderr, "usage: vexlin-bench [--runs N] [--sizes 1,10,100] [--huge] [--no-peers] [--inputs DIR]\n"
                         "                    [--only-operations | --no-operations] [--editor PATH]\n");
            std::exit(2);
        }
    }
    return options;
}

/// The rows of the operations on big texts, as their own table.
void print_operations(const Options& options)
{
    // The operations run to their end inside this call, so the load average printed next is the
    // one after them.
    const std::vector<QString> lines =
        operation_rows({options.runs, options.huge, options.peers, options.inputs, options.editor});
    std::printf("\nload average %.2f at the end of the operations\n\n", load_average());
    for (const QString& line : lines)
        std::printf("%s\n", qPrintable(line));
}

int run(const Options& options)
{
    // The load at the start and at the end lets a reader judge whether other work on the machine
    // disturbed the figures.
    std::printf("vexlin-bench: %d runs per row, load average %.2f at the start, %d cores\n", options.runs,
                load_average(), QThread::idealThreadCount());
    if (options.only_operations) {
        print_operations(options);
        return 0;
    }
    // Ordered by size, so begin() further down is the smallest text. `big` is the key of the
    // largest.
    std::map<int, QString> files;
    for (int mb : options.sizes_mb) {
        // Widened before the multiplication: as a 32-bit int the product would overflow from 2148
        // MB upwards.
        const qint64 bytes = qint64(mb) * 1000000;
        files[mb] = text_file(options.inputs, bytes);
        QFile f(files[mb]);
        f.open(QIODevice::ReadOnly);
        std::printf("input %d MB: %s (fingerprint %016llx)\n", mb, qPrintable(files[mb]),
                    static_cast<unsigned long long>(fingerprint(f.readAll())));
    }
    std::fflush(stdout);
    // 0 stands for an empty list, where max_element would give an iterator that must not be read.
    // It also switches off the typing, paste, resize, save, decode and festive rows, which need a
    // text.
    const int big = options.sizes_mb.empty() ? 0 : *std::max_element(options.sizes_mb.begin(), options.sizes_mb.end());

    // Start-up.
    Series startup;
    for (int r = 0; r < options.runs; ++r) {
        const Watched w = run_probe_child({QStringLiteral("startup")}, false);
        if (w.ok)
            startup.add(w.result.at("startup_ms"));
        else
            startup.problem = w.problem;
    }
    // "No slower than today": the median of the last run before the text engine (docs/performance.md).
    const double startup_before_ms = 184;
    row(QStringLiteral("start-up to first painted frame (ms)"), number(startup.median()),
        QStringLiteral("≤ %1 (before the text engine)").arg(startup_before_ms), verdict(startup.median(), startup_before_ms),
        all_values(startup));

    // Opening, ours and the peers'.
    QTemporaryDir peer_home;
    std::vector<Peer> peers = {
        {QStringLiteral("KWrite"), QStringLiteral("kwrite"), {}, {0.53, 0.65, 1.38}, 332},
        {QStringLiteral("FeatherPad"), QStringLiteral("featherpad"), {QStringLiteral("-s")}, {0.23, 0.93, 5.7}, 549},
    };
    for (Peer& peer : peers) {
        peer.available = options.peers && !QStandardPaths::findExecutable(peer.program).isEmpty() &&
                         !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
        // The smallest text is enough for this start. With an empty size list there is no file to
        // give the peer, and the start is skipped.
        if (peer.available && !files.empty()) {
            // One run not counted: the first start of a KDE program builds caches.
            watch_program(peer.program, peer.arguments + QStringList{files.begin()->second},
                          peer_environment(peer_home.path()), monotonic_ns(), false);
        }
    }
    for (const int mb : options.sizes_mb) {
        OpenCase c;
        c.label = QStringLiteral("%1 MB").arg(mb);
        c.file = files[mb];
        c.bytes = qint64(mb) * 1000000;
        // The reference figures exist for 1, 10 and 100 MB, which map to 0, 1 and 2. Another size
        // such as 50 gets -1, and its row for a missing peer shows a dash.
        c.reference_index = mb == 1 ? 0 : mb == 10 ? 1 : mb == 100 ? 2 : -1;
        if (mb == 100) {
            c.kwrite_ratio_max = 0.3;
            c.peak_per_file_max = 1.8;
        }
        open_rows(options, peers, peer_home.path(), c);
    }

    // A long line: minified JSON of 20 MB, with and without emoji.
    const qint64 line_bytes = 20 * 1000000;
    std::map<bool, QString> one_line;
    for (const bool emoji : {true, false}) {
        const QByteArray text = one_line_text(line_bytes, emoji);
        // The name carries the size and the variant, giving one-line-20000000-emoji.json and
        // one-line-20000000.json, so the two texts do not overwrite each other.
        one_line[emoji] = input_file(options.inputs, QStringLiteral("one-line-%1%2.json").arg(line_bytes).arg(emoji ? QLatin1String("-emoji") : QLatin1String("")), text);
        std::printf("input 20 MB on one line%s: %s (fingerprint %016llx)\n", emoji ? ", with emoji" : ", no emoji",
                    qPrintable(one_line[emoji]), static_cast<unsigned long long>(fingerprint(text)));
    }
    // 100,000,000 is a multiple of 20, so short_lines_text rounds nothing off and the text has
    // 5,000,000 lines.
    const qint64 short_bytes = 100 * 1000000;
    QString short_lines;
    {
        // The enclosing block frees this 100 MB buffer before the measurements begin; just the
        // path and the printed fingerprint outlast it.
        const QByteArray text = short_lines_text(short_bytes);
        short_lines = input_file(options.inputs, QStringLiteral("short-lines-%1.txt").arg(short_bytes), text);
        std::printf("input 100 MB of 20-byte lines: %s (fingerprint %016llx)\n", qPrintable(short_lines),
                    static_cast<unsigned long long>(fingerprint(text)));
    }
    std::fflush(stdout);
    for (const bool emoji : {true, false}) {
        OpenCase c;
        c.label = QStringLiteral("20 MB on one line, %1").arg(emoji ? QStringLiteral("with emoji") : QStringLiteral("no emoji"));
        c.file = one_line[emoji];
        c.bytes = line_bytes;
        c.faster_than_kwrite = true;
        open_rows(options, peers, peer_home.path(), c);
        type_rows(options, c.file, QStringLiteral("middle"), QStringLiteral("typing in the middle of the %1").arg(c.label));
    }
    {
        OpenCase c;
        c.label = QStringLiteral("100 MB of 20-byte lines");
        c.file = short_lines;
        c.bytes = short_bytes;
        c.featherpad = false;
        c.kwrite_ratio_max = 0.3;
        c.peak_per_file_max = 3;
        open_rows(options, peers, peer_home.path(), c);
    }
    if (options.huge) {
        // Opt-in: the inputs take 1.5 GB of disk and each open many seconds; one run each.
        Options once = options;
        // Changed in a copy, so the sections after this one still use the number of runs asked
        // for.
        once.runs = 1;
        for (const int mb : {500, 1000}) {
            OpenCase c;
            c.label = QStringLiteral("%1 MB").arg(mb);
            c.bytes = qint64(mb) * 1000000;
            c.file = text_file(options.inputs, c.bytes);
            std::printf("input %d MB: %s\n", mb, qPrintable(c.file));
            std::fflush(stdout);
            c.featherpad = false;
            c.faster_than_kwrite = true;
            c.peak_per_file_max = 1.3;
            open_rows(once, peers, peer_home.path(), c);
            // The 500 MB text is gone before the 1000 MB one is written, so the two do not take up
            // disk space together. The next benchmark with --huge has to generate them again.
            QFile::remove(c.file);
        }
    }

    if (big > 0) {
        const QString& file = files[big];
        const QString size = QStringLiteral("%1 MB").arg(big);
        type_rows(options, file, QStringLiteral("end"), QStringLiteral("typing at the end of %1 (view jumps from the top)").arg(size));
        type_rows(options, file, QStringLiteral("middle"), QStringLiteral("typing in the middle of %1").arg(size));
        type_rows(options, file, QStringLiteral("jump"), QStringLiteral("typing in %1 after Ctrl+End").arg(size));

        // One child does the paste and then its undo, so the undo figures belong to the very paste
        // timed in the same run. An empty {} in place of a limit means the row has no target.
        probe_rows({QStringLiteral("paste"), file}, options.runs,
                   {{"paste_ms", QStringLiteral("paste %1 (Ctrl+V) into the empty area → all in, painted (ms)").arg(size), 0, 300},
                    {"paste_stall_ms", QStringLiteral("paste %1: longest event-loop stall (ms)").arg(size), 0, 100},
                    {"paste_rss_added_mib", QStringLiteral("paste %1: resident memory added (MiB)").arg(size), 0, {}},
                    {"undo_ms", QStringLiteral("undo of that paste (Ctrl+Z) → all gone, painted (ms)"), 0, 300},
                    {"undo_stall_ms", QStringLiteral("undo of that paste: longest event-loop stall (ms)"), 0, 100}});

        // Not a target: a window made wider and back, as a user maximises it, rewraps every line.
        probe_rows({QStringLiteral("resize"), file}, options.runs,
                   {{"resize_ms", QStringLiteral("window 250 px wider after opening %1 → painted (ms)").arg(size), 0, {}},
                    {"resize_back_ms", QStringLiteral("and back → painted (ms)"), 0, {}},
                    {"rss_added_mib", QStringLiteral("memory the two resizes added (MiB)"), 1, {}}});

        QTemporaryDir out;
        Series save, save_over, content, save_peak, cp, cp_synced;
        // After sh -c SCRIPT the next argument is $0 and the one after it $1, so the source and
        // the copy are appended without a placeholder name. The quotes and "--" keep names with
        // spaces or a leading dash whole, and && syncs only a copy that succeeded.
        const QStringList copy_and_sync = {QStringLiteral("-c"), QStringLiteral("cp -- \"$0\" \"$1\" && sync -- \"$1\"")};
        for (int r = 0; r < options.runs; ++r) {
            const QString target = out.filePath(QStringLiteral("saved.txt"));
            const Watched w = run_probe_child({QStringLiteral("save"), file, target}, false);
            if (w.ok) {
                save.add(w.result.at("save_ms"));
                content.add(w.result.at("content_ms"));
                save_peak.add(w.result.at("peak_mib"));
            } else {
                save.problem = w.problem;
            }
            // A save over a file already on the disk, as when a user saves the file they opened:
            // the old one's blocks are freed as it goes.
            const QString earlier = out.filePath(QStringLiteral("earlier.txt"));
            // Writes the old file afresh in each run and syncs it, so its blocks are on the disk
            // when the save starts. If the copy fails, this run's save is skipped and the row has
            // one value fewer.
            if (time_command(QStringLiteral("sh"), copy_and_sync + QStringList{file, earlier}) >= 0) {
                const Watched over = run_probe_child({QStringLiteral("save"), file, earlier}, false);
                if (over.ok)
                    save_over.add(over.result.at("save_ms"));
                else
                    save_over.problem = over.problem;
            }
            const QString copy = out.filePath(QStringLiteral("copy.txt"));
            const double ms = time_command(QStringLiteral("cp"), {file, copy});
            if (ms >= 0)
                cp.add(ms);
            // Removed so that the next command creates the file again. Copying over an existing
            // one would add the cost of freeing its old blocks.
            QFile::remove(copy);
            // The save waits until the disk has the bytes (fsync), which cp alone does not.
            const double synced = time_command(QStringLiteral("sh"), copy_and_sync + QStringList{file, copy});
            if (synced >= 0)
                cp_synced.add(synced);
            QFile::remove(copy);
        }
        row(QStringLiteral("save %1: save_file, trim + encode + atomic write (ms)").arg(size), number(save.median()),
            QStringLiteral("—"), QStringLiteral("—"), all_values(save));
        row(QStringLiteral("save %1 over a file of that size already on the disk (ms)").arg(size),
            number(save_over.median()), QStringLiteral("—"), QStringLiteral("—"), all_values(save_over));
        row(QStringLiteral("save %1: peak memory of the editor after the open and the save (MiB)").arg(size),
            number(save_peak.median()), QStringLiteral("—"), QStringLiteral("—"), all_values(save_peak));
        row(QStringLiteral("save %1: the whole content out of the area as one string, for comparison (ms)").arg(size),
            number(content.median()), QStringLiteral("—"), QStringLiteral("—"), all_values(content));
        row(QStringLiteral("save %1: cp of the same file (ms)").arg(size), number(cp.median()), QStringLiteral("—"),
            QStringLiteral("—"), all_values(cp));
        const auto save_ratio = ratio(save.median(), cp.median());
        row(QStringLiteral("save %1: save / cp").arg(size), number(save_ratio, 1), QStringLiteral("—"),
            QStringLiteral("—"), QString());
        row(QStringLiteral("save %1: cp, then sync of the copy, as the save waits for the disk (ms)").arg(size),
            number(cp_synced.median()), QStringLiteral("—"), QStringLiteral("—"), all_values(cp_synced));
        // This is the ratio that carries the target, because both sides wait for the disk: 900 ms
        // against 500 ms is 1.8, which meets "≤ 2".
        const auto synced_ratio = ratio(save.median(), cp_synced.median());
        row(QStringLiteral("save %1: save / (cp + sync)").arg(size), number(synced_ratio, 2), QStringLiteral("≤ 2"),
            verdict(synced_ratio, 2), QString());

        Series decode, iconv;
        for (int r = 0; r < options.runs; ++r) {
            const Watched w = run_probe_child({QStringLiteral("decode"), file}, false);
            if (w.ok)
                decode.add(w.result.at("decode_ms"));
            // The output goes to /dev/null, so the time covers reading and converting but no disk
            // writes. A negative time adds no value; without a usable iconv the row shows dashes.
            const double ms = time_command(QStringLiteral("iconv"),
                                           {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                            QStringLiteral("UTF-16LE"), file},
                                           QStringLiteral("/dev/null"));
            if (ms >= 0)
                iconv.add(ms);
        }
        row(QStringLiteral("read + check + decode %1 to UTF-16, in pieces (ms)").arg(size), number(decode.median()),
            QStringLiteral("—"), QStringLiteral("—"), all_values(decode));
        row(QStringLiteral("iconv UTF-8 → UTF-16 of %1 (ms)").arg(size), number(iconv.median()), QStringLiteral("—"),
            QStringLiteral("—"), all_values(iconv));
    }

    // The .docx and snowfall rows make their own input or need none, so they run even when the
    // list of sizes is empty.
    docx_rows(options);
    if (big > 0)
        festive_rows(options, files[big], big);
    snow_rows(options);

    std::printf("\nload average %.2f at the end\n\n", load_average());
    std::printf("| measurement | median | target | verdict | runs |\n|---|---|---|---|---|\n");
    for (const QString& line : table)
        std::printf("%s\n", qPrintable(line));
    // Comes after the main table has been printed, as the operations form a table of their own
    // with their own load average.
    if (options.operations)
        print_operations(options);
    // The status does not depend on the verdicts: a missed target or a failed probe shows in the
    // table and not in the exit code.
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A probe child leaves here, before the QCoreApplication below is created. Qt allows one
    // application object per process, and run_probe gets argc and argv for itself.
    if (argc > 1 && QByteArray(argv[1]) == "--probe") {
        QStringList arguments;
        // Starts at 2 to skip the program name and "--probe", so the list begins with the probe's
        // name and the spawn time. The words are decoded by hand because
        // QCoreApplication::arguments() needs an application object.
        for (int i = 2; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return run_probe(argc, argv, arguments);
    }
    QCoreApplication app(argc, argv);
    // Needs the application object and has to come before run, which starts probe children from
    // this path. parse needs that object too, to find the editor beside the bench.
    self_path = QCoreApplication::applicationFilePath();
    return run(parse(QCoreApplication::arguments()));
}
