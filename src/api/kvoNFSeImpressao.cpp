// The print operations of the API object: the provider's PDF when the city says so, else the
// invoice or RPS layout rendered in-process through the engine's print object; and the JSON
// of an invoice read through the print datasets.
#include <stdexcept>

#include "api/kvoNFSe.h"
#include "converter/kvoConverterX.h"
#include "engine/kvoCollection.h"
#include "engine/kvoNfsePrint.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/report/report_data.h"
#include "platform/report/report_print.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Prints, previews, edits or exports an invoice or RPS, and turns an invoice into JSON. The four
// print methods run inside OperacaoImpressao; all but EditarImpressao read the city's ObterPDF to
// choose between the provider's document and the local layout, and fall back to that layout when
// the provider fails. PrepararImpressao feeds the local route: it sets the mode, builds the
// datasets and applies logo and custom fields, and must run before the print object is asked for a
// document. ConverterXmlToJson fills the same datasets but walks them record by record.
std::string Quoted(const std::string& aValor) { return "\"" + aValor + "\""; }

bool Vazio(const std::string& s) { return rtl::Trim(s).empty(); }

}  // namespace

void TkvoNFSe::LogImpressao(const std::string& aMensagem) {
    try {
        LogAplicacao(aMensagem);
    } catch (...) {
        // A step line that cannot be written never stops the print.
    }
}

// A city without the key gets 0, which means the layout is rendered here. The callers take 1 and 2
// as the two provider variants.
int TkvoNFSe::LerObterPDF() {
    return rtl::StrToInt(rtl::Trim(ReadCityIniString(FComponenteNFSe->ArquivoLocais(), FComponenteNFSe->Cidade(),
                                                     "ObterPDF", "0", FComponenteNFSe->Ambiente())));
}

// Wraps a print body with logging and the fallback. aCorpo writes the ObterPDF value into obterPdf
// by reference, so the handler below knows which route failed. aDiretorioDestinoPDF may be null
// and then stays out of the log line; aEmProcesso may be empty, which means there is no fallback.
void TkvoNFSe::OperacaoImpressao(const std::string& aOperacao, const std::string& aXmlNFSe,
                                 const std::string& aXmlRPS, const std::string& aCamposCustomizados,
                                 const std::string* aDiretorioDestinoPDF, const std::function<void(int&)>& aCorpo,
                                 const std::function<void()>& aEmProcesso) {
    VerificarComponente();
    int obterPdf = 0;
    const auto logFalha = [&](const std::exception& e) {
        std::string params = "Cidade: " + Quoted(FComponenteNFSe->Cidade()) + ", aXmlNFSe: " + Quoted(aXmlNFSe) +
                             ", aArquivoRPS: " + Quoted(aXmlRPS);
        if (aDiretorioDestinoPDF) params += ", aDiretorioDestinoPDF: " + Quoted(*aDiretorioDestinoPDF);
        params += ", aCamposCustomizados: " + Quoted(aCamposCustomizados);
        LogAplicacao("Exception: " + std::string(e.what()) + " - Erro ao executar o método " + aOperacao +
                     ", Parâmetros utilizados: " + params);
    };
    try {
        ExecutarOperacao(aOperacao, {true, true}, [&] { aCorpo(obterPdf); }, logFalha);
    } catch (...) {
        // The provider's PDF failed: the layout rendered here stands in for it.
        if (obterPdf == 0 || !aEmProcesso) throw;
        aEmProcesso();
    }
}

// The invoice decides alone: with both texts given the mode is printNFSe, and the RPS only
// accompanies it.
TkvoModoImpressaoNFSe TkvoNFSe::ObterTipoImpressao(const std::string& aXmlNFSe, const std::string& /*aXmlRPS*/) {
    LogImpressao("Obtendo tipo de impressão com base nos prâmetros aXmlNFSe, aXmlRPs e aArquivoRQ4");
    return Vazio(aXmlNFSe) ? printRPS : printNFSe;
}

