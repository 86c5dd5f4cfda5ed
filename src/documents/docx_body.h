#pragma once
#include "documents/docx_chunks.h"
#include "documents/docx_data_store.h"
#include "documents/docx_names.h"
#include <pugixml.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
namespace vexlin::docx {
/// What the walk does with an element: the construct it stands for.
enum class Kind : std::uint8_t {
    other,
    document,
    body,
    paragraph,
    run,
    text,
    tab,
    positional_tab,
    line_break,
    no_break_hyphen,
    soft_hyphen,
    symbol,
    field_char,
    instruction,
    simple_field,
    skipped,
    deleted,
    text_box,
    chunk,
    ruby,
    ruby_text,
    ruby_base,
    content_control,
    table_row,
    math_zone,
    math_paragraph,
    math_delimiter,
    math_argument,
    math_operator,
    math_radical,
    alternate_content,
    choice,
    fallback,
};
/// Reads the body's text in one pass in document order, through parent links rather than recursion,
/// so that nesting depth costs no stack; what an element needs done when it ends sits on heap stacks.
class BodyReader {
public:
    /// Appends to `out`; `chunks` gives the parts w:altChunk imports, `data` the parts content
    /// controls bind to; either null where there are none.
    BodyReader(std::string& out, ChunkSource* chunks, DataStore* data);
    /// Appends the text of `root`'s body. When root is not a word-processing document or has no body,
    /// throws if the part is `required`, else returns false.
    bool read(pugi::xml_node root, bool required);

private:
    enum class Ending : std::uint8_t { paragraph, ruby, ruby_text, characters };
    struct Pending {
        pugi::xml_node element;
        Ending ending;
        std::string_view characters = {};
        std::string_view separator = {};  // between the arguments of a delimiter
        bool joined = false;              // a paragraph that runs on into the next one
    };
    struct Field {
        bool in_code = true;
        bool separated = false;
        std::string code;  // its own instructions, fields nested in them aside
    };

    void walk(pugi::xml_node root);
    Kind kind_of(const Name& name);
    /// Takes in `node` and returns the node to go on with inside it, or null to pass over its content.
    pugi::xml_node enter(pugi::xml_node node);
    void leave(pugi::xml_node node);

    // One handler per construct, each returning what enter returns.
    pugi::xml_node on_paragraph(pugi::xml_node node);
    pugi::xml_node on_text(pugi::xml_node node);
    pugi::xml_node on_instruction(pugi::xml_node node);
    pugi::xml_node on_simple_field(pugi::xml_node node);
    pugi::xml_node on_content_control(pugi::xml_node node);
    pugi::xml_node on_table_row(pugi::xml_node node);
    pugi::xml_node on_tab(pugi::xml_node node);
    pugi::xml_node on_symbol(pugi::xml_node node);
    pugi::xml_node on_ruby(pugi::xml_node node);
    pugi::xml_node on_ruby_text(pugi::xml_node node);
    pugi::xml_node on_math_zone(pugi::xml_node node, Kind kind);
    pugi::xml_node on_math_delimiter(pugi::xml_node node);
    pugi::xml_node on_math_argument(pugi::xml_node node);
    pugi::xml_node on_math_operator(pugi::xml_node node);
    pugi::xml_node on_alternative(pugi::xml_node node);

    bool emitting() const { return paragraph_depth_ > 0 && fields_in_code_ == 0; }
    void put(std::string_view text);
    void begin_paragraph(pugi::xml_node node, bool joined = false);
    void end_paragraph(const Pending& paragraph);
    /// The bound value a data-bound content control shows, or nothing to read its content.
    std::optional<std::string> bound_value(pugi::xml_node properties);
    void field_character(std::string_view type);
    void import_chunk(std::string_view id);
    pugi::xml_node choice_of(pugi::xml_node alternate);
    /// Whether an element of `local` in `space` comes before `node` among its siblings.
    bool follows(pugi::xml_node node, Space space, std::string_view local);
    pugi::xml_node child_element(pugi::xml_node node, Space space, std::string_view local);
    std::string_view math_character(pugi::xml_node properties, std::string_view local, std::string_view otherwise);

    std::string& out_;
    ChunkSource* chunks_;
    DataStore* data_;
    Scopes scopes_;

    std::vector<Pending> pending_;
    int paragraph_depth_ = 0;
    std::size_t line_start_ = 0;
    bool just_began_ = false;

    std::vector<Field> fields_;  // open fields, innermost last
    std::size_t fields_in_code_ = 0;

    pugi::xml_node chosen_;
    pugi::xml_node ruby_;
    pugi::xml_node ruby_text_;
    std::size_t ruby_text_start_ = 0;
    std::string reading_;
};
}  // namespace vexlin::docx
