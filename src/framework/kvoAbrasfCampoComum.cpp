/*
 * Small commands that answer with one text value, usually for other commands: an invoice number
 * handed back, the line-break string of a city, or one field read out of an XML document. Each
 * execution runs the inherited InternalExecute first and ends in SetResponse. The field reader
 * works in two stages: a numeric field code picks an XPath expression from a table, then the
 * expression runs over the document once its SOAP and embedded layers are removed. A missing field
 * gives a marker text, while an ambiguous one raises.
 */
#include "framework/kvoAbrasfCampoComum.h"

#include <exception>
#include <string>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

constexpr const char* kArquivoQuebraDeLinha = "Orfeno/nfseQuebraDeLinhaIni.ini";

// Turns the nullable visitor pointer into a reference, so a command run without the component
// raises a readable error instead of dereferencing null.
TkvoCustomNFSe& Engine(TkvoCustomNFSe* aVisitor) {
    if (aVisitor == nullptr)
        throw EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
    return *aVisitor;
}

}  // namespace

// ---- RetornaChave --------------------------------------------------------------------------

void TkvoRetornaChaveAbrasf::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("NumeroNFSe");
}

void TkvoRetornaChaveAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("NumeroNFSe", true, ""));
}

// ---- RetornaStringQuebraDeLinha ------------------------------------------------------------

void TkvoRetornaStringQuebraDeLinhaAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    std::string quebra = Engine(Visitor).ConfiguracoesWebService().StringQuebraDeLinha();
    // The value in the settings wins; the ini file is read only when that one is empty.
    if (quebra.empty()) quebra = ObterStringQuebraDeLinha();
    SetResponse(quebra);
}

// Looks under the section named after the city first, then under the one named after its
// collection, so a city entry overrides the one shared by the collection. Empty when neither
// section has the key.
std::string TkvoRetornaStringQuebraDeLinhaAbrasf::ObterStringQuebraDeLinha() {
    TkvoCustomNFSe& engine = Engine(Visitor());
    const std::string arquivo =
        AddTrailingBackslash(ExpandFilePath(engine.DiretorioEsquemas())) + kArquivoQuebraDeLinha;
    rtl::TMemIniFile ini;
    // When no file matches in any letter case, the path goes on as built.
    LoadCitiesIni(ini, rtl::FindFileCaseInsensitive(arquivo).value_or(arquivo));
    const std::string quebra = ini.ReadString(engine.Cidade(), "StringQuebraLinha", "");
    if (!quebra.empty()) return quebra;
    return ini.ReadString(engine.ConfiguracoesWebService().CollectionName(), "StringQuebraLinha",
                          "");
}

// ---- RetornaCampoComum ---------------------------------------------------------------------

void TkvoRetornaCampoComumAbrasf::RegisterParams() {
    TkvoCollectionItem::RegisterParams();
    Parametros().Add("XML");
    Parametros().Add("CampoComum");
    Parametros().Add("Indice", "1");
}

std::string TkvoRetornaCampoComumAbrasf::ComandoNumeroRps() const {
    return R"(//*[local-name()="Rps" or local-name()="CompNfse" or local-name()="ConsultarNfseRpsEnvio"][%d]//*[local-name()="IdentificacaoRps"]/*[local-name()="Numero"])";
}

std::string TkvoRetornaCampoComumAbrasf::ComandoSerieRps() const {
    return R"(//*[local-name()="Rps" or local-name()="CompNfse" or local-name()="ConsultarNfseRpsEnvio"][%d]//*[local-name()="IdentificacaoRps"]/*[local-name()="Serie"])";
}

std::string TkvoRetornaCampoComumAbrasf::ComandoTipoRps() const {
    return R"(//*[local-name()="Rps" or local-name()="CompNfse" or local-name()="ConsultarNfseRpsEnvio"][%d]//*[local-name()="IdentificacaoRps"]/*[local-name()="Tipo"])";
}

// Only the CompNfse branch carries the index; the cancellation and query branches match whatever
// Indice is.
std::string TkvoRetornaCampoComumAbrasf::ComandoNumeroNFSe() const {
    return R"(//*[local-name()="CompNfse"][%d]//*[local-name()="InfNfse"]/*[local-name()="Numero"]|//*[local-name()="CancelarNfseEnvio"]//*[local-name()="Numero"]|//*[local-name()="ConsultarNfseEnvio"]//*[local-name()="NumeroNfse"])";
}

std::string TkvoRetornaCampoComumAbrasf::ComandoCpfCnpjPrestador() const {
    return R"(//*[local-name()="Rps" or local-name()="CompNfse"][%d]//*[local-name()="Prestador" or local-name()="IdentificacaoPrestador"]/*[local-name()="Cnpj"]|//*[local-name()="ConsultarSituacaoLoteRpsEnvio" or local-name()="ConsultarNfseRpsEnvio" or local-name()="ConsultarNfseEnvio" or local-name()="ConsultarLoteRpsEnvio"]//*[local-name()="Cnpj"])";
}

