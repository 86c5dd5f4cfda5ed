// The .docx reader on whole packages: broken zip structures, bad CRCs, odd entry names,
// relationships that point anywhere.
#include "documents/docx.h"
#include "require.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

// The editor reads a .docx with its GUI application running, which Qt's HTML import of an
// imported part needs for its fonts.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray package = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QString text = vexlin::docx::read_text(package);
        require(text.isEmpty() || text.endsWith(QLatin1Char('\n')), "a paragraph does not end its line");
    } catch (const std::runtime_error&) {
        // A refusal with a reason is the expected end for most inputs; anything else escapes and counts.
    }
    return 0;
}
