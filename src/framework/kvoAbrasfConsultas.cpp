// The ABRASF 1.0 queries and the signed cancellation: request bodies filled from the
// parameters, enveloped, and identifiers that name the logs of each request.
#include "framework/kvoAbrasfConsultas.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Matching on local-name() finds the element whatever its namespace prefix; both spellings are
// listed because XPath names are case-sensitive.
constexpr const char* kXPathProtocolo = "//*[local-name()=\"Protocolo\" or local-name()=\"protocolo\"]";

// The city's template aNome, compacted, with its "%s" filled by aValores.
std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome,
                      const std::vector<std::string>& aValores) {
    // The template is compacted before the values go in, so this step cannot touch white space
    // inside a value. The values fill the "%s" marks by position and are inserted as given:
    // callers escape plain text and pass fragments as XML.
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

// Builds the request body with aMontar; whatever goes wrong there (a missing template, a
// template that does not fit, the signing) is reported as EkvoNFSeException with its message.
// The body is then prepared and enveloped by the command's own steps.
template <class F>
std::string MontarProtegido(TkvoSOAPItem& aItem, TkvoCustomNFSe& aVisitor, F&& aMontar) {
    // Preparing and enveloping also run inside the try, so a failure there is converted as well.
    // What the caller gets is a plain EkvoNFSeException with the message; a more specific
    // exception type does not survive.
    try {
        const std::string corpo = aItem.PrepararXmlResposta(aVisitor, aMontar());
        return aItem.EnvelopeXml(aVisitor, corpo);
    } catch (const std::exception& e) {
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

// The provider's document in the queries (with the one city's CPF rule) and municipal
// registration, escaped for the template.
struct Prestador {
    // Both fields are already escaped. Escaping them again while filling a template would turn
    // "&amp;" into "&amp;amp;".
    std::string documento;
    std::string inscricao;
};

Prestador PrestadorConsulta(TkvoSOAPItem& aItem, TkvoCustomNFSe& aVisitor) {
    // The registration is asked of the command and not read straight from the engine, as the
    // cancellation does.
    return {XmlEscape(FortalezaCpfPrefix(aVisitor.Cidade(), aVisitor.CNPJ())),
            XmlEscape(aItem.ObterInscricaoMunicipal(aVisitor))};
}

// The text of the first node aXPath selects in the request; empty when none. A request whose
// body is escaped is read unwrapped. One that is not is read as it stands: unwrapping it would
// take an escaped "<" of a value for the start of an escaped body.
std::string IdentificadorPor(const std::string& aXml, const std::string& aXPath) {
    std::string valor;
    // The second attempt runs when the text as it stands has no such node, so a plain request
    // without the node is searched twice. An empty result is no error here; the caller simply gets
    // an empty identifier.
    if (!TryGetXPathValue(aXml, aXPath, valor)) TryGetXPathValue(UnwrapEmbeddedXml(aXml), aXPath, valor);
    return valor;
}

// Situation of a batch and batch: document, registration and protocol.
std::string MontarConsultaProtocolo(TkvoSOAPItem& aItem, TkvoCustomNFSe& aVisitor,
                                    const char* aNomeParametro) {
    // The protocol is loaded before the protected part, so the exception for a missing required
    // parameter keeps its own type instead of being converted.
    const std::string protocolo = aItem.Parametros().LoadParam(aNomeParametro, true, "");
    return MontarProtegido(aItem, aVisitor, [&] {
        const Prestador prestador = PrestadorConsulta(aItem, aVisitor);
        // The template name comes from the command, so one function serves both batch queries, and
        // a derived command can switch templates by overriding RetornaNomeTemplate. Its template
        // must take document, registration and protocol in this order.
        return Preencher(aVisitor, aItem.RetornaNomeTemplate(),
                         {prestador.documento, prestador.inscricao, XmlEscape(protocolo)});
    });
}

}  // namespace

// ---- situation of a batch -------------------------------------------------------------------

void TkvoConsultarSituacaoLoteRpsAbrasf::RegisterParams() { Parametros().Add("Protocolo"); }

std::string TkvoConsultarSituacaoLoteRpsAbrasf::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarConsultaProtocolo(*this, Visitor, "Protocolo");
}

// The protocol is read back from the request text and not from the parameter, so the identifier
// matches what is in the XML passed in. The selection searches at any depth, so an envelope around
// the body does not matter.
std::string TkvoConsultarSituacaoLoteRpsAbrasf::ObterIdentificadorEnvio(const std::string& Xml) {
    return IdentificadorPor(Xml, kXPathProtocolo);
}

// ---- batch ------------------------------------------------------------------------------------

void TkvoConsultarLoteRpsAbrasf::RegisterParams() { Parametros().Add("Protocolo"); }

// The values and their order are those of the situation query; the template this command names
// makes the difference.
std::string TkvoConsultarLoteRpsAbrasf::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarConsultaProtocolo(*this, Visitor, "PROTOCOLO");
}

