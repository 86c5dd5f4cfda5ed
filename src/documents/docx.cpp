#include "documents/docx.h"

#include "app/errors.h"
#include "documents/text_codec.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexlin::docx {
namespace {

constexpr const char* word_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view strict_word_ns = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view markup_compatibility_ns = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr const char* default_document_part = "word/document.xml";

struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscarder>;
using ArchiveFile = std::unique_ptr<zip_file_t, FileCloser>;
using Source = std::unique_ptr<zip_source_t, SourceFreer>;

[[noreturn]] void fail(const std::string& reason) { throw std::runtime_error(reason); }

std::string take_message(zip_error_t& error)
{
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return message;
}

Archive open_archive(const QByteArray& package)
{
    if (package.isEmpty())
        fail("not a zip archive: the data is empty");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.constData(), zip_uint64_t(package.size()), 0, &error);
    if (!source)
        fail("cannot read the zip archive: " + take_message(error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        fail("not a valid zip archive: " + take_message(error));
    }
    zip_error_fini(&error);
    return Archive(archive);
}

/// Inflates an entry chunk by chunk into `sink`, refusing it once it grows past `bound`.
template <class Sink>
void inflate(zip_t* archive, zip_uint64_t index, const std::string& label, zip_uint64_t bound, Sink&& sink)
{
    ArchiveFile file(zip_fopen_index(archive, index, 0));
    if (!file)
        fail(label + " cannot be opened: " + zip_strerror(archive));
    std::array<char, 64 * 1024> chunk;
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0)
            fail(label + " cannot be inflated: " + zip_file_strerror(file.get()));
        if (n == 0)
            return;
        total += zip_uint64_t(n);
        if (total > bound)
            fail(label + " inflates to more than its zip header declares");
        sink(chunk.data(), size_t(n));
    }
}

/// The whole inflated entry. The size in the zip header is checked against the limit first, and the
/// reading is bounded by it too, because the header may understate what the stream inflates to.
/// Where the declared size could hold more tags than the limit, a first pass keeps nothing: it
/// measures the part and counts its tags, so that a part over a limit costs no memory and the
/// second pass allocates once. A smaller part is read once, into room for its declared size.
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& label)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        fail(label + " cannot be examined: " + zip_strerror(archive));
    auto bound = zip_uint64_t(max_document_part_bytes);
    if (stat.valid & ZIP_STAT_SIZE) {
        if (stat.size > bound)
            fail(label + " is larger than the limit of "
                 + std::to_string(max_document_part_bytes / (1024 * 1024)) + " MiB");
        bound = stat.size;
    }

    std::string data;
    if ((stat.valid & ZIP_STAT_SIZE) && bound <= zip_uint64_t(max_part_tags)) {
        // Every tag takes a byte at least: these bytes cannot hold too many.
        data.reserve(bound);
        inflate(archive, index, label, bound, [&](const char* chunk, size_t n) { data.append(chunk, n); });
        return data;
    }
    zip_uint64_t size = 0;
    qint64 tags = 0;
    inflate(archive, index, label, bound, [&](const char* chunk, size_t n) {
        size += n;
        tags += std::count(chunk, chunk + n, '<');
        if (tags > max_part_tags)
            fail(label + " has more than " + std::to_string(max_part_tags) + " tags");
    });
    data.reserve(size);
    inflate(archive, index, label, size, [&](const char* chunk, size_t n) { data.append(chunk, n); });
    return data;
}

/// Parses in place. Whitespace-only text is kept because a run of spaces is content; text embedded
/// in its element saves a node per run. Packages may not carry a DTD at all (Word refuses them too),
/// so one is refused instead of leaving entity references as literal text; pugixml would neither
/// expand nor fetch them either way.
void parse_xml(pugi::xml_document& doc, std::string& xml, const std::string& label)
{
    const pugi::xml_parse_result result = doc.load_buffer_inplace(
        xml.data(), xml.size(),
        pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_embed_pcdata | pugi::parse_doctype);
    if (!result)
        fail(label + " is not well-formed XML: " + result.description() + " at offset "
             + std::to_string(result.offset));
    for (const pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_doctype)
            fail(label + " has a DTD, which a package may not contain");
    }
}

