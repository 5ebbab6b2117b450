// The taken-invoice request of each padrão: which templates of the padrão it fills, with which
// values in which order, what its provider requires, and how the request is signed and
// enveloped. Most builders are the common form (consulting party, period, taker, page) with
// other blocks; the templates themselves are data of the padrão's templates folder.
#include <string>
#include <string_view>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoSignerX.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoConsultarNotasTomadas.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

using T = TkvoConsultarNotasTomadasAbrasf;

// The accepted padrões in the order of the query's dispatch. ISSNETONLINE20 is accepted, but
// no request layout of its provider is known: its query is refused before anything is sent.
constexpr T::PadraoNotasTomadas kPadroes[] = {
    {"BETHA", &T::MontarBETHA},
    {"FIORILLI", &T::MontarFIORILLI},
    {"WEBISS20", &T::MontarWEBISS20},
    {"SAATRI", &T::MontarSAATRI},
    {"SEMFAZONLINE", &T::MontarSEMFAZONLINE},
    {"SAOPAULO", &T::MontarSAOPAULO},
    {"ISSNETONLINE", &T::MontarISSNETONLINE},
    {"INTERSOL", &T::MontarINTERSOL},
    {"THEMA", &T::MontarTHEMA},
    {"RIODEJANEIRO", &T::MontarRIODEJANEIRO},
    {"CURITIBA", &T::MontarCURITIBA},
    {"Devel", &T::MontarDevel},
    {"ABACO", &T::MontarABACO},
    {"TINUS", &T::MontarTINUS},
    {"SH3", &T::MontarSH3},
    {"MARINGA", &T::MontarMARINGA},
    {"CPQD", &T::MontarCPQD},
    {"GOVBR20", &T::MontarGOVBR20},
    {"Publica", &T::MontarPublica},
    {"SIMPLISS20", &T::MontarSIMPLISS20},
    {"COPLAN", &T::MontarCOPLAN},
    {"METROPOLIS", &T::MontarMETROPOLIS},
    {"SYSISSONLINE", &T::MontarSYSISSONLINE},
    {"BELOHORIZONTE", &T::MontarBELOHORIZONTE},
    {"GINFES", &T::MontarGINFES},
    {"FISCO20", &T::MontarFISCO20},
    {"ISSLEGAL", &T::MontarISSLEGAL},
    {"eNotaFiscal", &T::MontarENotaFiscal},
    {"TributusWS", &T::MontarTributusWS},
    {"GOVDIGITAL", &T::MontarGOVDIGITAL},
    {"SigCorp", &T::MontarSigCorp},
    {"ISSNETONLINE20", nullptr},
    {"EL20", &T::MontarEL20},
    {"SIL20", &T::MontarSIL20},
    {"BLUMENAU", &T::MontarBLUMENAU},
    {"ISSNETONLINE30", &T::MontarISSNETONLINE30},
};

// How the three padrões that sign their request sign it.
struct AssinaturaPadrao {
    // AssinarPedido compares this with Padrao() through SameText, so letter case does not matter,
    // and the first matching row wins.
    const char* Padrao;
    TkvoSignType Tipo;
    TkvoAllowedTransform Transformacoes;
    // IdTag goes to SetIdTag before signing and Id goes to Assinar itself. Publica is the one row
    // that fills them; the other two pass empty strings.
    const char* IdTag;
    const char* Id;
};

// A builder that calls AssinarPedido needs a row for its padrão here, otherwise the call throws.
// Today these are MontarSAOPAULO, MontarPublica and MontarSIL20, the last one through
// ConsultaNfseTomada with Assinar set. The initialisers are positional, so a new field has to be
// added to the rows in the same place as in the struct.
constexpr AssinaturaPadrao kAssinaturas[] = {
    {"SAOPAULO", taPedidoConsultaNFePeriodo, tpEnvelopedSignature, "", ""},
    {"Publica", taConsultaNfseRecebida, tpEnvelopedSignature, "id", "Id1"},
    {"SIL20", taConsultaServicoTomado, tpAmbas, "", ""},
};

// Counts code points, not bytes. The builders compare the result with 14 (CNPJ) and 11 (CPF), so
// they expect a document without punctuation: "12.345.678/0001-95" has 18 characters and matches
// neither length.
size_t Tamanho(const std::string& aTexto) { return rtl::CodePointLength(aTexto); }

// Text made of blanks counts as empty here. Other checks in these builders use empty(), which lets
// a blank text through, so exchanging one test for the other changes which requests are accepted.
bool Vazio(const std::string& aTexto) { return rtl::Trim(aTexto).empty(); }

// For raw query values on their way into a template. Blocks that are already filled, such as the
// results of Doc, IM or Per, are normally inserted as they are, because escaping them again would
// turn their tags into text.
std::string Esc(const std::string& aTexto) { return XmlEscape(aTexto); }

