// docx-read: one .docx package read through the editor's own open path (load_docx_file into a text
// area, as File > Open does), its text written to standard output as UTF-8. scripts/docx-corpus.py
// runs it once per file, so that a file that crashes or hangs the reader ends this process only.
//
//   docx-read FILE.docx
//
// Exit status 0: the text is on standard output. 2: the editor refused the file; its reason is on
// standard error. The last line on standard error is "took MS ms, peak KIB KiB" either way.
#include "core/errors.h"
#include "core/text_area.h"
#include "documents/document_loader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QWidget>

#include <cstdio>

namespace {

long peak_rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: docx-read FILE.docx\n");
        return 64;
    }
    QWidget window;
    vexlin::TextArea area(&window);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    try {
        vexlin::load_docx_file(area, args[1], &window);
        const QByteArray text = area.content().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    } catch (const vexlin::Failure& failure) {
        std::fprintf(stderr, "refused: %s\n", failure.what());
        status = 2;
    }
    std::fprintf(stderr, "took %lld ms, peak %ld KiB\n", static_cast<long long>(clock.elapsed()), peak_rss_kib());
    return status;
}
