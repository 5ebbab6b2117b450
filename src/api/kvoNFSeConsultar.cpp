// The query operation of the API object: walks the city's FluxoConsultar and runs the first
// query kind for which the host gave the identifier it needs.
#include <string>
#include <vector>

#include "api/kvoNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

std::string Aspas(const std::string& aTexto) { return "\"" + aTexto + "\""; }

// Desconhecida stands for a step name that is not in the table below; Consultar passes over such a
// step instead of failing.
enum class TConsulta { SituacaoLote, Lote, NFSePorRps, NFSe, Desconhecida };

// The step is uppercased before the comparison, so "ConsultarLote" gives Lote, and new table
// entries must be written in capitals. Whole names are compared, so "CONSULTARNFSE" does not also
// catch "CONSULTARNFSEPORRPS".
TConsulta Consulta(const std::string& aPasso) {
    static constexpr std::pair<const char*, TConsulta> kConsultas[] = {
        {"CONSULTARSITUACAOLOTE", TConsulta::SituacaoLote},
        {"CONSULTARLOTE", TConsulta::Lote},
        {"CONSULTARNFSEPORRPS", TConsulta::NFSePorRps},
        {"CONSULTARNFSE", TConsulta::NFSe},
    };
    const std::string nome = rtl::UpperCase(aPasso);
    for (const auto& [texto, consulta] : kConsultas)
        if (nome == texto) return consulta;
    return TConsulta::Desconhecida;
}

}  // namespace

// Builds the hint that Consultar adds to its missing-parameter error. Steps appear in the order
// and spelling of the city's flow, each ended by a carriage return.
std::string TkvoNFSe::ListarConsultasDisponiveis(const std::vector<std::string>& aPassos) {
    std::string texto = "\r";
    for (const std::string& passo : aPassos) {
        switch (Consulta(passo)) {
            case TConsulta::Lote:
                texto += passo + ", onde deve ser informado o Protocolo.\r";
                break;
            case TConsulta::NFSePorRps:
                texto += passo + ", onde deve ser informado o Numero, a Série e o Tipo do RPS.\r";
                break;
            case TConsulta::NFSe:
                texto += passo + ", onde deve ser informado o Numero da NFSe.\r";
                break;
            // These add no line, so a flow made only of them yields just the leading carriage
            // return.
            case TConsulta::SituacaoLote:
            case TConsulta::Desconhecida:
                break;
        }
    }
    return texto;
}

