/*
 * Measures one aspect of the editor per run and prints the figures as a "result" line on stdout.
 * run_probe creates the QApplication and calls probe, which picks the measurement from the first
 * argument. Except for "decode", a run builds an Editor, drives it through menu actions and
 * synthetic key events, and relies on its Watch to tell when the text area has painted and how
 * long the event loop stood still. Paths must be queued in the scripted dialogs before the action
 * that asks for them. Checks on the outcome throw std::runtime_error, which run_probe turns into a
 * message on stderr and exit code 1.
 */
#include "probe.h"

#include "inputs.h"
#include "watch.h"

#include "app/application.h"
#include "core/errors.h"
#include "core/qt_dialogs.h"
#include "core/system_services.h"
#include "core/text_area.h"
#include "documents/docx.h"
#include "core/file_io.h"
#include "core/text_codec.h"
#include "festive/new_year_page.h"
#include "festive/snow_canvas.h"
#include "festive/snowfall.h"
#include "music/sdl_mixer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenuBar>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>

namespace vexlin::bench {

// Start-up figures subtract a reading passed in on the command line from this one, so both sides
// must stay on the same clock.
qint64 monotonic_ns()
{
    // steady_clock is CLOCK_MONOTONIC here, the clock the bench hands its children.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

double ms_since(qint64 start_ns)
{
    // The division is done in double, so fractions survive: 2,500,000 ns gives 2.5.
    return double(monotonic_ns() - start_ns) / 1e6;
}

/// CPU time of the calling thread, or of the whole process, in ms.
double cpu_ms(int who)
{
    // `who` is RUSAGE_THREAD or RUSAGE_SELF. User and system time are added: 1 s plus 250,000 us
    // gives 1250 ms. The total only means something as a difference between two calls.
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

/// Peak and current resident memory of this process, in MiB.
double status_mib(const char* key)
{
    // A line reads like "VmHWM:   204800 kB". The colon in the prefix keeps a key from matching a
    // longer name, stod skips the blanks and stops at the unit, and dividing by 1024 turns kB into
    // MiB, here 200.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stod(line.substr(prefix.size())) / 1024.0;
    }
    // Reached when the file cannot be read or has no such key; no real reading is negative.
    return -1;
}

/// Answers the file dialogs from a list, as a user who types the path would; boxes are dismissed.
class ScriptedDialogs : public Dialogs {
public:
    // Used up from the front, one path per dialog. A probe assigns it just before triggering the
    // action that opens the dialog.
    std::deque<QString> paths;
    void information(const QString&, const QString&) override {}
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(const QString&, const QString&) override { return false; }
    std::optional<QString> open_file_name(const FileDialogRequest&) override { return next(); }
    std::optional<QString> save_file_name(const FileDialogRequest& request) override
    {
        auto path = next();
        // Only a chosen path gets the extension; a cancelled dialog stays nullopt.
        if (path)
            path = with_default_extension(*path, request.default_extension);
        return path;
    }

private:
    std::optional<QString> next()
    {
        // An empty list answers as a cancelled dialog, so an unexpected extra dialog does not
        // block the run.
        if (paths.empty())
            return std::nullopt;
        QString path = paths.front();
        paths.pop_front();
        return path;
    }
};

/// Counts finished paints of the text area and the longest gap between turns of the event loop.
class Watch : public QObject {
public:
    // The viewport is watched through an event filter, and the ticker's timeouts stand for turns
    // of the event loop. As the ticker fires every 5 ms, even an idle loop reports a gap of about
    // 5 ms, not 0.
    explicit Watch(QWidget* viewport) : viewport_(viewport)
    {
        viewport->installEventFilter(this);
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(5);
        connect(&ticker_, &QTimer::timeout, this, [this] {
            const qint64 now = monotonic_ns();
            // A blocked loop delivers the timeout late, so the distance between two ticks shows
            // how long it was held up.
            longest_gap_ns_ = std::max(longest_gap_ns_, now - last_tick_ns_);
            last_tick_ns_ = now;
        });
    }

    void start_stall_watch()
    {
        longest_gap_ns_ = 0;
        // Counting starts from now; otherwise the time since the previous watch would be taken for
        // a stall.
        last_tick_ns_ = monotonic_ns();
        ticker_.start();
    }
    /// The longest time the event loop did not turn since start_stall_watch, in ms.
    double stop_stall_watch()
    {
        ticker_.stop();
        // The gap still open at the stop counts too. If the last tick came at 100 ms and the loop
        // was then blocked until this call at 400 ms, no tick has recorded those 300 ms.
        longest_gap_ns_ = std::max(longest_gap_ns_, monotonic_ns() - last_tick_ns_);
        return double(longest_gap_ns_) / 1e6;
    }

    /// Runs the event loop until the text area has been painted at least once more.
    void wait_for_paint()
    {
        // Only paints after this point count, so call it after a change that makes the viewport
        // repaint. There is no time limit: it does not return until such a paint comes.
        const int before = paints_;
        while (paints_ == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Seen before the paint runs; wait_for_paint looks only after processEvents has returned,
        // by which time the paint is done.
        if (watched == viewport_ && event->type() == QEvent::Paint)
            ++paints_;
        // Returning false passes the event on; returning true would swallow the paint itself.
        return false;
    }

private:
    QWidget* viewport_;
    int paints_ = 0;
    QTimer ticker_;
    qint64 last_tick_ns_ = 0;
    qint64 longest_gap_ns_ = 0;
};

/// The editor as main() builds it, on scripted dialogs.
struct Editor {
    // The services are declared ahead of state and watch. Members are destroyed in reverse order,
    // so the services outlive the application state that was built on them.
    ScriptedDialogs dialogs;
    SystemClock clock;
    PlatformRandom random;
    SdlMixer mixer;
    QtTimers timers;
    QTranslator russian;
    std::unique_ptr<AppState> state;
    std::unique_ptr<Watch> watch;

    Editor()
    {
        // If the translation cannot be loaded, the editor simply runs without it. The translator
        // is a member because it has to stay alive while it is installed.
        if (russian.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(&russian);
        mixer.open();
        state = create_application({dialogs, clock, random, mixer, timers});
        // The viewport exists only once the application is created, and the watch must be in place
        // before show() so that the first paint is counted. The constructor therefore returns with
        // the window already painted, and start-up times taken after it include that paint.
        watch = std::make_unique<Watch>(state->text_fild->viewport());
        state->root->show();
        watch->wait_for_paint();
    }
    // Deletes the window in the destructor body, while the watch, the state and the services it
    // was built with still exist.
    ~Editor() { delete state->root.data(); }

    void trigger(const char* name)
    {
        // Looks the action up by object name below the main menu. A name that is not found throws,
        // so a probe cannot time a command that never ran.
        QAction* action = state->main_menu->findChild<QAction*>(QString::fromLatin1(name));
        if (!action)
            throw std::runtime_error(std::string("no menu action ") + name);
        action->trigger();
    }
};

void print(const std::vector<std::pair<const char*, double>>& values)
{
    // Builds one line such as "result open_ms=12.500 stall_ms=7.031", with the pairs in the given
    // order and three decimals for each value, counts included.
    std::string line = "result";
    for (const auto& [key, value] : values) {
        char number[64];
        std::snprintf(number, sizeof number, "%.3f", value);
        line += std::string(" ") + key + "=" + number;
    }
    std::printf("%s\n", line.c_str());
    // Flushed at once so that a reader on a pipe gets the figures while the process is still
    // running, as in the "open" probe, which stays up afterwards.
    std::fflush(stdout);
}

struct Opened {
    // From the spawn until just before the open, so it includes building the editor and its first
    // paint.
    double startup_ms;
    // From start_ns until the menu action returned, which may be before the text is painted.
    double open_ms;
    // From start_ns until the next paint was done and the events then pending were handled.
    double painted_ms;
    // From the spawn to the end of the open: start-up and open together.
    double from_spawn_ms;
    double stall_ms;
    double ui_cpu_ms;  ///< CPU time of the interface thread from open_file to painted
    double cpu_ms;     ///< CPU time of all threads over the same span
    qint64 start_ns;   ///< when open_file was triggered: the Enter in the open dialog
};

// Opens `file` through the menu and measures it until painted. `spawn_ns` must be a monotonic_ns
// value from when the process was started.
Opened open_in(Editor& editor, qint64 spawn_ns, const QString& file)
{
    Opened result {};
    result.startup_ms = ms_since(spawn_ns);
    // Must come before the trigger: the open dialog takes its answer from this list, and an empty
    // list would cancel the open.
    editor.dialogs.paths = {file};
    editor.watch->start_stall_watch();
    // The CPU baselines are read before the clock starts, so reading them does not add to the
    // open's time.
    const double ui_cpu = cpu_ms(RUSAGE_THREAD);
    const double cpu = cpu_ms(RUSAGE_SELF);
    const qint64 start = monotonic_ns();
    result.start_ns = start;
    editor.trigger("open_file");
    result.open_ms = ms_since(start);
    editor.watch->wait_for_paint();
    // Work the open left queued is handled before the clock is read, so it is charged to the open
    // and not to the next step of a probe.
    QCoreApplication::processEvents();
    result.painted_ms = ms_since(start);
    result.ui_cpu_ms = cpu_ms(RUSAGE_THREAD) - ui_cpu;
    result.cpu_ms = cpu_ms(RUSAGE_SELF) - cpu;
    result.stall_ms = editor.watch->stop_stall_watch();
    result.from_spawn_ms = ms_since(spawn_ns);
    // An empty buffer is an error only when the file has bytes; an empty file properly leaves the
    // buffer empty.
    const qsizetype expected = QFile(file).size();
    if (editor.state->text_fild->buffer().empty() && expected > 0)
        throw std::runtime_error("the file did not load");
    return result;
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    // Throws instead of returning an empty array, which would look like an empty file to the
    // comparisons made with it.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

/// open_file of a .docx through the menu, then docx::read_text alone on the same bytes.
int docx_read_probe(Editor& editor, qint64 spawn_ns, const QString& file, int paragraphs)
{
    // The expected text is generated again instead of being read from somewhere, so `paragraphs`
    // must be the count the .docx was made with.
    const QString expected = QString::fromUtf8(generated_line_text(paragraphs));
    const Opened opened = open_in(editor, spawn_ns, file);
    if (editor.state->text_fild->content() != expected)
        throw std::runtime_error("the .docx did not open to its paragraphs");
    // Read before the clock starts, so read_text_ms covers only the parsing and no file access.
    const QByteArray package = file_bytes(file);
    const qint64 start = monotonic_ns();
    const QString text = docx::read_text(package);
    const double read_ms = ms_since(start);
    if (text != expected)
        throw std::runtime_error("docx::read_text did not give the paragraphs");
    print({{"open_ms", opened.painted_ms}, {"read_text_ms", read_ms}, {"stall_ms", opened.stall_ms},
           {"peak_mib", status_mib("VmHWM")}});
    return 0;
}

/// save_file of `lines` lines to a .docx name through the menu, then docx::write_package alone.
int docx_write_probe(Editor& editor, int lines, const QString& out)
{
    const QString text = QString::fromUtf8(generated_line_text(lines));
    editor.state->text_fild->set_content(text);
    // The new content is painted first, so its layout is not charged to the save.
    editor.watch->wait_for_paint();
    editor.dialogs.paths = {out};
    qint64 start = monotonic_ns();
    editor.trigger("save_file");
    const double save_ms = ms_since(start);
    // The bytes are kept for the check below, and the file is removed at once so that a failed
    // check leaves nothing behind.
    const QByteArray written = file_bytes(out);
    QFile::remove(out);

    // save_file writes the content trimmed.
    const QString saved = QStringView(text).trimmed().toString();
    start = monotonic_ns();
    const QByteArray package = docx::write_package(saved);
    const double package_ms = ms_since(start);
    // Reading back ends the last paragraph with a line feed too: "a\nb" saved comes back as
    // "a\nb\n", hence the one character added.
    if (docx::read_text(written) != saved + QLatin1Char('\n'))
        throw std::runtime_error("the saved .docx does not read back to the text");
    print({{"save_ms", save_ms}, {"package_ms", package_ms}, {"saved_bytes", double(written.size())},
           {"package_bytes", double(package.size())}});
    return 0;
}

/// The text of `file` on the clipboard, pasted into the empty area with Ctrl+V, then undone with
/// Ctrl+Z: each until the text is all in (or all gone) and painted, with the longest stall.
int paste_probe(Editor& editor, const QString& file)
{
    const QString pasted = QString::fromUtf8(file_bytes(file));
    QGuiApplication::clipboard()->setText(pasted);
    QCoreApplication::processEvents();
    TextArea* text = editor.state->text_fild;
    text->setFocus();
    // Starts from an empty area, so after the paste the buffer must hold exactly the pasted units,
    // and after the undo none.
    text->clear();
    editor.watch->wait_for_paint();
    // A reference, not a copy: the loop below sees the size change as the text arrives.
    const text::TextBuffer& buffer = text->buffer();
    // The area keeps LF only; the bench's texts have no CR.
    const qint64 expected = pasted.size();
    // Sends Ctrl+`key` and waits until the buffer holds `size` units. Returns the elapsed ms, the
    // longest stall in ms and the resident memory added in MiB.
    auto until = [&](Qt::Key key, qint64 size) {
        const double rss_before = status_mib("VmRSS");
        editor.watch->start_stall_watch();
        const qint64 start = monotonic_ns();
        QKeyEvent down(QEvent::KeyPress, key, Qt::ControlModifier);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::ControlModifier);
        QApplication::sendEvent(text, &down);
        QApplication::sendEvent(text, &up);
        // At least one paint is awaited even if the size is already right, so the time includes
        // showing the change.
        editor.watch->wait_for_paint();
        while (buffer.size() != size) {
            // Gives up after two minutes. The limit is looked at between paints, and the message
            // tells how many units had arrived by then.
            if (ms_since(start) > 120000)
                throw std::runtime_error("the text did not arrive: " + std::to_string(buffer.size()) + " units");
            editor.watch->wait_for_paint();
        }
        QCoreApplication::processEvents();
        const double ms = ms_since(start);
        return std::tuple {ms, editor.watch->stop_stall_watch(), status_mib("VmRSS") - rss_before};
    };
    const auto [paste_ms, paste_stall, paste_added] = until(Qt::Key_V, expected);
    QCoreApplication::processEvents();
    // A single Ctrl+Z has to take back the whole paste, as the target size is 0.
    const auto [undo_ms, undo_stall, undo_added] = until(Qt::Key_Z, 0);
    print({{"paste_ms", paste_ms}, {"paste_stall_ms", paste_stall}, {"paste_rss_added_mib", paste_added},
           {"undo_ms", undo_ms}, {"undo_stall_ms", undo_stall}, {"peak_mib", status_mib("VmHWM")}});
    return 0;
}

/// How much a festive command may lengthen the content, in UTF-16 units: one of these.
std::vector<qsizetype> festive_growths(const QString& command)
{
    // Where a command inserts one item out of several, each item's length is an allowed growth;
    // the caller accepts a match with any of them.
    std::vector<qsizetype> growths;
    if (command == QLatin1String("random_decoration")) {
        for (const QString& decoration : decorations())
            growths.push_back(decoration.size());
    } else if (command == QLatin1String("new_year_greeting")) {
        // A greeting of 20 units may lengthen the content by 23.
        for (const QString& greeting : new_year_greetings())
            growths.push_back(greeting.size() + 3);  // "\n\n" before it, "\n" after
    } else if (command == QLatin1String("auto_decorate")) {
        // One fixed growth: rows of 30 and 25 units would give 30 + 1 + 2 + 25 = 58.
        growths.push_back(tree_row().size() + 1 + 2 + santa_row().size());
    } else {
        throw std::runtime_error("no festive command " + command.toStdString());
    }
    return growths;
}

/// A festive command through its menu action on the opened content, until painted.
int festive_probe(Editor& editor, const QString& command)
{
    // Worked out before the action runs, so an unknown command throws before anything is measured.
    const std::vector<qsizetype> growths = festive_growths(command);
    const text::TextBuffer& buffer = editor.state->text_fild->buffer();
    const qsizetype before = buffer.size();
    const double rss_before = status_mib("VmRSS");
    const qint64 start = monotonic_ns();
    editor.trigger(command.toLatin1().constData());
    const double command_ms = ms_since(start);
    editor.watch->wait_for_paint();
    const double painted_ms = ms_since(start);
    const qsizetype grown = buffer.size() - before;
    // The length is the only check on the edit: any growth outside the list means the command did
    // something else or nothing.
    if (std::find(growths.begin(), growths.end(), grown) == growths.end())
        throw std::runtime_error(command.toStdString() + " changed the length by " + std::to_string(grown));
    // An edit that lays out more than what shows would show here (hundreds of MiB at 100 MB).
    print({{"command_ms", command_ms}, {"painted_ms", painted_ms}, {"rss_added_mib", status_mib("VmRSS") - rss_before}});
    return 0;
}

/// CPU time used while the event loop runs, in % of one core over the wall time.
struct Share {
    // May exceed 100 when several threads are busy at once.
    double process = 0;   ///< this process, all threads
    double x_server = -1;  ///< the X server, when run.sh named it
};

// Runs the event loop for about `span_ms` and compares CPU time before and after. It also serves
// to let pending work settle, with the result ignored.
Share cpu_share(int span_ms)
{
    // An unset or non-numeric variable reads as 0, which switches the X server measurement off.
    const qint64 x_server = qEnvironmentVariableIntValue("VEXLIN_BENCH_X_SERVER_PID");
    const double x_before = x_server > 0 ? process_cpu_ms(x_server) : -1;
    const double before = cpu_ms(RUSAGE_SELF);
    const qint64 start = monotonic_ns();
    QEventLoop loop;
    QTimer::singleShot(span_ms, &loop, &QEventLoop::quit);
    loop.exec();
    // The real elapsed time is the divisor, since the loop may quit later than asked. 150 ms of
    // CPU over 1000 ms of wall time gives 15.
    const double wall = ms_since(start);
    Share share;
    share.process = 100 * (cpu_ms(RUSAGE_SELF) - before) / wall;
    const double x_after = x_server > 0 ? process_cpu_ms(x_server) : -1;
    // Both readings must have succeeded; otherwise the share stays -1, which snow_probe takes as
    // not measured.
    if (x_before >= 0 && x_after >= 0)
        share.x_server = 100 * (x_after - x_before) / wall;
    return share;
}

/// Ctrl+Shift+S, the snowfall's key, pressed in the text area.
void toggle_snow_key(Editor& editor)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // sendEvent delivers synchronously, so the caller can check the snowfall's state right after
    // this function returns.
    QApplication::sendEvent(editor.state->text_fild, &press);
    QApplication::sendEvent(editor.state->text_fild, &release);
}

/// The CPU share of the start page idle, then with the snow falling over it.
int snow_probe(Editor& editor, int span_ms)
{
    AppState& state = *editor.state;
    state.root->activateWindow();
    state.text_fild->setFocus();
    cpu_share(1000);  // whatever start-up left to do
    const Share quiet = cpu_share(span_ms);

    toggle_snow_key(editor);
    // The canvas is tested for null before it is asked whether it is visible.
    if (!snow_state(state).snow_animation_active || !snow_state(state).snow_canvas || !snow_state(state).snow_canvas->isVisible())
        throw std::runtime_error("the snowfall did not start");
    // Valid only until the second toggle, after which snow_canvas is expected to be null; the
    // frame count is therefore read before that.
    SnowCanvas& canvas = *snow_state(state).snow_canvas;
    const int frames_before = canvas.frames_painted();
    // A copy, because `now` below refers to the live flakes and there would otherwise be nothing
    // to compare them with.
    const std::vector<Snowflake> at_start = snow_state(state).snowflakes;
    const Share snowing = cpu_share(span_ms);
    const auto& now = snow_state(state).snowflakes;
    // Sizes are compared first because std::equal reads as many elements from at_start as `now`
    // has. One flake with a changed position is enough to count as movement.
    const bool moved = now.size() == at_start.size() &&
                       !std::equal(now.begin(), now.end(), at_start.begin(),
                                   [](const Snowflake& a, const Snowflake& b) { return a.x == b.x && a.y == b.y; });
    const int frames = canvas.frames_painted() - frames_before;
    if (!moved || frames == 0)
        throw std::runtime_error("no snow fell");
    // Taken before the toggle, as `now` refers to the live list that stopping the snow may change.
    const double flakes = double(now.size());
    toggle_snow_key(editor);
    if (snow_state(state).snow_animation_active || snow_state(state).snow_canvas)
        throw std::runtime_error("the snowfall did not stop");

    std::vector<std::pair<const char*, double>> values = {
        {"snow_cpu_pct", snowing.process}, {"quiet_cpu_pct", quiet.process},
        {"frames_per_s", frames * 1000.0 / span_ms}, {"flakes", flakes}};
    // The X server figures are left out altogether unless both spans have them, so no -1 reaches
    // the output.
    if (snowing.x_server >= 0 && quiet.x_server >= 0) {
        values.push_back({"snow_x_pct", snowing.x_server});
        values.push_back({"quiet_x_pct", quiet.x_server});
    }
    print(values);
    return 0;
}

// The arguments are the kind, the spawn time in ns, then what the kind needs, often a file first.
// value() gives an empty string for a missing one, which toInt turns into 0. The order of the
// branches matters: "decode" runs before any editor is built, the next kinds use an editor with no
// file opened, and the rest work on the opened file.
int probe(const QStringList& arguments)
{
    const QString kind = arguments.value(0);
    if (kind == QLatin1String("decode")) {
        const QString file = arguments.value(2);
        const qint64 start = monotonic_ns();
        RegularFile input(file);
        ContentDecoder decoder(file);
        // Left uninitialised because each read fills it and only the `got` bytes are looked at.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        qint64 units = 0;
        for (;;) {
            const qint64 got = input.read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            // Only the number of units is kept. Each decoded piece is dropped at once, so peak_mib
            // does not include the whole text.
            units += decoder.decode(QByteArrayView(buffer.constData(), got)).size();
        }
        decoder.finish();
        print({{"decode_ms", ms_since(start)}, {"utf16_units", double(units)}, {"peak_mib", status_mib("VmHWM")}});
        return 0;
    }

    const qint64 spawn_ns = arguments.value(1).toLongLong();
    Editor editor;
    if (kind == QLatin1String("startup")) {
        // The Editor constructor has waited for the first paint, so this is the time from spawn to
        // a visible window.
        print({{"startup_ms", ms_since(spawn_ns)}, {"peak_mib", status_mib("VmHWM")}});
        return 0;
    }
    if (kind == QLatin1String("docx-read"))
        return docx_read_probe(editor, spawn_ns, arguments.value(2), arguments.value(3).toInt());
    if (kind == QLatin1String("docx-write"))
        return docx_write_probe(editor, arguments.value(2).toInt(), arguments.value(3));
    if (kind == QLatin1String("snow"))
        return snow_probe(editor, arguments.value(2).toInt());
    if (kind == QLatin1String("paste"))
        return paste_probe(editor, arguments.value(2));
    const QString file = arguments.value(2);
    // The kinds from here on share this open; its memory is already in their "before" readings,
    // and VmHWM still includes its peak.
    const Opened opened = open_in(editor, spawn_ns, file);
    if (kind == QLatin1String("festive"))
        return festive_probe(editor, arguments.value(3));
    if (kind == QLatin1String("open")) {
        print({{"startup_ms", opened.startup_ms}, {"open_ms", opened.open_ms}, {"painted_ms", opened.painted_ms},
               {"from_spawn_ms", opened.from_spawn_ms}, {"stall_ms", opened.stall_ms},
               {"ui_cpu_ms", opened.ui_cpu_ms}, {"cpu_ms", opened.cpu_ms},
               {"peak_mib", status_mib("VmHWM")}, {"rss_mib", status_mib("VmRSS")},
               {"open_start_ns", double(opened.start_ns)}});
        // Stay up a moment: the bench also watches this process from outside, as it watches the peers.
        QTimer::singleShot(3000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        return 0;
    }
    if (kind == QLatin1String("resize")) {
        // A wider window, as when the user maximises it: every line wraps anew.
        const double rss_before = status_mib("VmRSS");
        const int text_width = editor.state->text_fild->viewport()->width();
        const qint64 start = monotonic_ns();
        editor.state->root->resize(editor.state->root->width() + 250, editor.state->root->height());
        editor.watch->wait_for_paint();
        const double painted_ms = ms_since(start);
        // Makes sure the extra width reached the text itself; otherwise nothing would have wrapped
        // anew and the time would mean nothing.
        if (editor.state->text_fild->viewport()->width() != text_width + 250)
            throw std::runtime_error("the text area did not grow with the window");
        // Timed separately, since going back to the narrower width wraps the lines once more.
        const qint64 back = monotonic_ns();
        editor.state->root->resize(editor.state->root->width() - 250, editor.state->root->height());
        editor.watch->wait_for_paint();
        print({{"resize_ms", painted_ms}, {"resize_back_ms", ms_since(back)},
               {"rss_added_mib", status_mib("VmRSS") - rss_before}, {"peak_mib", status_mib("VmHWM")}});
        return 0;
    }
    if (kind == QLatin1String("keys")) {
        // Not in the table: the keys given, pressed one after another in the text area after the
        // open, each with its time until the events it caused were handled and the memory it added.
        TextArea* text = editor.state->text_fild;
        text->setFocus();
        for (const QString& name : arguments.mid(3)) {
            // Names are in key sequence notation, such as "Ctrl+End"; only the first combination
            // of a sequence is used.
            const QKeyCombination key = QKeySequence(name)[0];
            if (key.key() == Qt::Key_unknown)
                throw std::runtime_error("no key " + name.toStdString());
            const double rss_before = status_mib("VmRSS");
            const qint64 start = monotonic_ns();
            QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
            QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
            QApplication::sendEvent(text, &press);
            QApplication::sendEvent(text, &release);
            // Pending events are handled instead of awaiting a paint, as a key that changes
            // nothing on screen need not cause one.
            QCoreApplication::processEvents();
            std::printf("%s: %.1f ms, memory %+.1f MiB, %d characters\n", qPrintable(name), ms_since(start),
                        status_mib("VmRSS") - rss_before, int(text->buffer().size()));
        }
        print({{"peak_mib", status_mib("VmHWM")}});
        return 0;
    }
    if (kind == QLatin1String("type")) {
        // Where: "end" (the first keystroke also brings the end into view), "middle" (the cursor put
        // in the middle of the text and shown first), "jump" (Ctrl+End pressed first, then typing).
        const QString where = arguments.value(3, QStringLiteral("end"));
        TextArea* text = editor.state->text_fild;
        text->setFocus();
        const text::TextBuffer& buffer = text->buffer();
        // Sends one key with the text it types and returns the ms until the next paint. Ctrl+End
        // passes an empty string because it types nothing.
        auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& typed) {
            const qint64 start = monotonic_ns();
            QKeyEvent down(QEvent::KeyPress, key, modifiers, typed);
            QKeyEvent up(QEvent::KeyRelease, key, modifiers, typed);
            QApplication::sendEvent(text, &down);
            QApplication::sendEvent(text, &up);
            editor.watch->wait_for_paint();
            return ms_since(start);
        };
        auto keystroke = [&] { return press(Qt::Key_X, Qt::NoModifier, QStringLiteral("x")); };
        double jump_ms = 0;
        // Stays -1 when the typed text is expected at the end of the buffer; otherwise it is the
        // offset where it must appear.
        qint64 at = -1;
        if (where == QLatin1String("middle")) {
            at = buffer.size() / 2;
            // A cursor between the halves of a surrogate pair would split a character, so it moves
            // past the low half: of 9 units the middle is 4, or 5 if unit 4 is a low surrogate.
            // With at > 0 the buffer has at least two units, so reading one at `at` stays in
            // range.
            if (at > 0 && buffer.text(at, at + 1).front().isLowSurrogate())
                ++at;
            text->set_cursor(at);
            text->ensure_cursor_visible();
            // Scrolling to the middle is finished here, so the first keystroke is not charged for
            // it.
            editor.watch->wait_for_paint();
            QCoreApplication::processEvents();
        } else if (where == QLatin1String("jump")) {
            jump_ms = press(Qt::Key_End, Qt::ControlModifier, QString());
            QCoreApplication::processEvents();
        } else if (where != QLatin1String("end")) {
            throw std::runtime_error("unknown place to type: " + where.toStdString());
        }
        const qint64 size_before = buffer.size();
        const double first = keystroke();
        std::vector<double> next;
        for (int i = 0; i < 21; ++i) {
            // Clears what the previous keystroke left queued, so each time belongs to one key.
            QCoreApplication::processEvents();
            next.push_back(keystroke());
        }
        // Sorted so that, with 21 entries, index 10 is the median and the last one the worst. The
        // first keystroke is reported apart and is in neither.
        std::sort(next.begin(), next.end());
        // The first keystroke plus the 21 in the loop make 22 units.
        if (buffer.size() != size_before + 22)
            throw std::runtime_error("the keystrokes did not all arrive");
        // The length alone would not show text that landed elsewhere, so the 22 units at the
        // expected place must all be "x".
        if (at >= 0 ? buffer.text(at, at + 22) != QString(22, QLatin1Char('x'))
                    : buffer.text(buffer.size() - 22, buffer.size()) != QString(22, QLatin1Char('x')))
            throw std::runtime_error("the keystrokes did not arrive where the cursor was");
        print({{"first_key_ms", first}, {"key_ms", next[next.size() / 2]}, {"worst_key_ms", next.back()},
               {"jump_ms", jump_ms}});
        return 0;
    }
    if (kind == QLatin1String("save")) {
        const QString out = arguments.value(3);
        editor.dialogs.paths = {out};
        const qint64 start = monotonic_ns();
        editor.trigger("save_file");
        const double save_ms = ms_since(start);
        // The open's peak, unless the save needed more.
        const double peak_mib = status_mib("VmHWM");
        // Timed apart from the save, to show what fetching the whole text costs by itself.
        const qint64 content_start = monotonic_ns();
        const QString content = editor.state->text_fild->content();
        const double content_ms = ms_since(content_start);
        const QByteArray written = file_bytes(out);
        QFile::remove(out);
        // Compared byte for byte with the UTF-8 form, so a file saved in another encoding or with
        // extra bytes fails here.
        if (written != QStringView(content).trimmed().toUtf8())
            throw std::runtime_error("the saved file is not the trimmed content");
        print({{"save_ms", save_ms}, {"content_ms", content_ms}, {"saved_bytes", double(written.size())},
               {"peak_mib", peak_mib}});
        return 0;
    }
    throw std::runtime_error("unknown probe " + kind.toStdString());
}

}  // namespace

int run_probe(int argc, char** argv, const QStringList& arguments)
{
    // Must exist before any widget and outlive the Editor, which lives inside probe. QApplication
    // keeps a reference to argc, here this function's own copy, so it must not outlive this call
    // either.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vexlin-pro"));
    try {
        return probe(arguments);
    } catch (const std::exception& error) {
        // By now unwinding has destroyed the Editor, with the application object still there. The
        // message goes to stderr, so stdout carries only measurements.
        std::fprintf(stderr, "vexlin-bench probe: %s\n", error.what());
        return 1;
    }
}

}  // namespace vexlin::bench
