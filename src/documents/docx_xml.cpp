#include "documents/docx_xml.h"

#include "documents/docx_failure.h"

#include <algorithm>
#include <QtGlobal>

#include <cctype>

namespace vexlin::docx {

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
        fail(label + " is not well-formed XML: " + result.description() + " at offset " +
             std::to_string(result.offset));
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

std::string_view attribute(pugi::xml_node node, std::string_view local)
{
    for (const pugi::xml_attribute attribute : node.attributes()) {
        if (local_name(attribute.name()) == local)
            return attribute.value();
    }
    return {};
}

std::string lower_ascii(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = char(std::tolower(uchar(c)));
    return lowered;
}

bool same_ascii_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(uchar(x)) == std::tolower(uchar(y));
           });
}

}  // namespace vexlin::docx
