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
            if (local == "tr")
                return Kind::table_row;
            return local == "br" || local == "cr" ? Kind::line_break : local == "rt" ? Kind::ruby_text : Kind::other;
        case 3:
            if (local == "rPr" || local == "pPr")
                return Kind::skipped;
            return local == "tab"   ? Kind::tab
                   : local == "sym" ? Kind::symbol
                   : local == "del" ? Kind::deleted
                   : local == "sdt" ? Kind::content_control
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
            if (local == "fldSimple")
                return Kind::simple_field;
            return local == "instrText" ? Kind::instruction : Kind::other;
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

bool xml_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// The display text of a MACROBUTTON field's code, "MACROBUTTON MacroName display text"
/// (ECMA-376-1 §17.16.5.37); nothing for any other field.
std::optional<std::string_view> macro_button_text(std::string_view code)
{
    const auto word = [&]() {
        const auto start = std::min(code.find_first_not_of(" \t\r\n"), code.size());
        code.remove_prefix(start);
        const auto end = std::min(code.find_first_of(" \t\r\n"), code.size());
        const std::string_view taken = code.substr(0, end);
        code.remove_prefix(end);
        return taken;
    };
    if (!same_ascii_text(word(), "MACROBUTTON") || word().empty())
        return std::nullopt;
    while (!code.empty() && xml_white_space(code.front()))
        code.remove_prefix(1);
    while (!code.empty() && xml_white_space(code.back()))
        code.remove_suffix(1);
    return code;
}

}  // namespace

BodyReader::BodyReader(std::string& out, ChunkSource* chunks, DataStore* data) : out_(out), chunks_(chunks), data_(data)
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
    // A document has one body (ECMA-376-1 §17.2.2); a part with more, which Word's schema does not
    // allow, is read body after body, as LibreOffice does, so that none of its text is lost.
    bool found = false;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        scopes_.declare(child);
        if (scopes_.is(child, Space::word, "body")) {
            walk(child);
            found = true;
        }
        scopes_.leave(child);
    }
    if (!found && required)
        fail("the document part has no body");
    return found;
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
Kind BodyReader::kind_of(const Name& name)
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
    return Kind::other;
}

pugi::xml_node BodyReader::enter(pugi::xml_node node)
{
    // Only elements have names here: the parse keeps neither comments nor processing instructions.
    const char* qualified = node.name();
    if (!*qualified)
        return {};
    scopes_.declare(node);
    const Kind kind = kind_of(scopes_.name_of(qualified));
    switch (kind) {
        case Kind::paragraph:
            return on_paragraph(node);
        case Kind::text:
            return on_text(node);
        case Kind::instruction:
            return on_instruction(node);
        case Kind::simple_field:
            return on_simple_field(node);
        case Kind::content_control:
            return on_content_control(node);
        case Kind::table_row:
            return on_table_row(node);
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

/// A paragraph whose mark is deleted or moved away (w:pPr/w:rPr/w:del, w:moveFrom; ECMA-376-1
/// §17.13.5.15, §17.13.5.22) runs on into the next one, as does a drop cap (w:framePr w:dropCap,
/// §17.3.1.11): the letter begins the paragraph after it.
pugi::xml_node BodyReader::on_paragraph(pugi::xml_node node)
{
    bool joined = false;
    if (const pugi::xml_node properties = child_element(node, Space::word, "pPr")) {
        if (const pugi::xml_node mark = child_element(properties, Space::word, "rPr"))
            joined = child_element(mark, Space::word, "del") || child_element(mark, Space::word, "moveFrom");
        if (const pugi::xml_node frame = child_element(properties, Space::word, "framePr")) {
            const std::string_view drop = attribute(frame, "dropCap");
            joined = joined || drop == "drop" || drop == "margin";
        }
    }
    begin_paragraph(node, joined);
    return node.first_child();
}

/// White space at the ends of a w:t is not text unless its xml:space says "preserve"
/// (ECMA-376-1 §17.3.3.31); math text keeps it.
pugi::xml_node BodyReader::on_text(pugi::xml_node node)
{
    if (!emitting())
        return {};
    const std::size_t start = out_.size();
    out_ += node.value();
    for (const pugi::xml_node piece : node.children()) {
        if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
            out_ += piece.value();
    }
    if (std::string_view(node.attribute("xml:space").value()) == "preserve" ||
        scopes_.name_of(node.name()).space != Space::word)
        return {};
    std::size_t end = out_.size();
    while (end > start && xml_white_space(out_[end - 1]))
        --end;
    std::size_t first = start;
    while (first < end && xml_white_space(out_[first]))
        ++first;
    out_.erase(end);
    out_.erase(start, first - start);
    return {};
}

/// A field's own instructions are gathered while it is in its code: MACROBUTTON shows a part of them.
pugi::xml_node BodyReader::on_instruction(pugi::xml_node node)
{
    if (!fields_.empty() && fields_.back().in_code) {
        std::string& code = fields_.back().code;
        code += node.value();
        for (const pugi::xml_node piece : node.children()) {
            if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                code += piece.value();
        }
    }
    return {};
}

/// A simple field's content is its result; a MACROBUTTON without one shows its display text.
pugi::xml_node BodyReader::on_simple_field(pugi::xml_node node)
{
    if (!child_element(node, Space::word, "r")) {
        if (const auto text = macro_button_text(attribute(node, "instr")))
            put(*text);
    }
    return node.first_child();
}

/// A data-bound content control shows the value bound, in place of its content; a block-level
/// one as a paragraph (ECMA-376-1 §17.5.2.6).
pugi::xml_node BodyReader::on_content_control(pugi::xml_node node)
{
    const pugi::xml_node properties = child_element(node, Space::word, "sdtPr");
    const pugi::xml_node content = child_element(node, Space::word, "sdtContent");
    if (!properties || !content)
        return node.first_child();
    pugi::xml_node first = content.first_child();
    while (first && first.type() != pugi::node_element)
        first = first.next_sibling();
    const Name level = first ? scopes_.name_of(first.name()) : Name{Space::none, {}, {}};
    const bool block = Scopes::is(level, Space::word, "p");
    // Controls around rows and cells keep their content: a value has no place among cells.
    if (!block && (Scopes::is(level, Space::word, "tr") || Scopes::is(level, Space::word, "tc") ||
                   Scopes::is(level, Space::word, "tbl")))
        return node.first_child();
    const std::optional<std::string> value = bound_value(properties);
    if (!value)
        return node.first_child();
    if (block && paragraph_depth_ == 0) {
        if (fields_in_code_ == 0) {
            out_ += *value;
            out_ += '\n';
            line_start_ = out_.size();
        }
    } else {
        put(*value);
    }
    return {};
}

std::optional<std::string> BodyReader::bound_value(pugi::xml_node properties)
{
    const pugi::xml_node binding = child_element(properties, Space::word, "dataBinding");
    if (!binding || !data_)
        return std::nullopt;
    // A date is shown in its w:dateFormat, a picture or a check box not as text: their cached content stands.
    for (pugi::xml_node child = properties.first_child(); child; child = child.next_sibling()) {
        const std::string_view local = local_name(child.name());
        if (local == "date" || local == "picture" || local == "checkbox")
            return std::nullopt;
    }
    std::optional<std::string> value = data_->value(attribute(binding, "storeItemID"), attribute(binding, "xpath"),
                                                    attribute(binding, "prefixMappings"));
    if (!value || value->empty())
        return std::nullopt;
    // A list shows the display text of the item whose value is bound.
    pugi::xml_node list = child_element(properties, Space::word, "dropDownList");
    if (!list)
        list = child_element(properties, Space::word, "comboBox");
    for (pugi::xml_node item = list ? list.first_child() : pugi::xml_node(); item; item = item.next_sibling()) {
        if (item.type() == pugi::node_element && Scopes::is(scopes_.name_of(item.name()), Space::word, "listItem") &&
            attribute(item, "value") == *value) {
            const std::string_view shown = attribute(item, "displayText");
            return std::string(shown.empty() ? attribute(item, "value") : shown);
        }
    }
    return value;
}

/// A table row marked deleted (w:trPr/w:del, ECMA-376-1 §17.13.5.12) is gone once the change is accepted.
pugi::xml_node BodyReader::on_table_row(pugi::xml_node node)
{
    const pugi::xml_node properties = child_element(node, Space::word, "trPr");
    if (properties && child_element(properties, Space::word, "del"))
        return {};
    return node.first_child();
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
                end_paragraph(done);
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
void BodyReader::begin_paragraph(pugi::xml_node node, bool joined)
{
    if (paragraph_depth_ > 0 && out_.size() != line_start_)
        out_ += '\n';
    ++paragraph_depth_;
    line_start_ = out_.size();
    just_began_ = true;
    pending_.push_back({node, Ending::paragraph, {}, {}, joined});
}

/// A joined paragraph ends no line where a paragraph follows it in the same container, before any
/// table; the last one of a body or a cell keeps its mark (Word cannot delete that one).
void BodyReader::end_paragraph(const Pending& paragraph)
{
    bool runs_on = paragraph.joined && paragraph_depth_ == 1;
    if (runs_on) {
        runs_on = false;
        for (pugi::xml_node next = paragraph.element.next_sibling(); next; next = next.next_sibling()) {
            if (next.type() != pugi::node_element)
                continue;
            const Name name = scopes_.name_of(next.name());
            if (Scopes::is(name, Space::word, "p") || Scopes::is(name, Space::word, "sdt")) {
                runs_on = true;
                break;
            }
            if (Scopes::is(name, Space::word, "tbl") || Scopes::is(name, Space::word, "sectPr"))
                break;
        }
    }
    if (!runs_on && (out_.size() != line_start_ || just_began_))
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
        fields_.emplace_back();
        ++fields_in_code_;
    } else if (type == "separate") {
        if (!fields_.empty() && fields_.back().in_code) {
            fields_.back().in_code = false;
            fields_.back().separated = true;
            fields_.back().code.clear();
            --fields_in_code_;
        }
    } else if (type == "end") {
        if (!fields_.empty()) {
            const Field field = std::move(fields_.back());
            fields_.pop_back();
            if (field.in_code) {
                --fields_in_code_;
                // MACROBUTTON has no result: Word shows the display text of its code.
                if (!field.separated) {
                    if (const auto text = macro_button_text(field.code))
                        put(*text);
                }
            }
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
    if (chunk.format == Chunk::Format::wordprocessing || chunk.format == Chunk::Format::package) {
        // A whole package's body is read as a part's is; what it imports or binds is not followed.
        std::string xml =
            chunk.format == Chunk::Format::package ? chunks_->package_document(chunk) : std::move(chunk.bytes);
        pugi::xml_document doc;
        parse_xml(doc, xml, chunk.label);
        BodyReader(out_, nullptr, nullptr).read(doc.document_element(), false);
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