// The number of "%s" of a template ("%%" is a percent sign, not a placeholder).
size_t Marcadores(std::string_view aModelo) {
    // Decides how many values PreencherModelo keeps. For "%s%%s" the result is 1: the first pair
    // counts, the pair "%%" is stepped over, and the last "s" stands alone. The bound i + 1 < size
    // keeps the look-ahead inside the text and also ends the loop at once for an empty template.
    size_t total = 0;
    for (size_t i = 0; i + 1 < aModelo.size(); ++i) {
        if (aModelo[i] != '%') continue;
        if (aModelo[i + 1] == 's') ++total;
        // Steps over the second character of the pair. Without it the second "%" of "%%s" would be
        // paired with the "s" and counted as a placeholder.
        ++i;
    }
    return total;
}

// Refuses a registration of blanks as well as an empty one, since it tests the trimmed text.
// Builders call it before they fill the blocks that carry the registration, so the user gets the
// given message instead of an incomplete request.
void ExigirInscricao(const std::string& aInscricao, const char* aMensagem) {
    if (Vazio(aInscricao)) throw EkvoNFSeCheckParams(aMensagem);
}

// Belo Horizonte and GINFES: the consulting party is a company with its registration.
void ValidarPrestadorCnpj(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The length is the whole test: neither the digits nor the check digits are looked at. The
    // city name in the message comes from the engine object, so Belo Horizonte and GINFES cities
    // can share this check.
    if (Tamanho(d.DocumentoPrestador) != 14)
        throw EkvoNFSeCheckParams("Para " + V.Cidade() + " o documento do prestador deve ser um CNPJ.");
    if (d.IMPrestador.empty())
        throw EkvoNFSeCheckParams("Para " + V.Cidade() +
                                  " é obrigatório informar a Inscrição Municipal do Prestador.");
}

// Shared by Devel, TINUS and both branches of ABACO, so a change of wording reaches the three of
// them.
constexpr const char* kInscricaoPrestadorObrigatoria =
    "Para este padrão é obrigatório informar a Inscrição Municipal do Prestador";

}  // namespace

// ---- the padrão table ----------------------------------------------------------------------

std::span<const T::PadraoNotasTomadas> T::Padroes() { return kPadroes; }

// Tells two cases apart that a caller must not mix up: nullptr means the name is unknown, while a
// row whose builder is null, as for ISSNETONLINE20, means the padrão is known but has no request.
// The pointer refers to the constant table, so it stays valid and must not be freed.
const T::PadraoNotasTomadas* T::ProcurarPadrao(std::string_view aPadrao) {
    for (const PadraoNotasTomadas& padrao : kPadroes)
        if (rtl::SameText(padrao.Nome, aPadrao)) return &padrao;
    return nullptr;
}

// ---- building blocks -----------------------------------------------------------------------

std::string T::PreencherModelo(const std::string& aNome, const std::string& aModelo,
                               std::vector<std::string> aValores) {
    // Surplus values are cut from the end, which lets one builder serve templates of different
    // cities. With six values and a template of five "%s", the sixth, often the page, is dropped.
    // Values are matched by position, so the optional ones belong last, and a template that lacks
    // a placeholder in the middle would shift the later values. Too few values are not made up for
    // here.
    if (aValores.size() > Marcadores(aModelo)) aValores.resize(Marcadores(aModelo));
    return PreencherTemplate(aNome, aModelo, aValores);
}

std::string T::Modelo(TkvoCustomNFSe& V, const std::string& aNome, bool aComprimir) {
    const std::string texto = CarregarTemplate(V, aNome);
    // The template is compressed before it is filled, so the inserted values do not pass through
    // this compression.
    return aComprimir ? TkvoCustomNFSe::CompressXML(texto) : texto;
}

std::string T::Aplicar(TkvoCustomNFSe& V, const std::string& aNome, std::vector<std::string> aValores,
                       bool aComprimir) {
    // The usual path of a block: load by name, compress if asked, cut the surplus values, fill.
    // Callers must escape raw values themselves, because this method cannot tell them from
    // finished XML.
    return PreencherModelo(aNome, Modelo(V, aNome, aComprimir), std::move(aValores));
}

std::string T::Doc(TkvoCustomNFSe& V, const std::string& aDocumento) {
    // Any length other than 14 selects Cpf.xml, so an empty document still gives a block, with an
    // empty value. Doc11 differs in that: it returns nothing unless the length is 11 or 14. Choose
    // between them by what the provider should receive for a missing document.
    return Aplicar(V, Tamanho(aDocumento) == 14 ? "Cnpj.xml" : "Cpf.xml", {Esc(aDocumento)});
}

std::string T::DocumentoPorTamanho(TkvoCustomNFSe& V, const std::string& aDocumento, const char* aCpf,
                                   const char* aCnpj, bool aComprimir) {
    if (Tamanho(aDocumento) == 11) return Aplicar(V, aCpf, {Esc(aDocumento)}, aComprimir);
    if (Tamanho(aDocumento) == 14) return Aplicar(V, aCnpj, {Esc(aDocumento)}, aComprimir);
    // A document of any other length, an empty one included, gives an empty block instead of an
    // error. ConsultaNfseTomada relies on this to recognise that no provider was given.
    return {};
}

std::string T::Doc11(TkvoCustomNFSe& V, const std::string& aDocumento, bool aComprimir) {
    return DocumentoPorTamanho(V, aDocumento, "Cpf.xml", "Cnpj.xml", aComprimir);
}

