/*
 * Finds the text that a content control's binding points at. A request goes from the upper-cased
 * store id to a part name, from there to a parsed document, then down the path one element step at
 * a time, and last through the selected element's text. Part names are gathered once, while each
 * document is parsed on first use and kept, failures included. Every path walk and text copy draws
 * on one work allowance that is never refilled, so once it is spent all later requests yield
 * nothing.
 */
#include "documents/docx_data_store.h"

#include "documents/docx.h"
#include "documents/docx_package.h"
#include "documents/docx_xml.h"

#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace vexlin::docx {
namespace {

// The ids Word binds the file's own properties by (ECMA-376-1 §17.5.2.6 leaves them to the application).
constexpr std::string_view core_properties_id = "{6C3C8BC8-F283-45AE-878A-BAB7291924A1}";
// Both ids must stay in upper case, because value() upper-cases the id it is given before looking
// it up.
constexpr std::string_view extended_properties_id = "{6668398D-A668-4E3E-A5EB-62B293D839F1}";

std::string upper_ascii(std::string_view text)
{
    std::string upper(text);
    // The cast matters for bytes above 127: where char is signed they would be negative, which
    // toupper does not accept.
    for (char& c : upper)
        c = char(std::toupper(uchar(c)));
    return upper;
}

/// What the bindings of one document may cost together, in nodes visited and bytes taken: many
/// controls bound into a large store cannot make the reading take quadratic time or text.
constexpr std::size_t work_limit = 64 * 1024 * 1024;

/// The namespace a prefix stands for where `element` stands: its own declarations, then its ancestors'.
std::string_view namespace_of(pugi::xml_node element, std::string_view prefix, std::size_t& work)
{
    const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The nearest declaration wins, even an empty one, so xmlns="" takes an element out of an
    // outer default namespace. The document node above the root element is not an element and ends
    // the climb.
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element && work > 0; node = node.parent()) {
        --work;
        if (const pugi::xml_attribute declared = node.attribute(attribute.c_str()))
            return declared.value();
    }
    return {};
}

/// The prefixes of "xmlns:ns0='uri' xmlns:ns1=\"uri\"".
std::map<std::string_view, std::string_view> prefixes_of(std::string_view mappings)
{
    // The keys and values are views into `mappings`, which must outlive the map.
    std::map<std::string_view, std::string_view> prefixes;
    std::size_t at = 0;
    while ((at = mappings.find("xmlns:", at)) != std::string_view::npos) {
        at += 6;
        const auto equals = mappings.find('=', at);
        // A malformed declaration ends the scan but keeps the pairs already read. For
        // "xmlns:ns0='uri'" the name starts at 6, '=' is at 9 and the closing quote at 14, which
        // gives "ns0" and, from 11 with length 3, "uri".
        if (equals == std::string_view::npos || equals + 1 >= mappings.size())
            break;
        const char quote = mappings[equals + 1];
        const auto end = mappings.find(quote, equals + 2);
        if ((quote != '\'' && quote != '"') || end == std::string_view::npos)
            break;
        prefixes[mappings.substr(at, equals - at)] = mappings.substr(equals + 2, end - equals - 2);
        at = end + 1;
    }
    return prefixes;
}

/// XPath's string value of an element: all the text below it, in order (XPath 1.0 §5.2). False
/// when the work left runs out first.
bool append_text(pugi::xml_node element, std::string& out, std::size_t& work)
{
    const auto take = [&](std::string_view text) {
        // The extra 1 makes empty nodes cost something too, and min keeps the unsigned allowance
        // from wrapping below zero.
        work -= std::min(work, text.size() + 1);
        out += text;
    };
    take(element.value());  // text embedded in its element by the parse
    pugi::xml_node node = element.first_child();
    while (node && work > 0) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata || node.type() == pugi::node_element)
            take(node.value());
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs to the nearest ancestor that has a next sibling, but stops at `element`, so that
        // text after the selected element is not taken in.
        while (node && !node.next_sibling() && node != element)
            node = node.parent();
        if (!node || node == element)
            break;
        node = node.next_sibling();
    }
    // An allowance used up exactly counts as run out, so text that may be cut short is not passed
    // on as complete.
    return work > 0;
}

