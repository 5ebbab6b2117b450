// XSLT 1.0 transformations over libxslt (with the EXSLT extensions). Stylesheets may read
// no file and reach no network: document(), xsl:import and xsl:include of resources fail.
#pragma once

#include <string>
#include <string_view>

#include "platform/xml/xml_errors.h"

namespace kvo::xml {

// The result of applying the stylesheet text to the XML text, serialised as the stylesheet's
// xsl:output asks, always in UTF-8 (a declared output encoding is replaced by UTF-8).
// Raises EXmlParseError for an unparsable document and EXsltError for a stylesheet that does
// not parse or compile or a transformation that fails, with libxslt's messages.
std::string TransformXml(std::string_view xml, std::string_view xsltText);

}  // namespace kvo::xml