std::string T::IM(const std::string& aInscricao, const std::string& aLiteral) {
    // An empty registration leaves the whole element out instead of sending an empty tag, while
    // the caller still passes a value, so the positions of the following ones do not move. The
    // literal is filled directly, not through PreencherModelo, and must therefore hold exactly one
    // "%s".
    if (aInscricao.empty()) return {};
    return rtl::FillTemplate(aLiteral, {Esc(aInscricao)});
}

std::string T::Per(TkvoCustomNFSe& V, const std::string& aNome, const TkvoDadosNotasTomadas& d) {
    // The template decides whether the dates mean issue or competence; the start always comes
    // before the end. The dates go in as the query holds them, without a format or order check
    // here.
    return Aplicar(V, aNome, {Esc(d.DataInicial), Esc(d.DataFinal)});
}

void T::ValidarPrestadorTomadas(const std::string& aDocumento, const std::string& aInscricao,
                                bool aExigeInscricao) {
    // The document is checked first, so when both values are missing the message about the
    // document is the one raised. The registration is demanded only if aExigeInscricao is set.
    if (aDocumento.empty())
        throw EkvoNFSeCheckParams("Para este padrão é obrigatório informar o Cpf ou Cnpj do Prestador.");
    if (aExigeInscricao && aInscricao.empty())
        throw EkvoNFSeCheckParams("Para este padrão é obrigatório informar a Inscrição Municipal do Prestador.");
}

std::string T::AssinarPedido(TkvoCustomNFSe& V, const std::string& aXml) {
    for (const AssinaturaPadrao& assinatura : kAssinaturas) {
        // Rows of other padrões are skipped, and the first match returns from inside the loop. The
        // throw after it is therefore reached only when the current padrão has no row.
        if (!rtl::SameText(assinatura.Padrao, Padrao())) continue;
        // A new signer for each request, set up from the engine's certificate settings, so nothing
        // set for one signature stays behind for the next.
        TkvoSignerX signer;
        signer.SetNomeCertificado(V.NomeCertificado().Text());
        signer.SetCaminhoCertificado(V.CaminhoCertificado());
        signer.SetRemoverAcentos(V.RemoverAcentos());
        signer.SetSenhaCertificado(V.SenhaCertificado());
        signer.SetPinCodeCertificado(V.PinCode());
        // Certificates come from the host's store folder or smart card, as the engine's own
        // signatures do.
        signer.UsarLojaDoHost(V.GetGov().Http());
        signer.SetTipoAssinatura(assinatura.Tipo);
        signer.SetTransformacoesPermitidas(assinatura.Transformacoes);
        signer.SetIdTag(assinatura.IdTag);
        return signer.Assinar(aXml, assinatura.Id);
    }
    throw EkvoNFSeSignatureException("O padrão %s não assina a consulta de notas tomadas.", {Padrao()});
}

std::string T::LiteralNoNamespace(TkvoCustomNFSe& V, const std::string& aElemento,
                                 const std::string& aCaminho) {
    // The base is read per city and environment and defaults to an empty string, in which case the
    // namespace is just aCaminho.
    const std::string ns =
        ReadCityIniValue(Cidade(), V.ArquivoLocais(), "NamespaceBaseTomadas", "", V.Ambiente()) + aCaminho;
    // The namespace is text of the literal, never a directive of it.
    const std::string texto = rtl::StringReplace(XmlEscape(ns), "%", "%%", rtl::rfReplaceAll);
    // The result goes through FillTemplate later, so "%s" has to stay the single live placeholder.
    // A base holding "%20" is written as "%%20" by the replacement above and comes out as "%20"
    // again once the literal is filled.
    return "<" + aElemento + " xmlns=\"" + texto + "\">%s</" + aElemento + ">";
}

// PD and PIM identify the consulting party, PER is the period, TD and TIM identify the taker. They
// arrive as finished XML, so the caller has done the escaping; the page is the one raw value and
// is escaped here. The page is last, so a template without paging simply loses it.
std::string T::FormaComum(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d, const std::string& PD,
                          const std::string& PIM, const std::string& PER, const std::string& TD,
                          const std::string& TIM) {
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml", {PD, PIM, PER, TD, TIM, Esc(d.Pagina)}));
}

// ---- builders, in the order of the padrão table --------------------------------------------

std::string T::MontarBETHA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The taker's registration is sent only with a 14-character document. Any other length takes
    // the Cpf form, which has no place for it.
    const std::string tomador = Tamanho(d.DocumentoTomador) == 14
                                    ? MontarTomadorCnpj(V, d.DocumentoTomador, d.IMTomador)
                                    : MontarTomadorCpf(V, d.DocumentoTomador);
    // Removes the empty namespace declaration from the period block. Left in, xmlns="" would take
    // the elements out of the default namespace of the request around them.
    const std::string PER = rtl::StringReplace(MontarPeriodoEmissao(V, d.DataInicial, d.DataFinal),
                                               "xmlns=\"\"", "", rtl::rfReplaceAll);
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml", {Esc(d.DocumentoPrestador), PER, tomador}));
}

