// text-view-probe: what the text view costs on big texts, measured inside one process (run it
// with QT_QPA_PLATFORM=offscreen or on a display): set the text, first paint, a keystroke in the
// middle painted, a jump to the end and the first keystroke there, and the layout cache's memory;
// with "paste", a paste of 100 MB and its undo and redo, with the longest stall of the event loop.
#include "text/text_view.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

using vexlin::text::TextView;

namespace {

double ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

long rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QString json_line(qsizetype units, bool emoji)
{
    QString text;
    text.reserve(units + 64);
    text += u'[';
    for (int i = 0; text.size() < units; ++i) {
        text += QStringLiteral("{\"id\":%1,\"name\":\"item%1\",\"tags\":[\"a\",\"b\"]").arg(i);
        if (emoji && i % 10 == 0)
            text += QStringLiteral(",\"icon\":\"🎄\"");
        text += QStringLiteral("},");
    }
    text += u']';
    return text;
}

QString prose(qsizetype units)
{
    const QString words[] = {QStringLiteral("снег"), QStringLiteral("ёлка"), QStringLiteral("winter"),
                             QStringLiteral("праздник"), QStringLiteral("гирлянда"), QStringLiteral("tree"),
                             QStringLiteral("и"), QStringLiteral("мандарины")};
    QString text;
    text.reserve(units + 128);
    qsizetype line = 0;
    for (unsigned i = 0; text.size() < units; ++i) {
        const QString& word = words[(i * 2654435761u >> 7) % 8];
        text += word;
        line += word.size() + 1;
        if (line > 40 + (i % 60)) {
            text += u'\n';
            line = 0;
        } else {
            text += u' ';
        }
    }
    return text;
}

void key(TextView& view, int key, Qt::KeyboardModifiers mods, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(&view, &release);
}

void measure(const char* name, const QString& text)
{
    TextView view;
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(14);
    font.setBold(true);
    font.setFamilies({QFontInfo(font).family(), QStringLiteral("Noto Color Emoji")});
    view.set_text_font(font);
    view.resize(800, 600);
    view.show();
    view.setFocus();
    QApplication::processEvents();

    const long rss_before = rss_kib();
    QElapsedTimer clock;
    clock.start();
    view.buffer().set_text(text);
    const double set = ms(clock);
    clock.restart();
    view.repaint();
    const double first_paint = ms(clock);
    const long rss_text = rss_kib();

    // Keystrokes in the middle, each with its repaint.
    view.set_cursor(view.buffer().size() / 2);
    view.ensure_cursor_visible();
    view.repaint();
    std::vector<double> keys;
    for (int i = 0; i < 30; ++i) {
        clock.restart();
        key(view, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ж"));
        view.repaint();
        keys.push_back(ms(clock));
    }
    const double first_key = keys.front();
    std::sort(keys.begin(), keys.end());

    clock.restart();
    key(view, Qt::Key_End, Qt::ControlModifier);
    view.repaint();
    const double jump = ms(clock);
    clock.restart();
    key(view, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("x"));
    view.repaint();
    const double after_jump = ms(clock);

    // Fill the cache: page through the text from the middle until it stops growing.
    view.set_cursor(view.buffer().size() / 3);
    view.ensure_cursor_visible();
    const long rss_filled_before = rss_kib();
    for (int i = 0; i < 600; ++i) {
        key(view, Qt::Key_PageDown, Qt::NoModifier);
        view.repaint();
    }
    const long rss_filled = rss_kib();

    std::printf("%-28s set_text %7.1f ms | first paint %6.1f ms | keystroke first %5.2f, median %5.2f, max %5.2f ms | "
                "Ctrl+End %6.1f ms, next key %5.2f ms | cache %lld layouts, %lld units, +%ld KiB | text +%ld KiB | "
                "longest layout %lld\n",
                name, set, first_paint, first_key, keys[keys.size() / 2], keys.back(), jump, after_jump,
                (long long)view.cached_layouts(), (long long)view.cached_units(), rss_filled - rss_filled_before,
                rss_text - rss_before, (long long)view.longest_layout_text());
}

/// CPU time of the whole process, all threads: on a shared machine steadier than wall time.
double cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

/// Paste of `text` into a short text, then its undo, each painted: the time of each and the longest
/// gap of a 10 ms timer across it (the longest the event loop did not turn).
void measure_paste(const char* name, const QString& text)
{
    TextView view;
    view.resize(800, 600);
    view.show();
    view.setFocus();
    view.buffer().set_text(QStringLiteral("Before the paste.\nAfter it."));
    view.set_cursor(10);
    QApplication::processEvents();
    QApplication::clipboard()->setText(text);
    const long rss_before = rss_kib();

    QElapsedTimer clock;
    std::vector<double> ticks;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(ms(clock)); });
    const auto longest_gap = [&](double end) {
        double gap = 0;
        double last = 0;
        for (double t : ticks) {
            gap = std::max(gap, t - last);
            last = t;
        }
        return std::max(gap, end - last);
    };

    timer.start();
    const double cpu_before = cpu_ms();
    clock.start();
    ticks.clear();
    view.paste();
    view.repaint();
    const double paste = ms(clock);
    const double paste_cpu = cpu_ms() - cpu_before;
    const double paste_gap = longest_gap(paste);
    const long rss_pasted = rss_kib();
    QApplication::processEvents();

    clock.restart();
    ticks.clear();
    view.undo();
    view.repaint();
    const double undo = ms(clock);
    const double undo_gap = longest_gap(undo);
    QApplication::processEvents();

    clock.restart();
    ticks.clear();
    view.redo();
    view.repaint();
    const double redo = ms(clock);
    const double redo_gap = longest_gap(redo);
    std::printf("%-28s paste %7.1f ms, CPU of all threads %7.1f ms (longest stall %6.1f) | undo %7.1f ms (stall %6.1f) | redo %7.1f ms "
                "(stall %6.1f) | +%ld KiB after the paste | %lld units, %lld bytes\n",
                name, paste, paste_cpu, paste_gap, undo, undo_gap, redo, redo_gap, rss_pasted - rss_before,
                (long long)view.buffer().size(), (long long)view.buffer().byte_size());
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // One input per run keeps the memory figures apart: text-view-probe [emoji|plain|prose].
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (which.isEmpty() || which == u"emoji")
        measure("20 MB line, emoji", json_line(20'000'000, true));
    if (which.isEmpty() || which == u"plain")
        measure("20 MB line, no emoji", json_line(20'000'000, false));
    if (which.isEmpty() || which == u"prose")
        measure("100 MB of ordinary text", prose(100'000'000));
    // Not part of the default run: text-view-probe paste.
    // text-view-probe paste [FILE]: the file's text, or 100 M units of generated prose.
    if (which == u"paste") {
        QFile file(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
        if (argc > 2 && file.open(QIODevice::ReadOnly))
            measure_paste("paste of the file", QString::fromUtf8(file.readAll()));
        else
            measure_paste("paste 100 M units of prose", prose(100'000'000));
    }
    return 0;
}
