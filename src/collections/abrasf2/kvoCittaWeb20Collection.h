// The CittaWeb20 collection ("CittaWeb20"): the national-layout REST send and invoice query, a
// signed cancellation event of its own (three templates), and answers post-processed: an
// invoice reported as issued, cancelled or processed is fetched from the address the answer
// names (HTTPS, on the city's own service hosts only) and gets its status text, errors are
// brought into one shape. The print link is the provider's PDF address of the invoice; the
// query by RPS and the asynchronous unified send are not offered.
#pragma once

#include <string>

#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoAbrasfProxyEnvio.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoCittaWeb20Collection {

inline constexpr const char* kCittaWeb20CollectionName = "CittaWeb20";

class TkvoCittaWeb20Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoCittaWeb20Collection)

    // The invoice XML at Url, with "<xStat>" + Status after its first "</cStat>" when it has
    // none. Url must be an HTTPS address on a host of the city's service section: the client
    // certificate goes nowhere else. Every failure raises
    // EkvoNFSeComunicationServerErrorException "Ocorreu um erro durante a comunicação com o
    // servidor. %s".
    static std::string ObterXmlNFSe(TkvoCustomNFSe& Engine, const std::string& Url, const std::string& Status);
    // The answer (an XmlRetorno document) in the provider's unified shape.
    static std::string TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta);

protected:
    void RegisterItems() override;
};

template <class Base>
class TkvoComandoCittaWeb20 : public Base {
public:
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override {
        return TkvoCittaWeb20Collection::TratarResposta(Visitor, Resposta);
    }
};

// A send whose answer says "SUCESSO" answers the DPS that was sent.
class TkvoEnviarLoteRPSCittaWeb20 : public TkvoComandoCittaWeb20<TkvoEnviarDPSNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSCittaWeb20)

    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override;
};

// The event "Evento.xml" holding "PedRegEvento.xml" holding "CancelarNfse.xml", its infEvento
// signed.
class TkvoCancelarNFSeCittaWeb20 : public TkvoComandoCittaWeb20<TkvoCancelarNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeCittaWeb20)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
};

class TkvoConsultarNFSeCittaWeb20 : public TkvoComandoCittaWeb20<TkvoConsultarNFSeNacional> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeCittaWeb20)
};

class TkvoEnviarSincrono_ProxyNFSeCittaWeb20 : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeCittaWeb20)

    std::string ComandoListaErroEnvio() const override {
        return R"(//*[local-name()="erros" or local-name()="Erros"]/*[local-name()="codigo" or local-name()="Codigo"])";
    }
};

// The address "NFSe" of the city + "/" + the invoice Id without "NFS" + "/pdf"; every failure
// raised as EkvoNFSeException "Ocorreu um erro ao obter link de impressao: " + message.
class TkvoObterLinkImpressaoNFSeCittaWeb20 : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoNFSeCittaWeb20)

    std::string ComandoLink() const override { return R"(//*[local-name()="infNFSe"]/@Id)"; }
    std::string NomeTagLink() const override { return "infNFSe"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

void RegisterCittaWeb20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoCittaWeb20Collection
