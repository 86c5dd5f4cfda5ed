#include "documents/docx.h"

#include "core/errors.h"
#include "core/text_codec.h"
#include "text/line_ends.h"
#include "text/utf8.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <QVariant>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& label,
                       qint64 limit = max_document_part_bytes)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        fail(label + " cannot be examined: " + zip_strerror(archive));
    auto bound = zip_uint64_t(limit);
    if (stat.valid & ZIP_STAT_SIZE) {
        if (stat.size > bound)
            fail(label + " is larger than the limit of " + std::to_string(limit / (1024 * 1024)) + " MiB");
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

// Namespaces by URI. The transitional and the strict URI of a vocabulary read the same.
constexpr std::string_view math_ns = "http://schemas.openxmlformats.org/officeDocument/2006/math";
constexpr std::string_view strict_math_ns = "http://purl.oclc.org/ooxml/officeDocument/math";

/// Namespaces whose markup this reader reads, or knows to hold no body text beyond what it reads
/// elsewhere (drawings, shapes and the text boxes it skips): a markup-compatibility choice that
/// requires only these is taken, and their elements are never ignored.
constexpr std::array<std::string_view, 14> other_understood_ns = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://purl.oclc.org/ooxml/drawingml/main",
    "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "http://purl.oclc.org/ooxml/drawingml/picture",
    "urn:schemas-microsoft-com:vml",
    "urn:schemas-microsoft-com:office:office",
    "urn:schemas-microsoft-com:office:word",
};

enum class Space : std::uint8_t { none, word, math, compatibility, understood, other };

Space space_of(std::string_view uri)
{
    if (uri == word_ns || uri == strict_word_ns)
        return Space::word;
    if (uri == math_ns || uri == strict_math_ns)
        return Space::math;
    if (uri == markup_compatibility_ns)
        return Space::compatibility;
    if (std::find(other_understood_ns.begin(), other_understood_ns.end(), uri) != other_understood_ns.end())
        return Space::understood;
    return uri.empty() ? Space::none : Space::other;
}

enum class Kind : std::uint8_t {
    other, document, body, paragraph, run, text, tab, positional_tab, line_break, no_break_hyphen, soft_hyphen,
    symbol, field_char, skipped, deleted, text_box, chunk, ruby, ruby_text, ruby_base,
    math_zone, math_paragraph, math_delimiter, math_argument, math_operator, math_radical,
    alternate_content, choice, fallback,
};

Kind word_kind(std::string_view local)
{
    switch (local.size()) {
    case 1:
        return local == "r" ? Kind::run : local == "t" ? Kind::text : local == "p" ? Kind::paragraph : Kind::other;
    case 2:
        return local == "br" || local == "cr" ? Kind::line_break : local == "rt" ? Kind::ruby_text : Kind::other;
    case 3:
        if (local == "rPr" || local == "pPr")
            return Kind::skipped;
        return local == "tab" ? Kind::tab : local == "sym" ? Kind::symbol : local == "del" ? Kind::deleted : Kind::other;
    case 4:
        return local == "ptab" ? Kind::positional_tab : local == "body" ? Kind::body : local == "ruby" ? Kind::ruby : Kind::other;
    case 6:
        return local == "sectPr" ? Kind::skipped : Kind::other;
    case 7:
        if (local == "fldChar")
            return Kind::field_char;
        if (local == "delText" || local == "rubyPr")
            return Kind::skipped;
        return Kind::other;
    case 8:
        if (local == "moveFrom")
            return Kind::deleted;
        if (local == "altChunk")
            return Kind::chunk;
        if (local == "document")
            return Kind::document;
        return local == "rubyBase" ? Kind::ruby_base : Kind::other;
    case 9:
        return local == "instrText" ? Kind::skipped : Kind::other;
    case 10:
        return local == "softHyphen" ? Kind::soft_hyphen : Kind::other;
    case 11:
        return local == "txbxContent" ? Kind::text_box : Kind::other;
    case 12:
        return local == "delInstrText" ? Kind::skipped : Kind::other;
    case 13:
        return local == "noBreakHyphen" ? Kind::no_break_hyphen : Kind::other;
    default:
        return Kind::other;
    }
}

Kind math_kind(std::string_view local)
{
    if (local == "r")
        return Kind::run;
    if (local == "t")
        return Kind::text;
    if (local == "e")
        return Kind::math_argument;
    if (local.size() > 2 && local.ends_with("Pr")) // properties: formatting and the structures' characters
        return Kind::skipped;
    if (local == "oMath")
        return Kind::math_zone;
    if (local == "oMathPara")
        return Kind::math_paragraph;
    if (local == "d")
        return Kind::math_delimiter;
    if (local == "nary")
        return Kind::math_operator;
    if (local == "rad")
        return Kind::math_radical;
    return Kind::other;
}

struct Name {
    Space space;
    std::string_view uri;
    std::string_view local;
};

/// Code points of the Symbol and Wingdings fonts from 0x20 to 0xFF, as Unicode; 0 where Unicode
/// has no character for the glyph. Symbol follows Adobe's Symbol encoding; Wingdings the usual
/// mapping of its glyphs to Unicode 7 symbols and dingbats.
// clang-format off
constexpr std::array<char32_t, 224> symbol_font = {
    0x20, 0x21, 0x2200, 0x23, 0x2203, 0x25, 0x26, 0x220D,  // 20
    0x28, 0x29, 0x2217, 0x2B, 0x2C, 0x2212, 0x2E, 0x2F,  // 28
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,  // 30
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  // 38
    0x2245, 0x391, 0x392, 0x3A7, 0x394, 0x395, 0x3A6, 0x393,  // 40
    0x397, 0x399, 0x3D1, 0x39A, 0x39B, 0x39C, 0x39D, 0x39F,  // 48
    0x3A0, 0x398, 0x3A1, 0x3A3, 0x3A4, 0x3A5, 0x3C2, 0x3A9,  // 50
    0x39E, 0x3A8, 0x396, 0x5B, 0x2234, 0x5D, 0x22A5, 0x5F,  // 58
    0, 0x3B1, 0x3B2, 0x3C7, 0x3B4, 0x3B5, 0x3C6, 0x3B3,  // 60
    0x3B7, 0x3B9, 0x3D5, 0x3BA, 0x3BB, 0x3BC, 0x3BD, 0x3BF,  // 68
    0x3C0, 0x3B8, 0x3C1, 0x3C3, 0x3C4, 0x3C5, 0x3D6, 0x3C9,  // 70
    0x3BE, 0x3C8, 0x3B6, 0x7B, 0x7C, 0x7D, 0x223C, 0,  // 78
    0, 0, 0, 0, 0, 0, 0, 0,  // 80
    0, 0, 0, 0, 0, 0, 0, 0,  // 88
    0, 0, 0, 0, 0, 0, 0, 0,  // 90
    0, 0, 0, 0, 0, 0, 0, 0,  // 98
    0, 0x3D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x192, 0x2663,  // A0
    0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,  // A8
    0xB0, 0xB1, 0x2033, 0x2265, 0xD7, 0x221D, 0x2202, 0x2022,  // B0
    0xF7, 0x2260, 0x2261, 0x2248, 0x2026, 0, 0, 0x21B5,  // B8
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,  // C0
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,  // C8
    0x2220, 0x2207, 0xAE, 0xA9, 0x2122, 0x220F, 0x221A, 0x22C5,  // D0
    0xAC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,  // D8
    0x22C4, 0x2329, 0, 0, 0, 0x2211, 0, 0,  // E0
    0, 0, 0, 0, 0, 0, 0, 0,  // E8
    0, 0x232A, 0x222B, 0x2320, 0, 0x2321, 0, 0,  // F0
    0, 0, 0, 0, 0, 0, 0, 0,  // F8
};
constexpr std::array<char32_t, 224> wingdings_font = {
    0x20, 0x270F, 0x2702, 0x2701, 0x1F453, 0x1F514, 0x1F4D6, 0,  // 20
    0x260E, 0x2706, 0x2709, 0, 0x1F4EA, 0x1F4EB, 0x1F4EC, 0x1F4ED,  // 28
    0x1F4C1, 0x1F4C2, 0x1F4C4, 0, 0, 0, 0x231B, 0x2328,  // 30
    0, 0, 0x1F4BB, 0, 0x1F4BE, 0, 0x2707, 0x270D,  // 38
    0, 0x270C, 0x1F44C, 0x1F44D, 0x1F44E, 0x261C, 0x261E, 0x261D,  // 40
    0x261F, 0x270B, 0x263A, 0x1F610, 0x2639, 0x1F4A3, 0x2620, 0x2690,  // 48
    0x1F6A9, 0x2708, 0x263C, 0x1F4A7, 0x2744, 0, 0x271E, 0,  // 50
    0x2720, 0x2721, 0x262A, 0x262F, 0x950, 0x2638, 0x2648, 0x2649,  // 58
    0x264A, 0x264B, 0x264C, 0x264D, 0x264E, 0x264F, 0x2650, 0x2651,  // 60
    0x2652, 0x2653, 0x26, 0x26, 0x25CF, 0x274D, 0x25A0, 0x25A1,  // 68
    0, 0x2751, 0x2752, 0x2B27, 0x29EB, 0x25C6, 0x2756, 0x2B25,  // 70
    0x2327, 0x2353, 0x2318, 0x2740, 0x273F, 0x275D, 0x275E, 0x25AF,  // 78
    0x24EA, 0x2460, 0x2461, 0x2462, 0x2463, 0x2464, 0x2465, 0x2466,  // 80
    0x2467, 0x2468, 0x2469, 0x24FF, 0x2776, 0x2777, 0x2778, 0x2779,  // 88
    0x277A, 0x277B, 0x277C, 0x277D, 0x277E, 0x277F, 0, 0,  // 90
    0, 0, 0, 0, 0, 0, 0xB7, 0x2022,  // 98
    0x25AA, 0x25CB, 0x2B55, 0, 0x25C9, 0x25CE, 0, 0x25AA,  // A0
    0x25FB, 0, 0x2726, 0x2605, 0x2736, 0x2734, 0x2739, 0x2735,  // A8
    0, 0x2316, 0x27E1, 0x2311, 0, 0x272A, 0x2730, 0x1F550,  // B0
    0x1F551, 0x1F552, 0x1F553, 0x1F554, 0x1F555, 0x1F556, 0x1F557, 0x1F558,  // B8
    0x1F559, 0x1F55A, 0x1F55B, 0, 0, 0, 0, 0,  // C0
    0, 0, 0, 0, 0, 0, 0, 0,  // C8
    0, 0, 0, 0, 0, 0x232B, 0x2326, 0,  // D0
    0x27A2, 0, 0, 0, 0x27B2, 0, 0, 0,  // D8
    0, 0, 0, 0, 0, 0, 0, 0,  // E0
    0x2794, 0, 0, 0, 0, 0, 0, 0x21E6,  // E8
    0x21E8, 0x21E7, 0x21E9, 0x2B04, 0x21F3, 0x2B00, 0x2B01, 0x2B03,  // F0
    0x2B02, 0x25AD, 0x25AB, 0x2717, 0x2713, 0x2612, 0x2611, 0,  // F8
};
// clang-format on

