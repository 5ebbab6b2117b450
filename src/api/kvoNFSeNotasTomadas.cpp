// The taken-invoice query of the API object: asks the provider of the named city, page by page,
// for the invoices a taxpayer received as service taker and turns the answer into
// RetornoWSNotasTomadas (with its NextPage flag) and the stored taken-invoice CSV text.
#include <memory>
#include <string>

#include "api/kvoNFSe.h"
#include "converter/kvoConverterX.h"
#include "foundation/kvoCidadesUtils.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Puts double quotes around the text without escaping quotes inside it, which is enough for the
// log lines it is used in.
std::string Aspas(const std::string& aTexto) { return "\"" + aTexto + "\""; }

// The status word of a converter code outside the asynchronous send.
std::string StatusGeral(int aCodigo) {
    // Only 1 and 2 have their own word; 0 and every other code, even an unlisted one, come out as
    // "SUCESSO".
    switch (aCodigo) {
        case 1:
            return "EMPROCESSAMENTO";
        case 2:
            return "ERRO";
        default:
            return "SUCESSO";
    }
}

// An invoice may lack a city code, so an empty one gives an empty state without touching the
// cities table. A code that is present goes to LookupCity, which can raise an exception.
std::string UfDoMunicipio(const std::string& aCodigoIbge) {
    return aCodigoIbge.empty() ? std::string() : LookupCity("CodIBGE", aCodigoIbge, "UF");
}

}  // namespace

// Two tag names are tried in a fixed order: "OpcaoSimples" is read only when
// "OptanteSimplesNacional" yields an empty text.
std::string TkvoNFSe::ExtrairOptanteSimples(const std::string& aXml) {
    const std::string optante = ExtractTagValue("OptanteSimplesNacional", aXml);
    return optante.empty() ? ExtractTagValue("OpcaoSimples", aXml) : optante;
}

std::string TkvoNFSe::ConsultarNotasTomadasViaProxy(
    const std::string& aNomeCidade, const std::string& aDocumentoTomador,
    const std::string& aIMTomador, const std::string& aDocumentoPrestadorConsulente,
    const std::string& aIMPrestadorConsulente, const std::string& aDataInicial,
    const std::string& aDataFinal, const std::string& aPagina, const std::string& aExtras) {
    VerificarComponente();
    // Reset first, so that a query that doesn't probe, or whose probe raises an exception, can't
    // show the flag of an earlier query. The list's Clear() doesn't touch this flag, so the value
    // set here survives the later conversion.
    RetornoWSNotasTomadas.SetNextPage(false);
    // The extra request for the following page is made only for a city whose "NextPage" setting is
    // exactly "1"; the default "0" leaves the flag false.
    const bool sondarPagina = ReadCityIniValue(FCidade, FComponenteNFSe->ArquivoLocais(),
                                               "NextPage", "0", FComponenteNFSe->Ambiente()) == "1";
    static constexpr const char* kComando = "ConsultarNotasTomadas_ViaProxy";
    TkvoParams& parametros = FComponenteNFSe->Comando(kComando).Parametros();
    // The pairs hold references to the arguments, not copies, so the table must not outlive this
    // call.
    const std::pair<const char*, const std::string&> valores[] = {
        {"NomeCidade", aNomeCidade},
        {"DocumentoTomador", aDocumentoTomador},
        {"IMTomador", aIMTomador},
        {"DocumentoPrestadorConsulente", aDocumentoPrestadorConsulente},
        {"IMPrestadorConsulente", aIMPrestadorConsulente},
        {"DataInicial", aDataInicial},
        {"DataFinal", aDataFinal},
        {"Pagina", aPagina},
        {"Extras", aExtras},
    };
    for (const auto& [nome, valor] : valores) parametros.SetParametroByName(nome, valor);

    if (sondarPagina) {
        // The next page first: the host learns whether to ask for it.
        const int pagina = rtl::Trim(aPagina).empty() ? 1 : rtl::StrToInt(rtl::Trim(aPagina));
        // A blank page counts as page 1, so the probe asks for page 2; a page given as " 3 " is
        // trimmed and the probe asks for 4.
        parametros.SetParametroByName("Pagina", rtl::IntToStr(pagina + 1));
        const std::string proxima = FComponenteNFSe->Executar(kComando);
        // Only the converted status of the probe is used: 0 sets the flag, any other code clears
        // it. The invoices in that answer are dropped and come back only if the host asks for that
        // page.
        RetornoWSNotasTomadas.SetNextPage(
            GetConverterX().ConverterRetConsultarLoteNFSeTomadasTipo(proxima)->Status == 0);
        // Puts the requested page back before the real request, which would otherwise fetch the
        // probed page. A page passed as blank is sent as "1" from here on, while without the probe
        // it stays blank.
        FComponenteNFSe->Comando(kComando).Parametros().SetParametroByName("Pagina",
                                                                           rtl::IntToStr(pagina));
    }
    std::string resposta = FComponenteNFSe->Executar(kComando);
    // A SOAP fault is returned as it came; every other answer first has its escaped content
    // extracted by a second proxy command.
    if (!rtl::ContainsText(resposta, "</faultstring>"))
        resposta = ExecutarViaProxy("ExtractEscapedContent", {{"XML", resposta}});
    return resposta;
}

