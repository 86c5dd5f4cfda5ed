// The .docx reader on whole packages: broken zip structures, bad CRCs, odd entry names,
// relationships that point anywhere.
#include "documents/docx.h"
#include "require.h"

#include <cstdint>
#include <stdexcept>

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
