// The XML wrappers over the XML layer and the text routines that prepare XML.
#include "foundation/kvoNFSeXmlUtils.h"

#include <initializer_list>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

std::string RemoveChars(std::string_view aText, std::string_view aChars) {
    std::string out;
    out.reserve(aText.size());
    for (char c : aText)
        if (aChars.find(c) == std::string_view::npos) out += c;
    return out;
}

std::string RemoveAll(std::string text, std::initializer_list<std::string_view> patterns,
                      rtl::ReplaceFlags flags) {
    for (std::string_view p : patterns) text = rtl::StringReplace(text, p, "", flags);
    return text;
}

}  // namespace

// ---- TkvoCustomXML --------------------------------------------------------------------------

TkvoCustomXML::TkvoCustomXML()
    : fOwnedXML(std::make_unique<xml::Document>()), fXML(fOwnedXML.get()) {}

TkvoCustomXML::TkvoCustomXML(xml::Document& aDocument) : fXML(&aDocument) {}

TkvoCustomXML::~TkvoCustomXML() = default;

std::string TkvoCustomXML::GetFileName() const { return fFileName; }

std::string TkvoCustomXML::GetXml() const { return fXML->Xml(); }

void TkvoCustomXML::SetXml(const std::string& aValue) {
    try {
        fXML->Load(aValue);
    } catch (const xml::EXmlParseError& e) {
        throw rtl::Exception(rtl::Format("could not load xml %s [%s]", {e.Reason(), e.SourceText()}));
    }
}

void TkvoCustomXML::AddNameSpace(const std::string& aNS) { fXML->SetSelectionNamespaces(aNS); }

// ---- TkvoXPath ------------------------------------------------------------------------------

void TkvoXPath::SetXml(const std::string& aValue) {
    FSelectedNode = xml::Node();
    FSelectedNodes = xml::NodeList();
    TkvoCustomXML::SetXml(aValue);
}

xml::Node TkvoXPath::GetSelectedNode() const { return FSelectedNode; }

const xml::NodeList& TkvoXPath::GetSelectedNodes() const { return FSelectedNodes; }

void TkvoXPath::SetSelectedNode(xml::Node aNode) { FSelectedNode = aNode; }

xml::Node TkvoXPath::GetLastChildNode() const { return XmlDocument().DocumentNode().LastChild(); }

void TkvoXPath::SetSelectedNodes(xml::NodeList aNodes) { FSelectedNodes = std::move(aNodes); }

bool TkvoXPath::SelectSingleNode(const std::string& aXPath) {
    FSelectedNode = XmlDocument().SelectSingleNode(aXPath);
    return !FSelectedNode.IsNull();
}

bool TkvoXPath::SelectNodes(const std::string& aXPath) {
    FSelectedNodes = XmlDocument().SelectNodes(aXPath);
    return !FSelectedNodes.Empty();
}

// ---- TkvoSchemaValidator --------------------------------------------------------------------

TkvoSchemaValidator::TkvoSchemaValidator(xml::Document& aXMLDocument)
    : TkvoCustomXML(aXMLDocument) {}

std::string TkvoSchemaValidator::GetSchemaFolder() const { return FSchemaFolder; }

void TkvoSchemaValidator::SetSchemaFolder(const std::string& aValue) {
    const std::string full = FUtils.ExpandPath(aValue);
    if (full.empty() || !rtl::DirectoryExists(full)) {
        throw kvoNFSeException::EkvoException("Invalid Schema Folder %s. Directory doesn´t exist.",
                                              {aValue});
    }
    FSchemaFolder = rtl::ExcludeTrailingPathDelimiter(full);
}

void TkvoSchemaValidator::AttachSchemas() { fSchemasAttached = !fSchemaCache.Empty(); }

std::vector<std::string> TkvoSchemaValidator::GetAllErrors() {
    if (!fSchemasAttached) return {"No schema was attached to validate against"};
    return xml::ValidateDocument(XmlDocument(), fSchemaCache);
}

void TkvoSchemaValidator::AddSchema(const std::string& aURI, const std::string& aFileName) {
    fSchemaCache.Add(aURI, FUtils.ExpandPath(aFileName));
    fSchemaCache.Compile();
}

std::string TkvoSchemaValidator::Validate() {
    AttachSchemas();
    std::string result;
    for (const std::string& error : GetAllErrors()) result += error + "\r\n";
    return result;
}

