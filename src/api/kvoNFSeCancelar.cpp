// The cancel operation of the API object: sends the cancellation of the invoice named by a
// return record's cancellation key, turns the answer into one return record and, for cities
// that ask for it, confirms the cancellation with the follow-up queries of FluxoCancelar.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/kvoNFSe.h"
#include "converter/kvoConverterX.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Ends each line of text this operation builds: the translated extra parameters and the CSV lines
// kept after a batch query.
constexpr const char* kCrLf = "\r\n";

std::string Aspas(const std::string& aTexto) { return "\"" + aTexto + "\""; }

// "0" false, other numbers true, "true"/"false" in any case; any other text counts as true.
bool LerBooleano(const std::string& aTexto) {
    bool valor = true;
    return rtl::TryStrToBool(rtl::Trim(aTexto), valor) ? valor : true;
}

// The key a return record carries, split into its named parts.
struct TChaveCancelamento {
    std::string Chave;  // the provider's own key: what the cancel command receives
    std::vector<std::string> Partes;  // NumeroNFSe, NumeroRps, SerieRps, TipoRps, Protocolo
    // A key may have fewer than five parts, so an index past the end gives an empty string instead
    // of failing. With "123_45", NumeroNFSe is "123", NumeroRps is "45" and the other three are
    // empty.
    std::string Parte(size_t i) const { return i < Partes.size() ? Partes[i] : std::string(); }
    std::string NumeroNFSe() const { return Parte(0); }
    std::string NumeroRps() const { return Parte(1); }
    std::string SerieRps() const { return Parte(2); }
    std::string TipoRps() const { return Parte(3); }
    std::string Protocolo() const { return Parte(4); }
};

}  // namespace

// Swaps the value of CODIGOCANCELAMENTO in a semicolon-separated list for the code listed under
// the city's section of the codes file. Without the file, a code in the list or an entry for that
// code, aExtras comes back untouched, semicolons included. After a translation each parameter ends
// in CR LF instead: with the entry 1=E, "CODIGOCANCELAMENTO=1;X=2" becomes "CODIGOCANCELAMENTO=E",
// CR LF, "X=2", CR LF.
std::string TkvoNFSe::AtribuirCodigoCancelamento(const std::string& aExtras) {
    TkvoNFSeBase& motor = *FComponenteNFSe;
    LogAplicacao(
        "Atribuindo Código de Cancelamento correto aos parâmetros extras do Cancelamento.");
    // Installations older than the file send the codes as the host gave them.
    const std::string arquivoCodigos =
        rtl::FixSlash(motor.Arquivos()) + "/Esquemas/Orfeno/nfseCodigoCancelamento.ini";
    if (!rtl::FileExists(arquivoCodigos)) return aExtras;
    rtl::TMemIniFile codigos;
    LoadCitiesIni(codigos, arquivoCodigos);

    std::string secao;
    // Under akHomologacao the city may resolve to another section name. That name is preferred if
    // the codes file has it as a section, then its CollectionName. secao stays empty if neither
    // applies, which leaves the choice to the fallback below.
    if (motor.Ambiente() == akHomologacao) {
        rtl::TMemIniFile cidades;
        LoadCitiesIni(cidades, motor.ArquivoLocais());
        const std::string homologacao =
            ResolveCitySection(motor.Cidade(), cidades, akHomologacao);
        if (homologacao != motor.Cidade()) {
            const std::string colecao = cidades.ReadString(homologacao, "CollectionName", "");
            if (codigos.SectionExists(homologacao))
                secao = homologacao;
            else if (!colecao.empty())
                secao = colecao;
        }
    }
    // Reached with secao still empty in the other environments, or when the test lookup gave
    // nothing; the city's own section comes first and GetPadrao() covers cities without one.
    if (secao.empty())
        secao = codigos.SectionExists(motor.Cidade()) ? motor.Cidade() : GetPadrao();

    struct TPar {
        std::string Nome, Valor;
        // Tells "A" from "A=", which both have an empty Valor, so that each is written back in the
        // form it came in.
        bool TemValor;
    };
    std::vector<TPar> pares;
    std::string codigo;
    for (const std::string& texto : rtl::SplitString(aExtras, ";")) {
        if (texto.empty()) continue;
        const size_t igual = texto.find('=');
        // Only the first equals sign splits, so a value may contain more of them: "A=b=c" gives
        // the name "A" and the value "b=c". Without an equals sign, substr takes the whole text as
        // the name.
        TPar par{texto.substr(0, igual), "", igual != std::string::npos};
        if (par.TemValor) par.Valor = texto.substr(igual + 1);
        // The parameter name matches in any case. If it is given twice the last value is the one
        // looked up, and its translation is then written to each occurrence that has a value.
        if (rtl::SameText(par.Nome, "CODIGOCANCELAMENTO")) codigo = par.Valor;
        pares.push_back(std::move(par));
    }
    if (codigo.empty()) return aExtras;
    rtl::TStringList entradas;
    codigos.ReadSectionValues(secao, entradas);
    // The optional keeps "no entry for this code" apart from an entry whose value is empty; only
    // the first returns aExtras unchanged.
    std::optional<std::string> traduzido;
    // The code must match the entry name exactly, case included. There is no early exit, so a
    // later duplicate entry overrides an earlier one.
    for (int i = 0; i < entradas.Count(); ++i)
        if (entradas.Names(i) == codigo) traduzido = entradas.ValueFromIndex(i);
    if (!traduzido) return aExtras;

    std::string resultado;
    for (const TPar& par : pares) {
        const bool eCodigo = rtl::SameText(par.Nome, "CODIGOCANCELAMENTO");
        resultado += par.TemValor ? par.Nome + "=" + (eCodigo ? *traduzido : par.Valor) : par.Nome;
        resultado += kCrLf;
    }
    return resultado;
}

