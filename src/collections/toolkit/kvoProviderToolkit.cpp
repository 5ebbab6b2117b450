#include "collections/toolkit/kvoProviderToolkit.h"

#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

void RegistrarTabela(TkvoCollection& aColecao, std::span<const TkvoLinhaComando> aLinhas) {
    for (const TkvoLinhaComando& linha : aLinhas)
        aColecao.Items().Add(linha.Criar(), linha.Alias, linha.Modo == TkvoModoRegistro::Substituir);
}

std::string AplicarLimpezas(std::string aTexto, std::span<const TkvoLimpeza> aLimpezas) {
    for (const TkvoLimpeza& l : aLimpezas) {
        switch (l.Tipo) {
            case TkvoTipoLimpeza::Substituir:
                aTexto = rtl::StringReplace(aTexto, l.De, l.Para, rtl::rfReplaceAll);
                break;
            case TkvoTipoLimpeza::SubstituirIgnorandoCaixa:
                aTexto = rtl::StringReplace(aTexto, l.De, l.Para, rtl::rfReplaceAll | rtl::rfIgnoreCase);
                break;
            case TkvoTipoLimpeza::Remover:
                aTexto = rtl::StringReplace(aTexto, l.De, "", rtl::rfReplaceAll);
                break;
            case TkvoTipoLimpeza::RemoverIgnorandoCaixa:
                aTexto = rtl::StringReplace(aTexto, l.De, "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
                break;
            case TkvoTipoLimpeza::DesfazerEntidades:
                aTexto = XmlUnescape(aTexto);
                break;
        }
    }
    return aTexto;
}

TkvoStatusResposta ClassificarResposta(const std::string& aXml, std::span<const TkvoRegraStatus> aRegras,
                                       TkvoStatusResposta aPadrao) {
    for (const TkvoRegraStatus& r : aRegras) {
        const bool vale = r.Teste == TkvoTesteStatus::NoExiste ? ExisteNoXml(aXml, r.Valor)
                                                               : rtl::ContainsText(aXml, r.Valor);
        if (vale) return {r.TipoRetorno, r.SituacaoLote};
    }
    return aPadrao;
}

std::string DelimitarListaRps(const std::string& aXml, const std::string& aDelimitador) {
    if (aDelimitador.empty()) return aXml;
    std::string xml = rtl::StringReplace(aXml, "<ListaRps><Rps", "<ListaRps>" + aDelimitador + "<Rps", rtl::rfNone);
    xml = rtl::StringReplace(xml, "</Rps><Rps", "</Rps>" + aDelimitador + "<Rps", rtl::rfReplaceAll);
    return rtl::StringReplace(xml, "</Rps></ListaRps>", "</Rps>" + aDelimitador + "</ListaRps>", rtl::rfNone);
}

void RecusarValoresRepetidos(const std::string& aXml, const std::string& aXPath, const std::string& aMensagem) {
    if (!IsWellFormedXml(aXml)) return;
    const xml::Document documento(aXml);
    std::vector<std::string> vistos;
    for (const xml::Node& no : documento.SelectNodes(aXPath)) {
        const std::string valor = no.Text();
        if (std::find(vistos.begin(), vistos.end(), valor) != vistos.end()) throw EkvoNFSeException(aMensagem);
        vistos.push_back(valor);
    }
}

std::string TkvoEnviarSincronoSemRpsRepetido::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    std::string xml = ValidarLoteEnvio(Visitor, Xml);
    RecusarValoresRepetidos(xml,
                            R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"])"
                            R"(/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/*[local-name()="Numero"])",
                            "O XML de Envio possui mais de um RPS com o mesmo número informado.");
    if (Visitor.ConfiguracoesWebService().EscaparXml()) xml = TkvoCustomNFSe::EscapeXml(xml);
    return AplicarTemplateWSDL(Visitor, xml);
}

// ---- the batch-signing family ----------------------------------------------------------------