// Stricter than ValidarFormatoRQ4, as the mark is required whatever the text declares; the print
// path calls it only for a text that holds "formato=rq4".
void TkvoNFSe::ValidarPadraoOrfeno(const std::string& aTexto) {
    if (!rtl::ContainsText(aTexto, "padrao=Orfeno"))
        throw std::runtime_error(
            "Erro ao Converter o Rq4 para Xml. O Rq4 informado não está no formato Orfeno (padrão único) ou está "
            "vazio.");
}

// Converts the rq4 exactly as the first step of the city's flow would, without signing or sending.
// Only that first step counts, and the "Envio=" extras are not consulted. With
// "GerarXmlSincrono,Assinar,EnviarSincrono" the synchronous parameters are used; a flow starting
// with another step, such as Remessa, returns an empty string.
std::string TkvoNFSe::GerarXmlRpsParaImpressao(const std::string& aTexto) {
    VerificarComponente();
    ConfigurarConverterX(FComponenteNFSe->Cidade(), "");
    const std::string fluxo = ReadCityIniString(FComponenteNFSe->ArquivoLocais(), FComponenteNFSe->Cidade(),
                                                "FluxoEnviar", "", FComponenteNFSe->Ambiente());
    if (Vazio(fluxo))
        throw std::runtime_error(
            "Fluxo de envia não foi definido no nfseLocais.ini, entre em contato com o suporte técnico.");
    // The flow was checked for blank above, so there is a first step for front() to return.
    const std::vector<std::string> passos = rtl::SplitString(fluxo, ",");
    ValidarPadraoOrfeno(aTexto);
    const std::string primeiro = rtl::UpperCase(rtl::Trim(passos.front()));
    if (primeiro == "GERARXMLASSINCRONO") {
        LogImpressao("Gerando Xml do RPS modo Assíncrono para impressão");
        return GetConverterX().ConverterEnvioNFSe(aTexto, MontarParametrosConversao(false));
    }
    if (primeiro == "GERARXMLSINCRONO") {
        LogImpressao("Gerando Xml do RPS modo Síncrono para impressão");
        return GetConverterX().ConverterEnvioNFSe(aTexto, MontarParametrosConversao(true));
    }
    return {};
}

// Brings the print object to the state a document needs. The order matters: the mode is set before
// the datasets are built, and logo and custom fields are applied to datasets that already exist.
// At least one of the two texts must be filled in.
void TkvoNFSe::PrepararImpressao(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                                 const std::string& aCamposCustomizados) {
    if (Vazio(aXmlNFSe) && Vazio(aXmlRPS))
        throw std::runtime_error(
            "Para imprimir uma NFSe é necessário preencher o parâmetro aXmlNFSe e para imprimir um RPS é necessário "
            "configurar o parâmetro aArquivoRps, podendo ser um XML de RPS ou um rq4 do padrão Único da NFSe.");
    const std::string xmlNfse = DecodificarQuebrasLinha(aXmlNFSe);
    const std::string textoRps = CarregarRQ4(aXmlRPS);
    TkvoNFSeBase& motor = *FComponenteNFSe;
    const TkvoModoImpressaoNFSe modo = ObterTipoImpressao(xmlNfse, aXmlRPS);
    motor.ConfiguracoesImpressao().SetModoImpressao(modo);
    LogImpressao(std::string("Configurando Impressao com para imprimir no modo: ") +
                 (modo == printRPS ? "printRPS" : "printNFSe"));
    // The RPS may arrive as rq4 or as finished XML; only the first needs a conversion, and the
    // second is used as loaded.
    const std::string xmlRps =
        rtl::ContainsStr(textoRps, "formato=rq4") ? GerarXmlRpsParaImpressao(textoRps) : textoRps;
    // In RPS mode the RPS takes the place of the main document and the second argument is empty;
    // in invoice mode it goes along as the second and may be empty.
    if (modo == printRPS)
        motor.Impressao().CriarDatasets(xmlRps, "");
    else
        motor.Impressao().CriarDatasets(xmlNfse, xmlRps);
    LogImpressao("Configurando Impressao com logoTipoEmitente em: " + Quoted(motor.LogoTipoEmitente()));
    motor.Impressao().Configurar("LogotipoEmitente", motor.LogoTipoEmitente());
    if (!Vazio(aCamposCustomizados)) {
        LogImpressao("Configurando Impressao com campos customizados");
        motor.Impressao().ConfigurarCamposCustomizadosImpressao(CarregarRQ4(aCamposCustomizados));
    } else {
        LogImpressao("Executando Impressao sem campos customizados.");
    }
}

