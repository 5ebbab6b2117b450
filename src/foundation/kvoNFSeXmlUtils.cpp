// The XML wrappers over the XML layer and the text routines that prepare XML.
#include "foundation/kvoNFSeXmlUtils.h"

#include <cctype>
#include <initializer_list>
#include <unordered_map>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Works on bytes, so aChars must hold ASCII characters only. A multi-byte letter in it would be
// taken apart, and its bytes would also be cut out of other letters.
std::string RemoveChars(std::string_view aText, std::string_view aChars) {
    std::string out;
    out.reserve(aText.size());
    for (char c : aText)
        if (aChars.find(c) == std::string_view::npos) out += c;
    return out;
}

std::string RemoveAll(std::string text, std::initializer_list<std::string_view> patterns,
                      rtl::ReplaceFlags flags) {
    // The patterns are applied one after another to the same text, so a later one also sees what
    // an earlier removal has joined together.
    for (std::string_view p : patterns) text = rtl::StringReplace(text, p, "", flags);
    return text;
}

}  // namespace

// ---- TkvoCustomXML --------------------------------------------------------------------------

TkvoCustomXML::TkvoCustomXML()
    : fOwnedXML(std::make_unique<xml::Document>()), fXML(fOwnedXML.get()) {}

// The document is borrowed: fOwnedXML stays empty and only the pointer is kept, so aDocument must
// outlive this object.
TkvoCustomXML::TkvoCustomXML(xml::Document& aDocument) : fXML(&aDocument) {}

TkvoCustomXML::~TkvoCustomXML() = default;

std::string TkvoCustomXML::GetFileName() const { return fFileName; }

std::string TkvoCustomXML::GetXml() const { return fXML->Xml(); }

void TkvoCustomXML::SetXml(const std::string& aValue) {
    try {
        fXML->Load(aValue);
    } catch (const xml::EXmlParseError& e) {
        // The parse error is turned into the general exception type with the reason and the source
        // text in its message. Other exceptions pass through unchanged.
        throw rtl::Exception(rtl::Format("could not load xml %s [%s]", {e.Reason(), e.SourceText()}));
    }
}

void TkvoCustomXML::AddNameSpace(const std::string& aNS) { fXML->SetSelectionNamespaces(aNS); }

// ---- TkvoXPath ------------------------------------------------------------------------------

void TkvoXPath::SetXml(const std::string& aValue) {
    // Both selections are dropped before the load because they refer to the former content. They
    // are therefore empty after a failed load too.
    FSelectedNode = xml::Node();
    FSelectedNodes = xml::NodeList();
    TkvoCustomXML::SetXml(aValue);
}

xml::Node TkvoXPath::GetSelectedNode() const { return FSelectedNode; }

const xml::NodeList& TkvoXPath::GetSelectedNodes() const { return FSelectedNodes; }

void TkvoXPath::SetSelectedNode(xml::Node aNode) { FSelectedNode = aNode; }

// This is the last node at the top level, which is the root element when nothing follows it.
xml::Node TkvoXPath::GetLastChildNode() const { return XmlDocument().DocumentNode().LastChild(); }

void TkvoXPath::SetSelectedNodes(xml::NodeList aNodes) { FSelectedNodes = std::move(aNodes); }

bool TkvoXPath::SelectSingleNode(const std::string& aXPath) {
    // The former selection is replaced even when nothing matches, so after false the selected node
    // is null. The node list of SelectNodes is left alone.
    FSelectedNode = XmlDocument().SelectSingleNode(aXPath);
    return !FSelectedNode.IsNull();
}

bool TkvoXPath::SelectNodes(const std::string& aXPath) {
    // The list is replaced on each call and is empty after false, while the single selected node
    // keeps its value.
    FSelectedNodes = XmlDocument().SelectNodes(aXPath);
    return !FSelectedNodes.Empty();
}

// ---- TkvoSchemaValidator --------------------------------------------------------------------

TkvoSchemaValidator::TkvoSchemaValidator(xml::Document& aXMLDocument)
    : TkvoCustomXML(aXMLDocument) {}

std::string TkvoSchemaValidator::GetSchemaFolder() const { return FSchemaFolder; }

void TkvoSchemaValidator::SetSchemaFolder(const std::string& aValue) {
    // The expanded path is the one tested, but the message shows the value as given. The field is
    // assigned only after the test, so a rejected folder leaves the former one in place.
    const std::string full = FUtils.ExpandPath(aValue);
    if (full.empty() || !rtl::DirectoryExists(full)) {
        throw kvoNFSeException::EkvoException("Invalid Schema Folder %s. Directory doesn´t exist.",
                                              {aValue});
    }
    // Stored without a trailing delimiter, so whoever appends a file name to it must supply the
    // separator.
    FSchemaFolder = rtl::ExcludeTrailingPathDelimiter(full);
}

