// The AEG collection ("AEG"): an ABRASF 2.x service that takes batches synchronously only and
// signs nothing: every request carries the taxpayer's login and password from the Extras
// (masked in the logs), the municipal registration goes with a hyphen before its check digit,
// and the cancellation code defaults to "2". Its table is the ABRASF 2.x one with thirteen
// commands replaced; the Freire collection reuses its print register.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfCampoComum.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoAEGCollection {

inline constexpr const char* kAEGCollectionName = "AEG";

class TkvoAEGCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoAEGCollection)

protected:
    void RegisterItems() override;
};

// The municipal registration without "/", "-" and "."; eight characters left get a "-"
// before the last one.
std::string InscricaoMunicipalAEG(const std::string& aInscricao);

// The Extras "Login" and "Senha", trimmed; either missing raises EkvoNFSeCheckParams.
struct TkvoCredenciaisAEG {
    std::string Login;
    std::string Senha;
};
TkvoCredenciaisAEG LerCredenciaisAEG(const std::string& aExtras);

// The four characters backslash, "s", backslash, "n".
class TkvoRetornaStringQuebraDeLinhaAEG : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaAEG)

protected:
    std::string ObterStringQuebraDeLinha() override { return "\\s\\n"; }
};

// Nothing is signed: "XML" comes back as given.
class TkvoAssinarXMLAEG : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLAEG)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Also "Extras". The batch's lines joined, "AutenticacaoPrefeitura.xml" put as the last child
// of EnviarLoteRpsSincronoEnvio, enveloped, accents removed. With "EnvioSincrono" the address
// key is "EnviarLoteRpsSincrono".
class TkvoEnviarLoteRPSAEG : public TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSAEG)

    std::string RetornaNomeServico() const override;
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// "CancelarNfse.xml" (number, document, registration, municipality, code, login, password),
// unsigned; a code "0" becomes "2", an empty one stays empty.
class TkvoCancelarNFSeAEG : public TkvoComSegredos<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeAEG)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string CodigoCancelamentoPadrao() const override { return "2"; }
};

// Also "Extras". "ConsultarNfsePorRps.xml" (number, series, type, document, registration,
// login, password).
class TkvoConsultarNFSePorRpsAEG : public TkvoComSegredos<TkvoConsultarNFSePorRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsAEG)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;

protected:
    void RegisterParams() override;
};

// The 2.x register whose RPS is chosen by CNPJ and number (series and type "1"), and whose
// NFS-e leaves out the declarations of its own RPS.
class TkvoGerarRegisterXmlNFSeAEG : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeAEG)

    std::string ComandoSelecaoRpsChave() const override;
    void IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice) override;
};

class TkvoGerarXMLPorRQ4_ProxyNFSeAEG : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeAEG)

protected:
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

// A return code "CA1" also means the NFS-e was cancelled.
class TkvoCancelarNota_ProxyNFSeAEG : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeAEG)

    std::string ChecarParametroCabecalho(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    virtual bool CancelamentoPorCodigoRetorno(const std::string& Xml);
};

class TkvoConsultarLote_ProxyNFSeAEG
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeAEG)
};

class TkvoConsultarNota_ProxyNFSeAEG
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeAEG)
};

class TkvoEnviar_ProxyNFSeAEG
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf22,
                                  TkvoRecusa<EkvoNFSeEnvioAssincronoInexistente,
                                             "Envio Assíncrono de NFS-e não disponível para este padrão">> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeAEG)
};

// The batch in "RecepcionarRpsSincrono.xml" with the Extras given to "EnviarLoteRPS", which
// runs with "EnvioSincrono" = "true" (set back to "false" afterwards, also on failure).
class TkvoEnviarSincrono_ProxyNFSeAEG : public TkvoEnviarSincrono_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeAEG)

    std::string NomeTemplateWSDL() const override { return "RecepcionarRpsSincrono.xml"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The RPS values and the Extras (with the credentials) given to "ConsultarNFSePorRPS".
class TkvoConsultarNFSePorRPS_ProxyNFSeAEG : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeAEG)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// Registers TkvoAEGCollection under kAEGCollectionName.
void RegisterAEGCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoAEGCollection
