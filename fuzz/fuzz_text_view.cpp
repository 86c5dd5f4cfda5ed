// The text area against QPlainTextEdit, driven by the fuzzer's bytes: the same random driver as
// tests/text/tst_text_view_oracle.cpp (keys, typing, input-method events, clicks, drags,
// clipboard, resizes), each byte one of its decisions. A difference outside the table of intended
// ones, or a broken invariant of the view, is reported as a crash with the steps that led to it.
#include "../tests/support/text_view_oracle.h"
#include "require.h"

#include <QApplication>

#include <cstdint>
#include <cstdio>

namespace {

int argument_count = 1;
char program_name[] = "fuzz_text_view";
char* arguments[] = {program_name, nullptr};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: a static one would go after Qt's own globals at exit and crash there.
    new QApplication(argument_count, arguments);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vexlin::oracle;
    ByteChoices choices(data, size);
    const QString start = start_text(choices);
    const int width = int(160 + choices.below(400));
    const QSize area(width, int(80 + choices.below(300)));
    const bool wrap = choices.below(4) != 0;
    Pair pair(start, area, wrap);
    QString done = QStringLiteral("start text: %1\n").arg(Step::typing(start).describe().mid(5));
    for (int i = 0; i < 300 && !choices.exhausted(); ++i) {
        const Step step = next_step(choices, pair.view());
        done += QStringLiteral("%1: %2\n").arg(i).arg(step.describe());
        if (const std::optional<QString> found = pair.apply(step)) {
            std::fprintf(stderr, "%s×%d, %s\n%s\nat step %d: %s\n", qPrintable(QString::number(area.width())),
                         area.height(), wrap ? "wrapped" : "not wrapped", qPrintable(done), i, qPrintable(*found));
            require(false, "the text area differs from QPlainTextEdit");
        }
    }
    return 0;
}