// Skips steps whose identifier is blank and stops at the first query that gives a final answer.
// The returned text is empty on each path; results are left in RetornoWS and the stored CSV and
// JSON. The conversion routines can also call this through the callback in ContextoConversao, so
// it may run while another answer is being converted.
std::string TkvoNFSe::Consultar(const std::string& aNumeroNFSe, const std::string& aNumeroRPS,
                                const std::string& aSerieRPS, const std::string& aTipoRPS,
                                const std::string& aProtocolo) {
    TkvoNFSeBase& motor = *FComponenteNFSe;
    RegistrarOperacao("Consultar");
    // Must stay alive for the whole query, so it is held until the method returns or throws.
    const std::unique_ptr<TkvoRestauradorCidadeNFSe> restaurador = VerificarLayoutAlternativo();
    PrepararOperacao();
    ConfigurarConverterX("", "");
    const std::string fluxo = LerConfiguracaoCidade("FluxoConsultar");
    // Thrown before the try, so a city without a query flow does not go through
    // RegistrarFalhaFluxo.
    if (rtl::Trim(fluxo).empty())
        throw EkvoNFSeOperacaoIndisponivelException(
            "Método de consulta não disponivel para a cidade " + motor.Cidade() + ".");
    const std::vector<std::string> passos = rtl::SplitString(fluxo, ",");
    LogAplicacao("Obtido o FluxoConsultar= " + Aspas(fluxo) + " da cidade " +
                 Aspas(motor.Cidade()));

    // Kept outside the try for the failure message, which names the step that was running.
    std::string passo;
    try {
        for (size_t i = 0; i < passos.size(); ++i) {
            passo = passos[i];
            const TConsulta consulta = Consulta(passo);
            // Binds to the one argument the step depends on, without copying it. Both batch
            // queries need the protocol; for an unknown step the choice has no effect, because the
            // test below excludes it.
            const std::string& exigido = consulta == TConsulta::NFSePorRps ? aNumeroRPS
                                         : consulta == TConsulta::NFSe     ? aNumeroNFSe
                                                                           : aProtocolo;
            if (consulta != TConsulta::Desconhecida && rtl::Trim(exigido).empty()) {
                // A blank identifier is an error only at the last step, when nothing is left to
                // try. With the flow "ConsultarNFSePorRps,ConsultarNFSe" and only an invoice
                // number, the first step is skipped and the second runs; with neither number, the
                // second one throws.
                if (i + 1 == passos.size())
                    throw EkvoNFSeCheckParams(
                        "Não foi informado nenhum parâmetro válido para esta consulta. Para a "
                        "cidade " +
                        motor.Cidade() + " as seguintes consultas estão disponíveis: " +
                        ListarConsultasDisponiveis(passos));
                continue;
            }
            const std::string extras = Aspas(ExtrasParaLog());
            switch (consulta) {
                case TConsulta::SituacaoLote:
                    LogAplicacao("Consultando Situação do Lote com o protocolo: " +
                                 Aspas(aProtocolo) + " e parâmetro extra: " + extras);
                    // The situation answer goes through the same conversion as a full batch query,
                    // so the status tested next is the one it left in RetornoWS.
                    ConverterRetornoConsultaLote(
                        ConsultarSituacaoLoteViaProxy(aProtocolo, motor.ParametrosExtras()),
                        aProtocolo);
                    // A batch still in processing has nothing more to show.
                    if (RetornoWS.Count() > 0 &&
                        rtl::SameText(RetornoWS.Items(0).Status, "EMPROCESSAMENTO"))
                        return {};
                    // Leaves only the switch, so the loop goes on: a ConsultarLote step that
                    // follows then fetches the batch with the same protocol.
                    break;
                case TConsulta::Lote:
                    LogAplicacao("Consultando Lote com o protocolo: " + Aspas(aProtocolo) +
                                 " e parâmetro extra: " + extras);
                    ConverterRetornoConsultaLote(
                        ConsultarLoteViaProxy(aProtocolo, motor.ParametrosExtras()), aProtocolo);
                    // A batch query is final whatever status it brought, so later steps are not
                    // tried.
                    return {};
                case TConsulta::NFSePorRps:
                    LogAplicacao("Consultando NFSe por RPS com o NumeroRPS: " + Aspas(aNumeroRPS) +
                                 ", SerieRPS: " + Aspas(aSerieRPS) + " e TipoRPS: " +
                                 Aspas(aTipoRPS) + " e parâmetro extra: " + extras);
                    // Only the RPS number was checked above; series and type are passed on as
                    // given, even if empty.
                    ConverterRetornoConsultaNFSePorRps(ConsultarNFSePorRPSViaProxy(
                        aNumeroRPS, aSerieRPS, aTipoRPS, motor.ParametrosExtras()));
                    return {};
                case TConsulta::NFSe:
                    LogAplicacao("Consultando Nota com o Número: " + Aspas(aNumeroNFSe) +
                                 " e parâmetro extra: " + extras);
                    ConverterRetornoConsultaNFSe(
                        ConsultarNotaViaProxy(aNumeroNFSe, motor.ParametrosExtras()));
                    return {};
                case TConsulta::Desconhecida:
                    break;
            }
        }
        // Reached when the flow ends without a final query, for instance when
        // ConsultarSituacaoLote is its last step and the batch is no longer in processing.
        return {};
    } catch (const std::exception& e) {
        // Also receives the missing-parameter error thrown inside the loop, not just failures of
        // the queries.
        RegistrarFalhaFluxo("Consultar", e, [&] {
            return "Exception: " + std::string(e.what()) + " - Erro ao realizar o fluxo: " +
                   Aspas(passo) + ", parâmetros usados: NumeroNFSe: " + Aspas(aNumeroNFSe) +
                   ", NumeroRPS: " + Aspas(aNumeroRPS) + ", SerieRPS: " + Aspas(aSerieRPS) +
                   ", TIpoRPS: " + Aspas(aTipoRPS) + ", Protocolo: " + Aspas(aProtocolo) +
                   ", parâmetros extras: " + Aspas(ExtrasParaLog()) + ", cidade: " +
                   Aspas(motor.Cidade()) + ", Diretório arquivos: " + Aspas(motor.Arquivos()) +
                   ", último xml de comunicação: " + Aspas(motor.LogXmlResposta());
        });
        // Rethrows the same exception object, so its type and message reach the host unchanged.
        throw;
    }
}

}  // namespace kvo