// Makes RetornoWS hold one SUCESSO record built from FCancelamento, which must be filled first. It
// runs when the cancellation is accepted and again when a batch query has overwritten the list
// without confirming it, so it depends on the saved fields alone and not on what the list holds.
void TkvoNFSe::RegistrarCancelamentoSucesso() {
    RetornoWS.Clear();
    auto registro = std::make_unique<TconverterX>();
    registro->Status = "SUCESSO";
    registro->DataCancelamento = FCancelamento.DataCancelamento;
    registro->Protocolo = FCancelamento.Protocolo;
    registro->CSV = FCancelamento.CSV;
    RetornoWS.Add(std::move(registro));
    FCSV = FCancelamento.CSV;
    // The JSON is generated from RetornoWS, so the record has to be in the list by now.
    FJSON = GerarJsonRetorno(true);
}

// Turns the cancel answer into the single record of RetornoWS, with its CSV and JSON texts. The
// result does not say whether the cancellation worked: true means it worked and the city also
// wants follow-up queries, while false covers errors, batches in processing and successes with
// nothing left to do.
bool TkvoNFSe::ConverterRetornoCancelamento(const std::string& aResposta) {
    RetornoWS.Clear();
    LogAplicacao("Convertendo o retorno do Cancelamento para verificar se foi sucesso ou erro.");
    // Stays null until a record for an unsuccessful answer is in the list; the handler below uses
    // this to tell whether there is anything to publish.
    TconverterX* registro = nullptr;
    try {
        TkvoMutaris& conversor = GetConverterX();
        std::string csv = conversor.ConverterRetCancelarNFSe(aResposta, "");
        // The typed result is built from the CSV as the converter returned it, before the marks in
        // it are replaced below.
        const std::unique_ptr<TkvoRetCancelaNFSe> tipado =
            conversor.ConverterRetCancelarNFSeTipo("ConteudoCSV=" + csv);
        // Only the stored text is rewritten: "a¢b<!--CRLF-->" becomes "a;b".
        csv = rtl::StringReplace(rtl::StringReplace(csv, "¢", ";", rtl::rfReplaceAll),
                                 "<!--CRLF-->", "", rtl::rfReplaceAll);
        std::string protocolo;
        // The protocol comes from the XML answer and not from the CSV. Matching on local-name()
        // finds the element whatever its namespace prefix.
        TryGetXPathValue(aResposta, "//*[local-name()=\"protocolo\"]", protocolo);

        if (tipado->Status == 0) {
            LogAplicacao("Nota cancelada com sucesso.");
            // These fields outlive this call: RegistrarCancelamentoSucesso reads them at once, and
            // CancelarNota may need them again after the batch query.
            FCancelamento.DataCancelamento = tipado->DataHoraCancelamento;
            FCancelamento.Protocolo = protocolo;
            FCancelamento.CSV = csv;
            RegistrarCancelamentoSucesso();
            // Both conditions are needed for a follow-up: a FluxoCancelar that is not blank and
            // ConsultarAposCancelamento switched on.
            return !rtl::Trim(FCancelamento.Fluxo).empty() && FCancelamento.ConsultarApos;
        }
        auto novo = std::make_unique<TconverterX>();
        // Status 0 has returned above; a value other than 1 or 2 leaves the record's status empty.
        novo->Status = tipado->Status == 1 ? "EMPROCESSAMENTO" : tipado->Status == 2 ? "ERRO" : "";
        novo->Motivo = tipado->Motivo;
        novo->Protocolo = protocolo;
        novo->CSV = csv;
        // Ownership moves to the list, so the code continues with the reference that Add returns.
        // The pointer is good only while the record stays in RetornoWS.
        registro = &RetornoWS.Add(std::move(novo));
        LogAplicacao("Exception: " + tipado->Motivo + " - Erro ao cancelar a nota.");
    } catch (...) {
        // If the error came before the record was added, registro is null and this handler leaves
        // FCSV and FJSON alone.
        if (registro) {
            FCSV = registro->CSV;
            try {
                FJSON = GerarJsonRetorno(true);
            } catch (...) {
                // The conversion's own error is the one the host must see.
            }
        }
        // The inner handler has finished by now, so this rethrows the conversion's error and not
        // one from the JSON step.
        throw;
    }
    FCSV = registro->CSV;
    FJSON = GerarJsonRetorno(true);
    return false;
}

