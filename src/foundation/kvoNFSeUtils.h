// Stateless routines every command and provider collection uses: reading Extras entries and
// the city's section of the city settings file, finding request templates and schemas with
// their customer overrides, XML text escaping and unwrapping, and reading values by XPath.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvoNFSeTypes.h"
#include "platform/rtl/format.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

// ---- Extras and city settings --------------------------------------------------------------

// Value of entry aName of an Extras text ("Name=Value;Name=Value"): names compared without
// regard to case, the first entry wins, blanks inside values kept, names and values not
// trimmed; an entry written in double quotes may hold ";"; a control character ends an entry.
// When aRequired and the value is empty, raises EkvoNFSeCheckParams.
std::string GetExtraParam(std::string_view aExtras, std::string_view aName,
                          bool aRequired = false);

// The largest city settings file read, in bytes (the shipped one is a few MB).
inline constexpr long long kMaxCitiesFileSize = 64LL * 1024 * 1024;
// The city settings file with its custom corrections, read shared (another process may be
// writing it). Parsed once per process and read again when the file or its custom file
// changes (size or modification time); safe to call from several threads. A file above
// kMaxCitiesFileSize raises EkvoNFSeException.
std::shared_ptr<const rtl::TMemIniFile> CitiesIni(const std::string& aFileName);
// Fills aIni with a copy of CitiesIni(aFileName), for callers that change it.
void LoadCitiesIni(rtl::TMemIniFile& aIni, const std::string& aFileName);

// The host's own corrections of a shipped settings file: the file beside it whose name has
// "custom." in place of each "." (nfseLocaiscustom.ini), read over aIni key by key. The
// cities file and the servers files go through it, so a shipped file is never edited.
void MergeCustomSettings(rtl::TMemIniFile& aIni, const std::string& aFileName);
// The section that holds the settings of aCity: a "CITY.SUFFIX" key without a section of its
// own falls back to "CITY"; in the test environment "<section>.HOMOLOGACAO" replaces the
// section when present. Never fails.
std::string ResolveCitySection(std::string_view aCity, const rtl::TMemIniFile& aIni,
                               TAmbienteKind aAmbiente);
// ResolveCitySection over the city settings file (CitiesIni).
std::string GetCitySection(std::string_view aCity, const std::string& aIniFileName,
                           TAmbienteKind aAmbiente);
// One key of the city's section (aDefault when absent), from CitiesIni.
std::string ReadCityIniString(const std::string& aIniFileName, std::string_view aCity,
                              std::string_view aKey, std::string_view aDefault,
                              TAmbienteKind aAmbiente);
// The mapping file of a synchronous send for the city: "MappingGerarNfse.txt" (one RPS in a
// GerarNfseEnvio) when its key "OperacaoEnvioSincrono" is "GerarNfse", else
// "MappingEnvioSincrono.txt" (the synchronous batch).
std::string MappingEnvioSincronoDaCidade(const std::string& aIniFileName, std::string_view aCity,
                                         TAmbienteKind aAmbiente);
std::string ReadCityIniValue(std::string_view aCity, const std::string& aIniFileName,
                             std::string_view aKey, std::string_view aDefault,
                             TAmbienteKind aAmbiente);
// "CITY.LAYOUT" for an alternative layout of the city; raises EkvoNFSeException when the
// layout name is unusable or the file has no such section.
std::string ApplyAlternativeLayout(std::string_view aCity, std::string_view aLayout,
                                   const rtl::TMemIniFile& aIni);
// aSection switched to the layout named by the Extras entry "LayoutAlternativo", when one is
// given and aSection is a plain city section.
std::string ResolveAlternativeLayoutSection(std::string_view aSection,
                                            const rtl::TMemIniFile& aIni,
                                            std::string_view aExtras);

// ---- template and schema files ---------------------------------------------------------

// The customer's override of a file ("Envio.xml" -> "EnvioCustom.xml") when it exists (found
// case-insensitively), else aFileName unchanged.
std::string GetCustomFileVariant(const std::string& aFileName);
// Full path of a folder ("\" fixed, relative to the host program's folder) ending with "/".
std::string ExpandFolderPath(std::string_view aFolder);
// Finds a template, schema or print resource: the name itself, then the city section's
// folder, the collection's folder, its base collection's folder (aBaseCollectionName, when
// given) and the base folder, each time the Custom variant first.
// Names are found case-insensitively when the exact one is missing. Raises
// EkvoNFSeFileNotFoundException naming the city and collection paths when nothing exists;
// an empty name gives an empty result.
std::string FindTemplateOrSchemaFile(std::string_view aTemplatesFolder,
                                     std::string_view aSchemasFolder,
                                     std::string_view aCitySection,
                                     std::string_view aCollectionName,
                                     std::string_view aFileName, TkvoTipoRecurso aKind,
                                     std::string_view aVersionFolder,
                                     std::string_view aBaseCollectionName = {});
// aTemplate, the text of the template file aFileName, with its "%s" filled by aValues in
// order (only "%s" and "%%" are directives). A template whose directives do not match the
// values (as aMatch asks) raises EkvoNFSeLoadTemplateException naming the file; it never acts
// as a format.
std::string FillTemplateFile(std::string_view aFileName, std::string_view aTemplate,
                             const std::vector<std::string>& aValues,
                             rtl::TemplateValues aMatch = rtl::TemplateValues::Exact);
// A request template whose one "%s" is a whole document (the data part of an operation). The
// document goes in without its XML declaration; where the template puts it in a CDATA section
// ("<![CDATA[%s]]>"), every "]]>" of the document is split across two sections, so the section
// holds the document exactly and the service reads back the very bytes that were signed.
std::string FillDocumentTemplate(std::string_view aFileName, std::string_view aTemplate,
                                 std::string_view aDocument);

// ---- XML text ----------------------------------------------------------------------------

// & < > " ' as entities.
std::string XmlEscape(std::string_view aText);
// & < > only.
std::string XmlEscapeBasic(std::string_view aText);
// The five XML entities and "&bull;" back to characters, one pass each ("&amp;lt;" gives
// "&lt;").
std::string XmlUnescape(std::string_view aText);
std::string XmlUnescapeFast(std::string_view aText);
// The document an answer carries inside a CDATA section or as entity-escaped text. In a
// document, that is the (trimmed) text of the first element without element children whose
// text is itself a document, or is markup in a CDATA section; an escaped "<" in other text is
// left alone. A text that is no document gives its CDATA content, or itself unescaped when it
// starts with "&lt;". Otherwise the text itself.
std::string UnwrapEmbeddedXml(std::string_view aText);
// False when UnwrapEmbeddedXml returns aText as it is without parsing it: it holds no escaped
// "<" where a text may start and no CDATA section, so no text of it can start with markup.
bool MayEmbedXml(std::string_view aText);
// UnwrapEmbeddedXml(RemoveCData(aText)), as the pointer files of a sent request read it: aText
// itself, not copied, when neither step changes it (a signed batch in the clear, of many MB);
// else aStorage, which then holds the result.
const std::string& UnwrapEmbeddedXmlWithoutCData(const std::string& aText, std::string& aStorage);
// Unwraps an escaped document (UnwrapEmbeddedXml) while keeping the named elements exactly as
// they are, so that markup-like text inside them stays escaped.
std::string EscapeTagContents(std::string_view aXml, const std::vector<std::string>& aTags);
// Decodes &amp; &lt; &gt; &nbsp; &quot; and &#NNN; from left to right. An "&" that starts
// none of them ends the decoding: it and the rest of the text are copied unchanged.
std::string DecodeHtmlEntities(std::string_view aText);
// "<tag/>" for a blank value, else "<tag>value</tag>"; the value is not escaped.
std::string MakeTag(std::string_view aTag, std::string_view aValue);
// Text between the first "<tag>" and the first "</tag>" (plain search, no attributes).
std::string ExtractTagValue(std::string_view aTag, std::string_view aText);
// Text between the end of the first aStart and the first aEnd; empty when either is missing
// or aEnd comes first.
std::string TextBetween(std::string_view aStart, std::string_view aEnd, std::string_view aText);

// ---- XML documents and XPath -------------------------------------------------------------

// The text of the first node aXPath selects (no prefixes declared: use local-name()); false
// with an empty value when the text is not well formed or nothing matches. Never raises.
bool TryGetXPathValue(std::string_view aXml, std::string_view aXPath, std::string& aValue);
// The serialised document element, without the XML declaration.
std::string GetRootElementXml(std::string_view aXml);
// The first element of a SOAP envelope's body, or aXml when it is no envelope. Text that is
// not XML but carries a "Nota" element raises EkvoNFSeAutorizadaXmlInvalidoException.
std::string ExtractSoapBody(std::string_view aXml);
// The reason a SOAP fault answer gives (SOAP 1.1 "faultstring", SOAP 1.2 the first
// "Reason/Text"), trimmed, in its envelope or alone; empty when the text is no fault.
std::string SoapFaultReason(std::string_view aXml);
// The first aNode element whose child path aChild ("A/B") has the text aValue, namespaces
// ignored; empty when none.
std::string FindNodeByChildValue(std::string_view aXml, std::string_view aNode,
                                 std::string_view aChild, std::string_view aValue);
// The first element named aName in the document element's namespace; empty when none.
std::string SelectNodeXmlByName(std::string_view aXml, std::string_view aName);
// A document parsed from aXml; text that does not parse gives an empty document. Nothing
// external is resolved (no DTD, no entity, no network).
xml::Document LoadXmlDom50(std::string_view aXml);
// The same from the text, or from the file named aSource (relative to the host program's
// folder) when aFromFile; a missing or unparsable file gives an empty document.
xml::Document LoadXmlDom(const std::string& aSource, bool aFromFile);
// The same document with every namespace declaration and prefix removed (serialised with an
// XML declaration). Text that does not parse raises xml::EXmlParseError.
std::string RemoveNamespaces(std::string_view aXml);
// The output of the XSLT stylesheet file aXslFile (relative to the host program's folder)
// applied to aXml. A missing stylesheet raises EkvoNFSeFileNotFoundException; a document or
// stylesheet that does not parse, or a failed transformation, raises the XML layer's error.
std::string TransformXml(std::string_view aXml, const std::string& aXslFile);

// ---- other routines --------------------------------------------------------------------

// The cities whose engine methods may be called directly (case ignored).
bool IsMethodCompatibleCity(std::string_view aCity);
// Raises EkvoNFSeException when aCity is not one of them.
void CheckMethodCompatibleCity(std::string_view aCity);
// True when the text holds only blanks and control characters.
bool IsBlank(std::string_view aText);
// First 1-based character position at or after aStart whose character is one of aDelimiters;
// 0 when none. Positions count code points.
int NextDelimiterPos(std::string_view aDelimiters, std::string_view aText, int aStart);
// Parts between delimiter characters, empty parts kept (n delimiters give n + 1 parts); an
// empty text gives no part.
std::vector<std::string> SplitText(std::string_view aText, std::string_view aDelimiters);
// Replaces the first occurrence of aOld (every one with rfReplaceAll), ASCII and Latin-1 case
// folded with rfIgnoreCase, in one pass over a result sized beforehand.
std::string ReplaceTextFast(std::string_view aText, std::string_view aOld,
                            std::string_view aNew, rtl::ReplaceFlags aFlags);

}  // namespace kvo

