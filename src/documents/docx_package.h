#pragma once
#include "documents/docx_zip.h"
#include <zip.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>
// The package around the parts (ECMA-376-2, Open Packaging Conventions): part names,
// relationships and content types.
namespace vexlin::docx {
/// `target` of a relationship of the part `source` (empty: the package itself), as a part name
/// inside the package, percent-decoded, without a leading "/"; empty when it climbs out of the package.
std::string resolve_target(std::string_view source, std::string_view target);
/// An internal relationship: its id and its target as a part name.
struct Relationship {
    std::string id;
    std::string target;
};
/// The internal relationships of the part `part_name` ("" for the package's own) whose type ends
/// with `type_suffix`, in the order the relationships part lists them. The relationships part of
/// "a/b.xml" is "a/_rels/b.xml.rels" (ECMA-376-2 §9.3.3); a part without one has none. Read under
/// `budget` where one is given, as one of the parts read beside the main part.
std::vector<Relationship> relationships_of(zip_t* archive, const std::string& part_name, std::string_view type_suffix,
                                           Budget* budget = nullptr);
/// The content types of a package's parts ([Content_Types].xml, ECMA-376-2 §10.1.2): an Override for
/// the part name, else the Default for its extension; lower case, parameters dropped.
class ContentTypes {
public:
    void load(zip_t* archive);
    /// The content type of `part_name`, empty when the package gives it none.
    std::string of(const std::string& part_name) const;

private:
    std::map<std::string, std::string> overrides_;
    std::map<std::string, std::string> defaults_;
};
/// The extension of a part name, lower case, empty when it has none.
std::string extension_of(const std::string& part_name);
/// The package's main part as its relationships name it; the usual location when they do not; -1 when neither exists.
zip_int64_t locate_document_part(zip_t* archive, Budget* budget = nullptr);
}  // namespace vexlin::docx