std::string T::MontarFIORILLI(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string literal = "<nfse:InscricaoMunicipal>%s</nfse:InscricaoMunicipal>";
    const std::string login = rtl::Trim(GetExtraParam(d.Extras, "Login"));
    const std::string senha = rtl::Trim(GetExtraParam(d.Extras, "Senha"));
    // Login and password close the list of eight values, after the page. A template with fewer
    // placeholders would therefore lose the credentials first, without an error.
    const std::string corpo = Aplicar(
        V, "ConsultarNotasTomadas.xml",
        {Doc(V, d.DocumentoPrestador), IM(d.IMPrestador, literal), Per(V, "PeriodoCompetencia.xml", d),
         Doc(V, d.DocumentoTomador), IM(d.IMTomador, literal), Esc(d.Pagina), Credencial(login),
         Credencial(senha)});
    return PreencherModelo("envelope_soap.xml", CompactXmlText(CarregarTemplate(V, "envelope_soap.xml")), {corpo});
}

std::string T::ConsultaWebIss(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string TD = Doc11(V, d.DocumentoTomador);
    const std::string TIM = IM(d.IMTomador);
    const std::string PER = Per(V, "PeriodoCompetencia.xml", d);
    // The choice rests on the trimmed document, so a blank one also makes the taker the consulting
    // party. In that case the taker's blocks fill both places, and IMPrestador is not sent even if
    // it was given. WEBISS20 and SIMPLISS20 share this form.
    if (!Vazio(d.DocumentoPrestador))
        return FormaComum(V, d, Doc11(V, d.DocumentoPrestador), IM(d.IMPrestador), PER, TD, TIM);
    // The taker consults for itself.
    return FormaComum(V, d, TD, TIM, PER, TD, TIM);
}

std::string T::MontarWEBISS20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) { return ConsultaWebIss(V, d); }

std::string T::MontarSAATRI(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string login = rtl::Trim(GetExtraParam(d.Extras, "Login"));
    const std::string senha = rtl::Trim(GetExtraParam(d.Extras, "Senha"));
    // The order is the reverse of the common form: the taker comes first, then the period, then
    // the provider. Both registrations are inserted as bare escaped text, so their tags have to be
    // in the template and remain when the value is empty.
    const std::string corpo =
        Aplicar(V, "ConsultarNotasTomadas.xml",
                {Doc(V, d.DocumentoTomador), Esc(d.IMTomador), Per(V, "PeriodoEmissao.xml", d),
                 Doc(V, d.DocumentoPrestador), Esc(d.IMPrestador), Esc(d.Pagina)});
    // The envelope takes three values, the credentials before the body, so it is filled directly
    // here instead of through MontarEnvelope.
    return Aplicar(V, "envelope_soap.xml", {Credencial(login), Credencial(senha), corpo});
}

std::string T::MontarSEMFAZONLINE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml",
                                     {Doc(V, d.DocumentoPrestador), Esc(d.IMPrestador),
                                      Per(V, "PeriodoEmissao.xml", d), Doc(V, d.DocumentoTomador),
                                      Esc(d.Pagina)}));
}

std::string T::MontarSAOPAULO(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The sender is the provider's document, or the taker's when the former is blank. It goes in
    // as bare text, whereas the taker's own document below gets a CPF or CNPJ block chosen by
    // length.
    const std::string remetente = Vazio(d.DocumentoPrestador) ? d.DocumentoTomador : d.DocumentoPrestador;
    const std::string documento = DocumentoPorTamanho(V, d.DocumentoTomador, "CPF.xml", "CNPJ.xml", false);
    const std::string inscricao =
        d.IMTomador.empty() ? std::string()
                            : TkvoCustomNFSe::CompressXML(Aplicar(V, "Inscricao.xml", {Esc(d.IMTomador)}, false));
    // The templates are loaded uncompressed and the filled text is compressed afterwards. The last
    // value is an empty string, so a seventh placeholder of the template is filled with nothing.
    std::string pedido = Aplicar(V, "PedidoConsultaNFePeriodo.xml",
                                 {Esc(remetente), documento, inscricao, Esc(d.DataInicial),
                                  Esc(d.DataFinal), Esc(d.Pagina), ""},
                                 false);
    // The compression has to come before the signature: the digest is computed over the exact
    // text, and removing whitespace from the signed part afterwards could make it invalid.
    pedido = AssinarPedido(V, TkvoCustomNFSe::CompressXML(pedido));
    return MontarEnvelope(
        V, TkvoCustomNFSe::CompressXML(Aplicar(V, "ConsultaNFeRecebidasRequest.xml", {pedido}, false)));
}

std::string T::MontarISSNETONLINE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The element declares its own namespace because it is inserted as a separate piece. The
    // provider and the taker use the same literal, and an empty registration leaves the element
    // out through IM.
    const std::string literal =
        LiteralNoNamespace(V, "InscricaoMunicipal", "/webserviceabrasf/vsd/tipos_complexos.xsd");
    return FormaComum(V, d, Doc(V, d.DocumentoPrestador), IM(d.IMPrestador, literal),
                      Per(V, "PeriodoEmissao.xml", d), Doc(V, d.DocumentoTomador), IM(d.IMTomador, literal));
}

