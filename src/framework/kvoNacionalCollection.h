// The national-layout base collection ("Nacional"): its command table, the REST transport of
// the national interface (TkvoNFSeNacionalItem: the call, the JSON body with the XML packed
// as gzip + Base64, unpacking, turning answers into XML), the DPS identifier and the path
// segments that national addresses are built from. Provider collections of the national
// layout derive from the collection and from TkvoNFSeNacionalItem.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/kvoNFSeTypes.h"
#include "framework/kvoAbrasfCollection.h"

namespace kvo {

class TkvoCollectionFactory;
class TkvoCustomNFSe;
class TkvoGovUtils;

// Extra request headers of a REST call, name and value, in order.
using TkvoCabecalhosRest = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kNacionalCollectionName = "Nacional";

// The JSON members of the national interface.
inline constexpr const char* kMembroDpsNacional = "dpsXmlGZipB64";
inline constexpr const char* kMembroEventoNacional = "pedidoRegistroEventoXmlGZipB64";
inline constexpr const char* kMembroLotePadrao = "loteXmlGZipB64";

// Message templates shared by the national commands.
inline constexpr const char* kFmtTag = "<%s>%s</%s>";
inline constexpr const char* kFmtListaMensagemRetorno =
    "<%s><ListaMensagemRetorno>%s</ListaMensagemRetorno></%s>";
inline constexpr const char* kFmtConsultaEventos =
    "<ConsultaEventos>%s<ListaEventos>%s</ListaEventos></ConsultaEventos>";
inline constexpr const char* kFmtChaveAcesso = "<ChaveAcesso>%s</ChaveAcesso>";
inline constexpr const char* kFmtDpsConsulta =
    "<DPS><Documento>%s</Documento><Numero>%s</Numero><Serie>%s</Serie></DPS>";
inline constexpr const char* kFmtMensagemRetorno =
    "<MensagemRetorno><Codigo>%s</Codigo><Descricao>%s</Descricao></MensagemRetorno>";
inline constexpr const char* kXPathInfNFSe = R"(//*[local-name()="infNFSe"])";
// The event types that cancel an NFS-e.
inline constexpr const char* kTiposEventoCancelamento[] = {"101101", "101102", "101104"};

class TkvoNacionalCollection : public TkvoAbrasfCollection {
public:
    KVO_CLASS_NAME(TkvoNacionalCollection)

    std::string PastaColecaoBase() const override { return "Nacional"; }

protected:
    // The ABRASF 1.0 table, then the national commands, each replacing its alias.
    void RegisterItems() override;
};

// The REST side of every national command. Never instantiated: the national commands call its
// operations through an object of this class (or of a provider's class derived from it, which
// overrides some of them), so that a provider changes one step without copying the others.
class TkvoNFSeNacionalItem {
public:
    virtual ~TkvoNFSeNacionalItem() = default;

    // The instance the national commands use.
    static TkvoNFSeNacionalItem& Padrao();

    // aVerbo to aUrl with the engine's client certificate, TLS settings and time-out, the
    // city's encoding and HTTP version, Basic authentication when aUsuario and aSenha are
    // given, the Extras entry "Senha" as the Authorization value and the extra headers
    // Cabecalhos; the answer text. A failing request raises
    // EkvoNFSeComunicationServerErrorException "Ocorreu um erro durante a comunicação com o
    // servidor: " + message.
    virtual std::string SendByRest(TkvoCustomNFSe& Engine, const std::string& Verbo,
                                   const std::string& Url, const std::string& ContentType,
                                   const std::string& Corpo, const std::string& Extras,
                                   const std::string& Usuario = {}, const std::string& Senha = {},
                                   const TkvoCabecalhosRest& Cabecalhos = {});
    // Whether the body of an answer with the HTTP error status Status is the service's answer
    // (handed to the answer readers) rather than a failure: here, a JSON object with one of the
    // national error members.
    virtual bool CorpoDeErroEhResposta(int Status, const std::string& Corpo) const;
    // The answer as XML, for collections other than "Nacional" and the batch query.
    virtual std::string MontarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta,
                                       const std::string& Tipo);
    // The JSON body of "JsonEnvio.txt" carrying Xml (compacted, xDescServ keeping its line
    // breaks) packed; Tipo "DPS" or "EVENTO" (any case), else EkvoException "Erro ao montar
    // Json de envio".
    virtual std::string MontarEnvio(TkvoCustomNFSe& Engine, const std::string& Xml,
                                    const std::string& Tipo);
    // Texto unpacked, without declaration; failures raise EkvoNFSeException "Ocorreu um erro
    // ao descompactar o XML: " + message.
    virtual std::string DescompactarXmlZip(TkvoCustomNFSe* Engine, const std::string& Texto);
    // A national answer as XML: Tipo "NFSe", "EVENTO" or "LOTEDFE" (any case); the document it
    // carries, or the error node as one MensagemRetorno.
    virtual std::string MontarRespostaNacional(TkvoCustomNFSe& Engine, const std::string& Resposta,
                                               const std::string& Tipo);
    // The signed cancellation request of the access key Chave (the events unit builds it):
    // built in code for the collection "Nacional", from the templates for the others.
    virtual std::string MontarCancela(TkvoCustomNFSe& Engine, const std::string& Chave,
                                      const std::string& CodigoCancelamento,
                                      const std::string& MotivoCancelamento);
    virtual std::string MontarCancelaNacional(TkvoCustomNFSe& Engine, const std::string& Chave,
                                              const std::string& CodigoCancelamento,
                                              const std::string& MotivoCancelamento);
};

// ---- unit routines -------------------------------------------------------------------------

// "DPS" + IBGE code + inscription type ("1" CPF, "2" CNPJ) + document (14) + series (5) +
// number (15), each left-padded with "0"; 45 characters for values of the usual lengths.
std::string GerarIdDPS(TkvoCustomNFSe& Engine, const std::string& Numero, const std::string& Serie);
// "1" production, "2" homologation (tpAmb).
std::string AmbienteParaTpAmb(TAmbienteKind Ambiente);
// The process-wide utilities of packing and unpacking.
TkvoGovUtils& ObterGovUtils();

// A city key of the national settings (ReadCityIniString of the engine's city file, city and
// environment).
std::string LerChaveNacional(TkvoCustomNFSe& Engine, std::string_view Chave,
                             std::string_view Padrao);
// "Nacional_FormatoPayload" is "xml" (blanks trimmed, any case).
bool FormatoPayloadXml(TkvoCustomNFSe& Engine);
// The collection of the city's settings is "Nacional" (any case).
bool IsColecaoNacional(TkvoCustomNFSe& Engine);
// The UTF-8 repair of the answer readers: a text whose UTF-8 bytes were read one byte per
// character is decoded again.
std::string RepararUtf8Nacional(const std::string& Texto);
// Every "<?xml version="1.0" encoding="utf-8"?>" removed, ignoring case.
std::string RemoverDeclaracaoXml(const std::string& Texto);
// The text of member aNome of a JSON object: strings as they are, other scalars as JSON; empty
// when the node is no object, or the member is absent or null.
std::string TextoMembroJson(const nlohmann::ordered_json& aNo, const char* aNome);
// aValor percent-encoded as one path segment of an address. An empty value, or one holding
// "/", "?", "#", "\" or "..", raises EkvoNFSeCheckParams naming aNome: it would change the
// address instead of naming a resource.
std::string SegmentoUrl(std::string_view aNome, std::string_view aValor);

// Registers TkvoNacionalCollection under kNacionalCollectionName.
void RegisterNacionalCollection(TkvoCollectionFactory& aFactory);

}  // namespace kvo