std::string TkvoConsultarLoteRpsAbrasf::ObterIdentificadorEnvio(const std::string& Xml) {
    return IdentificadorPor(Xml, kXPathProtocolo);
}

// ---- NFS-e by RPS -----------------------------------------------------------------------------

void TkvoConsultarNFSePorRpsAbrasf::RegisterParams() {
    Parametros().Add("NumeroRPS");
    Parametros().Add("SerieRPS");
    Parametros().Add("TipoRPS");
}

// Here the RPS values come before the provider's, the reverse of the other queries, and the
// template's "%s" marks must follow that order. None of the three parameters is required: a blank
// one goes in as empty text.
std::string TkvoConsultarNFSePorRpsAbrasf::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarProtegido(*this, Visitor, [&] {
        const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
        const std::string serie = Parametros().LoadParam("SerieRPS", false, "");
        const std::string tipo = Parametros().LoadParam("TipoRPS", false, "");
        const Prestador prestador = PrestadorConsulta(*this, Visitor);
        return Preencher(Visitor, RetornaNomeTemplate(),
                         {XmlEscape(numero), XmlEscape(serie), XmlEscape(tipo), prestador.documento,
                          prestador.inscricao});
    });
}

std::string TkvoConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(const std::string& Xml) {
    const auto parte = [&](const char* campo) {
        return IdentificadorPor(Xml, std::string("//*[local-name()=\"") + campo + "\"]");
    };
    // Number 12, series A and type 1 give "12-A-1". A missing part leaves its place empty, as in
    // "12--1" without a series, and a request with none of them gives "--".
    return parte("Numero") + "-" + parte("Serie") + "-" + parte("Tipo");
}

// ---- NFS-e query ------------------------------------------------------------------------------

void TkvoConsultarNFSeAbrasf::RegisterParams() {
    // MontarXMLEnvio loads its parameters by these same names, so a new filter has to be added in
    // both places.
    for (const char* nome : {"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
                             "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM"})
        Parametros().Add(nome);
}

// A query by period or taker alone may carry no such node, and its identifier is then empty. A
// provider with another element name overrides this selection and keeps ObterIdentificadorEnvio as
// it is.
std::string TkvoConsultarNFSeAbrasf::ComandoIdentificadorConsulta() const {
    return "//*[local-name()=\"NumeroNfse\"]";
}

std::string TkvoConsultarNFSeAbrasf::AplicarTemplateNumeroNfse(TkvoCustomNFSe& Visitor,
                                                               const std::string& NumeroNFSe) {
    // The value is escaped here, since the finished fragment later goes into the outer template as
    // XML, without further escaping. The other fragment methods follow the same rule, and an
    // override has to keep it.
    return Preencher(Visitor, "NumeroNfse.xml", {XmlEscape(NumeroNFSe)});
}

// MontarXMLEnvio calls this with both dates filled in; they are inserted as received, without a
// check of format or order.
std::string TkvoConsultarNFSeAbrasf::AplicarTemplatePeriodoEmissao(TkvoCustomNFSe& Visitor,
                                                                   const std::string& DataInicial,
                                                                   const std::string& DataFinal) {
    return Preencher(Visitor, "PeriodoEmissao.xml", {XmlEscape(DataInicial), XmlEscape(DataFinal)});
}

// An empty registration yields an empty element, which MontarXMLEnvio then cuts out by its exact
// text, ignoring case. An override or template that writes the element with a prefix, an attribute
// or as a self-closing tag would not be matched, and the element would stay.
std::string TkvoConsultarNFSeAbrasf::AplicarTemplateTomador(TkvoCustomNFSe& Visitor,
                                                            const std::string& CpfCnpj,
                                                            const std::string& InscricaoMunicipal) {
    return Preencher(Visitor, "Tomador.xml", {XmlEscape(CpfCnpj), XmlEscape(InscricaoMunicipal)});
}

std::string TkvoConsultarNFSeAbrasf::AplicarTemplateIntermediario(
    TkvoCustomNFSe& Visitor, const std::string& RazaoSocial, const std::string& CpfCnpj,
    const std::string& InscricaoMunicipal) {
    return Preencher(Visitor, "IntermediarioServico.xml",
                     {XmlEscape(RazaoSocial), XmlEscape(CpfCnpj), XmlEscape(InscricaoMunicipal)});
}

