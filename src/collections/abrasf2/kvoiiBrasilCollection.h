// The iiBrasil collection ("iiBrasil"): one RPS at a time, synchronously, every request body
// carrying an <Integridade> element computed by the signer from the body's printable
// characters followed by the taxpayer's password (Extras "Senha"), which never goes out
// itself. Nothing is signed; the unified signing only puts the city's RPS series in. The
// cancellation is done on the city's portal; the asynchronous send and the note and batch
// queries are refused.
#pragma once

#include <string>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoGerarRegisterXmlNFSe.h"

namespace kvo::kvoiiBrasilCollection {

inline constexpr const char* kiiBrasilCollectionName = "iiBrasil";

class TkvoiiBrasilCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoiiBrasilCollection)

protected:
    void RegisterItems() override;
};

class TkvoUtilsiiBrasil {
public:
    // What the integrity value is computed from: aXml without its aRaiz tags written
    // "<aRaiz xmlns="<ABRASF namespace>">" and "</aRaiz>", only the characters 33 to 126 kept,
    // followed by aSenha as given.
    static std::string EntradaIntegridade(const std::string& aSenha, const std::string& aXml, const std::string& aRaiz);
    // aXml with "<Integridade>value</Integridade>" just before every "</aRaiz>".
    static std::string GerarIntegridade(const std::string& aSenha, const std::string& aXml, const std::string& aRaiz);
    // The city key "SerieRps" (default empty).
    static std::string ObterSerieRps(TkvoCustomNFSe& aEngine);
};

// "XML" in the city's envelope, unchanged (accents included).
class TkvoEnviarLoteRPSiiBrasil : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSiiBrasil)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// "ConsultarNfsePorRpsEnvio.xml" with its integrity, inside "ConsultarNfsePorRps.xml". A failed
// post becomes the answer "ConsultarNfsePorRpsRespostaErro.xml" with its message.
class TkvoConsultarNFSePorRPSiiBrasil : public TkvoConsultarNFSePorRpsAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSiiBrasil)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;

protected:
    void RegisterParams() override;
};

// The first RPS series set to the city's "SerieRps"; no signature.
class TkvoAssinarXMLiiBrasil : public TkvoAssinarXMLAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoAssinarXMLiiBrasil)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoRetornaStringQuebraDeLinhaiiBrasil : public TkvoRetornaStringQuebraDeLinhaAbrasf {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaiiBrasil)

protected:
    std::string ObterStringQuebraDeLinha() override { return "&lt;br&gt;"; }
};

// The RPS from the GerarNfseEnvio of the request log given; the NFS-e is InformacoesNfse.
class TkvoGerarRegisterXmlNFSeiiBrasil : public TkvoGerarRegisterXmlNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeiiBrasil)

    std::string ComandoNodeRps() const override;
    std::string ComandoNodeNfse() const override;
    void IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath, const std::string& RpsLogEnvio,
                                 int Indice) override;
    void IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice) override;
};

// The link from the NFS-e XML ("LinkNfsePdf" = "1") or the city's "LinkImpressao" format.
class TkvoObterLinkImpressaoiiBrasil : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TkvoObterLinkImpressaoiiBrasil)

    std::string ComandoLink() const override { return R"(//*[local-name()="LinkNfse"])"; }
    std::string NomeTagLink() const override { return "LinkNfse"; }

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

// One RPS per generation: an RQ4 file with two or more "INCLUIRRPS" is refused.
class TkvoGerarXMLPorRQ4_ProxyNFSeiiBrasil : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeiiBrasil)

protected:
    void CarregarParametros(TkvoCustomNFSe* Visitor) override;
};

class TkvoEnviar_ProxyNFSeiiBrasil
    : public TkvoRecusaAoExecutar<TkvoEnviar_ProxyNFSeAbrasf, TkvoEnvioAssincronoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoEnviar_ProxyNFSeiiBrasil)
};

// The 2.x synchronous send of the RPS with its integrity (Extras "Senha"), posted as the
// synchronous operation its document is (GerarNfse).
class TkvoEnviarSincrono_ProxyNFSeiiBrasil : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeiiBrasil)

    std::string PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

class TkvoConsultarLote_ProxyNFSeiiBrasil
    : public TkvoRecusaAoExecutar<TkvoConsultarLote_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeiiBrasil)
};

// The city's series when it has one, the Extras passed on; the answer as it comes.
class TkvoConsultarNFSePorRPS_ProxyNFSeiiBrasil : public TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPS_ProxyNFSeiiBrasil)

protected:
    void InternalExecute(TkvoCustomNFSe* Visitor) override;
};

class TkvoConsultarNota_ProxyNFSeiiBrasil
    : public TkvoRecusaAoExecutar<TkvoConsultarNota_ProxyNFSeAbrasf, TkvoOperacaoIndisponivel> {
public:
    KVO_CLASS_NAME(TkvoConsultarNota_ProxyNFSeiiBrasil)
};

class TkvoCancelarNota_ProxyNFSeiiBrasil
    : public TkvoRecusaAoExecutar<TkvoCancelarNota_ProxyNFSeAbrasf,
                                  TkvoRecusa<EkvoNFSeOperacaoIndisponivelException,
                                             "O cancelamento por WebService não está disponível para esse padrão. "
                                             "Faça o cancelamento da nota pelo portal da prefeitura.">> {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeiiBrasil)
};

// Registers TkvoiiBrasilCollection under kiiBrasilCollectionName.
void RegisteriiBrasilCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoiiBrasilCollection
