// The conversions of the send and query answers into the API object's results: the return
// records, the stored CSV text and the stored JSON text, through the converter's CSV and typed
// answers. The API object fills a TkvoConversaoRetorno with its state and calls these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/kvoNFSeRetorno.h"
#include "api/kvoNFSeRetornoJsonCsv.h"
#include "converter/kvoConverterX.h"

namespace kvo {

// One RPS of the batch last sent.
struct TkvoRpsDoLote {
    std::string NumeroRps;
    std::string XmlRps;
};

// What a conversion reads and changes of the API object.
struct TkvoConversaoRetorno {
    TkvoConverterX& Converter;
    TListaRetornoWS& RetornoWS;
    std::string& RetornoCSV;   // the stored CSV text
    std::string& RetornoJson;  // the stored JSON text
    std::vector<TkvoRpsDoLote> LoteEnvioRps;
    std::string DelimitadorDoCampoCSV = ";";
    bool RetornoLoteAssincronoLista = false;
    TkvoArquivosJson ArquivosJson;
    // The application log (LogAplicacao).
    TkvoLogRetorno Log;
    // One key of the city's section (ReadCityIniValue with the engine's city, file, environment).
    std::function<std::string(const std::string& aChave, const std::string& aPadrao)> LerCidade;
    // The API object's own Consultar (NFS-e number, RPS number, series, type, protocol).
    std::function<void(const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::string&)>
        Consultar;
};

void ConverterRetornoEnvioAssincrono(TkvoConversaoRetorno& aCtx, const std::string& aRetorno);
void ConverterRetornoEnvioSincrono(TkvoConversaoRetorno& aCtx, const std::string& aRetorno);
void ConverterRetornoConsultaLote(TkvoConversaoRetorno& aCtx, const std::string& aRetorno,
                                  const std::string& aProtocolo);
void ConverterRetornoConsultaNFSe(TkvoConversaoRetorno& aCtx, const std::string& aRetorno);
void ConverterRetornoConsultaNFSePorRps(TkvoConversaoRetorno& aCtx, const std::string& aRetorno);

// The XmlRps of the first RPS of the batch with that number (any case); empty when none.
std::string GetXmlRps(const TkvoConversaoRetorno& aCtx, const std::string& aNumero);
// Every CR LF, LF CR, CR and LF as "<!--CRLF-->".
std::string CodificarQuebrasLinha(const std::string& aTexto);
// A date and time as YYYY-MM-DDThh:mm:ss; a blank or unreadable text comes back unchanged.
std::string FormatarDataUnica(const std::string& aTexto, const TkvoLogRetorno& aLog);
// a_b_c_d, a blank part contributing nothing.
std::string FormatarChaveCancelamento(const std::string& a, const std::string& b,
                                      const std::string& c, const std::string& d,
                                      const TkvoLogRetorno& aLog);
// The converter's CSV as stored: "¢" as ";" and the line-break markers removed.
std::string LimparCsvRetorno(const std::string& aCsv);

}  // namespace kvo