// Each filter becomes a fragment of its own, or an empty string when unused, and all of them go
// into the request template together. With a number and nothing else, for example, the period,
// taker and intermediary fragments are empty.
std::string TkvoConsultarNFSeAbrasf::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarProtegido(*this, Visitor, [&] {
        const Prestador prestador = PrestadorConsulta(*this, Visitor);
        const auto parametro = [&](const char* nome) { return Parametros().LoadParam(nome, false, ""); };
        const std::string numero = parametro("NumeroNFSe");
        const std::string dataInicial = parametro("DataInicial");
        const std::string dataFinal = parametro("DataFinal");
        const std::string tomador = parametro("TomadorCPFCNPJ");
        const std::string intermediario = parametro("IntermediarioCPFCNPJ");

        const std::string numeroFrag = numero.empty() ? "" : AplicarTemplateNumeroNfse(Visitor, numero);
        // A period needs both ends: with just one of the dates the fragment stays empty and the
        // request carries no period.
        const std::string periodoFrag = dataInicial.empty() || dataFinal.empty()
                                            ? ""
                                            : AplicarTemplatePeriodoEmissao(Visitor, dataInicial, dataFinal);
        // An empty municipal registration of the taker leaves no element behind.
        const std::string tomadorFrag =
            tomador.empty() ? ""
                            : rtl::StringReplace(AplicarTemplateTomador(Visitor, tomador, parametro("TomadorIM")),
                                                 "<InscricaoMunicipal></InscricaoMunicipal>", "",
                                                 rtl::rfIgnoreCase);
        // The intermediary's document decides whether the fragment exists, so a name or
        // registration without it is ignored. Unlike the taker's fragment, this one is used as
        // built, with no empty element removed.
        const std::string intermediarioFrag =
            intermediario.empty()
                ? ""
                : AplicarTemplateIntermediario(Visitor, parametro("IntermediarioRazaoSocial"), intermediario,
                                               parametro("IntermediarioIM"));
        // An empty fragment still takes its position; leaving it out of the list would shift the
        // later ones onto the wrong "%s".
        return Preencher(Visitor, RetornaNomeTemplate(),
                         {prestador.documento, prestador.inscricao, numeroFrag, periodoFrag, tomadorFrag,
                          intermediarioFrag});
    });
}

std::string TkvoConsultarNFSeAbrasf::ObterIdentificadorEnvio(const std::string& Xml) {
    return IdentificadorPor(Xml, ComandoIdentificadorConsulta());
}

// ---- cancellation -----------------------------------------------------------------------------

void TkvoCancelarNFSeAbrasf::RegisterParams() {
    Parametros().Add("NumeroNFSe");
    Parametros().Add("CodigoMunicipioIBGE");
    Parametros().Add("CodigoCancelamento");
}

// Derived commands whose request names the number differently replace this selection. It takes the
// first "Numero" in the request, so the NFS-e number has to come before any other element of that
// name.
std::string TkvoCancelarNFSeAbrasf::ComandoIdentificadorCancelamento() const {
    return "//*[local-name()=\"Numero\"]";
}

std::string TkvoCancelarNFSeAbrasf::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Loaded outside the protected part, as the protocol is in the batch queries, so a missing
    // number is reported with its own exception type.
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    return MontarProtegido(*this, Visitor, [&] {
        std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
        if (municipio.empty()) municipio = "0";
        const std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
        // The cancellation always names the taxpayer as configured.
        std::vector<std::string> valores = {XmlEscape(numero), XmlEscape(Visitor.CNPJ()),
                                            XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
                                            XmlEscape(codigo)};
        // The two cases fill a different count of "%s" marks, and the city's template has to fit.
        // With an Id and number 123 there are seven values, from "Cancelamento_123" to the
        // signature template pointing at "#Cancelamento_123"; without it there are six, and the
        // signature template gets an empty reference.
        if (Visitor.ConfiguracoesWebService().UsarIdCancelamento()) {
            valores.insert(valores.begin(), XmlEscape("Cancelamento_" + numero));
            valores.push_back(ModeloAssinatura(Visitor, "Assinatura_Cancelamento", "#Cancelamento_" + numero));
        } else {
            valores.push_back(ModeloAssinatura(Visitor, "Assinatura_Cancelamento", ""));
        }
        std::string pedido = Preencher(Visitor, "PedidoCancelamento.xml", valores);
        // Compacting has to come before signing, because a change of white space in signed content
        // would invalidate the signature. AssinarXml then puts its result into the same string.
        pedido = TkvoCustomNFSe::CompressXML(pedido);
        Visitor.AssinarXml(pedido);
        const std::string nome = RetornaNomeTemplate();
        // The outer template is compacted by itself, before the signed request is inserted, so
        // that the signed text is not compacted again here.
        return FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)), pedido);
    });
}

std::string TkvoCancelarNFSeAbrasf::ObterIdentificadorEnvio(const std::string& Xml) {
    return IdentificadorPor(Xml, ComandoIdentificadorCancelamento());
}

}  // namespace kvo