std::string_view local_name(std::string_view name)
{
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

/// The package's main part as the relationships name it; the usual location when they do not.
zip_int64_t locate_document_part(zip_t* archive)
{
    const zip_int64_t rels_index = zip_name_locate(archive, "_rels/.rels", ZIP_FL_NOCASE);
    if (rels_index >= 0) {
        const std::string label = "the package relationships part";
        std::string xml = read_entry(archive, zip_uint64_t(rels_index), label);
        pugi::xml_document rels;
        parse_xml(rels, xml, label);
        for (const pugi::xml_node rel : rels.document_element().children()) {
            if (local_name(rel.name()) != "Relationship"
                || !std::string_view(rel.attribute("Type").value()).ends_with("/officeDocument")
                || std::string_view(rel.attribute("TargetMode").value()) == "External")
                continue;
            std::string target = QByteArray::fromPercentEncoding(rel.attribute("Target").value()).toStdString();
            // Targets here are relative to the package root; a leading "/" or "./" says the same.
            if (target.starts_with('/'))
                target.erase(0, 1);
            else if (target.starts_with("./"))
                target.erase(0, 2);
            const zip_int64_t index = zip_name_locate(archive, target.c_str(), ZIP_FL_NOCASE);
            if (index >= 0)
                return index;
        }
    }
    return zip_name_locate(archive, default_document_part, ZIP_FL_NOCASE);
}

enum class Kind { other, document, body, paragraph, run, text, tab, line_break, skipped };

/// Element kinds by qualified name, with the prefixes the root element declares for the
/// WordprocessingML and markup-compatibility namespaces.
class Vocabulary {
public:
    explicit Vocabulary(pugi::xml_node root)
        : word_(prefix_for(root, {word_ns, strict_word_ns}, "w"))
        , compatibility_(prefix_for(root, {markup_compatibility_ns}, "mc"))
    {
    }

    Kind kind_of(std::string_view name) const
    {
        if (name.starts_with(compatibility_))
            return name.substr(compatibility_.size()) == "Fallback" ? Kind::skipped : Kind::other;
        if (!name.starts_with(word_))
            return Kind::other;
        const std::string_view local = name.substr(word_.size());
        if (local == "p")
            return Kind::paragraph;
        if (local == "r")
            return Kind::run;
        if (local == "t")
            return Kind::text;
        if (local == "tab")
            return Kind::tab;
        if (local == "br" || local == "cr")
            return Kind::line_break;
        if (local == "pPr" || local == "rPr" || local == "delText" || local == "instrText" || local == "sectPr")
            return Kind::skipped;
        if (local == "body")
            return Kind::body;
        if (local == "document")
            return Kind::document;
        return Kind::other;
    }

private:
    /// "prefix:" for the first namespace found, "" for a default namespace.
    static std::string prefix_for(pugi::xml_node root, std::initializer_list<std::string_view> uris,
                                  std::string_view fallback)
    {
        for (const pugi::xml_attribute attribute : root.attributes()) {
            const std::string_view name = attribute.name();
            if (std::find(uris.begin(), uris.end(), std::string_view(attribute.value())) == uris.end())
                continue;
            if (name == "xmlns")
                return {};
            if (name.starts_with("xmlns:"))
                return std::string(name.substr(6)) + ':';
        }
        return std::string(fallback) + ':';
    }

    std::string word_;
    std::string compatibility_;
};

// Document-order traversal through parent links: no recursion and no stack, so nesting depth
// costs nothing.
pugi::xml_node next_after_subtree(pugi::xml_node node, pugi::xml_node root)
{
    for (; node != root; node = node.parent()) {
        if (const pugi::xml_node sibling = node.next_sibling())
            return sibling;
    }
    return {};
}

pugi::xml_node next_in_order(pugi::xml_node node, pugi::xml_node root)
{
    if (const pugi::xml_node child = node.first_child())
        return child;
    return next_after_subtree(node, root);
}

void append_paragraph(pugi::xml_node paragraph, const Vocabulary& words, std::string& out)
{
    for (pugi::xml_node node = paragraph.first_child(); node;) {
        switch (words.kind_of(node.name())) {
        case Kind::text:
            out += node.value();
            for (const pugi::xml_node piece : node.children()) {
                if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                    out += piece.value();
            }
            break;
        case Kind::tab:
            // Only a tab in a run is a character; w:pPr/w:tabs/w:tab defines tab stops.
            if (words.kind_of(node.parent().name()) == Kind::run)
                out += '\t';
            break;
        case Kind::line_break:
            out += '\n';
            break;
        case Kind::paragraph: // a text box inside this paragraph is not part of its text
        case Kind::skipped:
            break;
        default:
            node = next_in_order(node, paragraph);
            continue;
        }
        node = next_after_subtree(node, paragraph);
    }
    out += '\n';
}

/// `room`: what the text can take at most, the size of the part it comes from.
std::string body_text(pugi::xml_node body, const Vocabulary& words, std::size_t room)
{
    std::string out;
    out.reserve(room);
    for (pugi::xml_node node = body.first_child(); node;) {
        switch (words.kind_of(node.name())) {
        case Kind::paragraph:
            append_paragraph(node, words, out);
            [[fallthrough]];
        case Kind::skipped:
            node = next_after_subtree(node, body);
            break;
        default: // tables, rows, cells and content controls hold paragraphs too
            node = next_in_order(node, body);
        }
    }
    return out;
}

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
    rel.append_attribute("Target") = default_document_part;
    return serialized(doc);
}