/// The element the path selects below `document`, or null. Each step is "prefix:name" or "name"
/// with an optional "[n]"; an unprefixed name is in no namespace, as XPath 1.0 reads it.
pugi::xml_node select(pugi::xml_node document, std::string_view xpath, std::string_view prefix_mappings,
                      std::size_t& work)
{
    if (!xpath.starts_with('/'))
        return {};
    const auto prefixes = prefixes_of(prefix_mappings);
    pugi::xml_node at = document;
    std::string_view rest = xpath.substr(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // A trailing slash, as in "/a/", leaves an empty last step and is refused.
        if (slash != std::string_view::npos && rest.empty())
            return {};
        std::size_t position = 1;
        if (const auto bracket = step.find('['); bracket != std::string_view::npos) {
            if (!step.ends_with(']') || bracket + 2 >= step.size())
                return {};
            position = 0;
            // Reads the digits between the brackets: "[12]" goes 0, 1, 12. The bound is tested
            // before each multiplication, so position stays near ten million at most and cannot
            // overflow; "[0]" is refused below.
            for (const char digit : step.substr(bracket + 1, step.size() - bracket - 2)) {
                if (!std::isdigit(uchar(digit)) || position > 1'000'000)
                    return {};
                position = position * 10 + std::size_t(digit - '0');
            }
            step = step.substr(0, bracket);
        }
        const auto colon = step.find(':');
        const std::string_view local = colon == std::string_view::npos ? step : step.substr(colon + 1);
        std::string_view uri;
        if (colon != std::string_view::npos) {
            const auto found = prefixes.find(step.substr(0, colon));
            if (found == prefixes.end())
                return {};
            uri = found->second;
        }
        // Refuses attributes, node tests such as text(), wildcards, "." and ".." and axes. The
        // empty name covers "//", whose first step has no characters.
        if (position == 0 || local.empty() || local.find_first_of("@()*.:=") != std::string_view::npos)
            return {};
        pugi::xml_node match;
        for (pugi::xml_node child = at.first_child(); child && !match && work > 0; child = child.next_sibling()) {
            --work;
            if (child.type() != pugi::node_element)
                continue;
            const std::string_view name = child.name();
            const auto child_colon = name.find(':');
            const std::string_view child_local =
                child_colon == std::string_view::npos ? name : name.substr(child_colon + 1);
            const std::string_view child_prefix =
                child_colon == std::string_view::npos ? std::string_view() : name.substr(0, child_colon);
            // The order of the tests matters: position drops only for a child whose name and
            // namespace both match. For "ns0:item[2]" the first such child takes it from 2 to 1
            // and the second to 0, whatever other elements stand between them.
            if (child_local == local && namespace_of(child, child_prefix, work) == uri && --position == 0)
                match = child;
        }
        if (!match)
            return {};
        at = match;
    }
    // The path "/" has no steps and would select the document itself, which counts as nothing.
    return at == document ? pugi::xml_node() : at;
}

}  // namespace

DataStore::DataStore(zip_t* archive, Budget& budget) : archive_(archive), budget_(budget), work_left_(work_limit)
{
}

std::optional<std::string> DataStore::value(std::string_view store_id, std::string_view xpath,
                                            std::string_view prefix_mappings)
{
    const pugi::xml_node root = root_of(upper_ascii(store_id));
    if (!root)
        return std::nullopt;
    const pugi::xml_node selected = select(root, xpath, prefix_mappings, work_left_);
    std::string text;
    // A selected element without text gives an empty string, which differs from nullopt: the
    // binding was resolved.
    if (!selected || !append_text(selected, text, work_left_))
        return std::nullopt;
    return text;
}

void DataStore::load()
{
    if (loaded_)
        return;
    loaded_ = true;
    // The file's own properties are entered first, and emplace does not overwrite, so a custom
    // part that claims one of their ids cannot take their place.
    for (const Relationship& rel : relationships_of(archive_, "", "/metadata/core-properties"))
        parts_.emplace(core_properties_id, rel.target);
    for (const Relationship& rel : relationships_of(archive_, "", "/extended-properties"))
        parts_.emplace(extended_properties_id, rel.target);
    // Custom XML parts: customXml/itemN.xml, whose properties part names its item id.
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const std::string name = entry_name(archive_, zip_uint64_t(i));
        const std::string lowered = lower_ascii(name);
        // "customXml/itemProps1.xml" also starts with "customxml/item", hence the second test;
        // only data parts such as "customXml/item1.xml" go on.
        if (!lowered.starts_with("customxml/item") || lowered.starts_with("customxml/itemprops") ||
            !lowered.ends_with(".xml"))
            continue;
        try {
            for (const Relationship& rel : relationships_of(archive_, name, "/customXmlProps", &budget_)) {
                const zip_int64_t index = locate(archive_, rel.target);
                if (index < 0)
                    continue;
                const std::string label = "the custom XML properties part " + rel.target;
                std::string xml = budget_.read(archive_, zip_uint64_t(index), label, max_document_part_bytes);
                pugi::xml_document properties;
                parse_xml(properties, xml, label);
                const std::string_view id = attribute(properties.document_element(), "itemID");
                if (!id.empty())
                    parts_.emplace(upper_ascii(id), name);
            }
        } catch (const std::runtime_error&) {
            continue;  // unreadable properties: the part is as good as absent
        }
    }
}

pugi::xml_node DataStore::root_of(const std::string& store_id)
{
    // A null entry means that the id was tried before and led to no document.
    if (const auto parsed = documents_.find(store_id); parsed != documents_.end())
        return parsed->second ? parsed->second->root() : pugi::xml_node();
    load();
    // Creates the null entry before anything can fail, so an unknown id or a broken part is not
    // looked up or read again.
    auto& document = documents_[store_id];
    const auto part = parts_.find(store_id);
    const zip_int64_t index = part == parts_.end() ? -1 : locate(archive_, part->second);
    if (index < 0)
        return {};
    try {
        // The document is parsed in place and points into this string, which therefore has to live
        // as long as the document and stay unchanged. Map entries keep their address when others
        // are added.
        std::string& text = texts_[store_id];
        text = budget_.read(archive_, zip_uint64_t(index), "the data part " + part->second, max_document_part_bytes);
        document = std::make_unique<pugi::xml_document>();
        parse_xml(*document, text, "the data part " + part->second);
    } catch (const std::runtime_error&) {
        // Drops a document whose parse failed, leaving the null entry that later calls take as
        // absent.
        document.reset();
        return {};
    }
    return document->root();
}

}  // namespace vexlin::docx
