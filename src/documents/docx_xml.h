#pragma once
#include <pugixml.hpp>
#include <algorithm>
#include <string>
#include <string_view>
namespace vexlin::docx {
/// Parses `xml` in place into `doc`; refuses malformed XML and any DTD. `label` names the part.
void parse_xml(pugi::xml_document& doc, std::string& xml, const std::string& label);
/// The part of a qualified name after its prefix.
std::string_view local_name(std::string_view name);
/// An attribute by local name, whatever its prefix: WordprocessingML attributes are all in its namespace.
std::string_view attribute(pugi::xml_node node, std::string_view local);
std::string lower_ascii(std::string_view text);
bool same_ascii_text(std::string_view a, std::string_view b);
/// Calls `function` with each word of a list separated by XML white space.
template <class Function>
void for_each_word(std::string_view list, Function&& function)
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
}  // namespace vexlin::docx