std::string RegerarIdsRps(const std::string& aXml, const std::string& aIdTag) {
    xml::Document documento(aXml);
    const std::string raiz = documento.DocumentElement().LocalName();
    std::string alvos;
    std::string identificacao;
    static constexpr const char* kLotes[] = {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio",
                                             "SubstituirNfseEnvio", "RecepcionarLoteRps",
                                             "RecepcionarLoteDpsSincronoEnvio", "RecepcionarLoteDpsEnvio"};
    if (std::any_of(std::begin(kLotes), std::end(kLotes), [&](const char* n) { return rtl::SameText(raiz, n); })) {
        alvos = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";
        identificacao = R"((//*[local-name()="Rps"][*[local-name()="InfDeclaracaoPrestacaoServico"]])[%d])";
    } else if (rtl::SameText(raiz, "EnvioDadosComplementares")) {
        alvos = R"(//*[local-name()="InfRPSComplementar"])";
        identificacao = R"((//*[local-name()="RPSComplementar"])[%d])";
    } else {
        return aXml;
    }
    int i = 0;
    for (xml::Node no : documento.SelectNodes(alvos)) {
        ++i;
        const xml::Node numero = documento.SelectSingleNode(
            rtl::StringReplace(identificacao, "%d", std::to_string(i), rtl::rfNone) +
            R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero"])");
        const std::string id = numero && numero.FirstChild() ? "RPS_" + rtl::Trim(numero.FirstChild().Text()) : "";
        no.SetAttribute(aIdTag, id);
    }
    return GetRootElementXml(documento.Xml());
}

std::string IncluirIdLoteRps(const std::string& aXml, const std::string& aIdTag) {
    xml::Document documento(aXml);
    xml::Node lote = documento.SelectSingleNode(R"(//*[local-name()="LoteRps"])");
    if (!lote) return aXml;
    lote.SetAttribute(aIdTag, "L1");
    return GetRootElementXml(documento.Xml());
}

std::string TkvoAssinaturaLoteFamilia::AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, std::string aXml) {
    const TkvoConfigAssinaturaLote cfg = ConfigAssinatura();
    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    const std::string& idTag = ws.IdTag();

    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", aXml);
    corrigir.Execute(&Visitor);
    aXml = TratarValorXml(CompactXmlText(corrigir.Response()), cfg.RemoverAcentos);

    if (ws.GerarAssinaturaRps()) {
        if (ws.IdRpsAutomatico() && cfg.RegerarIdsRps) aXml = RegerarIdsRps(aXml, idTag);
        std::vector<std::string> ids;
        {
            const xml::Document documento(aXml);
            for (const xml::Node& id : documento.SelectNodes(cfg.ComandoIdRps)) ids.push_back(id.Text());
        }
        // The city asked for the RPS signatures: a document without them never goes out.
        if (ids.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
        for (const std::string& id : ids) aXml = Assinar(Visitor, aXml, cfg.ElementoRps, id);
    }
    if (ws.GerarAssinaturaXml()) {
        std::string idLote;
        if (ws.UsarIdLoteRps()) {
            TryGetXPathValue(aXml, R"(//*[local-name()="LoteRps"]/@)" + idTag, idLote);
            if (idLote.empty()) {
                if (!ExisteNoXml(aXml, R"(//*[local-name()="LoteRps"])"))
                    throw EkvoNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
                aXml = IncluirIdLoteRps(aXml, idTag);
                idLote = "L1";
            }
        }
        aXml = Assinar(Visitor, aXml, "LoteRps", idLote);
    }
    return aXml;
}

void TkvoAssinaturaLoteFamilia::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", true, "");
    try {
        SetResponse(AssinarXmlEnvioLoteRps(engine, xml));
    } catch (const EkvoNFSeSignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(std::string(e.what()));
    }
}

// ---- provider settings -----------------------------------------------------------------------

std::string LerConfigProvedor(TkvoCustomNFSe& aVisitor, const std::string& aColecao, const std::string& aChave,
                              const std::string& aPadrao) {
    const std::string locais = aVisitor.ArquivoLocais();
    const std::string secao = GetCitySection(aVisitor.Cidade(), locais, aVisitor.Ambiente());
    if (rtl::FileExists(locais)) {
        const rtl::TMemIniFile cidades(locais);
        if (cidades.ValueExists(secao, aChave)) return cidades.ReadString(secao, aChave, aPadrao);
    }
    const std::string provedores = rtl::ExtractFilePath(locais) + kArquivoProvedores;
    if (!rtl::FileExists(provedores)) return aPadrao;
    return rtl::TMemIniFile(provedores).ReadString(aColecao, aChave, aPadrao);
}

std::string ExtraDoComando(const TkvoCollectionItem& aComando, const std::string& aChave) {
    return GetExtraParam(aComando.Parametros().GetParametroByName("Extras"), aChave, false);
}

}  // namespace kvo