bool allowed_in_xml(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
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

bool same_ascii_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(uchar(x)) == std::tolower(uchar(y)); });
}

/// The character a w:sym stands for: the code in w:char, through the font's table for Symbol and
/// Wingdings (whose codes Word writes as F020-F0FF or 0020-00FF), else as it stands, which for a
/// symbol font is its private-use code F0xx, as LibreOffice shows it. 0 when no character can be stored.
char32_t symbol_character(std::string_view font, std::string_view code)
{
    if (code.empty() || code.size() > 6)
        return 0;
    char32_t c = 0;
    for (const char digit : code) {
        const int value = std::isdigit(uchar(digit)) ? digit - '0'
            : (std::tolower(uchar(digit)) >= 'a' && std::tolower(uchar(digit)) <= 'f') ? std::tolower(uchar(digit)) - 'a' + 10
                                                                                      : -1;
        if (value < 0)
            return 0;
        c = c * 16 + char32_t(value);
    }
    const bool symbol = same_ascii_text(font, "Symbol");
    const bool wingdings = same_ascii_text(font, "Wingdings");
    const char32_t byte = c & 0xFF;
    if ((symbol || wingdings) && (c & ~char32_t(0xFF)) == (c >= 0x100 ? 0xF000 : 0) && byte >= 0x20) {
        const char32_t mapped = (symbol ? symbol_font : wingdings_font)[byte - 0x20];
        c = mapped ? mapped : 0xF000 | byte;
    }
    return c >= 0x20 && allowed_in_xml(c) ? c : 0;
}

/// What a part imported by w:altChunk holds.
struct Chunk {
    enum class Format { none, html, plain, wordprocessing } format = Format::none;
    std::string bytes;
    std::string label;
};

std::string lower_ascii(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = char(std::tolower(uchar(c)));
    return lowered;
}

/// `target` of a relationship of the part `source`, as a name inside the package; empty if it leaves the package.
std::string resolve_target(std::string_view source, std::string_view target_attribute)
{
    std::string target = QByteArray::fromPercentEncoding(QByteArray(target_attribute.data(), qsizetype(target_attribute.size())))
                             .toStdString();
    std::string path;
    if (target.starts_with('/')) {
        target.erase(0, 1);
    } else {
        const auto slash = source.rfind('/');
        if (slash != std::string_view::npos)
            path = std::string(source.substr(0, slash + 1));
    }
    path += target;
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (segments.empty())
                return {};
            segments.pop_back();
        } else {
            segments.push_back(segment);
        }
    }
    std::string resolved;
    for (const std::string_view segment : segments) {
        if (!resolved.empty())
            resolved += '/';
        resolved += segment;
    }
    return resolved;
}

/// The parts that w:altChunk elements of the main part name, looked up in the package when the
/// first one is met. Together they may inflate to no more than one part may.
class ChunkSource {
public:
    ChunkSource(zip_t* archive, std::string part_name)
        : archive_(archive)
        , part_name_(std::move(part_name))
    {
    }

    Chunk find(std::string_view id)
    {
        load();
        const auto target = targets_.find(std::string(id));
        if (target == targets_.end())
            return {};
        const zip_int64_t index = zip_name_locate(archive_, target->second.c_str(), ZIP_FL_NOCASE);
        if (index < 0)
            return {};
        Chunk chunk;
        chunk.format = format_of(target->second);
        if (chunk.format == Chunk::Format::none)
            return {};
        chunk.label = "the imported part " + target->second;
        // What is left of the budget bounds the reading, so that one part named many times cannot
        // make the text grow without end.
        const auto left = qint64(zip_uint64_t(max_document_part_bytes) - read_bytes_);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)
            && stat.size > zip_uint64_t(left))
            fail("the imported parts together are larger than the limit of "
                 + std::to_string(max_document_part_bytes / (1024 * 1024)) + " MiB");
        const qint64 limit = chunk.format == Chunk::Format::html ? std::min(max_html_chunk_bytes, left) : left;
        chunk.bytes = read_entry(archive_, zip_uint64_t(index), chunk.label, limit);
        read_bytes_ += chunk.bytes.size();
        return chunk;
    }