// Works in two passes: the answer becomes CSV text, then that text is read back as a typed list
// from which the records are built. All records share one status and one CSV text.
void TkvoNFSe::ConverterRetornoNotasTomadas(const std::string& aResposta) {
    RetornoWSNotasTomadas.Clear();
    LogAplicacao("Convertendo o retorno da Consulta de Notas Tomadas");
    TkvoMutaris& conversor = GetConverterX();
    // Line breaks are coded as markers before the conversion, so a break inside a field can't
    // split a CSV line; the markers are removed again further down.
    const std::string xml = CodificarQuebrasLinha(aResposta);
    std::string csv = conversor.ConverterRetConsultarLoteNFSeTomadas(xml, "");
    const std::unique_ptr<TkvoRetConsultaLoteNFSeTomadas> tipado =
        conversor.ConverterRetConsultarLoteNFSeTomadasTipo("ConteudoCSV=" + csv);
    // Must stay after the typed reading above, which works on the converter's text as delivered,
    // still with its "¢" signs and break markers.
    csv = rtl::StringReplace(rtl::StringReplace(csv, "¢", ";", rtl::rfReplaceAll), "<!--CRLF-->",
                             "", rtl::rfReplaceAll);
    const std::string status = StatusGeral(tipado->Status);

    const TconverterXNotasTomadas* ultimo = nullptr;
    // The destructor stores the CSV text on every way out of the method, including an exception in
    // the loop below. It holds references, so it sees the latest value of the pointer; while that
    // is still null, the stored text keeps its former content.
    struct TGuardaCsv {
        const TconverterXNotasTomadas*& FUltimo;
        std::string& FDestino;
        ~TGuardaCsv() {
            if (FUltimo) FDestino = FUltimo->CSV;
        }
    } guardaCsv{ultimo, FCSVTomadas};

    const int quantidade = tipado->Lista.Count();
    for (int i = 0; i < quantidade; ++i) {
        const TkvoRetConsultaNFSeTomadas& item = tipado->Lista.Items(i);
        auto r = std::make_unique<TconverterXNotasTomadas>();
        r->Status = status;
        r->Motivo = item.Motivo;
        r->CNPJ = item.CNPJ;
        r->InscricaoMunicipal = item.InscricaoMunicipal;
        r->SerieRps = item.SerieRps;
        r->NumeroRps = item.NumeroRps;
        r->NumeroNFSe = item.NumeroNFSe;
        r->DataEmissaoNFSe = FormatarDataUnica(item.DataEmissaoNFSe);
        r->CodVerificacao = item.CodVerificacao;
        r->Situacao = item.Situacao;
        r->DataAutorizacao = FormatarDataUnica(item.DataAutorizacao);
        r->DataCancelamento = FormatarDataUnica(item.DataCancelamento);
        // Only a successful answer gets a cancellation key: the item's own key, a "|", then four
        // parts joined by "_". With an empty own key, invoice 15, RPS 7, series A and type 1 this
        // gives "|15_7_A_1".
        if (status == "SUCESSO")
            r->ChaveCancelamento =
                item.ChaveCancelamento + "|" +
                FormatarChaveCancelamento(item.NumeroNFSe, item.NumeroRps, item.SerieRps, item.Tipo);
        r->Tipo = item.Tipo;
        r->Xml = item.XmlImpressao;
        // Each record carries the CSV of the whole answer, not just its own line.
        r->CSV = csv;
// Copies a field that has the same name in item and record. Fields that are renamed, reformatted
// or computed are assigned by hand around this block.
#define KVO_COPIA_(Campo) r->Campo = item.Campo;
        KVO_COPIA_(ValorServicos) KVO_COPIA_(ValorDeducoes) KVO_COPIA_(ValorPis)
        KVO_COPIA_(ValorCofins) KVO_COPIA_(ValorInss) KVO_COPIA_(ValorIr) KVO_COPIA_(ValorCsll)
        KVO_COPIA_(AliquotaIss) KVO_COPIA_(ValorIss) KVO_COPIA_(IssRetido)
        KVO_COPIA_(RazaoSocialPrestador) KVO_COPIA_(EnderecoPrestador) KVO_COPIA_(NumeroPrestador)
        KVO_COPIA_(ComplementoPrestador) KVO_COPIA_(BairroPrestador)
        KVO_COPIA_(CodigoCidadePrestador) KVO_COPIA_(CepPrestador) KVO_COPIA_(CpfCnpjTomador)
        KVO_COPIA_(InscMunicipalTomador) KVO_COPIA_(RazaoSocialTomador) KVO_COPIA_(EnderecoTomador)
        KVO_COPIA_(NumeroTomador) KVO_COPIA_(ComplementoTomador) KVO_COPIA_(BairroTomador)
        KVO_COPIA_(CodigoCidadeTomador) KVO_COPIA_(CepTomador) KVO_COPIA_(EmailTomador)
        KVO_COPIA_(TelefoneTomador) KVO_COPIA_(ItemListaServico) KVO_COPIA_(CodigoCNAE)
        KVO_COPIA_(CodTributacaoMunicipio) KVO_COPIA_(CodigoCidadePrestacao)
        KVO_COPIA_(DiscriminacaoServico) KVO_COPIA_(NomeFantasiaPrestador)
        KVO_COPIA_(NomeFantasiaTomador)
#undef KVO_COPIA_
        r->OptanteSimples = ExtrairOptanteSimples(item.XmlImpressao);
        // The record keeps what it has so far when the cities table refuses a code.
        ultimo = r.get();
        // The move leaves r empty, so the states are set through the returned reference; the
        // record itself stays at the same address, which keeps the pointer above valid. Adding
        // before the lookups means that a failing lookup leaves this record in the list, while
        // later items are not converted.
        TconverterXNotasTomadas& adicionado = RetornoWSNotasTomadas.Add(std::move(r));
        adicionado.UfPrestador = UfDoMunicipio(adicionado.CodigoCidadePrestador);
        adicionado.UfTomador = UfDoMunicipio(adicionado.CodigoCidadeTomador);
    }
    // An answer without invoices still yields one record, so that the host can read the status,
    // the reason and the CSV.
    if (quantidade <= 0) {
        auto r = std::make_unique<TconverterXNotasTomadas>();
        r->Status = status;
        r->Motivo = tipado->Motivo;
        r->CSV = csv;
        ultimo = &RetornoWSNotasTomadas.Add(std::move(r));
    }
}

