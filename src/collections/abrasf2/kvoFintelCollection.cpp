/*
 * Lays a provider's own commands over the inherited ABRASF 2.x set, changing how batches are
 * signed, how long calls may take, how the print link is made and how answers are read. Signing
 * first renumbers and signs the declarations, then signs the batch around them where the city asks
 * for it. The time-out is state shared through the engine: CorrigirXml raises it, and
 * ProcessarEnvio of the sending and cancelling commands puts the earlier value back.
 */
#include "collections/abrasf2/kvoFintelCollection.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoFintelCollection {

namespace {

// Substitui takes over a name the ABRASF 2.x table already has; ObterPdfExporta is the one row
// that adds a name.
constexpr std::array kTabela{
    Substitui<TkvoCorrigeXmlFintel>("CorrigirXml"),
    Substitui<TkvoCancelarNFSeFintel>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaFintel>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoObterLinkImpressaoFintel>("ObterLinkImpressaoNfse"),
    Substitui<TkvoEnviarLoteRPSFintel>("EnviarLoteRPS"),
    Adiciona<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerXFintel>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeFintel>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeFintel>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeFintel>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeFintel>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeFintel>("Enviar_ViaProxy"),
};

constexpr const char* kDeclaracao = "InfDeclaracaoPrestacaoServico";

std::string Campo(const std::string& aXml, const char* aXPath) {
    std::string valor;
    TryGetXPathValue(aXml, aXPath, valor);
    return valor;
}

}  // namespace

void TkvoFintelCollection::RegisterItems() {
    // The inherited table has to be in place first, because the rows of kTabela replace entries it
    // registers.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterFintelCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoFintelCollection>(kFintelCollectionName);
}

void TkvoCorrigeXmlFintel::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("XML", true, ""));
    // Nothing here restores the old value. That is left to ProcessarEnvio in
    // TkvoTempoLimiteFintel, which notes the engine's time-out before the call and resets it in a
    // destructor, so an exception resets it too.
    EngineDoComando(Visitor).SetTimeOut(kTempoLimiteFintel);
}

std::string TkvoCancelarNFSeFintel::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // A request carried inside CDATA is plain text to an XML parser, so the markers go before the
    // XPath can reach Numero.
    TryGetXPathValue(RemoveCData(Xml), ComandoIdentificadorCancelamento(), numero);
    return numero;
}

// ---- signing -------------------------------------------------------------------------------------

std::string AssinarDeclaracoesFintel(TkvoCustomNFSe& Visitor, const std::string& aXml, const std::string& aElemento) {
    xml::Document documento(aXml);
    std::vector<std::string> ids;
    // Only ValoresServico that carry an Id count. Their old values serve to detect repeats and to
    // fix how many numbers are given out; a repeat stops the work before the document is changed.
    const xml::NodeList valores = documento.SelectNodes(R"(//*[local-name()="ValoresServico"][@Id])");
    for (const xml::Node& v : valores) {
        const std::string id = v.GetAttribute("Id");
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            throw EkvoNFSeException(
                "Não foi possível assinar o XML pois existe duplicidade nos Ids da tag IdValoresServico. Verifique o "
                "XML e tente novamente.");
        ids.push_back(id);
    }
    for (xml::Node no : documento.SelectNodes(R"(//*[@Versao="2.0"])")) no.RemoveAttribute("Versao");

    const xml::NodeList declaracoes = documento.SelectNodes(std::string(R"(//*[local-name()=")") + kDeclaracao + "\"]");
    if (static_cast<std::size_t>(declaracoes.Count()) < ids.size())
        throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    const bool naDeclaracao = aElemento == kDeclaracao;
    // The i-th ValoresServico goes with the i-th declaration, which is why a shortage of
    // declarations is refused above. Ids "A7" and "B9" become "1" and "2", written on the
    // declarations when those are signed, otherwise on ValoresServico itself.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string numero = std::to_string(i + 1);
        xml::Node valor = valores.Item(static_cast<int>(i));
        if (naDeclaracao) {
            xml::Node declaracao = declaracoes.Item(static_cast<int>(i));
            declaracao.SetAttribute("Id", numero);
            valor.RemoveAttribute("Id");
        } else {
            valor.SetAttribute("Id", numero);
        }
    }
    std::string xml = GetRootElementXml(documento.Xml());
    std::vector<std::string> numeros;
    for (std::size_t i = 0; i < ids.size(); ++i) numeros.push_back(std::to_string(i + 1));
    // Every element in one parsed document.
    return TkvoCollectionItem::Create<TkvoXMLNodeSigner>()->AssinarCada(Visitor, xml, aElemento, numeros);
}

