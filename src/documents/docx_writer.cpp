// The writer: a minimal package of one paragraph, as small as Word accepts (ECMA-376-1 §11.2).
#include "documents/docx.h"
#include "documents/docx_names.h"
#include "documents/docx_symbols.h"
#include "documents/docx_zip.h"
#include "text/line_ends.h"
#include "text/utf8.h"

#include <pugixml.hpp>

#include <string>

namespace vexlin::docx {
namespace {

constexpr const char* document_part = "word/document.xml";

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { bytes.append(static_cast<const char*>(data), size); }
    std::string bytes;
};

pugi::xml_document new_xml()
{
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    declaration.append_attribute("standalone") = "yes";
    return doc;
}

std::string serialized(const pugi::xml_document& doc, size_t expected_size = 1024)
{
    StringWriter writer;
    writer.bytes.reserve(expected_size);
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.bytes);
}

std::string content_types_xml()
{
    pugi::xml_document doc = new_xml();
    pugi::xml_node types = doc.append_child("Types");
    types.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/content-types";
    auto add_default = [&](const char* extension, const char* type) {
        pugi::xml_node entry = types.append_child("Default");
        entry.append_attribute("Extension") = extension;
        entry.append_attribute("ContentType") = type;
    };
    add_default("rels", "application/vnd.openxmlformats-package.relationships+xml");
    add_default("xml", "application/xml");
    pugi::xml_node main = types.append_child("Override");
    main.append_attribute("PartName") = "/word/document.xml";
    main.append_attribute("ContentType") =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    return serialized(doc);
}

std::string package_rels_xml()
{
    pugi::xml_document doc = new_xml();
    pugi::xml_node rels = doc.append_child("Relationships");
    rels.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
    pugi::xml_node rel = rels.append_child("Relationship");
    rel.append_attribute("Id") = "rId1";
    rel.append_attribute("Type") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    rel.append_attribute("Target") = document_part;
    return serialized(doc);
}

/// Appends the UTF-8 of one code point, escaped as character data.
void append_character(std::string& out, char32_t c)
{
    switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            // ASCII, most of a text, without a call into the encoder for each character.
            if (c < 0x80)
                out += char(c);
            else
                text::utf8::append_code_point(out, c);
    }
}

/// The document part: one paragraph; each stretch of text opens a run, and the tabs and breaks
/// after it join that run. Written straight out as the characters come rather than built as a
/// tree first: building the tree of a long text took longer than the compression.
/// XML 1.0 cannot carry some code points at all, not even as character references; they are
/// dropped rather than written into a document no reader accepts.
class DocumentXml {
public:
    explicit DocumentXml(std::size_t size_hint)
    {
        out_.reserve(size_hint + 1024);
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
        out_ += "<w:document xmlns:w=\"";
        out_ += word_ns;
        out_ += "\"><w:body><w:p>";
        paragraph_start_ = out_.size();
    }

    void put(char32_t c)
    {
        if (c < 0x80) {
            // A stray CR LF is one line end, as when reading plain text.
            char unit;
            char* end = &unit;
            line_ends_.put(char(c), end);
            if (end == &unit)
                return;
            c = char32_t(unit);
            if (c == '\n' || c == '\t') {
                if (in_text_) {
                    out_ += "</w:t>";
                    in_text_ = false;
                }
                if (!in_run_) {
                    out_ += "<w:r>";
                    in_run_ = true;
                }
                out_ += c == '\t' ? "<w:tab/>" : "<w:br/>";
                return;
            }
        } else {
            line_ends_.other();
        }
        if (!allowed_in_xml(c))
            return;
        if (!in_text_) {
            if (in_run_)
                out_ += "</w:r>";
            out_ += "<w:r><w:t xml:space=\"preserve\">";
            in_run_ = in_text_ = true;
        }
        append_character(out_, c);
    }

    std::string finish()
    {
        if (in_text_)
            out_ += "</w:t>";
        if (in_run_)
            out_ += "</w:r>";
        if (out_.size() == paragraph_start_) {
            out_.pop_back();
            out_ += "/>";
        } else {
            out_ += "</w:p>";
        }
        out_ += "</w:body></w:document>";
        return std::move(out_);
    }

private:
    std::string out_;
    std::size_t paragraph_start_ = 0;
    bool in_run_ = false;
    bool in_text_ = false;
    text::LineEnds line_ends_;
};

QByteArray package_of(std::string xml)
{
    return zipped({{
        {"[Content_Types].xml", content_types_xml()},
        {"_rels/.rels", package_rels_xml()},
        {document_part, std::move(xml)},
    }});
}

}  // namespace

QByteArray write_package(QStringView text)
{
    DocumentXml xml(std::size_t(text.size()) * 2);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < size && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(unit, text[++i].unicode());
        xml.put(c);  // a lone half is no character, and XML cannot hold it
    }
    return package_of(xml.finish());
}

QByteArray write_package_utf8(const Utf8Text& pieces, std::size_t size_hint)
{
    DocumentXml xml(size_hint);
    pieces([&xml](std::string_view piece) {
        for (std::size_t i = 0; i < piece.size();) {
            xml.put(text::utf8::decode_at(piece, i));
            i += std::size_t(text::utf8::sequence_length(piece[i]));
        }
    });
    return package_of(xml.finish());
}

}  // namespace vexlin::docx