std::string T::MontarINTERSOL(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // Builds the document element from a literal instead of a template file, since its namespace
    // depends on the city. A length of 14 names it Cnpj, any other length Cpf.
    const auto documento = [&](const std::string& aDocumento) {
        const std::string literal = LiteralNoNamespace(V, Tamanho(aDocumento) == 14 ? "Cnpj" : "Cpf", "/tipos_v1.xsd");
        return rtl::FillTemplate(TkvoCustomNFSe::CompressXML(literal), {Esc(aDocumento)});
    };
    const std::string literal = LiteralNoNamespace(V, "InscricaoMunicipal", "/tipos_v1.xsd");
    return FormaComum(V, d, documento(d.DocumentoPrestador), IM(d.IMPrestador, literal),
                      Per(V, "PeriodoCompetencia.xml", d), documento(d.DocumentoTomador),
                      IM(d.IMTomador, literal));
}

std::string T::MontarTHEMA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    return FormaComum(V, d, Doc(V, d.DocumentoPrestador), IM(d.IMPrestador), Per(V, "PeriodoEmissao.xml", d),
                      Doc(V, d.DocumentoTomador), IM(d.IMTomador));
}

std::string T::MontarRIODEJANEIRO(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The document is inserted as bare text, without a Cpf or Cnpj block that could adapt to the
    // length, so a CPF has to be refused before the request is built.
    if (Tamanho(d.DocumentoPrestador) != 14)
        throw EkvoNFSeCheckParams("Parâmetro aDocumentoPrestadorConsulente deve ser um CNPJ de 14 Digitos.");
    return FormaComum(V, d, Esc(d.DocumentoPrestador), IM(d.IMPrestador), Per(V, "PeriodoEmissao.xml", d),
                      Doc(V, d.DocumentoTomador), IM(d.IMTomador));
}

std::string T::MontarCURITIBA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    ExigirInscricao(d.IMPrestador, "Para Curitiba é obrigatório informar a Inscrição Municipal do Prestador");
    // Both documents go in as bare text, and neither the page nor the taker's registration is
    // passed on.
    const std::string corpo = Aplicar(V, "ConsultarNotasTomadas.xml",
                                      {Esc(d.DocumentoPrestador), IM(d.IMPrestador),
                                       Per(V, "PeriodoEmissao.xml", d), Esc(d.DocumentoTomador)});
    return PreencherModelo("envelope_soap.xml", CompactXmlText(CarregarTemplate(V, "envelope_soap.xml")), {corpo});
}

std::string T::MontarDevel(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    ExigirInscricao(d.IMPrestador, kInscricaoPrestadorObrigatoria);
    const std::string literal = LiteralNoNamespace(V, "InscricaoMunicipal", "/tipos_v03.xsd");
    // Five values without a page, so this request cannot ask for a later page of the result.
    const std::string corpo =
        Aplicar(V, "ConsultarNotasTomadas.xml",
                {Esc(d.DocumentoPrestador), IM(d.IMPrestador, literal), Per(V, "PeriodoEmissao.xml", d),
                 Doc(V, d.DocumentoTomador), IM(d.IMTomador, literal)});
    return PreencherModelo("envelope_soap.xml", CompactXmlText(CarregarTemplate(V, "envelope_soap.xml")), {corpo});
}

std::string T::MontarABACO(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // Unlike IM, this returns an element even for an empty registration. That is why the branch
    // for other versions tests IMTomador before calling it, and why the 2.04 branch demands both
    // registrations first.
    const auto inscricao = [&](const std::string& aInscricao) {
        return Aplicar(V, "InscricaoMunicipal.xml", {Esc(aInscricao)});
    };
    std::string corpo;
    // An exact text comparison: "2.04" selects the layout with the taker as consulting party, and
    // any other value, such as "2.4" or an empty one, takes the five-value layout below.
    if (ChaveCidadeMotor(V, "VersaoAbrasf") == "2.04") {
        if (d.DocumentoPrestador.empty())
            throw EkvoNFSeCheckParams("Para este padrão é obrigatório informar o Documento do Prestador");
        ExigirInscricao(d.IMPrestador, kInscricaoPrestadorObrigatoria);
        ExigirInscricao(d.IMTomador, "Para este padrão é obrigatório informar a Inscrição Municipal do Tomador");
        const std::string TD = Doc(V, d.DocumentoTomador);
        const std::string TIM = inscricao(d.IMTomador);
        // The taker fills the first two places and the two before the page, with the provider
        // between them. The period alone is escaped as a finished block, so its tags travel as
        // text, "<" becoming "&lt;", while the other blocks stay markup.
        corpo = Aplicar(V, "ConsultarNotasTomadas.xml",
                        {TD, TIM, XmlEscape(Per(V, "PeriodoEmissao.xml", d)), Doc(V, d.DocumentoPrestador),
                         inscricao(d.IMPrestador), TD, TIM, Esc(d.Pagina)});
    } else {
        ExigirInscricao(d.IMPrestador, kInscricaoPrestadorObrigatoria);
        corpo = Aplicar(V, "ConsultarNotasTomadas.xml",
                        {Doc(V, d.DocumentoPrestador), inscricao(d.IMPrestador),
                         XmlEscape(Per(V, "PeriodoEmissao.xml", d)), Doc(V, d.DocumentoTomador),
                         d.IMTomador.empty() ? std::string() : inscricao(d.IMTomador)});
    }
    return MontarEnvelope(V, rtl::Trim(corpo));
}