// Callers pass only 1 or 2, so the else branch stands for 2. Both parameters are set on the
// command item before Executar, which receives nothing but the command's name.
void TkvoNFSe::ObterPdfDoProvedor(int aObterPdf, const std::string& aXmlNFSe, const std::string& aDestino) {
    const char* comando = aObterPdf == 1 ? "ObterPDF" : "ObterPdfExporta";
    TkvoCollectionItem& item = FComponenteNFSe->Comando(comando);
    item.Parametros().SetParametroByName("XML", aXmlNFSe);
    item.Parametros().SetParametroByName("CaminhoCompletoArquivo", aDestino);
    FComponenteNFSe->Executar(comando);
}

// Turns the report library's error into a std::runtime_error with the same message, so callers
// need not know EReportError.
void TkvoNFSe::AbrirPdf(const std::string& aArquivo) {
    try {
        report::AbrirPdf(aArquivo, FComponenteNFSe->ConfiguracoesImpressao().VisualizadorPdf());
    } catch (const report::EReportError& e) {
        throw std::runtime_error(e.what());
    }
}

void TkvoNFSe::Imprimir(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                        const std::string& aCamposCustomizados, const std::string& aNomeImpressora) {
    // Shared by two routes: the body calls it when ObterPDF is 0, and OperacaoImpressao calls it
    // after the provider's route has failed.
    const auto emProcesso = [&] {
        PrepararImpressao(aXmlNFSe, aXmlRPS, aCamposCustomizados);
        FComponenteNFSe->Impressao().ImprimirDocumento("", "", aNomeImpressora);
    };
    OperacaoImpressao(
        "Imprimir", aXmlNFSe, aXmlRPS, aCamposCustomizados, nullptr,
        [&](int& aObterPdf) {
            LogImpressao("Executando o método ImprimirDocumento");
            // Stored before anything else can fail, because the fallback depends on this value
            // being nonzero.
            aObterPdf = LerObterPDF();
            if (aObterPdf == 0)
                emProcesso();
            else if (aObterPdf == 1 || aObterPdf == 2)
                FComponenteNFSe->Impressao().ImprimirDocumento(aXmlNFSe, "ImpressaoComLink", aNomeImpressora);
        },
        emProcesso);
}

void TkvoNFSe::VisualizarImpressao(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                                   const std::string& aCamposCustomizados) {
    const auto emProcesso = [&] {
        PrepararImpressao(aXmlNFSe, aXmlRPS, aCamposCustomizados);
        FComponenteNFSe->Impressao().VisualizarDocumento("", "");
    };
    OperacaoImpressao(
        "VisualizarImpressao", aXmlNFSe, aXmlRPS, aCamposCustomizados, nullptr,
        [&](int& aObterPdf) {
            aObterPdf = LerObterPDF();
            // The name carries the time down to milliseconds: 31 January 2024, 15:04:05.006 gives
            // NFSe20240131150405006.pdf, in a private temporary folder.
            const std::string arquivo = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("nfse-pdf")) + "NFSe" +
                                        rtl::FormatDateTime("yyyymmddhhnnsszzz", rtl::Now()) + ".pdf";
            LogImpressao("Executando o método VisualizarImpressao");
            if (aObterPdf != 1 && aObterPdf != 2) return emProcesso();
            // The provider needs an invoice. As aObterPdf is already 1 or 2 here, this error leads
            // to the fallback, which can still show the RPS when one was given.
            if (Vazio(aXmlNFSe)) throw std::runtime_error("Para exportar uma NFSe é necessário preencher o parâmetro aXmlNFSe.");
            ObterPdfDoProvedor(aObterPdf, aXmlNFSe, arquivo);
            AbrirPdf(arquivo);
        },
        emProcesso);
}