// Checks what the batch query left in RetornoWS. On true the list holds only records of this
// invoice, the first of them CANCELADA, and the CSV and JSON texts match it. On false the list may
// already have lost records, so the caller must put the cancellation's own result back.
bool TkvoNFSe::VerificarCancelamentoPorConsulta(const std::string& aNumeroNFSe) {
    const std::string numero = rtl::Trim(aNumeroNFSe);
    // An empty list passes this test and is caught by the count check after the filtering.
    if (RetornoWS.Count() > 0 && RetornoWS.Items(0).Status != "SUCESSO") {
        LogAplicacao("Consulta do lote após o cancelamento retornou " +
                     Aspas(RetornoWS.Items(0).Status) + ": " + Aspas(RetornoWS.Items(0).Motivo) +
                     ". Mantendo o retorno do cancelamento.");
        return false;
    }
    // A batch can hold other invoices. Going from the end keeps the indexes still to be visited
    // valid after each Delete.
    for (int i = RetornoWS.Count() - 1; i >= 0; --i)
        if (!rtl::SameText(rtl::Trim(RetornoWS.Items(i).NumeroNFSe), numero)) RetornoWS.Delete(i);
    if (RetornoWS.Count() == 0) {
        LogAplicacao("Consulta do lote após o cancelamento não retornou a NFSe " +
                     Aspas(aNumeroNFSe) + ". Mantendo o retorno do cancelamento.");
        return false;
    }
    // If several records carry the number, the first one decides.
    TconverterX& registro = RetornoWS.Items(0);
    if (!rtl::SameText(registro.Situacao, "CANCELADA")) {
        LogAplicacao("Consulta do lote após o cancelamento retornou a NFSe " + Aspas(aNumeroNFSe) +
                     " com situação " + Aspas(registro.Situacao) +
                     ". Mantendo o retorno do cancelamento.");
        return false;
    }
    std::string linhasDaNota;
    // The CSV may cover the whole batch, so only the lines of this invoice are kept. The number is
    // read from the seventh field, index 6, and shorter lines are dropped: for invoice 123 a line
    // whose seventh field is " 123 " stays.
    for (const std::string& linha : SplitText(registro.CSV, "\r\n")) {
        const std::vector<std::string> campos = SplitText(linha, DelimitadorDoCampoCSV());
        if (campos.size() > 6 && rtl::SameText(rtl::Trim(campos[6]), numero))
            linhasDaNota += linha + kCrLf;
    }
    // When no line matches, the record keeps the CSV it came with instead of an empty one.
    if (!linhasDaNota.empty()) registro.CSV = linhasDaNota;
    FCSV = registro.CSV;
    FJSON = GerarJsonRetorno(true);
    return true;
}

