// The ArrecadaNet collection ("ArrecadaNet"): an ABRASF 2.x service, one RPS per request,
// whose documents name twelve of the newer fields with long element names. The generated
// documents and the local schemas use the short names: the signer converts to the long names
// before signing, and the synchronous send validates a copy converted back while it posts the
// signed text. Answers keep their Discriminacao escaped; the batch query, the cancellation and
// the asynchronous unified send are not offered.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"

namespace kvo::kvoArrecadaNetCollection {

inline constexpr const char* kArrecadaNetCollectionName = "ArrecadaNet";

class TkvoArrecadaNetCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoArrecadaNetCollection)

protected:
    void RegisterItems() override;
};

class TkvoArrecadaNetUtils {
public:
    // The escaped Discriminacao element of aTexto (its first one, tags unescaped, content
    // still escaped) in aPedaco, and aTexto with every occurrence of it replaced by
    // kMarcadorDiscriminacao in aResultado; without one, aPedaco is empty and aResultado aTexto.
    static void ProtegerDiscriminacao(const std::string& aTexto, std::string& aPedaco, std::string& aResultado);
    // aTexto with the twelve short element names turned into the provider's long ones
    // (aParaNomesLongos) or back: start (with or without attributes), end and empty-element tags
    // without a namespace prefix.
    static std::string ConverterNomesTags(const std::string& aTexto, bool aParaNomesLongos);
    // aTexto unescaped by the engine with its Discriminacao kept escaped.
    static std::string ExtrairConteudoProtegido(const std::string& aTexto);

    static constexpr const char* kMarcadorDiscriminacao = "####DISCRIMINACAO####";
};

// A file with more than one "INCLUIRRPS" refuses; mapping section "ENVIAR".
class TkvoGerarXMLPorRQ4_ArrecadaNet : public TkvoGerarXMLPorRQ4_Abrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ArrecadaNet)

protected:
    void CarregarParametros(TkvoCustomNFSe* Visitor) override;
    std::string RetornaSecaoConfiguracao() const override { return "ENVIAR"; }
};

// Posted to the batch-reception address, the synchronous one included (its action is the
// document's published operation unless the city names its own). An answer with a Numero
// ("0" included) writes the pointer files: CNPJ/CPF, number, series and type for each RPS of a
// ListaRps, CNPJ/CPF and number for a single RPS.
class TkvoEnviarLoteRPSArrecadaNet : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSArrecadaNet)

    TkvoServicoNfse RetornaTipoServico() const override { return ssnRecepcionarLoteRps; }
    void AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) override;
    void ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoCancelarNFSeArrecadaNet
    : public TkvoRecusaAoExecutar<TkvoCancelarNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeArrecadaNet)
};

class TkvoConsultarLoteRpsArrecadaNet
    : public TkvoRecusaAoExecutar<TkvoConsultarLoteRpsAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsArrecadaNet)
};

// Template "ConsultarNfsePorRps.xml": RPS number, CPF/CNPJ fragment, registration. Build
// failures raised as EkvoNFSeException; the log is named by the first Numero.
class TkvoConsultarNFSePorRpsArrecadaNet : public TkvoConsultarNFSePorRpsAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRpsArrecadaNet)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
};

// Pointer files named by CNPJ and RPS number; the RPS found in the log by CNPJ and number, also
// when the log writes the number with leading zeros.
class TkvoGerarRegisterXmlNFSeArrecadaNet : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeArrecadaNet)

    std::string ObterArquivoLogDoPonteiro(const std::string& Numero, const std::string& Serie,
                                          const std::string& Tipo, const std::string& Cnpj,
                                          TkvoCustomNFSe& Visitor) override;
    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero,
                                       const std::string& Serie, const std::string& Tipo,
                                       const std::string& Cnpj) override;
    std::string ComandoNodeRps() const override;
    std::string ComandoSelecaoRpsChave() const override;
};

class TkvoExtractEscapedContentArrecadaNet : public TkvoExtractEscapedContentAbrasf {
public:
    KVO_CLASS_NAME(TkvoExtractEscapedContentArrecadaNet)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// The one RPS's InfDeclaracaoPrestacaoServico signed after the names are made long. A text that
// is no XML, or an RPS without its Id, raises; an RPS already signed is left alone (no answer).
class TkvoAssinar_ProxyNFSeArrecadaNet : public TkvoAssinar_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoAssinar_ProxyNFSeArrecadaNet)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeArrecadaNet
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeArrecadaNet)
};

class TkvoConsultarNota_ProxyNFSeArrecadaNet
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeArrecadaNet)
};

// A copy with the short names is validated; the signed long-name text is posted.
class TkvoEnviarSincrono_ProxyNFSeArrecadaNet : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeArrecadaNet)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoCancelarNota_ProxyNFSeArrecadaNet
    : public TkvoRecusaAoExecutar<TkvoCancelarNota_ProxyNFSeAbrasf22, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeArrecadaNet)
};

// Registers TkvoArrecadaNetCollection under kArrecadaNetCollectionName.
void RegisterArrecadaNetCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoArrecadaNetCollection
