#pragma once
#include <pugixml.hpp>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
// Element names by namespace, and the namespace declarations and markup-compatibility attributes
// in scope while a part is walked (ECMA-376-3, Markup Compatibility).
namespace vexlin::docx {
inline constexpr const char* word_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view math_ns = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view markup_compatibility_ns =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";
/// The vocabularies the reader tells apart. `understood`: namespaces whose markup it reads, or
/// knows to hold no body text beyond what it reads elsewhere; `other`: any further namespace.
enum class Space : std::uint8_t { none, word, math, compatibility, understood, other };
/// The vocabulary of a namespace URI; the transitional and the strict URI of one read the same.
Space space_of(std::string_view uri);
struct Name {
    Space space;
    std::string_view uri;
    std::string_view local;
};
/// The declarations in scope, pushed as elements are entered and taken back as they are left.
/// Counted rather than searched: a deep part may declare at every level.
class Scopes {
public:
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
        Space space;
    };
    // Called for every element of a part: the common case, nothing to do, stays inline.
    /// Takes in the namespace declarations and markup-compatibility attributes of an element being entered.
    void declare(pugi::xml_node node)
    {
        if (node.first_attribute())  // most elements of a body have none
            declare_attributes(node);
    }
    /// Takes back what `node` declared, once it is left.
    void leave(pugi::xml_node node)
    {
        if (!scopes_.empty() && scopes_.back().element == node)
            leave_scope();
    }
    /// The in-scope declaration of `prefix`. Undeclared "w", "m" and "mc" take their usual
    /// namespaces, as producers that leave them out mean them.
    Binding binding_of(std::string_view prefix) const;
    /// The element's name resolved by the declarations in scope.
    Name name_of(const char* qualified)
    {
        const std::string_view name = qualified;
        const auto colon = name.find(':');
        const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (!cached_prefix_ || prefix != std::string_view(cached_prefix_, cached_prefix_size_)) {
            cached_ = binding_of(prefix);
            cached_prefix_ = qualified;
            cached_prefix_size_ = prefix.size();
        }
        return {cached_.space, cached_.uri, local};
    }
    bool is(pugi::xml_node element, Space space, std::string_view local)
    {
        return is(name_of(element.name()), space, local);
    }
    static bool is(const Name& name, Space space, std::string_view local)
    {
        return name.space == space && name.local == local;
    }
    /// Whether elements of `uri` are to be skipped (mc:Ignorable, ECMA-376-3 §10.2.1).
    bool ignored(std::string_view uri) const;
    /// Whether an ignored element's content is read in its place (mc:ProcessContent, ECMA-376-3 §10.2.2).
    bool processed(const Name& name) const;

private:
    void declare_attributes(pugi::xml_node node);
    void leave_scope();
    /// A namespace and a local name; "*" for every element of the namespace.
    using ProcessedContent = std::pair<std::string_view, std::string_view>;
    struct Scope {
        pugi::xml_node element;
        std::size_t declared, ignorable, processed;
    };
    // Declarations in scope, by prefix, innermost last; each list of what an element declared, so
    // that leaving it takes back exactly that.
    std::unordered_map<std::string_view, std::vector<Binding>> bindings_;
    std::vector<std::string_view> declared_;
    std::unordered_map<std::string_view, std::size_t> ignorable_;
    std::vector<std::string_view> ignorable_log_;
    std::map<ProcessedContent, std::size_t> processed_;
    std::vector<ProcessedContent> processed_log_;
    std::vector<Scope> scopes_;
    // The last prefix looked up, since nearly every element of a part shares one.
    const char* cached_prefix_ = nullptr;
    std::size_t cached_prefix_size_ = 0;
    Binding cached_;
};
}  // namespace vexlin::docx
