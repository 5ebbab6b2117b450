// The ModPublica collection ("ModPublica"): an ABRASF 2.x service (2.02 documents) whose
// answers may arrive escaped or with bare ampersands and report errors in Erro/ErroMensagem:
// every answer is re-serialised through the parser, an answer that does not parse gets its
// ampersands escaped, and the unified batch query has its own status rules ("E178", Situacao
// "2"). Nothing is signed; the cancellation carries a reason; generated RPS get a default Id.
// The GNOTA collection reuses its batch-query construction.
#pragma once

#include <string>
#include <utility>

#include "collections/abrasf2/kvoAEGCollection.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "framework/kvoAbrasf22Collection.h"

namespace kvo::kvoModPublicaCollection {

inline constexpr const char* kModPublicaCollectionName = "ModPublica";

class TkvoModPublicaCollection : public TkvoAbrasf22Collection {
public:
    KVO_CLASS_NAME(TkvoModPublicaCollection)

protected:
    void RegisterItems() override;
};

// A well-formed text read back from the parser; other text unchanged (the next step repairs it).
std::string Reserializar(const std::string& aTexto);
// Text that does not parse with every "&" written "&amp;"; a well-formed text unchanged.
std::string EscaparEComercialDeInvalido(const std::string& aTexto);

// The answer steps of the plain commands: decoded, then re-serialised; then the embedded XML
// unwrapped and, when it does not parse, its ampersands escaped.
template <class Base>
class TkvoRespostaModPublica : public Base {
public:
    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override {
        return Reserializar(Base::DecodificarResposta(Visitor, Resposta));
    }
    std::string TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) override {
        return EscaparEComercialDeInvalido(this->ExtrairConteudoCDATA(Base::TratarXmlResposta(XmlEnvio, Resposta)));
    }
};

class TkvoRetornaStringQuebraDeLinhaModPublica : public kvoAEGCollection::TkvoRetornaStringQuebraDeLinhaAEG {
public:
    KVO_CLASS_NAME(TkvoRetornaStringQuebraDeLinhaModPublica)
};

class TkvoEnviarLoteRPSModPublica : public TkvoEnviarLoteRPSAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarLoteRPSModPublica)

    std::string DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string TratarXmlRetorno(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
};

class TkvoConsultarLoteRpsModPublica : public TkvoRespostaModPublica<TkvoConsultarLoteRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarLoteRpsModPublica)
};

class TkvoConsultarNFSePorRPSModPublica : public TkvoRespostaModPublica<TkvoConsultarNFSePorRpsAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSePorRPSModPublica)
};

// "ConsultarNfse.xml": document, registration, and the number as both ends of the range.
class TkvoConsultarNFSeModPublica : public TkvoRespostaModPublica<TkvoConsultarNFSeAbrasf> {
public:
    KVO_CLASS_NAME(TkvoConsultarNFSeModPublica)

    std::string RetornaNomeTemplate() const override { return "ConsultarNfse.xml"; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string ComandoIdentificadorConsulta() const override { return R"(//*[local-name()="NumeroNfseInicial"])"; }
};

// Unsigned, with a reason: Extras "MotivoCancelamento", else "Motivo", else "NFSe cancelada a
// pedido do prestador."; a code "0" becomes "2".
class TkvoCancelarNFSeModPublica : public TkvoRespostaModPublica<TkvoCancelarNFSeAbrasf22> {
public:
    KVO_CLASS_NAME(TkvoCancelarNFSeModPublica)

    std::string MontarXMLEnvio(TkvoCustomNFSe& Visitor) override;
    std::string ObterIdentificadorEnvio(const std::string& Xml) override;
    std::string CodigoCancelamentoPadrao() const override { return "2"; }
};

// An RPS without IdRps gets "R" + its number; the Extras "Delimitador" (else "DelimitadorRPS")
// around every RPS.
class TkvoGerarXMLPorRQ4_ProxyNFSeModPublica : public TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarXMLPorRQ4_ProxyNFSeModPublica)

protected:
    void PrepararDatasetParaGeracaoDeXml(TkvoNFSeDataSet& Dataset) override;
    std::string RealizarDelimitacaoLoteRps(const std::string& Xml) override;
};

// Errors are ErroMensagem or ListaMensagemRetorno/Mensagem; an answer that does not parse gets
// its ampersands escaped first.
class TkvoEnviarSincrono_ProxyNFSeModPublica : public TkvoEnviarSincrono_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoEnviarSincrono_ProxyNFSeModPublica)

    // The base extraction without the ISO-8859-1 declaration, then the ampersand repair.
    std::string ExtrairXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) override;
    std::string ComandoListaErroEnvio() const override;
    bool PossuiErros(TkvoCustomNFSe& Visitor, const std::string& Xml) override;
};

// LoteNotas "4" with an invoice number; ListaErros "2" for an ErroMensagem holding "E178"
// (letter case ignored); ListaErros "3" for Situacao "2"; else undefined "1".
class TkvoConsultarLote_ProxyNFSeModPublica : public TkvoConsultarLote_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoConsultarLote_ProxyNFSeModPublica)

    std::string ComandoListaErrosConsulta() const override { return R"(//*[local-name()="ErroMensagem"])"; }
    std::string ComandoSituacao() const override { return R"(//*[local-name()="Situacao"])"; }
    std::pair<std::string, std::string> ClassificarRetornoLote(const std::string& Xml) override;
};

class TkvoCancelarNota_ProxyNFSeModPublica : public TkvoCancelarNota_ProxyNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoCancelarNota_ProxyNFSeModPublica)
};

// The 2.x register; the CNPJ of the log lookup also without its mask characters.
class TkvoGerarRegisterXmlNFSeModPublica : public TkvoGerarRegisterXmlNFSeAbrasf22 {
public:
    KVO_CLASS_NAME(TkvoGerarRegisterXmlNFSeModPublica)

    std::string ObterRpsDoArquivoDeLog(const std::string& LogXml, const std::string& Numero, const std::string& Serie,
                                       const std::string& Tipo, const std::string& Cnpj) override;
};

// Registers TkvoModPublicaCollection under kModPublicaCollectionName.
void RegisterModPublicaCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo::kvoModPublicaCollection