std::string T::MontarTINUS(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string literal = "<tin:InscricaoMunicipal>%s</tin:InscricaoMunicipal>";
    ExigirInscricao(d.IMPrestador, kInscricaoPrestadorObrigatoria);
    // The two dates are separate values here instead of one period block, so the template itself
    // must hold the tags around them.
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml",
                                     {Esc(d.DocumentoPrestador), IM(d.IMPrestador, literal),
                                      Esc(d.DataInicial), Esc(d.DataFinal), Doc(V, d.DocumentoTomador),
                                      IM(d.IMTomador, literal)}));
}

std::string T::MontarSH3(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The provider fills two roles, consulting party and provider of the invoices, so its blocks
    // are built once and used in places 1, 2 and again 4, 5. The taker follows in places 6 and 7.
    const std::string PD = Doc(V, d.DocumentoPrestador);
    const std::string PIM = IM(d.IMPrestador);
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml",
                                     {PD, PIM, Per(V, "PeriodoEmissao.xml", d), PD, PIM,
                                      Doc(V, d.DocumentoTomador), IM(d.IMTomador), Esc(d.Pagina)}));
}

std::string T::MontarMARINGA(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string corpo = Aplicar(V, "ConsultarNotasTomadas.xml",
                                      {Doc(V, d.DocumentoTomador), IM(d.IMTomador),
                                       Per(V, "PeriodoEmissao.xml", d), Esc(d.Pagina)});
    // The whole body is escaped once more and travels as text inside the envelope. Values escaped
    // earlier are thus escaped twice, "&" becoming "&amp;amp;", which is right because one level
    // is removed when the receiver unpacks the text.
    return MontarEnvelope(V, XmlEscape(corpo));
}

std::string T::MontarCPQD(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The taker is the consulting party in every case, and the provider fields of the query are
    // not read. Doc11 leaves both document places empty if the length is neither 11 nor 14.
    const std::string TD = Doc11(V, d.DocumentoTomador);
    const std::string TIM = IM(d.IMTomador);
    return FormaComum(V, d, TD, TIM, Per(V, "PeriodoCompetencia.xml", d), TD, TIM);
}

std::string T::MontarGOVBR20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string TD = Doc(V, d.DocumentoTomador);
    const std::string TIM = IM(d.IMTomador);
    // Eight values: the taker as consulting party, the period, the provider, the taker again, the
    // page. Unlike in FormaComum, the provider here stands after the period, so the two lists
    // cannot be exchanged.
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml",
                                     {TD, TIM, Per(V, "PeriodoEmissao.xml", d), Doc(V, d.DocumentoPrestador),
                                      IM(d.IMPrestador), TD, TIM, Esc(d.Pagina)}));
}

std::string T::MontarPublica(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The same period block is used twice in the request, so both places always carry equal dates.
    const std::string PER = Per(V, "DataInicialFinal.xml", d);
    const std::string corpo =
        AssinarPedido(V, Aplicar(V, "ConsultaNfseRecebida.xml", {Doc(V, d.DocumentoTomador), PER, PER}));
    return MontarEnvelope(V, Aplicar(V, "ConsultaNfseRecebidaRequest.xml", {corpo}));
}

std::string T::MontarSIMPLISS20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) { return ConsultaWebIss(V, d); }

std::string T::ConsultaServicoTomado(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string TD = Doc(V, d.DocumentoTomador);
    // Without a provider the taker consults for itself. The request is then wrapped twice, first
    // in the Request template and then in the envelope. COPLAN and GOVDIGITAL share this method,
    // so a change for one reaches the other.
    const std::string consulente = Vazio(d.DocumentoPrestador) ? TD : Doc(V, d.DocumentoPrestador);
    const std::string envio = Aplicar(V, "ConsultarNfseServicoTomadoEnvio.xml",
                                      {consulente, Esc(d.DataInicial), Esc(d.DataFinal), TD, Esc(d.Pagina)});
    return MontarEnvelope(V, Aplicar(V, "ConsultarNfseServicoTomadoEnvioRequest.xml", {envio}));
}

std::string T::MontarCOPLAN(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) { return ConsultaServicoTomado(V, d); }

std::string T::MontarMETROPOLIS(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    if (d.DocumentoPrestador.empty())
        throw EkvoNFSeCheckParams("Para este padrão é obrigatório informar o documento do Prestador");
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml",
                                     {Doc(V, d.DocumentoPrestador), Per(V, "PeriodoEmissao.xml", d),
                                      Doc(V, d.DocumentoTomador)}));
}

std::string T::MontarSYSISSONLINE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The taker stands both as consulting party and as taker, and no provider data is sent.
    const std::string TD = Doc(V, d.DocumentoTomador);
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml",
                                     {TD, Per(V, "PeriodoEmissao.xml", d), TD, Esc(d.Pagina)}));
}

