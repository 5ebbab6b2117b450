// The COPLAN20 collection ("COPLAN20"): the COPLAN provider in its DPS layout. The batch is a
// LoteDps of Dps documents whose infDPS elements are signed, it goes to the synchronous DPS
// reception, the query by RPS works with the 45-character DPS identifier and the print register
// is the national layout's. Everything else is the COPLAN collection's.
#pragma once

#include <string>

#include "collections/abrasf2/kvoCOPLANCollection.h"

namespace kvo::kvoCOPLAN20Collection {

inline constexpr const char* kCOPLAN20CollectionName = "COPLAN20";

class TkvoCOPLAN20Collection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoCOPLAN20Collection)

protected:
    void RegisterItems() override;
};

// The IdTag attribute of every infDPS of a batch document rewritten as "RPS_" + the Numero of
// its Dps (empty without one); a document of another kind comes back unchanged.
std::string RegerarIdsDps(const std::string& aXml, const std::string& aIdTag);

// COPLAN's send under the synchronous DPS reception.
class TkvoEnviarLoteDpsCOPLAN20 : public kvoCOPLANCollection::TkvoEnviarLoteRPSCOPLAN {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteDpsCOPLAN20)

    std::string RetornaNomeServico() const override;
    std::string RetornaSoapActionName() const override { return "RecepcionarLoteDpsSincrono"; }
};

class TkvoConsultarLoteDpsCOPLAN20 : public kvoCOPLANCollection::TkvoConsultarLoteRpsCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteDpsCOPLAN20)
};

// "ConsultarNfsePorRps.xml" with the DPS identifier, the CPF/CNPJ fragment and the municipal
// registration. A "NumeroRPS" of exactly 45 characters is the identifier; any other is built as
// "DPS" + IBGE code + inscription kind + document (14 digits) + series (5) + number (15).
class TkvoConsultarNFSePorDpsCOPLAN20 : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorDpsCOPLAN20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoConsultarNFSeCOPLAN20 : public kvoCOPLANCollection::TkvoConsultarNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeCOPLAN20)
};

class TkvoCancelarNFSeCOPLAN20 : public kvoCOPLANCollection::TkvoCancelarNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeCOPLAN20)
};

// The signing family over the DPS layout: each infDPS as "RPS_" + number, then the LoteDps.
class TkvoAssinarXmlEnvioCOPLAN20 : public TkvoAssinaturaLoteFamilia {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioCOPLAN20)

    TkvoConfigAssinaturaLote ConfigAssinatura() const override;
};
class TkvoAssinar_ProxyNFSe_SignerX_CamacariBA : public TkvoAssinarXmlEnvioCOPLAN20 {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_CamacariBA)
};

class TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN20 : public kvoCOPLANCollection::TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN20)
};
class TkvoConsultarLote_ProxyNFSeCOPLAN20 : public kvoCOPLANCollection::TkvoConsultarLote_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeCOPLAN20)
};
class TkvoExtractEscapedContentCOPLAN20 : public kvoCOPLANCollection::TkvoExtractEscapedContentCOPLAN {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentCOPLAN20)
};
class TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN20 : public kvoCOPLANCollection::TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN20)
};
class TkvoEnviarSincrono_ProxyNFSeCoplan20 : public kvoCOPLANCollection::TkvoEnviarSincrono_ProxyNFSeCoplan {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeCoplan20)
};
class TkvoCancelarNota_ProxyNFSeCoplan20 : public kvoCOPLANCollection::TkvoCancelarNota_ProxyNFSeCoplan {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeCoplan20)
};

// Registers TkvoCOPLAN20Collection under kCOPLAN20CollectionName.
void RegisterCOPLAN20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoCOPLAN20Collection
