// Time and memory of the text buffer on big texts, run by hand (not a test, no asserts):
//
//   text-buffer-probe ordinary [MB]   generated prose and emoji (the bench's text), 100 MB by default
//   text-buffer-probe short [MB]      lines of 20 bytes (19 characters and LF)
//   text-buffer-probe line [MB]       one line without a break, 20 MB by default, emoji in it
//
// The text is written to a file under $TMPDIR first and read back in 1 MiB pieces, each made a
// Fragment and appended, as the loader does, so the peak is the buffer's, not the input's.
#include "inputs.h"
#include "text/text_buffer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <random>
#include <string>

using namespace vexlin::text;

namespace {

/// A field of /proc/self/status in KiB (VmRSS, VmHWM).
qint64 status_kib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

QByteArray short_lines(qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes);
    for (qint64 n = 0; text.size() + 20 <= bytes; ++n)
        text += QByteArray("line ") + QByteArray::number(n).rightJustified(9, '0') + " ok.\n";
    return text;
}

QByteArray one_line(qint64 bytes)
{
    const QByteArray piece("{\"id\":12345,\"name\":\"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0\",\"tags\":[\"a\",\"b\"],\"icon\":\"\xF0\x9F\x8E\x84\"},");
    QByteArray text;
    text.reserve(bytes);
    while (text.size() + piece.size() <= bytes)
        text += piece;
    return text;
}

QString input_file(const QString& kind, qint64 bytes)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/vexlin-text-probe");
    QDir().mkpath(folder);
    if (kind == QLatin1String("ordinary"))
        return vexlin::bench::text_file(folder, bytes);
    const QString path = folder + QStringLiteral("/%1-%2.txt").arg(kind).arg(bytes);
    if (QFileInfo(path).size() != bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(kind == QLatin1String("short") ? short_lines(bytes) : one_line(bytes));
    }
    return path;
}

/// Wall and CPU time of one call; on a machine shared with other work, CPU time is the steadier.
struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
    long faults = 0;  ///< minor page faults
};

long minor_faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double cpu_now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename F>
Timing timed(F&& f)
{
    QElapsedTimer timer;
    const double cpu = cpu_now_ms();
    const long faults = minor_faults();
    timer.start();
    f();
    return {double(timer.nsecsElapsed()) / 1e6, cpu_now_ms() - cpu, minor_faults() - faults};
}

void report(const char* what, const Timing& t)
{
    std::printf("%s: %.3f ms (CPU %.3f ms, %ld page faults)\n", what, t.wall_ms, t.cpu_ms, t.faults);
}