// Attaching is only a flag that tells whether the cache holds a schema. Validate and
// BuildErrorList both refresh it first, so schemas added between two validations are taken into
// account.
void TkvoSchemaValidator::AttachSchemas() { fSchemasAttached = !fSchemaCache.Empty(); }

std::vector<std::string> TkvoSchemaValidator::GetAllErrors() {
    // A missing schema is reported as an error entry, because an empty list would read as a valid
    // document. The flag must have been refreshed by AttachSchemas before this call.
    if (!fSchemasAttached) return {"No schema was attached to validate against"};
    return xml::ValidateDocument(XmlDocument(), fSchemaCache);
}

void TkvoSchemaValidator::AddSchema(const std::string& aURI, const std::string& aFileName) {
    // The file name is not combined with the schema folder, so the caller has to pass the folder
    // as part of it, as ValidateXmlSchema does.
    fSchemaCache.Add(aURI, FUtils.ExpandPath(aFileName));
    fSchemaCache.Compile();
}

std::string TkvoSchemaValidator::Validate() {
    AttachSchemas();
    std::string result;
    // Each error ends with a line break, the last one included. An empty result means that no
    // error was found.
    for (const std::string& error : GetAllErrors()) result += error + "\r\n";
    return result;
}

void TkvoSchemaValidator::BuildErrorList(rtl::TStringList* aSList) {
    AttachSchemas();
    const std::vector<std::string> errors = GetAllErrors();
    // The validation has already run when the null test is made; only its result is dropped.
    // Errors are appended, so entries already in the list stay.
    if (aSList == nullptr) return;
    for (const std::string& error : errors) aSList->Add(error);
}

// ---- unit routines --------------------------------------------------------------------------

namespace {

bool CaractereDeNome(char aC) {
    // The cast is needed because std::isalnum is undefined for negative values, which bytes of
    // accented letters have where char is signed. Bytes from 0x80 up count as name characters, so
    // UTF-8 letters stay whole, and ":" is left out because the caller treats prefixes itself.
    const unsigned char c = static_cast<unsigned char>(aC);
    return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c >= 0x80;
}

}  // namespace

// Finds the element by plain text search and gives up whenever a parser might answer differently.
// No value means undecided, and the caller must parse; an empty string means that the element is
// absent or has no text. For "Numero", the input <a><n:Numero>15</n:Numero></a> gives "15".
std::optional<std::string> TextoDoPrimeiroElementoSemParse(std::string_view aXml, std::string_view aNome) {
    constexpr auto npos = std::string_view::npos;
    if (aNome.empty()) return std::nullopt;
    std::string_view resto = aXml;
    // The declaration is cut off first, because the test for "<?" below would otherwise leave any
    // document that has one undecided.
    if (resto.starts_with("<?xml")) {
        const size_t fimDeclaracao = resto.find("?>");
        if (fimDeclaracao == npos) return std::nullopt;
        resto.remove_prefix(fimDeclaracao + 2);
    }
    // Markup that may hold or hide an element's tag: the parse decides.
    if (resto.find("<!") != npos || resto.find("<?") != npos) return std::nullopt;
    // A rejected occurrence moves the search on by one byte only, so a name that starts inside it
    // is still found.
    for (size_t at = resto.find(aNome); at != npos; at = resto.find(aNome, at + 1)) {
        // "<" + optional "prefix:" + the name: a tag; "/" before it, an end tag whose start tag
        // was not recognised (it has attributes): undecided.
        size_t abre = at;
        // Steps back over a prefix until abre is where the qualified name starts. In "<n:Numero>"
        // the name is found at 3, and abre goes to 2 and then to 1, right behind the "<".
        if (abre > 0 && resto[abre - 1] == ':') {
            --abre;
            while (abre > 0 && CaractereDeNome(resto[abre - 1])) --abre;
        }
        // With abre at 0 no "<" can come before the name, and reading resto[abre - 1] below would
        // go out of range. The second case is a ":" with no prefix in front of it.
        if (abre == 0 || (abre < at && abre == at - 1)) continue;
        if (at > 0 && CaractereDeNome(resto[at - 1]) && abre == at) continue;  // a longer name
        const size_t fimNome = at + aNome.size();
        // The text ends right after the name, so the tag is cut short; leaving here also keeps the
        // read of resto[fimNome] in range.
        if (fimNome >= resto.size()) return std::nullopt;
        // A ":" after the name makes it the prefix of another tag, as "Numero" is in
        // "<Numero:Id>".
        if (CaractereDeNome(resto[fimNome]) || resto[fimNome] == ':') continue;  // a longer name
        // Only "</" marks an end tag. A slash with anything else before it, as in "a/Numero", is
        // ordinary text and is skipped.
        if (resto[abre - 1] == '/') {
            if (abre >= 2 && resto[abre - 2] == '<') return std::nullopt;
            continue;
        }
        // The name stands in ordinary text, as in "<a>Numero</a>", where the character before it
        // is ">".
        if (resto[abre - 1] != '<') continue;
        if (resto[fimNome] != '>') return std::nullopt;  // attributes, or an empty element
        const std::string_view nomeQualificado = resto.substr(abre, fimNome - abre);
        const size_t fimTexto = resto.find('<', fimNome + 1);
        if (fimTexto == npos) return std::nullopt;
        const std::string_view texto = resto.substr(fimNome + 1, fimTexto - fimNome - 1);
        // A parser would decode "&" references and normalise carriage returns, so the raw text
        // would differ from the parsed value.
        if (texto.find_first_of("&\r") != npos) return std::nullopt;
        const std::string fechamento = "</" + std::string(nomeQualificado) + ">";
        // The next tag must be the matching end tag with the same prefix. A child element or any
        // other tag at this place leaves the answer to the parser.
        if (resto.compare(fimTexto, fechamento.size(), fechamento) != 0) return std::nullopt;
        return std::string(texto);
    }
    // Each occurrence was ruled out as a tag, so the element does not exist.
    return std::string();
}