void TkvoNFSe::EditarImpressao(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                               const std::string& aCamposCustomizados) {
    // Editing works only on the local layout, so ObterPDF is not read, obterPdf stays 0 and the
    // empty last argument leaves no fallback: errors go straight to the caller.
    OperacaoImpressao("EditarImpressao", aXmlNFSe, aXmlRPS, aCamposCustomizados, nullptr,
                      [&](int&) {
                          PrepararImpressao(aXmlNFSe, aXmlRPS, aCamposCustomizados);
                          LogImpressao("Executando o método EditarImpressao");
                          FComponenteNFSe->Impressao().EditarDocumento("", "");
                      },
                      {});
}

void TkvoNFSe::ExportarImpressaoParaPDF(const std::string& aXmlNFSe, const std::string& aXmlRPS,
                                        const std::string& aCamposCustomizados,
                                        const std::string& aDiretorioDestinoPDF) {
    const auto emProcesso = [&] {
        PrepararImpressao(aXmlNFSe, aXmlRPS, aCamposCustomizados);
        LogImpressao("Executando o método ExportarDocumentoParaPDF com parâmetro aDiretorioDestinoPDF: " +
                     Quoted(aDiretorioDestinoPDF));
        FComponenteNFSe->Impressao().ExportarDocumentoParaPDF("", "", aDiretorioDestinoPDF, 1);
    };
    OperacaoImpressao(
        "ExportarImpressaoParaPDF", aXmlNFSe, aXmlRPS, aCamposCustomizados, &aDiretorioDestinoPDF,
        [&](int& aObterPdf) {
            aObterPdf = LerObterPDF();
            LogImpressao("Executando o método ExportarImpressaoParaPDF");
            if (aObterPdf != 1 && aObterPdf != 2) return emProcesso();
            // A blank invoice or destination ends the provider's route but not the operation: the
            // error is caught in OperacaoImpressao, and the local export is tried with the same
            // arguments.
            if (Vazio(aXmlNFSe) || Vazio(aDiretorioDestinoPDF))
                throw std::runtime_error(
                    "Para exportar uma NFSe é necessário preencher o parâmetro aXmlNFSe e aDiretorioDestinoPDF.");
            ObterPdfDoProvedor(aObterPdf, aXmlNFSe, aDiretorioDestinoPDF);
        },
        emProcesso);
}

// ---- JSON of an invoice ------------------------------------------------------------------------

std::string TkvoNFSe::ConverterXmlToJson(const std::string& aXmlNFSe) {
    // This method does not go through ExecutarOperacao, so it registers the operation, prepares it
    // and records its error by itself.
    RegistrarOperacao("ConverterXmlToJson");
    // Held in a variable though not read again, so that it is destroyed only when the method ends,
    // by return or by exception.
    const auto restaurador = VerificarLayoutAlternativo();
    // Checked outside the try, so the caller receives this parameter error as it is; a
    // std::exception raised inside is replaced by EkvoNFSeXmlInvalidoServico.
    if (Vazio(aXmlNFSe)) throw EkvoNFSeCheckParams("Para converter é necessário preencher o parâmetro aXmlNFSe");
    try {
        LogImpressao("Executando conversão de Xml para Json");
        PrepararOperacao();
        FComponenteNFSe->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
        FComponenteNFSe->Impressao().CriarDatasets(aXmlNFSe, "");
        return ConverterDatasetsParaJson(aXmlNFSe);
    } catch (const std::exception& e) {
        // Only rtl exceptions carry a class name; others are recorded simply as "Exception".
        const auto* sistema = dynamic_cast<const rtl::Exception*>(&e);
        RegistrarErroOperacao("ConverterXmlToJson", sistema ? sistema->ClassName() : "Exception");
        try {
            LogAplicacao("Exception: " + std::string(e.what()) + " - Erro ao executar o método ConverterXmlToJson, " +
                         "Parâmetros utilizados: Cidade: " + Quoted(FComponenteNFSe->Cidade()) +
                         ", aXmlNFSe: " + Quoted(aXmlNFSe));
        } catch (...) {
            // The conversion's own error is what the host must see.
        }
        throw EkvoNFSeXmlInvalidoServico(
            "Não foi possível converter o XML. Este layout do XML não é suportado para esta cidade.");
    }
}