private:
    void load()
    {
        if (loaded_)
            return;
        loaded_ = true;
        const auto slash = part_name_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : part_name_.substr(0, slash + 1);
        const std::string file = slash == std::string::npos ? part_name_ : part_name_.substr(slash + 1);
        const std::string rels_name = folder + "_rels/" + file + ".rels";
        const zip_int64_t rels_index = zip_name_locate(archive_, rels_name.c_str(), ZIP_FL_NOCASE);
        if (rels_index >= 0) {
            const std::string label = "the document part's relationships";
            std::string xml = read_entry(archive_, zip_uint64_t(rels_index), label);
            pugi::xml_document rels;
            parse_xml(rels, xml, label);
            for (const pugi::xml_node rel : rels.document_element().children()) {
                if (local_name(rel.name()) != "Relationship"
                    || !std::string_view(rel.attribute("Type").value()).ends_with("/aFChunk")
                    || std::string_view(rel.attribute("TargetMode").value()) == "External")
                    continue;
                std::string target = resolve_target(part_name_, rel.attribute("Target").value());
                if (!target.empty())
                    targets_.emplace(rel.attribute("Id").value(), std::move(target));
            }
        }
        const zip_int64_t types_index = zip_name_locate(archive_, "[Content_Types].xml", ZIP_FL_NOCASE);
        if (types_index >= 0 && !targets_.empty()) {
            const std::string label = "the content types part";
            std::string xml = read_entry(archive_, zip_uint64_t(types_index), label);
            pugi::xml_document types;
            parse_xml(types, xml, label);
            for (const pugi::xml_node entry : types.document_element().children()) {
                const std::string_view kind = local_name(entry.name());
                std::string type = lower_ascii(entry.attribute("ContentType").value());
                type.erase(std::min(type.find(';'), type.size()));
                while (!type.empty() && type.back() == ' ')
                    type.pop_back();
                if (kind == "Override")
                    overrides_.emplace(lower_ascii(resolve_target("", entry.attribute("PartName").value())), type);
                else if (kind == "Default")
                    defaults_.emplace(lower_ascii(entry.attribute("Extension").value()), type);
            }
        }
    }

    Chunk::Format format_of(const std::string& name) const
    {
        const std::string lowered = lower_ascii(name);
        const auto dot = lowered.rfind('.');
        const std::string extension = dot == std::string::npos || lowered.find('/', dot) != std::string::npos
            ? std::string()
            : lowered.substr(dot + 1);
        std::string type;
        if (const auto found = overrides_.find(lowered); found != overrides_.end())
            type = found->second;
        else if (const auto by_extension = defaults_.find(extension); by_extension != defaults_.end())
            type = by_extension->second;
        if (type.empty()) {
            if (extension == "htm" || extension == "html" || extension == "xhtml")
                return Chunk::Format::html;
            if (extension == "txt")
                return Chunk::Format::plain;
            return extension == "xml" ? Chunk::Format::wordprocessing : Chunk::Format::none;
        }
        if (type == "text/html" || type == "application/xhtml+xml")
            return Chunk::Format::html;
        if (type == "text/plain")
            return Chunk::Format::plain;
        if (type.ends_with(".main+xml") || type == "application/xml" || type == "text/xml")
            return Chunk::Format::wordprocessing;
        return Chunk::Format::none;
    }

    zip_t* archive_;
    std::string part_name_;
    bool loaded_ = false;
    std::map<std::string, std::string> targets_;
    std::map<std::string, std::string> overrides_;
    std::map<std::string, std::string> defaults_;
    zip_uint64_t read_bytes_ = 0;
};

/// How deep the elements of an HTML text nest, as Qt's HTML import nests them or deeper: an end tag
/// closes up to its element; void elements and "/>" open nothing; a new p, dt or dd closes an open
/// one of its name across inline elements, td and th across those and p, tr across those and cells,
/// li only an li just open; option closes none. Stops counting past `limit`.
std::size_t html_depth(std::string_view html, std::size_t limit)
{
    static constexpr std::array<std::string_view, 16> void_elements = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
        "basefont", "frame"};
    static constexpr std::array<std::string_view, 24> inline_elements = {
        "a", "abbr", "b", "big", "cite", "code", "del", "em", "font", "i", "ins", "kbd", "nobr", "q", "s", "samp",
        "small", "span", "strike", "strong", "sub", "sup", "tt", "u"};
    static constexpr std::array<std::string_view, 4> raw_text = {"script", "style", "textarea", "title"};
    const auto among = [](const auto& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::string_view> open;
    std::size_t deepest = 0;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos && deepest <= limit) {
        const std::string_view rest = html.substr(at);
        if (rest.starts_with("<!--")) {
            const auto end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = rest.starts_with("</");
        std::size_t name_end = at + (closing ? 2 : 1);
        while (name_end < html.size() && (std::isalnum(uchar(html[name_end])) || html[name_end] == '-'))
            ++name_end;
        const std::string_view name = html.substr(at + (closing ? 2 : 1), name_end - at - (closing ? 2 : 1));
        // The tag ends at the first '>' outside quotes.
        std::size_t end = name_end;
        for (char quote = 0; end < html.size() && (quote || html[end] != '>'); ++end) {
            if (html[end] == '"' || html[end] == '\'') {
                if (!quote)
                    quote = html[end];
                else if (quote == html[end])
                    quote = 0;
            }
        }
        at = end + 1;
        if (name.empty())
            continue;
        if (closing) {
            const auto found = std::find(open.rbegin(), open.rend(), name);
            if (found != open.rend())
                open.erase(std::prev(found.base()), open.end());
            continue;
        }
        if (among(void_elements, name) || (end > 0 && end < html.size() && html[end - 1] == '/'))
            continue;
        if (among(raw_text, name)) {
            const auto close = html.find("</" + std::string(name), at);
            at = close == std::string_view::npos ? html.size() : close;
            continue;
        }
        // What an open element of the same name may be closed across.
        const auto crossable = [&](std::string_view element) {
            if (among(inline_elements, element))
                return name != "li";
            if (element == "p")
                return name == "td" || name == "th" || name == "tr";
            return name == "tr" && (element == "td" || element == "th");
        };
        if (name == "p" || name == "dt" || name == "dd" || name == "td" || name == "th" || name == "tr" || name == "li") {
            for (auto element = open.rbegin(); element != open.rend(); ++element) {
                if (*element == name) {
                    open.erase(std::prev(element.base()), open.end());
                    break;
                }
                if (!crossable(*element))
                    break;
            }
        }
        open.push_back(name);
        deepest = std::max(deepest, open.size());
    }
    return deepest;
}