// The document is sought at any depth below the taker, so a wrapper element around Cpf or Cnpj
// makes no difference.
std::string TkvoRetornaCampoComumAbrasf::ComandoCpfCnpjTomador() const {
    return R"(//*[local-name()="Rps" or local-name()="CompNfse"][%d]//*[local-name()="IdentificacaoTomador" or local-name()="Tomador"]//*[local-name()="Cpf" or local-name()="Cnpj"])";
}

std::string TkvoRetornaCampoComumAbrasf::ComandoNomeTomador() const {
    return R"(//*[local-name()="Rps" or local-name()="CompNfse"][%d]//*[local-name()="Tomador" or local-name()="TomadorServico"]/*[local-name()="RazaoSocial"])";
}

// Has no "%d", so Indice does not affect it.
std::string TkvoRetornaCampoComumAbrasf::ComandoQuantidadeRps() const {
    return R"(//*[local-name()="QuantidadeRps"])";
}

std::string TkvoRetornaCampoComumAbrasf::ComandoDataAutorizacao() const {
    return R"(//*[local-name()="CompNfse"][%d]//*[local-name()="DataEmissao"])";
}

// Builds the final XPath for a field code. Code 0 with index 2 takes ComandoNumeroRps and turns
// its "[%d]" into "[2]".
std::string TkvoRetornaCampoComumAbrasf::ObterComandoSelecao(int aCampo, int aIndice) const {
    using Comando = std::string (TkvoRetornaCampoComumAbrasf::*)() const;
    // In the order of TkvoCampoComum.
    static constexpr Comando kComandos[] = {
        &TkvoRetornaCampoComumAbrasf::ComandoNumeroRps,
        &TkvoRetornaCampoComumAbrasf::ComandoSerieRps,
        &TkvoRetornaCampoComumAbrasf::ComandoTipoRps,
        &TkvoRetornaCampoComumAbrasf::ComandoNumeroNFSe,
        &TkvoRetornaCampoComumAbrasf::ComandoCpfCnpjPrestador,
        &TkvoRetornaCampoComumAbrasf::ComandoCpfCnpjTomador,
        &TkvoRetornaCampoComumAbrasf::ComandoNomeTomador,
        &TkvoRetornaCampoComumAbrasf::ComandoQuantidadeRps,
        &TkvoRetornaCampoComumAbrasf::ComandoDataAutorizacao,
    };
    // Catches an entry added to only one of the table and the enum; it compares sizes, so a wrong
    // order would still compile.
    static_assert(std::size(kComandos) == cacDataAutorizacao + 1);
    // Must come before the table is indexed, since the code arrives from a caller's parameter.
    if (aCampo < 0 || aCampo > cacDataAutorizacao)
        throw EkvoNFSeException(
            "Valor inválido para o parâmetro CampoComum (use um valor entre 0 e %d)",
            {static_cast<int>(cacDataAutorizacao)});
    return rtl::StringReplace((this->*kComandos[aCampo])(), "%d", rtl::IntToStr(aIndice),
                              rtl::rfReplaceAll);
}

void TkvoRetornaCampoComumAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    try {
        // The SOAP body is taken out first, because the embedded document is looked for inside it.
        std::string xml =
            UnwrapEmbeddedXml(ExtractSoapBody(Parametros().LoadParam("XML", true, "")));
        BrToLineBreak(xml);
        const int campo = rtl::StrToInt(Parametros().LoadParam("CampoComum", true, ""));
        const int indice = rtl::StrToInt(Parametros().LoadParam("Indice", true, ""));
        const std::string selecao = ObterComandoSelecao(campo, indice);

        TkvoXPath documento;
        documento.SetXml(xml);
        // Stays as the answer when nothing matches, which lets a caller tell an absent field from
        // an element that is present but empty.
        std::string valor = "<NULL>";
        if (documento.SelectNodes(selecao)) {
            // Two matches raise rather than returning the first, so a caller never gets a value
            // from an arbitrary invoice or RPS.
            if (documento.SelectedNodes().Count() > 1)
                throw EkvoNFSeException(
                    "Erro na seleção do campo comum: encontrado mais de um campo para o comando de "
                    "seleção.\rComando: " +
                    selecao);
            valor = documento.SelectedNodes().Item(0).Text();
        }
        SetResponse(valor);
    } catch (const EkvoNFSeException&) {
        // Passes the module's own errors on unchanged; the handler below would otherwise rebuild
        // them from their message alone.
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions, such as one from parsing a number, leave as
        // EkvoNFSeException, so callers have one type to catch.
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo
