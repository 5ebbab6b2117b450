// The CPQD collection ("CPQD"): the COPLAN provider's commands with three differences — every
// request it builds has its "xmlns:ws=" declarations written "xmlns:nfse=", the cancellation
// carries a motive, and the unified batch query reads "L0" as a batch in process — and its
// answers keep their XML declaration.
#pragma once

#include <string>

#include "collections/abrasf2/kvoCOPLANCollection.h"

namespace kvo::kvoCPQDCollection {

inline constexpr const char* kCPQDCollectionName = "CPQD";

class TkvoCPQDCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoCPQDCollection)

protected:
    void RegisterItems() override;
};

// aXml with every "xmlns:ws=" written "xmlns:nfse=" (only the declarations change).
std::string TrocarPrefixoWs(const std::string& aXml);

// A SOAP command of class Base whose envelope goes through TrocarPrefixoWs.
template <class Base>
class TkvoComPrefixoNfse : public Base {
public:
    std::string EnvelopeXml(TkvoCustomNFSe& Visitor, const std::string& Xml) override {
        return TrocarPrefixoWs(Base::EnvelopeXml(Visitor, Xml));
    }
};

// COPLAN's send, with the ABRASF 2.x answer handling (the declaration stays).
class TkvoEnviarLoteRPSCPQD : public kvoCOPLANCollection::TkvoEnviarLoteRPSCOPLAN {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSCPQD)

    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override {
        TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(XmlEnvio, Resposta);
    }
};

class TkvoConsultarLoteRpsCPQD : public TkvoComPrefixoNfse<kvoCOPLANCollection::TkvoConsultarLoteRpsCOPLAN> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsCPQD)
};

// Decoding removes only the CDATA markers.
class TkvoConsultarNFSePorRpsCPQD : public TkvoComPrefixoNfse<TkvoConsultarNFSePorRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsCPQD)

    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// COPLAN's range query; the identifier is read in an "NfseDadosMsg" part.
class TkvoConsultarNFSeCPQD : public TkvoComPrefixoNfse<kvoCOPLANCollection::TkvoConsultarNFSeCOPLAN> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeCPQD)

    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// "CancelarNfseEnvio.xml" with seven values: "C1", number, CPF/CNPJ fragment, registration,
// municipality code, code ("0" becomes "1") and the Extras "MotivoCancelamento" (trimmed; a
// default text when empty); signed, inside "CancelarNfse.xml".
class TkvoCancelarNFSeCPQD : public TkvoComPrefixoNfse<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeCPQD)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // The 1.0 identifier, read in nfseDadosMsg; empty without that part.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoAssinarXmlEnvioCPQD : public kvoCOPLANCollection::TkvoAssinarXmlEnvioCOPLAN {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioCPQD)
};
class TkvoAssinar_ProxyNFSe_SignerX_CamacariBA : public TkvoAssinarXmlEnvioCPQD {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSe_SignerX_CamacariBA)
};

class TkvoGerarXMLPorRQ4_ProxyNFSeCPQD : public kvoCOPLANCollection::TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeCPQD)
};

class TkvoConsultarLote_ProxyNFSeCPQD : public kvoCOPLANCollection::TkvoConsultarLote_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeCPQD)

    std::string CodigoLoteEmProcessamento() const override { return "L0"; }
    bool RemoveDeclaracao() const override { return false; }
};

class TkvoExtractEscapedContentCPQD : public kvoCOPLANCollection::TkvoExtractEscapedContentCOPLAN {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentCPQD)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeCPQD : public kvoCOPLANCollection::TkvoConsultarNFSePorRPS_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeCPQD)
};

// Registers TkvoCPQDCollection under kCPQDCollectionName.
void RegisterCPQDCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoCPQDCollection
