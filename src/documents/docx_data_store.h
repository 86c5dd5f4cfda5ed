#pragma once
#include "documents/docx_zip.h"
#include <pugixml.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
namespace vexlin::docx {
/// The XML parts that content controls bind to (w:dataBinding, ECMA-376-1 §17.5.2.6): the custom
/// XML parts by the item id their properties part gives (§22.5), and the core and extended file
/// properties by the ids Word gives them. Looked up when the first binding is met; a part that
/// cannot be read is as good as absent, so that the control shows its cached content.
class DataStore {
public:
    DataStore(zip_t* archive, Budget& budget);
    /// The string value of the node that `xpath` selects in the part `store_id` names, with the
    /// prefixes `prefix_mappings` declares ("xmlns:ns0='uri' ..."). Only absolute paths of element
    /// steps, each with an optional [n], are evaluated; nullopt for any other path, an unknown
    /// part or a path that selects nothing.
    std::optional<std::string> value(std::string_view store_id, std::string_view xpath,
                                     std::string_view prefix_mappings);

private:
    void load();
    pugi::xml_node root_of(const std::string& store_id);

    zip_t* archive_;
    Budget& budget_;
    bool loaded_ = false;
    std::size_t work_left_;                     // of the work the bindings may take together
    std::map<std::string, std::string> parts_;  // part name by store id, upper case
    std::map<std::string, std::unique_ptr<pugi::xml_document>> documents_;  // parsed, by store id
    std::map<std::string, std::string> texts_;                              // their parsed-in-place text
};
}  // namespace vexlin::docx