// Builds an array with one object per dataset record, or "[]" when there is none. The DEFAULT
// section fixes which keys appear and in what order; the city's section can only change where a
// value comes from, so a key found only there is not written. Values are written as JSON strings,
// numbers included.
std::string TkvoNFSe::ConverterDatasetsParaJson(const std::string& aXmlNFSe) {
    const rtl::TMemIniFile mapping(rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(FArquivos)) +
                                   "Esquemas/Orfeno/MappingConverterXmlToJson.ini");
    rtl::TStringList padrao, especifico;
    mapping.ReadSectionValues("DEFAULT", padrao);
    mapping.ReadSectionValues(
        GetCitySection(FComponenteNFSe->Cidade(), FComponenteNFSe->ArquivoLocais(), FComponenteNFSe->Ambiente()),
        especifico);
    // A city without a section of its own takes the one of its standard; the two are not merged.
    if (especifico.Count() == 0) mapping.ReadSectionValues(GetPadrao(), especifico);

    TkvoNfsePrint& impressao = FComponenteNFSe->Impressao();
    std::string resultado = "[";
    for (impressao.First(); !impressao.Eof(); impressao.Next()) {
        // The text is still just "[" only before the first record, so this puts a comma between
        // objects and none in front.
        if (resultado != "[") resultado += ", ";
        resultado += "{";
        for (int i = 0; i < padrao.Count(); ++i) {
            const std::string nome = padrao.Names(i);
            // A key present in the specific section wins even if its value there is empty; DEFAULT
            // answers only for missing names.
            const std::string spec = especifico.IndexOfName(nome) >= 0 ? especifico.Values(nome) : padrao.ValueFromIndex(i);
            std::string valor;
            // This marker asks the provider for the print link instead of naming a field. The call
            // is made for each record and needs the XML itself, so an argument that names an
            // existing file is loaded first.
            if (rtl::LowerCase(spec) == "#linkimpressao") {
                const std::string xml = rtl::FileExists(rtl::FixSlash(aXmlNFSe))
                                            ? GetGovUtils().LoadFromFile(rtl::FixSlash(aXmlNFSe))
                                            : aXmlNFSe;
                valor = ExecutarViaProxy("ObterLinkImpressaoNfse", {{"XML", xml}});
            } else {
                // The spec lists alternatives in order of preference. With "Numero|NumeroNFSe", a
                // missing or blank Numero lets NumeroNFSe supply the value; if none has content,
                // the key is written with an empty string.
                for (const std::string& campo : rtl::SplitString(spec, "|")) {
                    if (campo.empty() || !impressao.CampoExiste(campo)) continue;
                    valor = rtl::Trim(impressao.Campo(campo));
                    if (!valor.empty()) break;
                }
            }
            resultado += "\"" + nome + "\": \"" + JsonEscape(valor) + "\"";
            if (i + 1 < padrao.Count()) resultado += ", ";
        }
        resultado += "}";
    }
    return resultado + "]";
}

}  // namespace kvo
