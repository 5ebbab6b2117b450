// Checks and lookups of the engine that provider commands and the public API call: schema
// validation driven by the mapping file, the batch checks before a send, the cancellation
// permission and certificate requirement of the city, its IBGE code, the temporary switch to
// an alternative layout and the reading of a common field through the collection.
#include <string>
#include <utility>

#include "engine/kvoCollection.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoCidadesUtils.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

// ---- mapping-driven schema validation ------------------------------------------------------

std::string TkvoCustomNFSe::MappingFullFileName() {
    return ObterNomeCompletoArquivoDeRecurso(MappingFileName(), strEsquema);
}

std::string TkvoCustomNFSe::ObterArquivoXsdDoMapping(const std::string& aComando) {
    const std::string mapping = MappingFullFileName();
    if (mapping.empty() || !rtl::FileExists(mapping))
        throw EkvoNFSeFileNotFoundException(
            "Arquivo \"%s\" utilizado na validação de esquema, não foi encontrado", {mapping});
    const rtl::TMemIniFile ini(mapping);
    if (ini.SectionExists("ValidarXML")) {
        const std::string xsd = ini.ReadString("ValidarXML", aComando, "");
        if (xsd.empty())
            throw EkvoNFSeException(
                "Não foi encontrado mapeamento de XSD para o comando \"%s\". Verifique a seção "
                "\"ValidarXML\" no arquivo \"%s\"",
                {aComando, mapping});
        return ObterNomeCompletoArquivoDeRecurso(xsd, strEsquema);
    }
    return ObterNomeCompletoArquivoDeRecurso(ini.ReadString("ENVIAR", "XSDFile", ""), strEsquema);
}

void TkvoCustomNFSe::ValidarEsquemaPorMapping(const std::string& aXml, const std::string& aComando) {
    if (!isValidarEsquemaXmlEnvio()) return;
    const std::string xsd = rtl::Trim(ObterArquivoXsdDoMapping(aComando));
    if (!xsd.empty()) ValidarEsquema(aXml, xsd);
}

std::string TkvoCustomNFSe::ValidarLoteRpsParaEnvio(const std::string& aXml) {
    if (ExigeCertificado()) CheckCertificateIfConfigured();
    if (isValidarEsquemaXmlEnvio()) ValidarEsquema(aXml, ObterArquivoXsdDoMapping("Enviar"));
    return aXml;
}

// ---- city rules --------------------------------------------------------------------------

void TkvoCustomNFSe::ValidarCancelamentoHabilitado() {
    const std::string habilitado =
        ReadCityIniString(ArquivoLocais(), Cidade(), "CancelamentoHabilitado", "1", Ambiente());
    // A value that reads as no Boolean leaves cancellation allowed.
    if (!rtl::StrToBoolDef(rtl::Trim(habilitado), true))
        throw EkvoNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

std::string TkvoCustomNFSe::ObterCodigoIBGE() {
    const std::string cidade = Cidade();
    return GetLocalList().Values(cidade.substr(0, cidade.find('.')));
}

bool TkvoCustomNFSe::ExigeCertificado() {
    if (IsComponenteNacional()) return false;
    const std::string ibge = ObterCodigoIBGE();
    const std::string uf = LookupCity("CodIBGE", ibge, "UF");
    // The embedded table has no TOM names (they have no public source); its SIAFI name, the
    // same upper-case name without accents, stands in for them.
    std::string nomeTom = LookupCity("CodIBGE", ibge, "NomeMunicTOM");
    if (nomeTom.empty()) nomeTom = LookupCity("CodIBGE", ibge, "NomeMunicSIAFI");
    const std::string chaveTom =
        rtl::UpperCase(rtl::StringReplace(nomeTom, " ", "", rtl::rfReplaceAll)) + uf;
    const std::string chaveCidade = rtl::UpperCase(Cidade());

    // The supported-cities file lives in the folder that holds the schemas folder.
    std::string esquemas = ExpandFolderPath(DiretorioEsquemas());
    esquemas.pop_back();
    const std::string arquivo = rtl::ExtractFilePath(esquemas) + "CidadesHomologadas.xml";
    if (!rtl::FileExists(arquivo)) return false;

    try {
        const std::string text = UnEscapeXml(GetUtils().LoadFromFileUTF8(arquivo));
        if (!IsWellFormedXml(text)) return false;
        TkvoXPath xpath;
        xpath.SetXml(text);
        const std::string raiz = R"(//*[local-name()="CidadesHomologadas"])";
        if (!xpath.SelectSingleNode(raiz)) return false;
        const auto abaixoDe = [&](const std::string& chave) {
            return raiz + "//*[local-name()=" + xml::XPathLiteral(chave) + "]";
        };
        const std::string cidade =
            xpath.SelectSingleNode(abaixoDe(chaveCidade)) ? abaixoDe(chaveCidade) : abaixoDe(chaveTom);
        if (!xpath.SelectSingleNode(cidade + R"(/*[local-name()="Certificado"])")) return false;
        return xpath.SelectedNode().Text() == "True";
    } catch (const std::exception& e) {
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

// ---- alternative layout ----------------------------------------------------------------------

TkvoRestauradorCidadeNFSe::TkvoRestauradorCidadeNFSe(TkvoCustomNFSe& aComponenteNFSe,
                                                     std::string aCidade)
    : FComponenteNFSe(aComponenteNFSe), FCidade(std::move(aCidade)) {}

TkvoRestauradorCidadeNFSe::~TkvoRestauradorCidadeNFSe() { FComponenteNFSe.RestaurarCidade(FCidade); }

void TkvoCustomNFSe::RestaurarCidade(const std::string& aCidade) noexcept {
    try {
        SetCidade(aCidade);
    } catch (...) {
        // The city was valid when it was saved; if its settings changed meanwhile, the engine
        // still must not stay on the alternative layout.
        FLocal = aCidade;
    }
}

std::unique_ptr<TkvoRestauradorCidadeNFSe> TkvoCustomNFSe::UsarLayoutAlternativo(
    const std::string& aExtras) {
    if (rtl::Trim(GetExtraParam(aExtras, "LayoutAlternativo", false)).empty()) return nullptr;
    rtl::TMemIniFile locais;
    LoadCitiesIni(locais, ArquivoLocais());
    const std::string secao = ResolveAlternativeLayoutSection(Cidade(), locais, aExtras);
    if (rtl::SameText(secao, Cidade())) return nullptr;
    auto restaurador = std::make_unique<TkvoRestauradorCidadeNFSe>(*this, Cidade());
    SetCidade(secao);
    return restaurador;
}

// ---- common fields ---------------------------------------------------------------------------

bool TkvoCustomNFSe::ObterValorCampoComum(const std::string& aXml, TkvoCampoComum aCampo,
                                          int aIndice, std::string& aValor) {
    TkvoParams& params = Comando("RetornaCampoComum").Parametros();
    params.SetParametroByName("XML", aXml);
    params.SetParametroByName("CampoComum", rtl::IntToStr(static_cast<int>(aCampo)));
    params.SetParametroByName("Indice", rtl::IntToStr(aIndice));
    const std::string resultado = Executar("RetornaCampoComum");
    if (resultado == "<NULL>") {
        aValor.clear();
        return false;
    }
    aValor = resultado;
    return true;
}

}  // namespace kvo
