// Streamed reading of a few fields of repeated elements, over libxml2's SAX2 interface: no tree
// is built, so a document of tens of MB costs one parse and memory for the values read only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::xml {

// A field: the local names of the elements from the visited element down to the field, child
// by child (an empty path is the visited element itself).
using FieldPath = std::vector<std::string>;
// Per field, its text, or nullopt when the element has no element on the field's path.
using FieldValues = std::vector<std::optional<std::string>>;

// Parses text as Document does (same options, size cap, errors) and, for every element whose
// local name is element and whose parent element's local name is parent, calls visitor with
// the values of fields: for each path, the text (all descendant text and CDATA, as Node::Text
// gives it) of the first element on that path in document order. The elements are visited in
// document order; each as soon as it ends, one nested in another right after the outer one.
// Returns false, without visiting anything more, when the text declares a document type: the
// entities it may declare would reach the values as a tree keeps them, so the caller reads the
// tree instead. Raises EXmlParseError for a text that is not (namespace-)well-formed XML, after
// the visits of the elements that ended before the error; an exception of visitor stops the
// parse and propagates.
bool ReadFieldsStreamed(std::string_view text, std::string_view element, std::string_view parent,
                        const std::vector<FieldPath>& fields,
                        const std::function<void(const FieldValues&)>& visitor);

}  // namespace kvo::xml