bool IsXmlText(std::string_view aText) {
    const std::string_view text = rtl::TrimView(aText);
    // Only the two ends are examined, which makes this a cheap first test: "<a><b>" passes here
    // but fails IsWellFormedXml.
    return !text.empty() && text.front() == '<' && text.back() == '>';
}

bool IsWellFormedXml(std::string_view aText) {
    try {
        // The document is built only to see whether parsing raises and is then discarded, so each
        // call costs a full parse.
        xml::Document doc(aText);
        return true;
    } catch (const xml::EXmlParseError&) {
        return false;
    }
}

void BrToLineBreak(std::string& aText) {
    // Only these lower-case spellings are replaced; "<BR>" stays, as the flags do not ignore case.
    for (std::string_view tag : {"<br>", "<br/>", "<br />"})
        aText = rtl::StringReplace(aText, tag, "\n", rtl::rfReplaceAll);
}

std::string JoinTrimmedLines(std::string_view aText) {
    const rtl::TStringList lines(aText);
    std::string out;
    for (const std::string& line : lines.Lines()) {
        const std::string trimmed = rtl::Trim(line);
        // A line that continues text gets a space in front, so that words do not run together once
        // CompactXmlText has removed the line breaks: "Rua A" and "Centro" on two lines end up as
        // " Rua A Centro". Lines that start with a tag need none.
        if (!trimmed.empty() && trimmed.front() != '<') out += ' ';
        out += trimmed;
        out += "\r\n";
    }
    return out;
}

std::string CompactXmlText(std::string_view aText) {
    // The lines have to be joined first, because the trimming and the added spaces depend on the
    // line breaks that are removed afterwards.
    return RemoveControlChars(JoinTrimmedLines(aText));
}

std::string NormalizeXml(std::string_view aText) {
    std::string text = rtl::StringReplace(CompactXmlText(aText), "><", ">\n<", rtl::rfReplaceAll);
    // The br tags must be gone before the parse, since an unclosed "<br>" would make the text not
    // well formed.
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
    // The parts are simply strung together, so aSchemaRoot must already end with a separator. A
    // missing folder raises here, before any schema or XML is loaded.
    validator.SetSchemaFolder(aSchemaRoot + aSubFolder + "\\");
    validator.AddSchema(aNamespace, aSchemaRoot + aSubFolder + "\\" + aFileName);
    // The XML must be loaded before BuildErrorList, which validates whatever the validator's
    // document holds at that moment.
    validator.SetXml(aXml);
    validator.BuildErrorList(&errors);
    // Only the first error reaches the message, however many were collected.
    if (errors.Count() > 0) {
        throw kvoNFSeException::EkvoException(
            "O arquivo contém 1 ou mais erros na validação de esquema:\r\n%s",
            {rtl::Trim(errors[0])});
    }
    // Reached only with an empty error list, so a failed validation shows itself by the exception
    // and not by the returned text.
    return rtl::Trim(errors.Text());
}

