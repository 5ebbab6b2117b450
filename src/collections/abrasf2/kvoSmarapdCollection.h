// The Smarapd collection ("Smarapd"): an ABRASF 2.x service that works synchronously only. The
// plain signing command is the COPLAN signing family, batches go to the synchronous action, the
// query by RPS requires the RPS type, and the unified cancellation also recognises an error of
// the provider's script engine. The asynchronous send, the batch query and the NFS-e query are
// not offered.
#pragma once

#include <string>

#include "collections/abrasf2/kvoCOPLANCollection.h"

namespace kvo::kvoSmarapdCollection {

inline constexpr const char* kSmarapdCollectionName = "Smarapd";

class TkvoSmarapdCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoSmarapdCollection)

protected:
    void RegisterItems() override;
};

// The synchronous batch action; the answer without its declarations (plain and escaped), the
// sent batch read without its single-quoted declaration for the pointer files.
class TkvoEnviarLoteRPSSmarapd : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSSmarapd)

    std::string RetornaSoapActionName() const override { return "RecepcionarLoteRpsSincrono"; }
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// "TipoRPS" is required (EkvoNFSeCheckParams); the request goes to the general address.
class TkvoConsultarNFSePorRpsSmarapd : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsSmarapd)

    std::string RetornaNomeServico() const override { return {}; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    // "Numero-Serie-Tipo" of the request's data; empty without a number.
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoConsultarNFSeSmarapd : public TkvoRecusaAoExecutar<TkvoConsultarNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeSmarapd)
};

// The ABRASF 2.x cancellation with "0" sent as "2"; the answer without declaration and envelope.
class TkvoCancelarNFSeSmarapd : public TkvoCancelarNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeSmarapd)

    std::string CodigoCancelamentoPadrao() const override { return "2"; }
    std::string FormataXMLResponse(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoAssinarXmlEnvioSmarapd : public kvoCOPLANCollection::TkvoAssinarXmlEnvioCOPLAN {
public:
    KVO_CLASS_NAME(TkvoAssinarXmlEnvioSmarapd)
};

class TkvoGerarXMLPorRQ4_ProxyNFSeSmarapd : public kvoCOPLANCollection::TkvoGerarXMLPorRQ4_ProxyNFSeCOPLAN {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeSmarapd)
};

class TkvoConsultarLote_ProxyNFSeSmarapd
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeSmarapd)
};

class TkvoExtractEscapedContentSmarapd : public kvoCOPLANCollection::TkvoExtractEscapedContentCOPLAN {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentSmarapd)
};

class TkvoConsultarNFSePorRPS_ProxyNFSeSmarapd : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeSmarapd)
};

class TkvoEnviar_ProxyNFSeSmarapd
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão.">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeSmarapd)
};

class TkvoEnviarSincrono_ProxyNFSeSmarapd : public kvoCOPLANCollection::TkvoEnviarSincrono_ProxyNFSeCoplan {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeSmarapd)
};

// Cancelled: InfPedidoCancelamento with its DataHora. Failed: a ListaMensagemRetorno, or an
// answer of the provider's script engine ("Erro ao executar o script", reason in outputXML).
class TkvoCancelarNota_ProxyNFSeSmarapd : public TkvoCancelarNota_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeSmarapd)

    std::string XmlSelectCancelamentoFalha() const override;
    std::string XmlSelectMotivoFalhaCancelamento() const override;
    bool CancelamentoSucesso(const std::string& Xml) override;
    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

// Registers TkvoSmarapdCollection under kSmarapdCollectionName.
void RegisterSmarapdCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoSmarapdCollection
