// The reader: the package's main part, its body read in place, decoded as a text file is.
#include "documents/docx.h"

#include "core/errors.h"
#include "core/text_codec.h"
#include "documents/docx_body.h"
#include "documents/docx_chunks.h"
#include "documents/docx_data_store.h"
#include "documents/docx_failure.h"
#include "documents/docx_package.h"
#include "documents/docx_xml.h"
#include "documents/docx_zip.h"

#include <pugixml.hpp>

#include <string>

namespace vexlin::docx {

std::string read_utf8(const QByteArray& package)
{
    const Archive archive = open_archive(std::string_view(package.constData(), std::size_t(package.size())));
    const zip_int64_t index = locate_document_part(archive.get());
    if (index < 0)
        fail("the package has no document part");
    std::string xml = read_entry(archive.get(), zip_uint64_t(index), "the document part", max_document_part_bytes);
    pugi::xml_document doc;
    parse_xml(doc, xml, "the document part");
    // The text can take at most the size of the part it comes from, imported parts aside.
    std::string out;
    out.reserve(xml.size());
    Budget budget;
    ChunkSource chunks(archive.get(), entry_name(archive.get(), zip_uint64_t(index)), budget);
    DataStore data(archive.get(), budget);
    BodyReader(out, &chunks, &data).read(doc.document_element(), true);
    return out;
}

QString read_text(const QByteArray& package)
{
    const std::string text = read_utf8(package);
    // Checked as it is decoded: text that is not UTF-8 is refused as plain text is.
    ContentDecoder decoder(QString(), QString::fromLatin1(invalid_text_reason));
    try {
        QString decoded = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
        decoder.finish();
        return decoded;
    } catch (const Failure&) {
        fail(invalid_text_reason);
    }
}

}  // namespace vexlin::docx
