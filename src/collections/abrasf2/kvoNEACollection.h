// The NEA collection ("NEA"): an ABRASF 2.x service that takes batches asynchronously only. It
// adds the query of one NFS-e by number (a range of one number), fixes its line-break text and
// reads the batch status from the answer's Situacao element.
#pragma once

#include <string>
#include <utility>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoNEACollection {

inline constexpr const char* kNEACollectionName = "NEA";

class TkvoNEACollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoNEACollection)

protected:
    void RegisterItems() override;
};

// "ConsultarNfse.xml": CPF/CNPJ fragment, municipal registration, the number twice (first and
// last of the range). Only "NumeroNFSe" (required) is read.
class TkvoConsultarNFSeNEA : public TkvoConsultarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeNEA)

    std::string RetornaNomeTemplate() const override { return "ConsultarNfse.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ComandoIdentificadorConsulta() const override;
};

class TkvoRetornaStringQuebraDeLinhaNEA : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaNEA)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&#xd;"; }
};

// Refuses Extras "EnvioSincrono" = "true" (trimmed, letter case ignored); the RPS delimiter is
// the Extras "Delimitador", else "DelimitadorRPS".
class TkvoGerarXMLPorRQ4_ProxyNFSeNEA : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeNEA)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

class TkvoEnviarSincrono_ProxyNFSeNEA
    : public TkvoRecusaAoExecutar<TkvoEnviarSincrono_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Síncrono não disponível.\rUtilize o serviço de Envio Assíncrono.">> {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeNEA)
};

// An issued NFS-e: "LoteNotas" "4"; else a Situacao of "2": "ListaErros" "2"; else "ListaErros"
// "3" (never "undefined").
class TkvoConsultarLote_ProxyNFSeNEA : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeNEA)

    std::string ComandoListaErrosConsulta() const override;
    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

void RegisterNEACollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoNEACollection
