// The INTERSOL20 collection ("INTERSOL20"): national-layout DPS signed over infDPS with
// RSA-SHA256 and Exclusive Canonical XML and posted as XML to the provider's own HTTP
// interface; JSON queries; the cancellation a JSON event carried with its detached CMS
// signature in the header "X-Evento-Assinatura". Every JSON answer becomes unified XML built
// from the collection's templates. The query by RPS is not offered.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"

namespace kvo::kvoIntersol20Collection {

inline constexpr const char* kIntersol20CollectionName = "INTERSOL20";

class TkvoIntersol20Collection : public TkvoNacionalCollection {
public:
    KVO_CLASS_NAME(TkvoIntersol20Collection)

protected:
    void RegisterItems() override;
};

// The readers of the provider's answers and the builders of the cancellation request. Every
// JSON member is read through NuloParaVazio; a text that starts as JSON but does not parse
// raises EkvoNFSeException.
class TkvoIntersol20Item {
public:
    static std::string MontarRespostaEnvioIntersol20(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    // Always wrapped in "ConsultarLoteDps.xml".
    static std::string MontarRespostaConsultaIntersol20(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    static std::string MontarRespostaCancelamentoIntersol20(TkvoCustomNFSe& Visitor, const std::string& Resposta);
    // {"tipo_evento":"cancelamento", the motive word of Codigo, Motivo JSON-escaped}.
    static std::string MontarJsonCancelamento(const std::string& Codigo, const std::string& Motivo);
    static std::string MontarXmlCancelamento(const std::string& ChaveAcesso, const std::string& Codigo,
                                             const std::string& Motivo);
    // Empty for "null" (any case, blanks around), else the text unchanged.
    static std::string NuloParaVazio(const std::string& Texto);
    // Trimmed, and without a leading XML declaration.
    static std::string RemoverDeclaracaoXml(const std::string& Texto);

private:
    // A blank answer or one that is no JSON object, as its unified text.
    static bool TratarRespostaSemJson(TkvoCustomNFSe& Visitor, const std::string& Resposta, std::string& Texto);
    // The provider's error object ("codigo_erro"), as its unified text.
    static bool TratarErroJson(TkvoCustomNFSe& Visitor, const nlohmann::ordered_json& Json, std::string& Texto);
};

// The provider answers its refusals with HTTP error statuses: the body, empty or not, is the
// answer its readers turn into messages.
class TkvoRestIntersol20 : public TkvoNFSeNacionalItem {
public:
    static TkvoRestIntersol20& Instancia();
    bool CorpoDeErroEhResposta(int Status, const std::string& Corpo) const override { return true; }
};

// The national signing over infDPS with RSA-SHA256, SHA-256 digests, Exclusive Canonical XML
// and no key data besides the certificate.
class TkvoAssinar_Intersol20_SignerX : public TkvoAssinar_NFSeNacional_SignerX {
public:
    KVO_CLASS_NAME(TkvoAssinar_Intersol20_SignerX)

    void ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) override;
};

class TkvoEnviarDpsIntersol20 : public TkvoEnviarDPSNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoEnviarDpsIntersol20)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoRestIntersol20::Instancia(); }
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoConsultarNFSeIntersol20 : public TkvoConsultarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeIntersol20)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoRestIntersol20::Instancia(); }
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// Logs the request, then refuses: the provider has no query by RPS.
class TkvoConsultarNFSePorRpsIntersol20 : public TkvoConsultarNFSePorRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsIntersol20)

    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// GET of the batch-query address + "/" + "PROTOCOLO"; every failure raised as
// EkvoNFSeException "Ocorreu um erro ao consultar o lote (protocolo): " + message.
class TkvoConsultarLoteRpsIntersol20 : public TkvoConsultarLoteRpsNacional {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsIntersol20)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoRestIntersol20::Instancia(); }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The JSON event with its detached CMS signature, posted to the cancel address whose
// ":chave_acesso" is the access key.
class TkvoCancelarNFSeIntersol20 : public TkvoCancelarNFSeNacional {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeIntersol20)

    TkvoNFSeNacionalItem& Nacional() const override { return TkvoRestIntersol20::Instancia(); }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

void RegisterIntersol20Collection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoIntersol20Collection