std::string RemoveCData(std::string_view aText) {
    // Every opening (in any case), then every closing of what is left, each pass from left to
    // right; an opening starts with "<![", so only those places are compared.
    static constexpr std::string_view kAbertura = "<![CDATA[";
    std::string semAbertura;
    semAbertura.reserve(aText.size());
    size_t de = 0;
    for (size_t at = aText.find("<!["); at != std::string_view::npos; at = aText.find("<![", at + 1)) {
        // The comparison ignores case, so "<![cdata[" is cut as well. Near the end of the text
        // substr returns fewer characters, which then do not match.
        if (at < de || !rtl::SameText(aText.substr(at, kAbertura.size()), kAbertura)) continue;
        // Copies what lies between the former opening and this one. For "a<![CDATA[b]]>c" it
        // copies "a" and de becomes 10; the rest is added after the loop, giving "ab]]>c".
        semAbertura.append(aText.substr(de, at - de));
        de = at + kAbertura.size();
    }
    semAbertura.append(aText.substr(de));
    // The closings are taken out in place: what is kept only moves towards the start, behind
    // the place being searched (no second copy of a multi-MB text).
    size_t escrita = 0;
    de = 0;
    for (size_t at = semAbertura.find("]]>"); at != std::string::npos; at = semAbertura.find("]]>", de)) {
        // Source and target lie in the same buffer and may overlap, which move allows and copy
        // does not. In "ab]]>c" the closing is at 2, so "ab" stays, escrita becomes 2 and de
        // becomes 5.
        std::char_traits<char>::move(semAbertura.data() + escrita, semAbertura.data() + de, at - de);
        escrita += at - de;
        de = at + 3;
    }
    // Each closing found sets de to at least 3, so 0 means there was none and the text is already
    // complete.
    if (de == 0) return semAbertura;
    const size_t resto = semAbertura.size() - de;
    std::char_traits<char>::move(semAbertura.data() + escrita, semAbertura.data() + de, resto);
    // Cuts off the leftover bytes behind the moved text; "ab]]>c" shrinks from 6 to 3 characters,
    // "abc".
    semAbertura.resize(escrita + resto);
    return semAbertura;
}

bool HasCDataMarkers(std::string_view aText) {
    // Either marker alone is enough, so a stray "]]>" counts too, just as RemoveCData would remove
    // it.
    return aText.find("]]>") != std::string_view::npos || rtl::ContainsText(aText, "<![CDATA[");
}

std::string RemoveMaskChars(std::string_view aText) { return RemoveChars(aText, "/-."); }

std::string TextBeforeHyphen(std::string_view aText) {
    // Without a hyphen, find returns npos and the whole text is returned.
    return std::string(aText.substr(0, aText.find('-')));
}

std::string RemoveSpecialChars(std::string_view aText) {
    // Blanks are kept: "Rua A, 10/B" becomes "Rua A 10B".
    return RemoveChars(aText, "/-.@#$%&,;\\");
}

int CountTextOccurrences(std::string_view aSub, std::string_view aText) {
    // An empty aSub must be turned away because its size is the divisor below.
    if (aSub.empty() || aText.empty()) return 0;
    const std::string rest = rtl::StringReplace(aText, aSub, "", rtl::rfReplaceAll);
    // The count comes from the length lost by the removal: "ab" taken out of "abxab" leaves 1 of 5
    // characters, and 4 / 2 gives 2.
    return static_cast<int>((aText.size() - rest.size()) / aSub.size());
}

std::string RemoveControlChars(std::string_view aText) { return RemoveChars(aText, "\r\n\t"); }

std::string RemoveAccents(std::string_view aText) {
    return TkvoGovUtils().RemoveAccents(std::string(aText));
}