std::string TkvoNFSe::ConsultarNotasTomadas(
    const std::string& aNomeCidade, const std::string& aDocumentoTomador,
    const std::string& aIMTomador, const std::string& aDocumentoPrestadorConsulente,
    const std::string& aIMPrestadorConsulente, const std::string& aDataInicial,
    const std::string& aDataFinal, const std::string& aPagina) {
    // The work is handed over as two lambdas: the first runs the query and its conversion, the
    // second receives an exception and writes one log line with the inputs.
    return ExecutarOperacao(
        "ConsultarNotasTomadas", {.Prologo = true},
        [&]() -> std::string {
            // Only the "FIORILLI" standard gets the period as auxiliary converter parameters; for
            // the others the text stays empty, which also decides about the reset below.
            const std::string auxiliares =
                GetPadrao() == "FIORILLI"
                    ? "DataIniTomadas=" + aDataInicial + ";DataFimTomadas=" + aDataFinal
                    : std::string();
            ConfigurarConverterX(aNomeCidade, auxiliares);
            LogAplicacao("Realizando consulta de notas tomadas para a cidade: " +
                         Aspas(aNomeCidade));
            // The argument is evaluated first, so the request is complete before the conversion
            // clears the list of records.
            ConverterRetornoNotasTomadas(ConsultarNotasTomadasViaProxy(
                aNomeCidade, aDocumentoTomador, aIMTomador, aDocumentoPrestadorConsulente,
                aIMPrestadorConsulente, aDataInicial, aDataFinal, aPagina,
                FComponenteNFSe->ParametrosExtras()));
            // Removes this query's period from the converter, so that a later conversion doesn't
            // work with it.
            if (!auxiliares.empty()) GetConverterX().SetParametrosAuxiliares("");
            return {};
        },
        [&](const std::exception& e) {
            std::string linha = "Exception: " + std::string(e.what()) +
                                " - Erro ao realizar a consulta de Notas Tomadas, parâmetros "
                                "usados: ";
            // Unlike the table in the proxy method, this one holds copies, because some entries
            // are results of calls and not arguments.
            const std::pair<const char*, std::string> itens[] = {
                {"aNomeCidade", aNomeCidade},
                {"aDocumentoTomador", aDocumentoTomador},
                {"aIMTomador", aIMTomador},
                {"aDocumentoPrestadorConsulente", aDocumentoPrestadorConsulente},
                {"aIMPrestadorConsulente", aIMPrestadorConsulente},
                {"aDataInicial", aDataInicial},
                {"aDataFinal", aDataFinal},
                {"aPagina", aPagina},
                {"parâmetros extras", ExtrasParaLog()},
                {"Diretório arquivos", FComponenteNFSe->Arquivos()},
                {"último xml de comunicação", FComponenteNFSe->LogXmlResposta()},
            };
            bool primeiro = true;
            for (const auto& [rotulo, valor] : itens) {
                linha += (primeiro ? "" : ", ") + std::string(rotulo) + ": " + Aspas(valor);
                primeiro = false;
            }
            LogAplicacao(linha);
        });
}

}  // namespace kvo
