// The .docx reader on the XML parts themselves: the input becomes word/document.xml of a stored zip
// (or, when it holds a NUL byte, _rels/.rels before it and the document part after it), so every
// mutation reaches the XML parser, the relationship lookup and the paragraph walk instead of dying
// at the zip CRC. After the first NUL, LF NUL LF starts the document part's relationships, and a
// second one a part that w:altChunk may import, stored as word/chunk.htm, word/chunk.txt and
// word/chunk.xml alike; a third one starts customXml/item1.xml, the custom XML part of the store
// {00000000-0000-0000-0000-000000000001} that content controls may bind to.
// What reads successfully must also survive a save and read back the same.
#include "documents/docx.h"
#include "require.h"

#include <QGuiApplication>

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view item_rels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
    R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps" )"
    R"(Target="itemProps1.xml"/></Relationships>)";
constexpr std::string_view item_properties =
    R"(<ds:datastoreItem ds:itemID="{00000000-0000-0000-0000-000000000001}" )"
    R"(xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml"/>)";

void add_stored(zip_t* archive, const char* name, const char* data, std::size_t size)
{
    zip_source_t* part = zip_source_buffer(archive, data, size, 0);
    const zip_int64_t index = zip_file_add(archive, name, part, 0);
    require(index >= 0, "cannot add a part");
    require(zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0, "cannot store");
}

QByteArray stored_package(const char* data, std::size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    require(archive != nullptr, "cannot create the package");
    zip_source_keep(buffer);
    const auto* separator = static_cast<const char*>(std::memchr(data, '\0', size));
    if (!separator) {
        add_stored(archive, "word/document.xml", data, size);
    } else {
        add_stored(archive, "_rels/.rels", data, std::size_t(separator - data));
        const std::string_view rest(separator + 1, size - std::size_t(separator + 1 - data));
        constexpr std::string_view part_break("\n\0\n", 3);
        const auto rels_at = rest.find(part_break);
        const std::string_view document = rest.substr(0, rels_at);
        add_stored(archive, "word/document.xml", document.data(), document.size());
        if (rels_at != std::string_view::npos) {
            const std::string_view tail = rest.substr(rels_at + part_break.size());
            const auto chunk_at = tail.find(part_break);
            const std::string_view rels = tail.substr(0, chunk_at);
            add_stored(archive, "word/_rels/document.xml.rels", rels.data(), rels.size());
            if (chunk_at != std::string_view::npos) {
                const std::string_view after = tail.substr(chunk_at + part_break.size());
                const auto item_at = after.find(part_break);
                const std::string_view chunk = after.substr(0, item_at);
                for (const char* name : {"word/chunk.htm", "word/chunk.txt", "word/chunk.xml"})
                    add_stored(archive, name, chunk.data(), chunk.size());
                if (item_at != std::string_view::npos) {
                    const std::string_view item = after.substr(item_at + part_break.size());
                    add_stored(archive, "customXml/item1.xml", item.data(), item.size());
                    add_stored(archive, "customXml/_rels/item1.xml.rels", item_rels.data(), item_rels.size());
                    add_stored(archive, "customXml/itemProps1.xml", item_properties.data(), item_properties.size());
                }
            }
        }
    }
    require(zip_close(archive) == 0, "cannot close the package");

    zip_stat_t stat;
    zip_stat_init(&stat);
    require(zip_source_open(buffer) == 0 && zip_source_stat(buffer, &stat) == 0, "cannot reopen the package");
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    require(zip_source_read(buffer, bytes.data(), stat.size) == zip_int64_t(stat.size), "cannot read the package");
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

/// What a save keeps of a content: line ends as LF, and no character that XML 1.0 cannot hold.
QString storable(const QString& text)
{
    QString kept;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r') {
            kept += QLatin1Char('\n');
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == 0x9 || c == 0xA || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)) {
            kept += text[i];
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            kept += text[i];
            kept += text[++i];
        }
    }
    return kept;
}

}  // namespace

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
    QString text;
    try {
        text = vexlin::docx::read_text(stored_package(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    require(text.isEmpty() || text.endsWith(QLatin1Char('\n')), "a paragraph does not end its line");

    // Saved as one paragraph, the lines come back as breaks and the paragraph adds the last line end.
    text.chop(1);
    const QString saved = storable(text);
    const QString read_back = vexlin::docx::read_text(vexlin::docx::write_package(text));
    require(read_back == saved + QLatin1Char('\n'), "a saved document reads back differently");
    return 0;
}
