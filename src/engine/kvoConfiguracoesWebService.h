// The web-service settings of the current city (read from the city settings file by the
// engine's LoadLocaisConfig) and the operation kinds that choose a service address and a SOAP
// action.
#pragma once

#include <string>

namespace kvo {

// The SOAP namespace of cities whose servers file names none: the public ABRASF namespace.
inline constexpr const char* kSoapURIPadrao = "http://nfse.abrasf.org.br";

// The web-service operation a SOAP command performs.
enum TkvoServicoNfse {
    ssnRecepcionarLoteRps = 0,
    ssnRecepcionarLoteRpsLimitado = 1,
    ssnConsultarSituacaoLoteRps = 2,
    ssnConsultarLoteRps = 3,
    ssnConsultarNfsePorRps = 4,
    ssnConsultarNfse = 5,
    ssnCancelarNfse = 6,
    ssnConsultarNfseTomadas = 7,
    ssnAtualizarArquivosNFSe = 8,
    ssnOther = 9,
    ssnApi = 10,
};

// Owned by the engine; every LoadLocaisConfig refills it (all but HttpLibs) from the city's
// section, so a key removed from the file goes back to its default here.
class TConfiguracoesWebService {
public:
    const std::string& IdTag() const { return FIdTag; }
    void SetIdTag(const std::string& v) { FIdTag = v; }
    const std::string& SoapURI() const { return FSoapURI; }
    void SetSoapURI(const std::string& v) { FSoapURI = v; }
    bool GerarAssinaturaXml() const { return FGerarAssinaturaXml; }
    void SetGerarAssinaturaXml(bool v) { FGerarAssinaturaXml = v; }
    bool GerarAssinaturaRps() const { return FGerarAssinaturaRps; }
    void SetGerarAssinaturaRps(bool v) { FGerarAssinaturaRps = v; }
    bool IdRpsAutomatico() const { return FIdRpsAutomatico; }
    void SetIdRpsAutomatico(bool v) { FIdRpsAutomatico = v; }
    bool UsarIdLoteRps() const { return FUsarIdLoteRps; }
    void SetUsarIdLoteRps(bool v) { FUsarIdLoteRps = v; }
    bool UsarIdCancelamento() const { return FUsarIdCancelamento; }
    void SetUsarIdCancelamento(bool v) { FUsarIdCancelamento = v; }

    const std::string& SoapActionRecepcionarLoteRps() const { return FSoapActionRecepcionarLoteRps; }
    void SetSoapActionRecepcionarLoteRps(const std::string& v) { FSoapActionRecepcionarLoteRps = v; }
    const std::string& SoapActionConsultarSituacaoLoteRps() const {
        return FSoapActionConsultarSituacaoLoteRps;
    }
    void SetSoapActionConsultarSituacaoLoteRps(const std::string& v) {
        FSoapActionConsultarSituacaoLoteRps = v;
    }
    const std::string& SoapActionConsultarLoteRps() const { return FSoapActionConsultarLoteRps; }
    void SetSoapActionConsultarLoteRps(const std::string& v) { FSoapActionConsultarLoteRps = v; }
    const std::string& SoapActionConsultarNfsePorRps() const { return FSoapActionConsultarNfsePorRps; }
    void SetSoapActionConsultarNfsePorRps(const std::string& v) { FSoapActionConsultarNfsePorRps = v; }
    const std::string& SoapActionConsultarNfse() const { return FSoapActionConsultarNfse; }
    void SetSoapActionConsultarNfse(const std::string& v) { FSoapActionConsultarNfse = v; }
    const std::string& SoapActionCancelarNfse() const { return FSoapActionCancelarNfse; }
    void SetSoapActionCancelarNfse(const std::string& v) { FSoapActionCancelarNfse = v; }

    // Whether the outgoing XML is escaped before it is posted (city key "EscapeXml").
    bool EscaparXml() const { return FEscaparXml; }
    void SetEscaparXml(bool v) { FEscaparXml = v; }
    const std::string& WebserviceEncoding() const { return FWebserviceEncoding; }
    void SetWebserviceEncoding(const std::string& v) { FWebserviceEncoding = v; }
    // The provider collection that serves the city.
    const std::string& CollectionName() const { return FCollectionName; }
    void SetCollectionName(const std::string& v) { FCollectionName = v; }
    // City key "LineBreak".
    const std::string& StringQuebraDeLinha() const { return FStringQuebraDeLinha; }
    void SetStringQuebraDeLinha(const std::string& v) { FStringQuebraDeLinha = v; }
    const std::string& HttpLibs() const { return FHttpLibs; }
    void SetHttpLibs(const std::string& v) { FHttpLibs = v; }
    // Folder of the layout version below the schemas folder, with a trailing "/" when set.
    const std::string& VersaoManual() const { return FVersaoManual; }
    void SetVersaoManual(const std::string& v) { FVersaoManual = v; }

private:
    std::string FIdTag = "Id";
    std::string FSoapURI = kSoapURIPadrao;
    bool FGerarAssinaturaXml = true;
    bool FGerarAssinaturaRps = true;
    bool FIdRpsAutomatico = true;
    bool FUsarIdLoteRps = true;
    bool FUsarIdCancelamento = true;
    std::string FSoapActionRecepcionarLoteRps = "RecepcionarLoteRps";
    std::string FSoapActionConsultarSituacaoLoteRps = "ConsultarSituacaoLoteRps";
    std::string FSoapActionConsultarLoteRps = "ConsultarLoteRps";
    std::string FSoapActionConsultarNfsePorRps = "ConsultarNfsePorRps";
    std::string FSoapActionConsultarNfse = "ConsultarNfse";
    std::string FSoapActionCancelarNfse = "CancelarNfse";
    bool FEscaparXml = false;
    std::string FWebserviceEncoding;
    std::string FCollectionName;
    std::string FStringQuebraDeLinha;
    std::string FHttpLibs;
    std::string FVersaoManual;
};

}  // namespace kvo
