#include "documents/docx_body.h"

#include "documents/docx_chunk_text.h"
#include "documents/docx_failure.h"
#include "documents/docx_symbols.h"
#include "documents/docx_xml.h"
#include "text/utf8.h"

#include <algorithm>

namespace vexlin::docx {
namespace {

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
            return local == "tab"   ? Kind::tab
                   : local == "sym" ? Kind::symbol
                   : local == "del" ? Kind::deleted
                                    : Kind::other;
        case 4:
            return local == "ptab"   ? Kind::positional_tab
                   : local == "body" ? Kind::body
                   : local == "ruby" ? Kind::ruby
                                     : Kind::other;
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
    if (local.size() > 2 && local.ends_with("Pr"))  // properties: formatting and the structures' characters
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

}  // namespace

BodyReader::BodyReader(std::string& out, ChunkSource* chunks) : out_(out), chunks_(chunks)
{
}

bool BodyReader::read(pugi::xml_node root, bool required)
{
    scopes_.declare(root);
    if (!scopes_.is(root, Space::word, "document")) {
        if (required)
            fail("the document part is not a word-processing document");
        return false;
    }
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        scopes_.declare(child);
        if (scopes_.is(child, Space::word, "body")) {
            walk(child);
            return true;
        }
        scopes_.leave(child);
    }
    if (required)
        fail("the document part has no body");
    return false;
}

void BodyReader::walk(pugi::xml_node root)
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

/// The construct an element stands for; Kind::skipped for an element of an ignorable namespace
/// whose content is not processed either.
Kind BodyReader::kind_of(pugi::xml_node node, const Name& name)
{
    switch (name.space) {
        case Space::word:
            return word_kind(name.local);
        case Space::math:
            return math_kind(name.local);
        case Space::compatibility:
            return name.local == "AlternateContent" ? Kind::alternate_content
                   : name.local == "Choice"         ? Kind::choice
                   : name.local == "Fallback"       ? Kind::fallback
                                                    : Kind::other;
        case Space::none:
        case Space::other:
            // Its content is read only where mc:ProcessContent names the element (ECMA-376-3 §10.2.2).
            if (scopes_.ignored(name.uri) && !scopes_.processed(name))
                return Kind::skipped;
            return Kind::other;
        case Space::understood:
            break;
    }
    (void)node;
    return Kind::other;
}

pugi::xml_node BodyReader::enter(pugi::xml_node node)
{
    // Only elements have names here: the parse keeps neither comments nor processing instructions.
    const char* qualified = node.name();
    if (!*qualified)
        return {};
    scopes_.declare(node);
    const Kind kind = kind_of(node, scopes_.name_of(qualified));
    switch (kind) {
        case Kind::paragraph:
            begin_paragraph(node);
            break;
        case Kind::text:
            return on_text(node);
        case Kind::tab:
            return on_tab(node);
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
            return on_symbol(node);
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
            return on_ruby(node);
        case Kind::ruby_text:
            return on_ruby_text(node);
        case Kind::math_zone:
        case Kind::math_paragraph:
            return on_math_zone(node, kind);
        case Kind::math_delimiter:
            return on_math_delimiter(node);
        case Kind::math_argument:
            return on_math_argument(node);
        case Kind::math_operator:
            return on_math_operator(node);
        case Kind::alternate_content:
            chosen_ = choice_of(node);
            return chosen_;
        case Kind::choice:
        case Kind::fallback:
            return on_alternative(node);
        default:
            break;
    }
    return node.first_child();
}

pugi::xml_node BodyReader::on_text(pugi::xml_node node)
{
    if (emitting()) {
        out_ += node.value();
        for (const pugi::xml_node piece : node.children()) {
            if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                out_ += piece.value();
        }
    }
    return {};
}

/// Only a tab in a run is a character; w:pPr/w:tabs/w:tab defines tab stops.
pugi::xml_node BodyReader::on_tab(pugi::xml_node node)
{
    const Name parent = scopes_.name_of(node.parent().name());
    if (emitting() && (parent.space == Space::word || parent.space == Space::math) && parent.local == "r")
        out_ += '\t';
    return {};
}

pugi::xml_node BodyReader::on_symbol(pugi::xml_node node)
{
    if (emitting()) {
        if (const char32_t c = symbol_character(attribute(node, "font"), attribute(node, "char")))
            text::utf8::append_code_point(out_, c);
    }
    return {};
}

/// A ruby inside a reading is read as it stands: one reading is held back at a time.
pugi::xml_node BodyReader::on_ruby(pugi::xml_node node)
{
    if (!ruby_) {
        ruby_ = node;
        reading_.clear();
        pending_.push_back({node, Ending::ruby});
    }
    return node.first_child();
}