std::string T::MontarBELOHORIZONTE(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    ValidarPrestadorCnpj(V, d);
    // A document of fourteen zeros stands for a query without a taker, and the whole block is left
    // out. An empty document is not treated this way: it still produces the block.
    const std::string tomador = d.DocumentoTomador == "00000000000000"
                                    ? std::string()
                                    : Aplicar(V, "TomadorTomadas.xml", {Doc(V, d.DocumentoTomador)});
    const std::string corpo = Aplicar(V, "ConsultarNfse.xml",
                                      {Esc(d.DocumentoPrestador), Esc(d.IMPrestador),
                                       MontarPeriodoEmissao(V, d.DataInicial, d.DataFinal), tomador, "", ""});
    // The operation name is passed twice, before and after the body, because the envelope opens
    // and closes the element with it. Both must stay equal or the XML is no longer well formed.
    return Aplicar(V, "envelope_soap.xml", {"ConsultarNfseRequest", corpo, "ConsultarNfseRequest"});
}

std::string T::MontarGINFES(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    ValidarPrestadorCnpj(V, d);
    const std::string PER = MontarPeriodoEmissao(V, d.DataInicial, d.DataFinal);
    const std::string nome = d.DocumentoTomador == "00000000000000" ? "ConsultarNfseTomadasSemTomador.xml"
                                                                    : "ConsultarNfseTomadas.xml";
    std::string modelo = Modelo(V, nome);
    // The template is written for a CNPJ, so for an 11-character document its tags are exchanged
    // before filling, while "%s" is still there to match. The search text must equal the loaded
    // template exactly; with any other spacing or prefix nothing is replaced and the CPF would go
    // out in a Cnpj tag.
    if (Tamanho(d.DocumentoTomador) == 11)
        modelo = rtl::StringReplace(modelo, "<tipos:CpfCnpj><tipos:Cnpj>%s</tipos:Cnpj></tipos:CpfCnpj>",
                                    "<tipos:CpfCnpj><tipos:Cpf>%s</tipos:Cpf></tipos:CpfCnpj>", rtl::rfReplaceAll);
    // The taker is the last of the four values, so PreencherModelo can drop the zeros if the
    // template without a taker has just three placeholders.
    std::string corpo =
        PreencherModelo(nome, modelo, {Esc(d.DocumentoPrestador), Esc(d.IMPrestador), PER, Esc(d.DocumentoTomador)});
    corpo = PrepararXmlResposta(V, corpo);
    return Aplicar(V, "envelope_soap.xml", {corpo});
}

std::string T::MontarFISCO20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string PER = MontarPeriodoEmissao(V, d.DataInicial, d.DataFinal);
    const std::string PD = AplicarTemplateCpfCnpj(V, d.DocumentoPrestador);
    const std::string TD = AplicarTemplateCpfCnpj(V, d.DocumentoTomador);
    // Both the provider's document and its registration are mandatory. The check stands before the
    // templates that take the registration, which is used twice: beside PD in the main body and
    // again in Prestador.xml.
    ValidarPrestadorTomadas(d.DocumentoPrestador, d.IMPrestador, true);
    const std::string prestador = Aplicar(V, "Prestador.xml", {PD, Esc(d.IMPrestador)});
    const std::string tomador = Aplicar(V, "Tomador.xml", {TD, Esc(d.IMTomador)});
    const std::string corpo = Aplicar(V, "ConsultarNotasTomadas.xml",
                                      {PD, Esc(d.IMPrestador), PER, prestador, tomador, Esc(d.Pagina)});
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadasEnvio.xml", {corpo}));
}

std::string T::MontarISSLEGAL(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    ExigirInscricao(d.IMTomador, "Para este padrão é obrigatório informar a Inscrição Municipal do Tomador.");
    const std::string TD = AplicarTemplateCpfCnpj(V, d.DocumentoTomador);
    // The provider is an optional filter: without a document its block is empty, but the value
    // keeps its place so the taker's second appearance and the page stay in position.
    const std::string prestador =
        d.DocumentoPrestador.empty()
            ? std::string()
            : Aplicar(V, "Prestador.xml", {AplicarTemplateCpfCnpj(V, d.DocumentoPrestador), Esc(d.IMPrestador)});
    const std::string corpo =
        Aplicar(V, "ConsultarNotasTomadas.xml",
                {TD, Esc(d.IMTomador), Esc(d.DataInicial), Esc(d.DataFinal), prestador, TD, Esc(d.IMTomador),
                 Esc(d.Pagina)});
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadasEnvio.xml", {corpo}));
}

std::string T::MontarENotaFiscal(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    ValidarPrestadorTomadas(d.DocumentoPrestador, d.IMPrestador, true);
    // This provider's templates are the engine's own: its city and active collection.
    const auto modelo = [&](const char* aNome) { return TkvoCustomNFSe::CompressXML(V.LoadTemplate(aNome)); };
    const std::string PER =
        PreencherModelo("PeriodoEmissao.xml", modelo("PeriodoEmissao.xml"), {Esc(d.DataInicial), Esc(d.DataFinal)});
    // The body takes the constant "1", the period and the provider's registration. The provider's
    // document is required by the check above but is not inserted here.
    std::string corpo = PreencherModelo("ConsultarNfse.xml", modelo("ConsultarNfse.xml"), {"1", PER, Esc(d.IMPrestador)});
    corpo = PrepararXmlResposta(V, corpo);
    return EnvelopeXml(V, corpo);
}