/// Median of `runs` timings of `f`, in microseconds.
template <typename F>
double median_us(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f(i);
        times.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const QString kind = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("ordinary");
    const qint64 megabytes = argc > 2 ? QByteArray(argv[2]).toLongLong() : (kind == QLatin1String("line") ? 20 : 100);
    const qint64 bytes = megabytes * 1000 * 1000;
    const QString path = input_file(kind, bytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    // Preparing the input may have read it whole: the peak counts from here.
    QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
    if (clear_refs.open(QIODevice::WriteOnly))
        clear_refs.write("5");
    clear_refs.close();
    const qint64 base_kib = status_kib("VmRSS:");

    // Loading: pieces of 1 MiB cut at a code point boundary, as a loader would cut them.
    TextBuffer buffer;
    std::string piece(1 << 20, '\0');
    std::size_t carried = 0;
    const Timing load = timed([&] {
        while (true) {
            const qint64 got = file.read(piece.data() + carried, qint64(piece.size() - carried));
            if (got <= 0)
                break;
            std::size_t end = carried + std::size_t(got);
            std::size_t cut = end;
            while (cut > 0 && (static_cast<unsigned char>(piece[cut - 1]) & 0xC0) == 0x80)
                --cut;
            if (cut > 0 && static_cast<unsigned char>(piece[cut - 1]) >= 0xC0)
                --cut;  // a lead byte whose sequence is not complete yet
            if (std::size_t(got) < piece.size() - carried)
                cut = end;  // the end of the file
            buffer.append(Fragment::from_utf8(std::string_view(piece.data(), cut)));
            carried = end - cut;
            std::memmove(piece.data(), piece.data() + cut, carried);
        }
        if (carried > 0)
            buffer.append(Fragment::from_utf8(std::string_view(piece.data(), carried)));
    });
    const qint64 peak_kib = status_kib("VmHWM:");
    const qint64 after_kib = status_kib("VmRSS:");
    const qint64 lines = buffer.line_count();
    const qint64 characters = buffer.size();
    std::printf("%s, %lld bytes, %lld lines, %lld UTF-16 units\n", qPrintable(kind), buffer.byte_size(), lines,
                characters);
    report("load in 1 MiB fragments", load);
    std::printf("RSS before %.1f MiB, after %.1f MiB, peak %.1f MiB\n", mib(base_kib), mib(after_kib), mib(peak_kib));
    const double held = double(after_kib - base_kib) * 1024.0;
    std::printf("buffer: %.3f x the file; %.2f bytes per line, %.3f bytes per character\n",
                held / double(buffer.byte_size()), held / double(lines), held / double(characters));

    std::mt19937 random(1);
    const auto anywhere = [&] { return qint64(random() % quint64(buffer.size())); };
    std::printf("line_start of a random line: %.2f us\n",
                median_us(20001, [&](int) { (void)buffer.line_start(qint64(random() % quint64(lines))); }));
    std::printf("line_at of a random offset: %.2f us\n",
                median_us(20001, [&](int) { (void)buffer.line_at(anywhere()); }));
    std::printf("offset_to_point / point_to_offset of a random offset: %.2f us\n", median_us(20001, [&](int) {
                    (void)buffer.point_to_offset(buffer.offset_to_point(anywhere()));
                }));
    std::printf("at() of a random offset: %.2f us\n", median_us(20001, [&](int) { (void)buffer.at(anywhere()); }));
    std::printf("text() of 2,000 units at a random offset: %.2f us\n",
                median_us(2001, [&](int) { const qint64 at = anywhere();
                    (void)buffer.text(at, at + 2000).size(); }));
    const qint64 middle = buffer.size() / 2;
    std::printf("insert of one character in the middle: %.2f us (median of 2001 typed there)\n",
                median_us(2001, [&](int i) { buffer.insert(middle + i, QStringLiteral("x"), TextBuffer::EditKind::typing); }));
    buffer.break_undo_merge();
    std::printf("insert of one character at a random place: %.2f us\n",
                median_us(2001, [&](int) { buffer.insert(anywhere(), QStringLiteral("y")); }));
    std::printf("remove of one character at a random place: %.2f us\n", median_us(2001, [&](int) {
                    const qint64 at = anywhere();
                    buffer.remove(at, at + 1);
                }));
    std::printf("trimmed_bounds: %.2f us\n", median_us(11, [&](int) { (void)buffer.trimmed_bounds(); }));
    qint64 written = 0;
    report("read_utf8 of the whole text", timed([&] {
               buffer.read_utf8(0, buffer.size(), [&](std::string_view s) { written += qint64(s.size()); });
           }));
    buffer.clear_undo();
    const qint64 size = buffer.size();
    report("remove of the whole text", timed([&] { buffer.remove(0, size); }));
    report("its undo", timed([&] { buffer.undo(); }));
    report("its redo", timed([&] { buffer.redo(); }));
    buffer.undo();
    const QString pasted = buffer.all_text();
    std::printf("paste of %lld units (a QString) in the middle:\n", pasted.size());
    report("  the paste", timed([&] {
               buffer.begin_undo_group();
               buffer.insert(middle, pasted);
               buffer.end_undo_group();
           }));
    report("  its undo", timed([&] { buffer.undo(); }));
    report("  its redo", timed([&] { buffer.redo(); }));
    std::printf("  RSS now %.1f MiB\n", mib(status_kib("VmRSS:")));
    report("destroying the buffer", timed([&] { buffer.clear(); }));
    return written == 0;
}