void TkvoAssinar_ProxyNFSe_SignerXFintel::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", true, "");
    const bool soDeclaracoes = ReadCityIniString(engine.ArquivoLocais(), engine.Cidade(), "AssinaturaInfDeclaracao", "",
                                                 engine.Ambiente()) == "1";
    try {
        if (soDeclaracoes) {
            const std::string assinado = AssinarDeclaracoesFintel(engine, xml, kDeclaracao);
            // Only the declarations were asked for: a batch without them would go out unsigned.
            if (CountOccurrences("SignatureValue", assinado) == 0)
                throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
            SetResponse(assinado);
            return;
        }
        // The declarations are signed before the batch because a signature over LoteRps covers
        // what lies inside it: adding theirs afterwards would change the signed content and break
        // its digest.
        std::string assinado = AssinarDeclaracoesFintel(
            engine, xml, engine.Ambiente() == akHomologacao ? kDeclaracao : "ValoresServico");
        const TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
        if (ws.GerarAssinaturaXml()) {
            std::string idLote;
            if (ws.UsarIdLoteRps()) {
                // An empty result can mean a batch without the attribute or no batch at all. The
                // check below tells them apart, as only the first can be mended by adding an Id.
                TryGetXPathValue(assinado, R"(//*[local-name()="LoteRps"]/@)" + ws.IdTag(), idLote);
                if (idLote.empty()) {
                    if (!ExisteNoXml(assinado, R"(//*[local-name()="LoteRps"])"))
                        throw EkvoNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
                    assinado = IncluirIdLoteRps(assinado, ws.IdTag());
                    idLote = "L1";
                }
            }
            assinado = TkvoCollectionItem::Create<TkvoXMLNodeSigner>()->Assinar(engine, assinado, "LoteRps", idLote);
        }
        SetResponse(assinado);
    } catch (const EkvoNFSeSignatureException&) {
        throw;
    } catch (const EkvoNFSeException&) {
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions become signature errors with their text kept. The handlers
        // above preserve the type of the collection's own errors, so a repeated Id still arrives
        // as EkvoNFSeException.
        throw EkvoNFSeSignatureException(std::string(e.what()));
    }
}

// ---- print link ----------------------------------------------------------------------------------

void TkvoObterLinkImpressaoFintel::RegisterParams() {
    TkvoCollectionUtils::RegisterParams();
    Parametros().Add("XML");
}

void TkvoObterLinkImpressaoFintel::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // An XML declaration is legal only at the very start of a document, so one left in the middle
    // by the unwrapping would fail the well-formedness test below and leave every field empty.
    const std::string xml =
        rtl::StringReplace(UnwrapEmbeddedXml(ExtractSoapBody(Parametros().LoadParam("XML", true, ""))),
                           R"(<?xml version="1.0" encoding="utf-8"?>)", "", rtl::rfReplaceAll);
    // The slots follow the order of kNomes further down. XML that is not well formed leaves all
    // five empty and ends in the same exception as a missing field.
    std::vector<std::string> campos(5);
    if (IsWellFormedXml(xml)) {
        campos[0] = Campo(xml, R"(//*[local-name()="InfNfse"]/*[local-name()="CodigoVerificacao"])");
        campos[1] = Campo(xml, R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="TomadorServico" or )"
                               R"(local-name()="Tomador"]/*[local-name()="IdentificacaoTomador"]/*[local-name()="CpfCnpj"])"
                               R"(/*[local-name()="Cnpj" or local-name()="Cpf"])");
        campos[2] = Campo(xml, R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="PrestadorServico" or )"
                               R"(local-name()="Prestador"]/*[local-name()="CpfCnpj"]/*[local-name()="Cnpj" or )"
                               R"(local-name()="Cpf"])");
        const std::string emissao = Campo(xml, R"(//*[local-name()="InfNfse"]/*[local-name()="DataEmissao"])");
        // Keeps the date and drops the time: "2024-03-05T10:20:30" is cut to "2024-03-05" before
        // it is reformatted and stripped. A shorter text passes through substr whole.
        if (!emissao.empty()) campos[3] = RemoveSpecialChars(ReformatDateText(emissao.substr(0, 10), "dd-mm-yyyy"));
        campos[4] = Campo(xml, R"(//*[local-name()="InfNfse"]/*[local-name()="Numero"])");
    }
    const std::string base =
        ReadCityIniString(engine.ArquivoLocais(), engine.Cidade(),
                          engine.Ambiente() == akHomologacao ? "LinkImpressaoHomologacao" : "LinkImpressao", "",
                          engine.Ambiente());
    // One gap is enough to refuse the link, so an invoice whose tomador has no Cnpj or Cpf gets an
    // exception instead of a partial address.
    const bool falta = base.empty() || std::any_of(campos.begin(), campos.end(), [](const std::string& c) { return c.empty(); });
    if (falta) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml");
    // The values go into a query: each is percent-encoded so none can add a parameter.
    static constexpr const char* kNomes[] = {"h", "tomador", "prestador", "data", "numero"};
    // Even the first pair starts with an ampersand, so the configured address must already have
    // opened its query string.
    std::string link = base;
    for (std::size_t i = 0; i < campos.size(); ++i) link += std::string("&") + kNomes[i] + "=" + UrlEncode(campos[i]);
    SetResponse(link);
}

// ---- unified commands ----------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeFintel::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                    const std::string& Resposta,
                                                                    const TkvoCollectionItem& Comando) {
    const std::string xml = EscaparEComercialAvulso(ExtrairXmlResposta(Visitor, Resposta));
    if (ExisteNoXml(xml, ComandoLoteNotas())) return ChecarParametroCabecalho(Visitor, xml);
    // Without an invoice the result is -1, followed for a SOAP command by a semicolon and its log
    // file name. The pointer form of dynamic_cast gives null for other commands instead of
    // throwing.
    const auto* soap = dynamic_cast<const TkvoSOAPItem*>(&Comando);
    return soap != nullptr ? "-1;" + soap->RetornoLogFileName() : "-1";
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSeFintel::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    return DelimitarListaRps(Xml, ExtraDoComando(*this, "Delimitador"));
}

}  // namespace kvo::kvoFintelCollection