std::string T::MontarTributusWS(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // The mask is removed before the length is measured, so a formatted CNPJ is still recognised
    // as 14 characters. Without this Doc11 would return an empty block for it.
    const auto documento = [&](const std::string& aDocumento) {
        return Doc11(V, RemoveMaskChars(aDocumento), false);
    };
    const std::string prestador =
        Vazio(d.DocumentoPrestador)
            ? std::string()
            : Aplicar(V, "ConsultarNfseTomadasPrestador.xml", {documento(d.DocumentoPrestador)}, false);
    // The consulting party is the engine's own CNPJ, not a field of the query. The provider is an
    // optional filter, and the templates are used without compression throughout.
    const std::string corpo = Aplicar(V, "ConsultarNfseTomadas.xml",
                                      {documento(V.CNPJ()), Esc(d.DataInicial), Esc(d.DataFinal), prestador,
                                       documento(d.DocumentoTomador), Esc(d.Pagina)},
                                      false);
    return MontarEnvelope(V, Aplicar(V, "ConsultarNfseTomadasEnv.xml", {corpo}, false));
}

std::string T::MontarGOVDIGITAL(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    return ConsultaServicoTomado(V, d);
}

std::string T::MontarSigCorp(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string TD = Doc11(V, d.DocumentoTomador);
    const std::string prestador =
        Vazio(d.DocumentoPrestador)
            ? std::string()
            : Aplicar(V, "Prestador.xml", {Doc11(V, d.DocumentoPrestador), Esc(d.IMPrestador)});
    // The taker's document and registration appear before the period and again after the provider.
    // The registration is inserted as bare text both times, so an empty one leaves the template's
    // tags in place.
    return MontarEnvelope(V, Aplicar(V, "ConsultarNotasTomadas.xml",
                                     {TD, Esc(d.IMTomador), Per(V, "PeriodoCompetencia.xml", d), prestador, TD,
                                      Esc(d.IMTomador), Esc(d.Pagina)}));
}

std::string T::ConsultaNfseTomada(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d,
                                  const FormaConsultaNfseTomada& aForma) {
    const std::string TD = DocumentoPorTamanho(V, d.DocumentoTomador, aForma.Cpf, aForma.Cnpj, true);
    const std::string PD = DocumentoPorTamanho(V, d.DocumentoPrestador, aForma.Cpf, aForma.Cnpj, true);
    const std::string PER = Per(V, aForma.Periodo, d);
    std::string prestador;
    // PD is the finished block, so this is false for a missing document and also for one that is
    // neither 11 nor 14 characters long; the provider is then left out and its registration is not
    // demanded. A CPF block needs the registration just as a CNPJ does.
    if (!Vazio(PD)) {
        ExigirInscricao(d.IMPrestador,
                        "Em casos de consultas com CNPJ do prestador, a inscrição municipal se torna obrigatóra");
        prestador = Aplicar(V, aForma.Prestador, {PD, Esc(d.IMPrestador)});
    }
    std::vector<std::string> valores{TD, PER, prestador, TD, Esc(d.Pagina)};
    // Puts the taker's registration right after the first document: TD, TIM, PER, provider, TD,
    // page. An empty registration still takes its place, so the list has six values whenever the
    // flag is set and five otherwise.
    if (aForma.ComInscricaoTomador) valores.insert(valores.begin() + 1, IM(d.IMTomador));
    std::string corpo = Aplicar(V, "ConsultaNfseTomada.xml", std::move(valores));
    // Signed after filling and compressing, and before the outer templates are added, so the
    // signed text is final.
    if (aForma.Assinar) corpo = AssinarPedido(V, TkvoCustomNFSe::CompressXML(corpo));
    return MontarEnvelope(V, Aplicar(V, "ConsultaNfseTomadaRequest.xml", {corpo}));
}

std::string T::MontarEL20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    return ConsultaNfseTomada(V, d, {"Cpf.xml", "Cnpj.xml", "PeriodoCompetencia.xml", "Prestador.xml", false, false});
}

std::string T::MontarSIL20(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    return ConsultaNfseTomada(V, d, {"Cpf.xml", "Cnpj.xml", "PeriodoCompetencia.xml", "Prestador.xml", true, true});
}

std::string T::MontarBLUMENAU(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    // BLUMENAU has its own template names and includes the taker's registration. It has no row in
    // kAssinaturas, so signing must stay off, or AssinarPedido would throw.
    return ConsultaNfseTomada(V, d, {"CpfTomadas.xml", "CnpjTomadas.xml", "PeriodoCompetenciaTomadas.xml",
                                     "PrestadorTomadas.xml", true, false});
}

std::string T::MontarISSNETONLINE30(TkvoCustomNFSe& V, const TkvoDadosNotasTomadas& d) {
    const std::string TD = Doc(V, d.DocumentoTomador);
    // Same two outer templates as ConsultaNfseTomada, but with four values: no provider filter and
    // no registration, and the taker in both document places.
    const std::string corpo =
        Aplicar(V, "ConsultaNfseTomada.xml", {TD, Per(V, "DataInicialFinal.xml", d), TD, Esc(d.Pagina)});
    return MontarEnvelope(V, Aplicar(V, "ConsultaNfseTomadaRequest.xml", {corpo}));
}

}  // namespace kvo