std::string StripXmlDeclarations(std::string_view aText) {
    // A text that parses is returned untouched, its own declaration included. Only text that
    // fails, for instance because a second declaration stands inside it, is cleaned.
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
    // Apart from letter case, only these exact spellings are removed, so a declaration with
    // another encoding or with single quotes stays.
    return RemoveAll(std::move(text),
                     {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>"},
                     noCase);
}

// ---- positional XPath patterns --------------------------------------------------------------

namespace {

// Whether aTexto holds no "/" or "|" outside brackets, parentheses and quotes: one step.
bool UmPasso(std::string_view aTexto) {
    int profundidade = 0;
    char aspas = 0;
    for (const char c : aTexto) {
        // Quotes are handled first, so a bracket or slash inside a string literal has no effect.
        // "Item[a/b]" is one step, "Item/Sub" is not.
        if (aspas != 0) {
            if (c == aspas) aspas = 0;
        } else if (c == '"' || c == '\'') {
            aspas = c;
        } else if (c == '[' || c == '(') {
            ++profundidade;
        } else if (c == ']' || c == ')') {
            --profundidade;
        } else if (profundidade == 0 && (c == '/' || c == '|')) {
            return false;
        }
    }
    // Anything left open gives false, so malformed text is not taken for a single step.
    return profundidade == 0 && aspas == 0;
}

// Whether aTexto is "(...)" with its first parenthesis closing at its end.
bool EntreParenteses(std::string_view aTexto) {
    if (aTexto.size() < 2 || aTexto.front() != '(' || aTexto.back() != ')') return false;
    int profundidade = 0;
    char aspas = 0;
    for (size_t i = 0; i < aTexto.size(); ++i) {
        const char c = aTexto[i];
        if (aspas != 0) {
            if (c == aspas) aspas = 0;
        } else if (c == '"' || c == '\'') {
            aspas = c;
        } else if (c == '(') {
            ++profundidade;
        } else if (c == ')' && --profundidade == 0) {
            // Decided where the first parenthesis closes. "(a)|(b)" begins and ends with
            // parentheses, but the first closes at index 2 of 7 characters, so the result is
            // false.
            return i + 1 == aTexto.size();
        }
    }
    return false;
}

xml::Node Dentro(const xml::Node& aNo, const std::string& aResto) {
    // The leading "." ties the expression to aNo: "//Valor" becomes ".//Valor" and searches below
    // the node, where the plain form would search the whole document.
    return aResto.empty() ? aNo : aNo.SelectSingleNode("." + aResto);
}

}  // namespace

// The result has one entry for each position from 1 to aQuantidade, in that order, and an entry is
// null when nothing was selected for its position.
std::vector<xml::Node> NosPorPosicao(const xml::Document& aDocumento, const std::string& aPadrao,
                                     int aQuantidade,
                                     const std::function<std::string(int)>& aFormatar) {
    std::vector<xml::Node> nos;
    // A zero or negative quantity must leave here, because the cast to size_t below would make a
    // negative one enormous.
    if (aQuantidade <= 0) return nos;
    nos.reserve(static_cast<size_t>(aQuantidade));
    const size_t posicao = aPadrao.find("[%d]");
    const bool umaPosicao = posicao != std::string::npos &&
                            aPadrao.find('%') == posicao && aPadrao.find('%', posicao + 1) == std::string::npos;
    const std::string antes = umaPosicao ? aPadrao.substr(0, posicao) : std::string();
    const std::string resto = umaPosicao ? aPadrao.substr(posicao + 4) : std::string();
    const bool restoDescendente = resto.empty() || resto.rfind("//", 0) == 0;

    if (umaPosicao && restoDescendente && EntreParenteses(antes)) {
        // (E)[i]R: the i-th node of E, then R within it.
        const xml::NodeList todos = aDocumento.SelectNodes(antes);
        for (int i = 0; i < aQuantidade; ++i)
            nos.push_back(i < todos.Count() ? Dentro(todos.Item(i), resto) : xml::Node());
        return nos;
    }
    if (umaPosicao && restoDescendente && antes.rfind("//", 0) == 0 && antes.size() > 2 &&
        UmPasso(std::string_view(antes).substr(2))) {
        // //S[i]R: the elements that are the i-th S among their parent's children. R below
        // an earlier one either holds what R finds below a later one nested in it, or comes
        // before it in document order: the first of them with a match is the answer.
        std::vector<std::vector<xml::Node>> porPosicao(static_cast<size_t>(aQuantidade));
        std::unordered_map<const void*, int> contagem;
        for (const xml::Node& no : aDocumento.SelectNodes(antes)) {
            const int i = ++contagem[no.ParentNode().Raw()];
            if (i <= aQuantidade) porPosicao[static_cast<size_t>(i - 1)].push_back(no);
        }
        for (const std::vector<xml::Node>& candidatos : porPosicao) {
            xml::Node achado;
            for (const xml::Node& candidato : candidatos)
                if ((achado = Dentro(candidato, resto))) break;
            nos.push_back(achado);
        }
        return nos;
    }
    // aFormatar receives positions counted from 1, as XPath counts them, and must return the
    // complete expression for that position, which is evaluated on the whole document.
    for (int i = 1; i <= aQuantidade; ++i) nos.push_back(aDocumento.SelectSingleNode(aFormatar(i)));
    return nos;
}

}  // namespace kvo