pugi::xml_node BodyReader::on_ruby_text(pugi::xml_node node)
{
    if (ruby_ && !ruby_text_ && node.parent() == ruby_) {
        ruby_text_ = node;
        ruby_text_start_ = out_.size();
        pending_.push_back({node, Ending::ruby_text});
    }
    return node.first_child();
}

pugi::xml_node BodyReader::on_math_zone(pugi::xml_node node, Kind kind)
{
    if (paragraph_depth_ == 0)  // an equation outside a paragraph stands as one
        begin_paragraph(node);
    else if (kind == Kind::math_zone && scopes_.is(node.parent(), Space::math, "oMathPara") &&
             follows(node, Space::math, "oMath"))
        put("\n");  // equations of one display each take a line
    return node.first_child();
}

pugi::xml_node BodyReader::on_math_delimiter(pugi::xml_node node)
{
    const pugi::xml_node properties = child_element(node, Space::math, "dPr");
    put(math_character(properties, "begChr", "("));
    pending_.push_back({node, Ending::characters, math_character(properties, "endChr", ")"),
                        math_character(properties, "sepChr", "|")});
    return node.first_child();
}

pugi::xml_node BodyReader::on_math_argument(pugi::xml_node node)
{
    // A delimiter's arguments are its children: its own entry is the last one pending.
    const Name parent = scopes_.name_of(node.parent().name());
    if (Scopes::is(parent, Space::math, "d") && !pending_.empty() && pending_.back().element == node.parent() &&
        follows(node, Space::math, "e"))
        put(pending_.back().separator);
    else if (Scopes::is(parent, Space::math, "rad"))
        put("\u221A");
    return node.first_child();
}

pugi::xml_node BodyReader::on_math_operator(pugi::xml_node node)
{
    put(math_character(child_element(node, Space::math, "naryPr"), "chr", "\u222B"));
    return node.first_child();
}

/// Entered only as the alternative chosen; the others are passed over.
pugi::xml_node BodyReader::on_alternative(pugi::xml_node node)
{
    if (node != chosen_)
        return {};
    chosen_ = {};
    return node.first_child();
}

void BodyReader::leave(pugi::xml_node node)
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
    scopes_.leave(node);
}

void BodyReader::put(std::string_view text)
{
    if (emitting())
        out_ += text;
}

/// A paragraph inside a paragraph (which no producer writes, but a damaged file may hold) is read
/// as one of its own: the text before it ends a line, and an outer paragraph that holds nothing
/// but paragraphs adds no empty line of its own.
void BodyReader::begin_paragraph(pugi::xml_node node)
{
    if (paragraph_depth_ > 0 && out_.size() != line_start_)
        out_ += '\n';
    ++paragraph_depth_;
    line_start_ = out_.size();
    just_began_ = true;
    pending_.push_back({node, Ending::paragraph});
}

void BodyReader::end_paragraph()
{
    if (out_.size() != line_start_ || just_began_)
        out_ += '\n';
    --paragraph_depth_;
    line_start_ = out_.size();
    just_began_ = false;
}

/// Everything between a field's begin and its separate is its code, fields nested in it included;
/// a field with no separate has no result.
void BodyReader::field_character(std::string_view type)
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
void BodyReader::import_chunk(std::string_view id)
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
pugi::xml_node BodyReader::choice_of(pugi::xml_node alternate)
{
    pugi::xml_node fallback;
    for (pugi::xml_node child = alternate.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        // Named and resolved with the child's own declarations in scope.
        scopes_.declare(child);
        const Name name = scopes_.name_of(child.name());
        const bool choice = name.space == Space::compatibility && name.local == "Choice";
        if (!fallback && name.space == Space::compatibility && name.local == "Fallback")
            fallback = child;
        bool understood = choice;
        if (choice) {
            for_each_word(child.attribute("Requires").value(), [&](std::string_view prefix) {
                if (understood) {
                    const Space space = scopes_.binding_of(prefix).space;
                    understood = space != Space::none && space != Space::other;
                }
            });
        }
        scopes_.leave(child);
        if (understood)
            return child;
    }
    return fallback;
}

bool BodyReader::follows(pugi::xml_node node, Space space, std::string_view local)
{
    for (pugi::xml_node sibling = node.previous_sibling(); sibling; sibling = sibling.previous_sibling()) {
        if (sibling.type() == pugi::node_element && scopes_.is(sibling, space, local))
            return true;
    }
    return false;
}

pugi::xml_node BodyReader::child_element(pugi::xml_node node, Space space, std::string_view local)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && scopes_.is(child, space, local))
            return child;
    }
    return {};
}

/// A structure's character from its properties (an empty m:val draws none), else its default.
std::string_view BodyReader::math_character(pugi::xml_node properties, std::string_view local,
                                            std::string_view otherwise)
{
    const pugi::xml_node element = properties ? child_element(properties, Space::math, local) : pugi::xml_node();
    return element ? attribute(element, "val") : otherwise;
}

}  // namespace vexlin::docx