/// HTML read without fetching anything it names: a plain QTextDocument reads local files that a
/// stylesheet link or an image points at.
class HtmlChunk : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

/// The plain text of an imported part that is not WordprocessingML, its lines ending with LF.
QString chunk_text(const Chunk& chunk)
{
    const QByteArrayView bytes(chunk.bytes.data(), qsizetype(chunk.bytes.size()));
    if (chunk.format == Chunk::Format::html) {
        // HTML's own "<!DOCTYPE html>" is its usual first line; declarations inside one are refused
        // as in any other part.
        const QByteArray lowered = bytes.toByteArray().toLower();
        const qsizetype doctype = lowered.indexOf("<!doctype");
        if (doctype >= 0) {
            const qsizetype close = lowered.indexOf('>', doctype);
            const qsizetype subset = lowered.indexOf('[', doctype);
            if (subset >= 0 && (close < 0 || subset < close))
                fail(chunk.label + " has a DTD, which a package may not contain");
        }
        // Qt's HTML import takes time that grows with the depth of every element (see
        // docs/docx-reading.md): a small part nested deep would hold the editor for minutes.
        if (html_depth(std::string_view(lowered.constData(), size_t(lowered.size())), max_html_depth) > size_t(max_html_depth))
            fail(chunk.label + " nests elements deeper than " + std::to_string(max_html_depth) + " levels");
        // Qt's HTML import takes monospace elements (tt, code, pre...) from the platform's fonts, and
        // without a GUI application to hold them it crashes on them.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            fail(chunk.label + " is HTML, which is read only within the application");
        QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
        if (!decoder.isValid())
            decoder = QStringDecoder(QStringConverter::Utf8);
        HtmlChunk document;
        document.setHtml(decoder.decode(bytes));
        // A block a line, as toPlainText gives them, but without the empty blocks that Qt keeps
        // around tables, which no reader sees: an empty one beside a block of another frame.
        QString text;
        const auto frame_of = [](const QTextBlock& block) {
            return block.isValid() ? QTextCursor(block).currentFrame() : nullptr;
        };
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            QString line = block.text();
            if (line.isEmpty()) {
                QTextFrame* frame = frame_of(block);
                const QTextBlock before = block.previous();
                const QTextBlock after = block.next();
                if ((before.isValid() && frame_of(before) != frame) || (after.isValid() && frame_of(after) != frame)
                    || !before.isValid() || !after.isValid())
                    continue;
            }
            line.replace(QChar::Nbsp, u' ');
            line.replace(QChar::LineSeparator, u'\n');
            line.remove(QChar::ObjectReplacementCharacter); // images and other objects
            text += line;
            text += u'\n';
        }
        return text;
    }
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    if (!marked && decoder.hasError())
        text = QString::fromLatin1(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

/// Reads the body's text in one pass in document order, through parent links rather than recursion,
/// so that nesting depth costs no stack; what an element needs done when it ends sits on heap stacks.
class BodyReader {
public:
    BodyReader(std::string& out, ChunkSource* chunks)
        : out_(out)
        , chunks_(chunks)
    {
    }

    /// Appends the text of `root`'s body. When root is not a word-processing document or has no body,
    /// throws if the part is `required`, else returns false.
    bool read(pugi::xml_node root, bool required)
    {
        declare(root);
        if (!is(root, Space::word, "document")) {
            if (required)
                fail("the document part is not a word-processing document");
            return false;
        }
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            declare(child);
            if (is(child, Space::word, "body")) {
                walk(child);
                return true;
            }
            leave_scope(child);
        }
        if (required)
            fail("the document part has no body");
        return false;
    }

private:
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
        Space space;
    };
    /// A namespace and a local name; "*" for every element of the namespace.
    using ProcessedContent = std::pair<std::string_view, std::string_view>;
    struct Scope {
        pugi::xml_node element;
        std::size_t declared, ignorable, processed;
    };
    enum class Ending : std::uint8_t { paragraph, ruby, ruby_text, characters };
    struct Pending {
        pugi::xml_node element;
        Ending ending;
        std::string_view characters = {};
        std::string_view separator = {}; // between the arguments of a delimiter
    };

    bool is(pugi::xml_node element, Space space, std::string_view local)
    {
        const Name name = name_of(element.name());
        return name.space == space && name.local == local;
    }

    void walk(pugi::xml_node root)
    {
        pugi::xml_node node = root.first_child();
        while (node) {
            if (const pugi::xml_node next = enter(node)) {
                node = next;
                continue;
            }
            leave(node);
            for (;;) {
                if (const pugi::xml_node sibling = node.next_sibling()) {
                    node = sibling;
                    break;
                }
                node = node.parent();
                if (node == root || !node)
                    return;
                leave(node);
            }
        }
    }

    /// Takes in `node` and returns the node to go on with inside it, or null to pass over its content.
    pugi::xml_node enter(pugi::xml_node node)
    {
        // Only elements have names here: the parse keeps neither comments nor processing instructions.
        const char* qualified = node.name();
        if (!*qualified)
            return {};
        declare(node);
        const Name name = name_of(qualified);
        Kind kind = Kind::other;
        switch (name.space) {
        case Space::word:
            kind = word_kind(name.local);
            break;
        case Space::math:
            kind = math_kind(name.local);
            break;
        case Space::compatibility:
            kind = name.local == "AlternateContent" ? Kind::alternate_content
                : name.local == "Choice"            ? Kind::choice
                : name.local == "Fallback"          ? Kind::fallback
                                                    : Kind::other;
            break;
        case Space::none:
        case Space::other:
            if (ignored(name.uri)) // its content is read only where mc:ProcessContent names the element
                return processed(name) ? node.first_child() : pugi::xml_node();
            break;
        case Space::understood:
            break;
        }

        switch (kind) {
        case Kind::paragraph:
            begin_paragraph(node);
            break;
        case Kind::text:
            if (emitting()) {
                out_ += node.value();
                for (const pugi::xml_node piece : node.children()) {
                    if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                        out_ += piece.value();
                }
            }
            return {};
        case Kind::tab: {
            // Only a tab in a run is a character; w:pPr/w:tabs/w:tab defines tab stops.
            const Name parent = name_of(node.parent().name());
            if (emitting() && (parent.space == Space::word || parent.space == Space::math) && parent.local == "r")
                out_ += '\t';
            return {};
        }
        case Kind::positional_tab:
            put("\t");
            return {};
        case Kind::line_break:
            put("\n");
            return {};
        case Kind::no_break_hyphen:
            put("\u2011");
            return {};
        case Kind::soft_hyphen:
            put("\u00AD");
            return {};
        case Kind::symbol:
            if (emitting()) {
                if (const char32_t c = symbol_character(attribute(node, "font"), attribute(node, "char")))
                    append_utf8(out_, c);
            }
            return {};
        case Kind::field_char:
            field_character(attribute(node, "fldCharType"));
            return {};
        case Kind::skipped:
        case Kind::deleted:
        case Kind::text_box:
            return {};
        case Kind::chunk:
            import_chunk(attribute(node, "id"));
            return {};
        case Kind::ruby:
            // A ruby inside a reading is read as it stands: one reading is held back at a time.
            if (!ruby_) {
                ruby_ = node;
                reading_.clear();
                pending_.push_back({node, Ending::ruby});
            }
            break;
        case Kind::ruby_text:
            if (ruby_ && !ruby_text_ && node.parent() == ruby_) {
                ruby_text_ = node;
                ruby_text_start_ = out_.size();
                pending_.push_back({node, Ending::ruby_text});
            }
            break;
        case Kind::math_zone:
        case Kind::math_paragraph:
            if (paragraph_depth_ == 0) // an equation outside a paragraph stands as one
                begin_paragraph(node);
            else if (kind == Kind::math_zone && is(node.parent(), Space::math, "oMathPara")
                     && follows(node, Space::math, "oMath"))
                put("\n"); // equations of one display each take a line
            break;
        case Kind::math_delimiter: {
            const pugi::xml_node properties = child_element(node, Space::math, "dPr");
            put(math_character(properties, "begChr", "("));
            pending_.push_back({node, Ending::characters, math_character(properties, "endChr", ")"),
                                math_character(properties, "sepChr", "|")});
            break;
        }
        case Kind::math_argument: {
            // A delimiter's arguments are its children: its own entry is the last one pending.
            const Name parent = name_of(node.parent().name());
            if (parent.space == Space::math && parent.local == "d" && !pending_.empty()
                && pending_.back().element == node.parent() && follows(node, Space::math, "e"))
                put(pending_.back().separator);
            else if (parent.space == Space::math && parent.local == "rad")
                put("\u221A");
            break;
        }
        case Kind::math_operator:
            put(math_character(child_element(node, Space::math, "naryPr"), "chr", "\u222B"));
            break;
        case Kind::alternate_content:
            chosen_ = choice_of(node);
            return chosen_;
        case Kind::choice:
        case Kind::fallback:
            // Entered only as the alternative chosen; the others are passed over.
            if (node != chosen_)
                return {};
            chosen_ = {};
            break;
        default:
            break;
        }
        return node.first_child();
    }

    void leave(pugi::xml_node node)
    {
        if (!pending_.empty() && pending_.back().element == node) {
            const Pending done = pending_.back();
            pending_.pop_back();
            switch (done.ending) {
            case Ending::paragraph:
                end_paragraph();
                break;
            case Ending::ruby_text:
                reading_.assign(out_, ruby_text_start_);
                out_.resize(ruby_text_start_);
                line_start_ = std::min(line_start_, out_.size());
                ruby_text_ = {};
                break;
            case Ending::ruby:
                if (!reading_.empty() && emitting()) {
                    out_ += '(';
                    out_ += reading_;
                    out_ += ')';
                }
                ruby_ = {};
                break;
            case Ending::characters:
                put(done.characters);
                break;
            }
        }
        leave_scope(node);
    }

    void leave_scope(pugi::xml_node node)
    {
        if (!scopes_.empty() && scopes_.back().element == node) {
            const Scope& scope = scopes_.back();
            for (; declared_.size() > scope.declared; declared_.pop_back())
                bindings_[declared_.back()].pop_back();
            for (; ignorable_log_.size() > scope.ignorable; ignorable_log_.pop_back())
                --ignorable_[ignorable_log_.back()];
            for (; processed_log_.size() > scope.processed; processed_log_.pop_back())
                --processed_[processed_log_.back()];
            scopes_.pop_back();
            cached_prefix_ = nullptr;
        }
    }

    bool emitting() const { return paragraph_depth_ > 0 && fields_in_code_ == 0; }

    void put(std::string_view text)
    {
        if (emitting())
            out_ += text;
    }

    /// A paragraph inside a paragraph (which no producer writes, but a damaged file may hold) is read
    /// as one of its own: the text before it ends a line, and an outer paragraph that holds nothing
    /// but paragraphs adds no empty line of its own.
    void begin_paragraph(pugi::xml_node node)
    {
        if (paragraph_depth_ > 0 && out_.size() != line_start_)
            out_ += '\n';
        ++paragraph_depth_;
        line_start_ = out_.size();
        just_began_ = true;
        pending_.push_back({node, Ending::paragraph});
    }

    void end_paragraph()
    {
        if (out_.size() != line_start_ || just_began_)
            out_ += '\n';
        --paragraph_depth_;
        line_start_ = out_.size();
        just_began_ = false;
    }

    /// Everything between a field's begin and its separate is its code, fields nested in it included;
    /// a field with no separate has no result.
    void field_character(std::string_view type)
    {
        if (type == "begin") {
            fields_.push_back(true);
            ++fields_in_code_;
        } else if (type == "separate") {
            if (!fields_.empty() && fields_.back()) {
                fields_.back() = false;
                --fields_in_code_;
            }
        } else if (type == "end") {
            if (!fields_.empty()) {
                if (fields_.back())
                    --fields_in_code_;
                fields_.pop_back();
            }
        }
    }

    /// The imported part's paragraphs in place of the w:altChunk. Parts are imported from the main
    /// part only, so that a part cannot import itself.
    void import_chunk(std::string_view id)
    {
        if (!chunks_ || fields_in_code_ > 0)
            return;
        Chunk chunk = chunks_->find(id);
        if (chunk.format == Chunk::Format::none)
            return;
        if (paragraph_depth_ > 0 && out_.size() != line_start_)
            out_ += '\n';
        if (chunk.format == Chunk::Format::wordprocessing) {
            pugi::xml_document doc;
            parse_xml(doc, chunk.bytes, chunk.label);
            BodyReader(out_, nullptr).read(doc.document_element(), false);
        } else {
            const QString text = chunk_text(chunk);
            if (!text.isEmpty()) {
                out_ += text.toStdString();
                if (out_.back() != '\n')
                    out_ += '\n';
            }
        }
        line_start_ = out_.size();
        just_began_ = false;
    }

    /// The first mc:Choice whose every required prefix names a namespace this reader understands,
    /// else the mc:Fallback, else nothing.
    pugi::xml_node choice_of(pugi::xml_node alternate)
    {
        pugi::xml_node fallback;
        for (pugi::xml_node child = alternate.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            // Named and resolved with the child's own declarations in scope.
            declare(child);
            const Name name = name_of(child.name());
            const bool choice = name.space == Space::compatibility && name.local == "Choice";
            if (!fallback && name.space == Space::compatibility && name.local == "Fallback")
                fallback = child;
            bool understood = choice;
            if (choice) {
                for_each_word(child.attribute("Requires").value(), [&](std::string_view prefix) {
                    if (understood) {
                        const Space space = binding_of(prefix).space;
                        understood = space != Space::none && space != Space::other;
                    }
                });
            }
            leave_scope(child);
            if (understood)
                return child;
        }
        return fallback;
    }

    template <class Function>
    static void for_each_word(std::string_view list, Function&& function)
    {
        while (!list.empty()) {
            const auto start = list.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos)
                return;
            list.remove_prefix(start);
            const auto end = std::min(list.find_first_of(" \t\r\n"), list.size());
            function(list.substr(0, end));
            list.remove_prefix(end);
        }
    }

    /// Namespace declarations and markup-compatibility attributes of an element being entered.
    void declare(pugi::xml_node node)
    {
        if (!node.first_attribute()) // most elements of a body
            return;
        bool opened = false;
        const auto open = [&] {
            if (!opened)
                scopes_.push_back({node, declared_.size(), ignorable_log_.size(), processed_log_.size()});
            opened = true;
            cached_prefix_ = nullptr;
        };
        bool compatibility_attributes = false;
        for (const pugi::xml_attribute attribute : node.attributes()) {
            const std::string_view name = attribute.name();
            if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':')) {
                open();
                const std::string_view uri = attribute.value();
                const std::string_view prefix = name.size() == 5 ? std::string_view() : name.substr(6);
                bindings_[prefix].push_back({prefix, uri, space_of(uri)});
                declared_.push_back(prefix);
            } else if (name.ends_with(":Ignorable") || name.ends_with(":ProcessContent")) {
                compatibility_attributes = true;
            }
        }
        if (!compatibility_attributes)
            return;
        for (const pugi::xml_attribute attribute : node.attributes()) {
            const std::string_view name = attribute.name();
            const auto colon = name.find(':');
            if (colon == std::string_view::npos || binding_of(name.substr(0, colon)).space != Space::compatibility)
                continue;
            const std::string_view local = name.substr(colon + 1);
            if (local == "Ignorable") {
                open();
                for_each_word(attribute.value(), [&](std::string_view prefix) {
                    const Binding binding = binding_of(prefix);
                    if (!binding.uri.empty()) {
                        ++ignorable_[binding.uri];
                        ignorable_log_.push_back(binding.uri);
                    }
                });
            } else if (local == "ProcessContent") {
                open();
                for_each_word(attribute.value(), [&](std::string_view qualified) {
                    const auto separator = qualified.find(':');
                    if (separator == std::string_view::npos)
                        return;
                    const Binding binding = binding_of(qualified.substr(0, separator));
                    if (!binding.uri.empty()) {
                        const ProcessedContent entry{binding.uri, qualified.substr(separator + 1)};
                        ++processed_[entry];
                        processed_log_.push_back(entry);
                    }
                });
            }
        }
    }

    /// The in-scope declaration of `prefix`. Undeclared "w", "m" and "mc" take their usual
    /// namespaces, as producers that leave them out mean them.
    Binding binding_of(std::string_view prefix) const
    {
        if (const auto found = bindings_.find(prefix); found != bindings_.end() && !found->second.empty())
            return found->second.back();
        if (prefix == "w")
            return {prefix, word_ns, Space::word};
        if (prefix == "m")
            return {prefix, math_ns, Space::math};
        if (prefix == "mc")
            return {prefix, markup_compatibility_ns, Space::compatibility};
        return {prefix, {}, Space::none};
    }

    /// The element's name resolved by the declarations in scope; the last prefix looked up is kept,
    /// since nearly every element of a part shares one.
    Name name_of(const char* qualified)
    {
        const std::string_view name = qualified;
        const auto colon = name.find(':');
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (cached_prefix_ && prefix == std::string_view(cached_prefix_, cached_prefix_size_))
            return with_local(cached_, local);
        cached_ = binding_of(prefix);
        cached_prefix_ = qualified;
        cached_prefix_size_ = prefix.size();
        return with_local(cached_, local);
    }

    static Name with_local(const Binding& binding, std::string_view local) { return {binding.space, binding.uri, local}; }

    bool ignored(std::string_view uri) const
    {
        const auto found = ignorable_.find(uri);
        return found != ignorable_.end() && found->second > 0;
    }

    bool processed(const Name& name) const
    {
        const auto named = [&](std::string_view local) {
            const auto found = processed_.find({name.uri, local});
            return found != processed_.end() && found->second > 0;
        };
        return named(name.local) || named("*");
    }

    /// An attribute by local name, whatever its prefix: WordprocessingML attributes are all in its namespace.
    static std::string_view attribute(pugi::xml_node node, std::string_view local)
    {
        for (const pugi::xml_attribute attribute : node.attributes()) {
            if (local_name(attribute.name()) == local)
                return attribute.value();
        }
        return {};
    }

    /// Whether an element of `local` in `space` comes before `node` among its siblings.
    bool follows(pugi::xml_node node, Space space, std::string_view local)
    {
        for (pugi::xml_node sibling = node.previous_sibling(); sibling; sibling = sibling.previous_sibling()) {
            if (sibling.type() == pugi::node_element && is(sibling, space, local))
                return true;
        }
        return false;
    }

    pugi::xml_node child_element(pugi::xml_node node, Space space, std::string_view local)
    {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element && is(child, space, local))
                return child;
        }
        return {};
    }

    /// A structure's character from its properties (an empty m:val draws none), else its default.
    std::string_view math_character(pugi::xml_node properties, std::string_view local, std::string_view otherwise)
    {
        const pugi::xml_node element = properties ? child_element(properties, Space::math, local) : pugi::xml_node();
        return element ? attribute(element, "val") : otherwise;
    }

    std::string& out_;
    ChunkSource* chunks_;

    // Declarations in scope, by prefix, innermost last; each list of what an element declared, so
    // that leaving it takes back exactly that. Counted rather than searched: a deep part may
    // declare at every level.
    std::unordered_map<std::string_view, std::vector<Binding>> bindings_;
    std::vector<std::string_view> declared_;
    std::unordered_map<std::string_view, std::size_t> ignorable_;
    std::vector<std::string_view> ignorable_log_;
    std::map<ProcessedContent, std::size_t> processed_;
    std::vector<ProcessedContent> processed_log_;
    std::vector<Scope> scopes_;
    const char* cached_prefix_ = nullptr;
    std::size_t cached_prefix_size_ = 0;
    Binding cached_;

    std::vector<Pending> pending_;
    int paragraph_depth_ = 0;
    std::size_t line_start_ = 0;
    bool just_began_ = false;

    std::vector<bool> fields_; // open fields, innermost last: true while in its code
    std::size_t fields_in_code_ = 0;

    pugi::xml_node chosen_;
    pugi::xml_node ruby_;
    pugi::xml_node ruby_text_;
    std::size_t ruby_text_start_ = 0;
    std::string reading_;
};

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

/// Appends the UTF-8 of one code point, escaped as character data.
void append_character(std::string& out, char32_t c)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: append_utf8(out, c);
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

QByteArray package_of(std::string document_part)
{
    return zipped({{
        {"[Content_Types].xml", content_types_xml()},
        {"_rels/.rels", package_rels_xml()},
        {default_document_part, std::move(document_part)},
    }});
}

} // namespace

std::string read_utf8(const QByteArray& package)
{
    const Archive archive = open_archive(package);
    const zip_int64_t index = locate_document_part(archive.get());
    if (index < 0)
        fail("the package has no document part");
    std::string xml = read_entry(archive.get(), zip_uint64_t(index), "the document part");
    pugi::xml_document doc;
    parse_xml(doc, xml, "the document part");
    // The text can take at most the size of the part it comes from, imported parts aside.
    std::string out;
    out.reserve(xml.size());
    ChunkSource chunks(archive.get(), zip_get_name(archive.get(), zip_uint64_t(index), 0));
    BodyReader(out, &chunks).read(doc.document_element(), true);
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

} // namespace vexlin::docx