void TkvoSchemaValidator::BuildErrorList(rtl::TStringList* aSList) {
    AttachSchemas();
    const std::vector<std::string> errors = GetAllErrors();
    if (aSList == nullptr) return;
    for (const std::string& error : errors) aSList->Add(error);
}

// ---- unit routines --------------------------------------------------------------------------

bool IsXmlText(std::string_view aText) {
    const std::string text = rtl::Trim(aText);
    return !text.empty() && text.front() == '<' && text.back() == '>';
}

bool IsWellFormedXml(std::string_view aText) {
    try {
        xml::Document doc(aText);
        return true;
    } catch (const xml::EXmlParseError&) {
        return false;
    }
}

void BrToLineBreak(std::string& aText) {
    for (std::string_view tag : {"<br>", "<br/>", "<br />"})
        aText = rtl::StringReplace(aText, tag, "\n", rtl::rfReplaceAll);
}

std::string JoinTrimmedLines(std::string_view aText) {
    const rtl::TStringList lines(aText);
    std::string out;
    for (const std::string& line : lines.Lines()) {
        const std::string trimmed = rtl::Trim(line);
        if (!trimmed.empty() && trimmed.front() != '<') out += ' ';
        out += trimmed;
        out += "\r\n";
    }
    return out;
}

std::string CompactXmlText(std::string_view aText) {
    return RemoveControlChars(JoinTrimmedLines(aText));
}

std::string NormalizeXml(std::string_view aText) {
    std::string text = rtl::StringReplace(CompactXmlText(aText), "><", ">\n<", rtl::rfReplaceAll);
    BrToLineBreak(text);
    try {
        return xml::Document(text).Xml();
    } catch (const xml::EXmlParseError&) {
        return text;  // not well formed: the compacted text as it stands
    }
}

std::string ValidateXmlSchema(const std::string& aXml, const std::string& aNamespace,
                              const std::string& aSchemaRoot, const std::string& aSubFolder,
                              const std::string& aFileName) {
    rtl::TStringList errors;
    TkvoSchemaValidator validator;
    validator.SetSchemaFolder(aSchemaRoot + aSubFolder + "\\");
    validator.AddSchema(aNamespace, aSchemaRoot + aSubFolder + "\\" + aFileName);
    validator.SetXml(aXml);
    validator.BuildErrorList(&errors);
    if (errors.Count() > 0) {
        throw kvoNFSeException::EkvoException(
            "O arquivo contém 1 ou mais erros na validação de esquema:\r\n%s",
            {rtl::Trim(errors[0])});
    }
    return rtl::Trim(errors.Text());
}

std::string RemoveCData(std::string_view aText) {
    return RemoveAll(std::string(aText), {"<![CDATA[", "]]>"},
                     rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

std::string RemoveMaskChars(std::string_view aText) { return RemoveChars(aText, "/-."); }

std::string TextBeforeHyphen(std::string_view aText) {
    return std::string(aText.substr(0, aText.find('-')));
}

std::string RemoveSpecialChars(std::string_view aText) {
    return RemoveChars(aText, "/-.@#$%&,;\\");
}

int CountTextOccurrences(std::string_view aSub, std::string_view aText) {
    if (aSub.empty() || aText.empty()) return 0;
    const std::string rest = rtl::StringReplace(aText, aSub, "", rtl::rfReplaceAll);
    return static_cast<int>((aText.size() - rest.size()) / aSub.size());
}

std::string RemoveControlChars(std::string_view aText) { return RemoveChars(aText, "\r\n\t"); }

std::string RemoveAccents(std::string_view aText) {
    return TkvoGovUtils().RemoveAccents(std::string(aText));
}

std::string StripXmlDeclarations(std::string_view aText) {
    if (IsWellFormedXml(aText)) return std::string(aText);
    const auto noCase = rtl::rfReplaceAll | rtl::rfIgnoreCase;
    std::string text = rtl::StringReplace(aText, "<br>", "\n", noCase);
    text = rtl::StringReplace(text, "<br/>", "\n", noCase);
    text = RemoveControlChars(text);
    if (rtl::ContainsText(text, "&lt;?xml version")) {
        return RemoveAll(std::move(text),
                         {"&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot; "
                          "standalone=&quot;yes&quot;?&gt;",
                          "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;",
                          "&lt;?xml version=&quot;1.0&quot;?&gt;"},
                         noCase);
    }
    return RemoveAll(std::move(text),
                     {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>"},
                     noCase);
}

}  // namespace kvo
