/*
 * Finds parts of a package by following its relationships: a part's name gives the name of its
 * relationships part, whose entries are filtered by type and their targets resolved to names that
 * can be looked up in the archive. Content types are a separate table, filled by load() before
 * of() is asked. An absent relationships or content types part gives an empty result, while one
 * that cannot be read or parsed throws.
 */
#include "documents/docx_package.h"

#include "documents/docx.h"
#include "documents/docx_xml.h"
#include "documents/docx_zip.h"

#include <QByteArray>

#include <algorithm>

namespace vexlin::docx {

constexpr const char* default_document_part = "word/document.xml";

/// `target` of a relationship of the part `source`, as a name inside the package; empty if it leaves the package.
std::string resolve_target(std::string_view source, std::string_view target_attribute)
{
    // Decoding comes before the split, so an encoded slash or dot takes part in the path steps
    // below. From "word/document.xml", "../media/a%20b.png" becomes "media/a b.png".
    std::string target =
        QByteArray::fromPercentEncoding(QByteArray(target_attribute.data(), qsizetype(target_attribute.size())))
            .toStdString();
    std::string path;
    // A leading slash means the package root, so the folder of the source is left out.
    if (target.starts_with('/')) {
        target.erase(0, 1);
    } else {
        const auto slash = source.rfind('/');
        if (slash != std::string_view::npos)
            path = std::string(source.substr(0, slash + 1));
    }
    path += target;
    // The segments are views into `path`, which must stay unchanged until they are joined.
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // Nothing is left to climb out of: from "word/document.xml", "../../x" drops "word"
            // and then ends here with an empty name.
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

std::vector<Relationship> relationships_of(zip_t* archive, const std::string& part_name, std::string_view type_suffix,
                                           Budget* budget)
{
    const auto slash = part_name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : part_name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part_name : part_name.substr(slash + 1);
    // "word/document.xml" leads to "word/_rels/document.xml.rels", and the empty name of the
    // package to "_rels/.rels".
    const zip_int64_t index = locate(archive, folder + "_rels/" + file + ".rels");
    if (index < 0)
        return {};
    const std::string label =
        part_name.empty() ? "the package relationships part" : "the relationships part of " + part_name;
    // With a budget the bytes also count towards the total shared by the imported parts; without
    // one only the limit for a single part holds.
    std::string xml = budget ? budget->read(archive, zip_uint64_t(index), label, max_document_part_bytes)
                             : read_entry(archive, zip_uint64_t(index), label, max_document_part_bytes);
    pugi::xml_document rels;
    parse_xml(rels, xml, label);
    std::vector<Relationship> found;
    for (const pugi::xml_node rel : rels.document_element().children()) {
        // Matching the end of the type accepts both the transitional and the strict URI. A missing
        // TargetMode reads as empty and so counts as internal.
        if (local_name(rel.name()) != "Relationship" ||
            !std::string_view(rel.attribute("Type").value()).ends_with(type_suffix) ||
            std::string_view(rel.attribute("TargetMode").value()) == "External")
            continue;
        std::string target = resolve_target(part_name, rel.attribute("Target").value());
        // The strings are copied, since `rels` and the buffer it was parsed in end with this
        // function.
        if (!target.empty())
            found.push_back({rel.attribute("Id").value(), std::move(target)});
    }
    return found;
}

void ContentTypes::load(zip_t* archive)
{
    const zip_int64_t index = locate(archive, "[Content_Types].xml");
    if (index < 0)
        return;
    const std::string label = "the content types part";
    std::string xml = read_entry(archive, zip_uint64_t(index), label, max_document_part_bytes);
    pugi::xml_document types;
    parse_xml(types, xml, label);
    for (const pugi::xml_node entry : types.document_element().children()) {
        const std::string_view kind = local_name(entry.name());
        std::string type = lower_ascii(entry.attribute("ContentType").value());
        // Without a ";" find() gives npos, which erase() would reject by throwing; the minimum
        // turns it into an erase of nothing. "text/html ; charset=utf-8" is cut to "text/html "
        // and then loses its trailing space.
        type.erase(std::min(type.find(';'), type.size()));
        while (!type.empty() && type.back() == ' ')
            type.pop_back();
        if (kind == "Override")
            overrides_.emplace(lower_ascii(resolve_target("", entry.attribute("PartName").value())), type);
        else if (kind == "Default")
            defaults_.emplace(lower_ascii(entry.attribute("Extension").value()), type);
    }
}

std::string ContentTypes::of(const std::string& part_name) const
{
    // Keys are stored in lower case, so the name is lowered as well and case makes no difference.
    if (const auto found = overrides_.find(lower_ascii(part_name)); found != overrides_.end())
        return found->second;
    if (const auto found = defaults_.find(extension_of(part_name)); found != defaults_.end())
        return found->second;
    return {};
}

std::string extension_of(const std::string& part_name)
{
    const auto dot = part_name.rfind('.');
    // A slash after the last dot means the dot belongs to a folder: "a.b/c" has no extension,
    // "word/A.PNG" has "png".
    if (dot == std::string::npos || part_name.find('/', dot) != std::string::npos)
        return {};
    return lower_ascii(std::string_view(part_name).substr(dot + 1));
}

zip_int64_t locate_document_part(zip_t* archive, Budget* budget)
{
    // A relationship whose target is not in the archive is passed over for the next one, so a
    // dangling entry does not hide a usable one.
    for (const Relationship& rel : relationships_of(archive, "", "/officeDocument", budget)) {
        if (const zip_int64_t index = locate(archive, rel.target); index >= 0)
            return index;
    }
    return locate(archive, default_document_part);
}

}  // namespace vexlin::docx