// Checks the key, sends the cancellation, converts the answer and, if asked for, runs the steps of
// FluxoCancelar. The outcome is left in RetornoWS, FCSV and FJSON. An error in the RPS or invoice
// query reaches the host although the cancellation was accepted, whereas a failed batch query is
// only logged.
void TkvoNFSe::CancelarNota(const std::string& aChaveCancelamento) {
    TkvoNFSeBase& motor = *FComponenteNFSe;
    RegistrarOperacao("CancelarNota");
    // Held in a local so that it is destroyed only when the method ends, on a normal return and on
    // an exception alike.
    const std::unique_ptr<TkvoRestauradorCidadeNFSe> restaurador = VerificarLayoutAlternativo();
    PrepararOperacao();
    ConfigurarConverterX("", "");
    // Clears the date, protocol and CSV of an earlier cancellation before the settings of this one
    // are read.
    FCancelamento = {};
    FCancelamento.Fluxo = LerConfiguracaoCidade("FluxoCancelar");
    // The default "1" makes the follow-up queries the rule; a city has to switch them off
    // explicitly.
    FCancelamento.ConsultarApos = LerBooleano(LerConfiguracaoCidade("ConsultarAposCancelamento", "1"));

    TChaveCancelamento chave;
    // "ABC|123_45_1_2_999" gives the provider key "ABC", invoice 123, RPS 45, series 1, type 2 and
    // protocol 999.
    if (rtl::ContainsStr(aChaveCancelamento, "|")) {
        const std::vector<std::string> partes = rtl::SplitString(aChaveCancelamento, "|");
        chave.Chave = partes[0];
        chave.Partes = rtl::SplitString(partes[1], "_");
    } else if (rtl::Trim(FCancelamento.Fluxo).empty() || !FCancelamento.ConsultarApos) {
        // A plain key is enough when no follow-up query will run; Partes stays empty and each
        // named part reads as empty.
        chave.Chave = aChaveCancelamento;
    } else {
        // The follow-up queries need the parts of the key, so a plain key is refused here, before
        // anything is sent.
        throw EkvoNFSeCheckParams(
            "Utilize o campo chave cancelamento do retorno WS para cancelar a nota.");
    }

    LogAplicacao("Cancelando NFSe com a chave: " + Aspas(chave.Chave) +
                 " e parâmetros extras: \"" + ExtrasParaLog());
    const std::string resposta = CancelarNotaViaProxy(chave.Chave, motor.ParametrosExtras());
    if (!ConverterRetornoCancelamento(resposta)) return;

    const std::vector<std::string> passos = rtl::SplitString(FCancelamento.Fluxo, ",");
    LogAplicacao("Obtido o FluxoCancelar= " + Aspas(FCancelamento.Fluxo) + " da cidade " +
                 Aspas(motor.Cidade()));
    // Declared outside the try so that the failure message can name the step that was running.
    std::string passo;
    try {
        // Each step runs in turn, unlike in Consultar, which stops at the first query that gives a
        // final answer. A name that matches none of the three queries does nothing.
        for (const std::string& nome : passos) {
            passo = nome;
            const std::string etapa = rtl::UpperCase(nome);
            const std::string extras = Aspas(ExtrasParaLog());
            if (etapa == "CONSULTARNFSEPORRPS") {
                // The cancellation has already been accepted at this point; the error concerns
                // only the follow-up query.
                if (chave.NumeroRps().empty())
                    throw EkvoNFSeCheckParams("Parâmetro aNumeroRPS e aSerie devem ser informados.");
                LogAplicacao("Consultando NFSe por RPS com o NumeroRPS: " +
                             Aspas(chave.NumeroRps()) + ", SerieRPS: " + Aspas(chave.SerieRps()) +
                             " e TipoRPS: " + Aspas(chave.TipoRps()) + " e parâmetro extra: " +
                             extras);
                ConverterRetornoConsultaNFSePorRps(ConsultarNFSePorRPSViaProxy(
                    chave.NumeroRps(), chave.SerieRps(), chave.TipoRps(), motor.ParametrosExtras()));
            } else if (etapa == "CONSULTARNFSE") {
                if (chave.NumeroNFSe().empty())
                    throw EkvoNFSeCheckParams("Parâmetro aNumeroNFSe deve ser informado.");
                LogAplicacao("Consultando Nota com o Número: " + Aspas(chave.NumeroNFSe()) +
                             " e parâmetro extra: " + extras);
                ConverterRetornoConsultaNFSe(
                    ConsultarNotaViaProxy(chave.NumeroNFSe(), motor.ParametrosExtras()));
            } else if (etapa == "CONSULTARLOTE") {
                // The protocol is the fifth part. A key such as "123_45_1_2" has four, so the
                // query is skipped and RetornoWS stays as it is.
                if (chave.Partes.size() > 4 && !rtl::Trim(chave.Protocolo()).empty()) {
                    LogAplicacao("Consultando Lote com o protocolo: " + Aspas(chave.Protocolo()) +
                                 " e parâmetro extra: " + extras);
                    // This inner try keeps a failed batch query from reaching the outer handler,
                    // so the host still gets the successful cancellation.
                    try {
                        ConverterRetornoConsultaLote(
                            ConsultarLoteViaProxy(chave.Protocolo(), motor.ParametrosExtras()),
                            chave.Protocolo());
                        // The query's conversion works on the same RetornoWS, so an unconfirmed
                        // result has to be replaced by the saved one.
                        if (!VerificarCancelamentoPorConsulta(chave.NumeroNFSe()))
                            RegistrarCancelamentoSucesso();
                    } catch (const std::exception& e) {
                        LogAplicacao("Exception: " + std::string(e.what()) +
                                     " - Erro ao consultar o lote após o cancelamento. Mantendo o "
                                     "retorno do cancelamento.");
                        RegistrarCancelamentoSucesso();
                    }
                } else {
                    LogAplicacao(
                        "Chave de cancelamento sem protocolo, consulta do lote após o "
                        "cancelamento não realizada.");
                }
            }
        }
    } catch (const std::exception& e) {
        RegistrarFalhaFluxo("CancelarNota", e, [&] {
            return "Exception: " + std::string(e.what()) + " - Erro ao realizar o fluxo: " +
                   Aspas(passo) + ", parâmetros usados: ChaveCancelamento: " + Aspas(chave.Chave) +
                   ", NumeroNFSe: " + Aspas(chave.NumeroNFSe()) + ", NumeroRPS: " +
                   Aspas(chave.NumeroRps()) + ", SerieRPS: " + Aspas(chave.SerieRps()) +
                   ", TIpoRPS: " + Aspas(chave.TipoRps()) + ", parâmetros extras: " +
                   Aspas(ExtrasParaLog()) + ", cidade: " + Aspas(motor.Cidade()) +
                   ", Diretório arquivos: " + Aspas(motor.Arquivos()) +
                   ", último xml de comunicação: " + Aspas(motor.LogXmlResposta());
        });
        // A bare throw keeps the exception's own type, so the host can still catch
        // EkvoNFSeCheckParams as such.
        throw;
    }
}

}  // namespace kvo
