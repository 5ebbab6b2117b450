/*
 * Turns a layout XML file into a TLayout. CarregarLayout checks that the file exists and looks
 * like XML, parses it with libxml2 and hands the root to Leitor, which walks the tree from layout
 * to bands to elements. Leitor validates while it reads: the first problem raises EReportError, so
 * a caller gets a complete layout or none. Expressions are stored as text and are not evaluated
 * here. The result holds copies of all strings, so the XML tree can be freed as soon as reading
 * ends.
 */
#include "platform/report/report_layout.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>

#include "platform/report/report_data.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::report {

namespace {

// Lets unique_ptr free the tree with xmlFreeDoc, also when Leitor raises an error halfway.
struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::string Nome(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// Keeps a missing attribute (nullopt) apart from an empty one (""). Defaults given through
// value_or therefore apply only when the attribute is missing: font="" stays empty. xmlGetProp
// returns a copy that must be released with xmlFree.
std::optional<std::string> Atributo(const xmlNode* n, const char* aNome) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(aNome));
    if (v == nullptr) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// Joins the text of the node and of everything nested in it, with its white space kept.
std::string Texto(const xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// Its only state is the file name, used in messages and to find the layout's folder. The methods
// return new structures and leave the XML nodes unchanged.
class Leitor {
public:
    explicit Leitor(std::string aArquivo) : FArquivo(std::move(aArquivo)) {}

    // Being noreturn matters to the callers: they go on after a failed check without a return, as
    // LerElemento does before it uses the type it looked up.
    [[noreturn]] void Falhar(const xmlNode* n, const std::string& aMotivo) const {
        throw EReportError("Modelo de impressão \"" + FArquivo + "\" inválido: " + aMotivo + " em <" + Nome(n) +
                           "> (linha " + rtl::IntToStr(int(xmlGetLineNo(n))) + ").");
    }

    // Stored in the result as text, because the node and its line number are gone once the
    // document is freed.
    std::string Descricao(const xmlNode* n) const {
        return "<" + Nome(n) + "> (linha " + rtl::IntToStr(int(xmlGetLineNo(n))) + ")";
    }

    // aPadrao applies only when the attribute is missing; a value that does not parse is an error
    // and does not fall back to it. Decimals use a point, as in x="12.5". The sign is not checked
    // here, so callers test ranges themselves.
    double Numero(const xmlNode* n, const char* aNome, double aPadrao) const {
        const auto v = Atributo(n, aNome);
        if (!v) return aPadrao;
        double d = 0;
        if (!rtl::TryTextToFloat(rtl::Trim(*v), d, '.'))
            Falhar(n, std::string("o atributo ") + aNome + "=\"" + *v + "\" não é um número");
        return d;
    }

    // Only "true" in any case or exactly "1" counts as true. Other values, "yes" for example, give
    // false without an error.
    bool Logico(const xmlNode* n, const char* aNome) const {
        const auto v = Atributo(n, aNome);
        return v && (rtl::SameText(*v, "true") || *v == "1");
    }

    // Reads the attributes shared by all kinds first, then the content in the way the kind needs,
    // and last checks the width.
    TElemento LerElemento(const xmlNode* n) const {
        // Element names are matched exactly, so <Text> is unknown. A new kind needs an entry here
        // and, unless its content is the element's text, a case in the switch below.
        static const std::map<std::string, TTipoElemento> kTipos = {
            {"text", TTipoElemento::Texto},   {"field", TTipoElemento::Campo},
            {"memo", TTipoElemento::Memo},    {"image", TTipoElemento::Imagem},
            {"qrcode", TTipoElemento::QRCode}, {"line", TTipoElemento::Linha},
            {"box", TTipoElemento::Caixa},    {"watermark", TTipoElemento::MarcaDagua}};
        const auto tipo = kTipos.find(Nome(n));
        if (tipo == kTipos.end()) Falhar(n, "elemento desconhecido");
        TElemento e;
        e.tipo = tipo->second;
        e.descricao = Descricao(n);
        e.x = Numero(n, "x", 0);
        e.y = Numero(n, "y", 0);
        e.w = Numero(n, "w", 0);
        e.h = Numero(n, "h", 0);
        // The end point defaults to the opposite corner, so x, y, w and h must be read before it:
        // x="10" w="50" gives x2 = 60. An explicit x2 or y2 wins over the size.
        e.x2 = Numero(n, "x2", e.x + e.w);
        e.y2 = Numero(n, "y2", e.y + e.h);
        e.tamanho = Numero(n, "size", 0);
        e.negrito = Logico(n, "bold");
        e.italico = Logico(n, "italic");
        e.borda = Logico(n, "border");
        e.cresce = Logico(n, "grow");
        e.espessura = Numero(n, "stroke", 0.3);
        e.angulo = Numero(n, "angle", -35);
        e.alinhamento = Atributo(n, "align").value_or("left");
        if (e.alinhamento != "left" && e.alinhamento != "center" && e.alinhamento != "right")
            Falhar(n, "alinhamento \"" + e.alinhamento + "\" desconhecido");
        // The default depends on the kind, light grey for a watermark and black for the rest, so
        // e.tipo must already be set.
        e.cor = Atributo(n, "color").value_or(e.tipo == TTipoElemento::MarcaDagua ? "#C8C8C8" : "#000000");
        e.fundo = Atributo(n, "fill").value_or("");
        e.visivel = Atributo(n, "visible").value_or("");
        e.arquivo = Atributo(n, "file").value_or("");
        // A field keeps its expression in value, and images and QR codes also use value. The other
        // kinds take the text inside the element.
        switch (e.tipo) {
            case TTipoElemento::Campo:
                e.conteudo = Atributo(n, "value").value_or("");
                if (rtl::Trim(e.conteudo).empty()) Falhar(n, "o campo não tem o atributo value");
                break;
            case TTipoElemento::Imagem:
            case TTipoElemento::QRCode:
                e.conteudo = Atributo(n, "value").value_or("");
                // Either source is enough for an image: a file, or an expression in value.
                if (e.tipo == TTipoElemento::Imagem && e.arquivo.empty() && e.conteudo.empty())
                    Falhar(n, "a imagem não tem value nem file");
                break;
            default:
                e.conteudo = Texto(n);
        }
        // These kinds need a width above 0. As w defaults to 0, a missing attribute and an
        // explicit zero fail alike; the height is not checked.
        if ((e.tipo == TTipoElemento::Memo || e.tipo == TTipoElemento::Imagem || e.tipo == TTipoElemento::Caixa ||
             e.tipo == TTipoElemento::QRCode) &&
            e.w <= 0)
            Falhar(n, "largura ausente");
        return e;
    }

    TBanda LerBanda(const xmlNode* n) const {
        TBanda b;
        b.descricao = Descricao(n);
        // -1 stands for a missing attribute, which makes height mandatory. An explicit negative
        // height fails too, while 0 is accepted.
        b.altura = Numero(n, "height", -1);
        if (b.altura < 0) Falhar(n, "a banda não tem o atributo height");
        b.visivel = Atributo(n, "visible").value_or("");
        // White space and comments between elements are nodes of their own; without the type test
        // they would fail as unknown elements.
        for (const xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) b.elementos.push_back(LerElemento(c));
        return b;
    }

    // Accepts <header> and <band> in either order, since each goes to its own member. The band is
    // mandatory.
    TSubDetalhe LerSubDetalhe(const xmlNode* n) const {
        TSubDetalhe s;
        s.tabela = Atributo(n, "pipeline").value_or("");
        if (s.tabela.empty()) Falhar(n, "o sub-detalhe não tem o atributo pipeline");
        bool temBanda = false;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (Nome(c) == "header") {
                // Without a <header> the optional stays empty, which differs from a header of
                // height 0.
                s.cabecalho = LerBanda(c);
            } else if (Nome(c) == "band" && !temBanda) {
                s.banda = LerBanda(c);
                // From here on a second <band> no longer matches its branch and is refused as out
                // of place.
                temBanda = true;
            } else {
                Falhar(c, "elemento fora de lugar");
            }
        }
        if (!temBanda) Falhar(n, "o sub-detalhe não tem <band>");
        return s;
    }

    // The root decides the form: <choose> fills only the list of choices and returns early,
    // <layout> fills the page settings and bands.
    TLayout Ler(const xmlNode* raiz) const {
        TLayout l;
        l.arquivo = FArquivo;
        l.pasta = rtl::ExtractFilePath(FArquivo);
        if (Nome(raiz) == "choose") {
            for (const xmlNode* c = raiz->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                if (Nome(c) != "when" && Nome(c) != "otherwise") Falhar(c, "elemento fora de lugar");
                // An <otherwise> gets an empty test even if the attribute is written on it.
                TEscolha escolha{Nome(c) == "when" ? Atributo(c, "test").value_or("") : "",
                                 Atributo(c, "file").value_or("")};
                if (escolha.arquivo.empty()) Falhar(c, "o atributo file está ausente");
                // An empty test marks <otherwise> in the result, so a <when> with a blank one must
                // be refused or the two could not be told apart.
                if (Nome(c) == "when" && rtl::Trim(escolha.teste).empty()) Falhar(c, "o atributo test está ausente");
                // File order is kept, because the first choice that holds wins.
                l.escolhas.push_back(escolha);
            }
            if (l.escolhas.empty()) Falhar(raiz, "nenhuma escolha");
            return l;
        }
        if (Nome(raiz) != "layout") Falhar(raiz, "o elemento raiz deve ser <layout> ou <choose>");
        const std::string pagina = Atributo(raiz, "page").value_or("A4");
        // largura and altura keep their A4 defaults and are not read from the file, so another
        // page name cannot be accepted.
        if (!rtl::SameText(pagina, "A4")) Falhar(raiz, "página \"" + pagina + "\" não suportada (use A4)");
        // margin sets all four sides and each side can override it: margin="12" with
        // margin-top="20" gives 20 at the top and 12 elsewhere.
        const double margem = Numero(raiz, "margin", 10);
        l.margemEsquerda = Numero(raiz, "margin-left", margem);
        l.margemDireita = Numero(raiz, "margin-right", margem);
        l.margemTopo = Numero(raiz, "margin-top", margem);
        l.margemBase = Numero(raiz, "margin-bottom", margem);
        l.fonte = Atributo(raiz, "font").value_or("DejaVu Sans");
        l.tamanho = Numero(raiz, "size", 8);
        l.titulo = Atributo(raiz, "title").value_or("");
        bool temDetalhe = false;
        // The order of the bands in the file does not matter here, as each name fills its own
        // member; only the order inside <detail> is kept.
        for (const xmlNode* c = raiz->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            const std::string nome = Nome(c);
            if (nome == "title") {
                l.bandaTitulo = LerBanda(c);
            } else if (nome == "pageheader") {
                l.cabecalho = LerBanda(c);
            } else if (nome == "pagefooter") {
                // Like the title and the page header, the footer is optional and stays unset when
                // missing.
                l.rodape = LerBanda(c);
            } else if (nome == "detail" && !temDetalhe) {
                // Set once, so that a second <detail> falls through to the error below.
                temDetalhe = true;
                l.detalhe.tabela = Atributo(c, "pipeline").value_or("");
                if (l.detalhe.tabela.empty()) Falhar(c, "o detalhe não tem o atributo pipeline");
                l.detalhe.novaPagina = Logico(c, "newpage");
                for (const xmlNode* i = c->children; i; i = i->next) {
                    if (i->type != XML_ELEMENT_NODE) continue;
                    // Exactly one of banda and sub is set for each item, because any other element
                    // raises an error before the item is stored.
                    TItemDetalhe item;
                    if (Nome(i) == "band")
                        item.banda = LerBanda(i);
                    else if (Nome(i) == "subdetail")
                        item.sub = LerSubDetalhe(i);
                    else
                        Falhar(i, "elemento fora de lugar");
                    l.detalhe.itens.push_back(std::move(item));
                }
            } else {
                Falhar(c, "elemento fora de lugar");
            }
        }
        if (!temDetalhe) Falhar(raiz, "o layout não tem <detail>");
        return l;
    }

private:
    std::string FArquivo;
};

}  // namespace

