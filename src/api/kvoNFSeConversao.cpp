// The API object's side of the answer conversions: it hands its state (converter, return
// list, stored texts, the batch last sent, log, city settings, its own query) to the
// conversion routines and exposes them as its operations.
#include "api/kvoNFSe.h"
#include "api/kvoNFSeRetornoConversao.h"
#include "api/kvoNFSeRetornoJsonCsv.h"
#include "converter/kvoConverterX.h"

namespace kvo {

// Gathers what the free conversion routines need, so that they can work without knowing this
// class. Each call builds a new context, which picks up the delimiter and folders in force at that
// moment. The callbacks capture this object, so a context must not outlive it.
TkvoConversaoRetorno TkvoNFSe::ContextoConversao() {
    // A separate list of RPS number and XML pairs, in the order of the batch last sent.
    std::vector<TkvoRpsDoLote> lote;
    for (int i = 0; i < LoteEnvioRps.Count(); ++i)
        lote.push_back({LoteEnvioRps.Items(i).NumeroRps(), LoteEnvioRps.Items(i).XmlRps()});
    // Designated initializers must follow the order in which the struct declares its members, so a
    // new entry has to go in its matching place.
    TkvoConversaoRetorno contexto{
        .Converter = GetConverterX(),
        .RetornoWS = RetornoWS,
        .RetornoCSV = FCSV,
        .RetornoJson = FJSON,
        .LoteEnvioRps = std::move(lote),
        .DelimitadorDoCampoCSV = DelimitadorDoCampoCSV(),
        .RetornoLoteAssincronoLista = FRetornoLoteAssincronoLista,
        .ArquivosJson = ArquivosJson(),
        .Log = [this](const std::string& aMensagem) { LogAplicacao(aMensagem); },
        .LerCidade = [this](const std::string& aChave, const std::string& aPadrao) {
            // Read when the routine asks for it and not when the context is built, so the city in
            // force at that time counts.
            return LerConfiguracaoCidade(aChave, aPadrao);
        },
        .Consultar = [this](const std::string& aNumeroNFSe, const std::string& aNumeroRPS,
                            const std::string& aSerieRPS, const std::string& aTipoRPS,
                            const std::string& aProtocolo) {
            // The returned text is dropped because Consultar always returns an empty one. The
            // nested query converts its answer with a context of its own.
            Consultar(aNumeroNFSe, aNumeroRPS, aSerieRPS, aTipoRPS, aProtocolo);
        },
    };
    return contexto;
}

// Read from the component on each call, so that the conversions and both JSON operations use its
// current folders.
TkvoArquivosJson TkvoNFSe::ArquivosJson() {
    return {FComponenteNFSe->Arquivos(), FComponenteNFSe->DiretorioEsquemas()};
}

// The kvo:: prefix is needed here and in the methods below: inside the class the bare name finds
// the member, which hides the free routine of the same name.
void TkvoNFSe::ConverterRetornoEnvioAssincrono(const std::string& aResposta) {
    TkvoConversaoRetorno contexto = ContextoConversao();
    kvo::ConverterRetornoEnvioAssincrono(contexto, aResposta);
}

void TkvoNFSe::ConverterRetornoEnvioSincrono(const std::string& aResposta) {
    TkvoConversaoRetorno contexto = ContextoConversao();
    kvo::ConverterRetornoEnvioSincrono(contexto, aResposta);
}

// Used for situation and batch answers alike. The protocol travels with the answer because the
// caller already has it from its own request.
void TkvoNFSe::ConverterRetornoConsultaLote(const std::string& aResposta,
                                            const std::string& aProtocolo) {
    TkvoConversaoRetorno contexto = ContextoConversao();
    kvo::ConverterRetornoConsultaLote(contexto, aResposta, aProtocolo);
}

void TkvoNFSe::ConverterRetornoConsultaNFSe(const std::string& aResposta) {
    TkvoConversaoRetorno contexto = ContextoConversao();
    kvo::ConverterRetornoConsultaNFSe(contexto, aResposta);
}

void TkvoNFSe::ConverterRetornoConsultaNFSePorRps(const std::string& aResposta) {
    TkvoConversaoRetorno contexto = ContextoConversao();
    kvo::ConverterRetornoConsultaNFSePorRps(contexto, aResposta);
}

// The context is a temporary that lives until the call is complete; the text is returned by value
// and does not depend on it.
std::string TkvoNFSe::GetXmlRps(const std::string& aNumeroRps) {
    return kvo::GetXmlRps(ContextoConversao(), aNumeroRps);
}

std::string TkvoNFSe::CodificarQuebrasLinha(const std::string& aTexto) {
    return kvo::CodificarQuebrasLinha(aTexto);
}

// Needs no context, only a way to log, so just that callback is passed.
std::string TkvoNFSe::FormatarDataUnica(const std::string& aData) {
    return kvo::FormatarDataUnica(aData, [this](const std::string& m) { LogAplicacao(m); });
}

// The arguments follow the order in which CancelarNota reads the parts after the bar: invoice
// number, RPS number, series and type.
std::string TkvoNFSe::FormatarChaveCancelamento(const std::string& aNumero,
                                                const std::string& aNumeroRps,
                                                const std::string& aSerieRps,
                                                const std::string& aTipoRps) {
    return kvo::FormatarChaveCancelamento(aNumero, aNumeroRps, aSerieRps, aTipoRps,
                                          [this](const std::string& m) { LogAplicacao(m); });
}

// Reflects RetornoWS as it is now and stores nothing, so callers fill the list first and assign
// the result to FJSON themselves.
std::string TkvoNFSe::GerarJsonRetorno(bool aTodos) {
    return kvo::GerarJsonRetorno(RetornoWS, aTodos, ArquivosJson());
}

// Works on a list of its own, so cancellations and queries that replace RetornoWS do not change
// this result, and FJSON is left alone.
std::string TkvoNFSe::RetornoJsonTomadas() {
    return GerarJsonRetornoTomadas(RetornoWSNotasTomadas, ArquivosJson());
}

}  // namespace kvo