bool allowed_in_xml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

/// Appends the UTF-8 of one code point, escaped as character data.
void append_character(std::string& out, char32_t c)
{
    if (c < 0x80) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += char(c);
        }
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

/// The document part: one paragraph; each stretch of text opens a run, and the tabs and breaks
/// after it join that run. Written straight out rather than built as a tree first: building the
/// tree of a long text took longer than the compression.
/// XML 1.0 cannot carry some code points at all, not even as character references; they are
/// dropped rather than written into a document no reader accepts.
std::string document_xml(QStringView text)
{
    std::string out;
    out.reserve(size_t(text.size()) * 2 + 1024);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
    out += "<w:document xmlns:w=\"";
    out += word_ns;
    out += "\"><w:body><w:p>";
    const size_t paragraph_start = out.size();
    bool in_run = false;
    bool in_text = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit == '\n' || unit == '\r' || unit == '\t') {
            if (in_text) {
                out += "</w:t>";
                in_text = false;
            }
            if (!in_run) {
                out += "<w:r>";
                in_run = true;
            }
            out += unit == '\t' ? "<w:tab/>" : "<w:br/>";
            // A stray CR LF is one line end, as when reading plain text.
            if (unit == '\r' && i + 1 < size && text[i + 1] == QLatin1Char('\n'))
                ++i;
            continue;
        }
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < size && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(unit, text[++i].unicode());
        else if (QChar::isSurrogate(unit) || !allowed_in_xml(c))
            continue;
        if (!in_text) {
            if (in_run)
                out += "</w:r>";
            out += "<w:r><w:t xml:space=\"preserve\">";
            in_run = in_text = true;
        }
        append_character(out, c);
    }
    if (in_text)
        out += "</w:t>";
    if (in_run)
        out += "</w:r>";
    if (out.size() == paragraph_start) {
        out.pop_back();
        out += "/>";
    } else {
        out += "</w:p>";
    }
    out += "</w:body></w:document>";
    return out;
}

struct Part {
    const char* name;
    std::string bytes;
};

QByteArray zipped(const std::array<Part, 3>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        fail("cannot create the zip archive: " + take_message(error));
    zip_t* opened = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!opened) {
        zip_source_free(buffer);
        fail("cannot create the zip archive: " + take_message(error));
    }
    zip_error_fini(&error);
    // The archive frees its source on close; our extra reference keeps the written bytes readable.
    zip_source_keep(buffer);
    const Source output(buffer);
    Archive archive(opened);

    for (const Part& part : parts) {
        zip_source_t* source = zip_source_buffer(archive.get(), part.bytes.data(), part.bytes.size(), 0);
        if (!source)
            fail("cannot add " + std::string(part.name) + " to the zip archive: " + zip_strerror(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), part.name, source, 0);
        if (index < 0) {
            zip_source_free(source);
            fail("cannot add " + std::string(part.name) + " to the zip archive: " + zip_strerror(archive.get()));
        }
        // The fastest level: on this markup barely larger than the default, and much quicker.
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0)
            fail("cannot compress " + std::string(part.name) + ": " + zip_strerror(archive.get()));
    }
    if (zip_close(archive.get()) != 0)
        fail("cannot write the zip archive: " + std::string(zip_strerror(archive.get())));
    (void)archive.release();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        fail("cannot read back the zip archive: " + std::string(zip_error_strerror(zip_source_error(buffer))));
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    if (read != zip_int64_t(stat.size))
        fail("cannot read back the zip archive: " + std::string(zip_error_strerror(zip_source_error(buffer))));
    return bytes;
}

} // namespace

std::string read_utf8(const QByteArray& package)
{
    std::string xml;
    {
        const Archive archive = open_archive(package);
        const zip_int64_t index = locate_document_part(archive.get());
        if (index < 0)
            fail("the package has no document part");
        xml = read_entry(archive.get(), zip_uint64_t(index), "the document part");
    }
    pugi::xml_document doc;
    parse_xml(doc, xml, "the document part");

    const pugi::xml_node root = doc.document_element();
    const Vocabulary words(root);
    if (words.kind_of(root.name()) != Kind::document)
        fail("the document part is not a word-processing document");
    for (const pugi::xml_node child : root.children()) {
        if (words.kind_of(child.name()) == Kind::body) {
            return body_text(child, words, xml.size());
        }
    }
    fail("the document part has no body");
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

QByteArray write_package(QStringView text)
{
    return zipped({{
        {"[Content_Types].xml", content_types_xml()},
        {"_rels/.rels", package_rels_xml()},
        {default_document_part, document_xml(text)},
    }});
}

} // namespace vexlin::docx