// Every failure found here or in Leitor leaves as an EReportError that names the file.
TLayout CarregarLayout(const std::string& aArquivo) {
    if (!rtl::FileExists(aArquivo)) throw EReportError("Modelo de impressão \"" + aArquivo + "\" não encontrado.");
    const std::string conteudo = rtl::ReadFileBytes(aArquivo);
    // Skips a UTF-8 byte order mark (three bytes) and then white space to find the first real
    // character. The position serves only the test below; the parser gets the whole content.
    std::size_t inicio = conteudo.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (inicio < conteudo.size() && std::isspace(static_cast<unsigned char>(conteudo[inicio]))) ++inicio;
    // A file that does not start with "<" gets a message about its format instead of an XML syntax
    // error. An empty or blank file ends here too.
    if (inicio >= conteudo.size() || conteudo[inicio] != '<')
        throw EReportError("O modelo de impressão \"" + aArquivo +
                           "\" não está no formato de layout deste componente; modelos do editor de "
                           "relatórios não podem ser lidos nesta plataforma.");
    // NOERROR and NOWARNING keep libxml2 from printing its messages, so the reason has to be
    // fetched below. NONET forbids network access while parsing.
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(conteudo.data(), int(conteudo.size()), aArquivo.c_str(), nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        // Must be read right after the failed parse, as a later libxml2 call could replace it. Its
        // message usually ends in a line break, hence the Trim.
        const xmlError* erro = xmlGetLastError();
        throw EReportError("Modelo de impressão \"" + aArquivo + "\" inválido: " +
                           (erro && erro->message ? rtl::Trim(erro->message) : std::string("XML mal formado")) +
                           (erro ? " (linha " + rtl::IntToStr(erro->line) + ")." : std::string(".")));
    }
    // doc is freed when this returns, so nothing in TLayout may point into the tree.
    return Leitor(aArquivo).Ler(xmlDocGetRootElement(doc.get()));
}

}  // namespace kvo::report
