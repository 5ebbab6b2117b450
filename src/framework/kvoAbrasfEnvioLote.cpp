/*
 * Turns a list of RPS into a signed batch, and sends a batch to the municipality. The signing
 * command corrects the XML, has the list signed, fills and signs the batch, validates it and wraps
 * it for the service. The sending command envelopes the XML it is given and, once the answer
 * carries a protocol, records one print pointer file name for each RPS of the request. From that
 * point failures are logged and not raised, since the municipality already holds the batch.
 */
#include "framework/kvoAbrasfEnvioLote.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// Something that went wrong after the municipality accepted the batch: recorded in the
// exception log, which every exception of this branch writes when it is created.
void RegistrarFalhaPosEnvio(const std::string& aMensagem) {
    // Creating the object is the whole effect; it is never thrown, and the cast merely marks it as
    // used.
    const EkvoNFSeException registro(aMensagem);
    static_cast<void>(registro);
}

}  // namespace

// ---- TkvoAssinarXMLAbrasf ------------------------------------------------------------------

void TkvoAssinarXMLAbrasf::RegisterParams() {
    TkvoXMLItem::RegisterParams();
    Parametros().Add("NumeroLote");
}

void TkvoAssinarXMLAbrasf::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    if (Visitor == nullptr)
        throw EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
    TkvoCustomNFSe& engine = *Visitor;

    const std::string numeroLote = Parametros().LoadParam("NumeroLote", false, "");
    const std::string cnpj = engine.CNPJ();
    const std::string inscricaoMunicipal = engine.InscricaoMunicipal();
    std::string xml =
        TratarValorXml(Parametros().LoadParam("XML", false, ""), engine.RemoverAcentos());

    // The correction is looked up by name, so the active collection's own version runs. It has to
    // come before the signing steps, because a later change to signed content would break the
    // signature.
    TkvoCollectionItem& corrigir = engine.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", xml);
    corrigir.Execute(&engine);
    xml = corrigir.Response();

    std::string listaRps;
    // The signed list comes back in listaRps, which goes into the batch below; xml is not used
    // again.
    engine.AssinarListaRps(xml, listaRps);

    const TConfiguracoesWebService& ws = engine.ConfiguracoesWebService();
    const std::string modelo =
        TkvoCustomNFSe::CompressXML(engine.LoadTemplate("EnviarLoteRpsEnvio.xml"));
    // The same id goes to the signature template and to AssinarXml, so both must be built from
    // this one value; batch 7 gives "Ass_Lote_7".
    const std::string idAssinatura = "Ass_Lote_" + numeroLote;
    const std::string assinatura =
        ws.GerarAssinaturaXml()
            ? ModeloAssinatura(engine, idAssinatura, ws.UsarIdLoteRps() ? "#L1" : "")
            : std::string();

    // Scalars go in as text; the list and the signature template are XML.
    std::vector<std::string> valores{XmlEscape(numeroLote),
                                     XmlEscape(cnpj),
                                     XmlEscape(inscricaoMunicipal),
                                     rtl::IntToStr(engine.QuantidadeRPS()),
                                     listaRps,
                                     assinatura};
    // The template must fit the setting: six values without the batch Id, seven with it in front.
    // When no signature is wanted its value is empty but keeps its place.
    if (ws.UsarIdLoteRps()) valores.insert(valores.begin(), ws.IdTag());
    std::string lote = PreencherTemplate("EnviarLoteRpsEnvio.xml", modelo, valores);
    if (ws.GerarAssinaturaXml())
        engine.AssinarXml(lote, idAssinatura);
    else
        lote = TkvoCustomNFSe::CompressXML(lote);

    // Validation sees the finished batch, and the text it returns, not the one passed in, is
    // wrapped in the outer template.
    lote = engine.ValidarLoteRpsParaEnvio(lote);
    SetResponse(AplicarTemplateXML(engine, lote, "RecepcionarLoteRps.xml"));
}

// ---- TkvoEnviarLoteRPSAbrasf ---------------------------------------------------------------

std::string TkvoEnviarLoteRPSAbrasf::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string xml = PrepararXmlResposta(Visitor, Parametros().LoadParam("XML", false, ""));
    return EnvelopeXml(Visitor, xml);
}

std::string TkvoEnviarLoteRPSAbrasf::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numeroLote;
    // CDATA marks are removed and escaped content unwrapped before the search, as the batch may be
    // embedded in the envelope as text. The result is empty when there is no batch number.
    TryGetXPathValue(UnwrapEmbeddedXml(RemoveCData(Xml)), R"(//*[local-name()="NumeroLote"])", numeroLote);
    return numeroLote;
}

void TkvoEnviarLoteRPSAbrasf::ProcessarEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The base step must run first, because the answer is taken from Response() afterwards.
    TkvoSOAPItem::ProcessarEnvio(Visitor, Xml);
    ProcessarRetornoEnvio(Xml, TratarXmlRetorno(Visitor, Response()));
}

std::string TkvoEnviarLoteRPSAbrasf::TratarXmlRetorno(TkvoCustomNFSe& /*Visitor*/,
                                                      const std::string& Resposta) {
    // Derived commands can override this step when their answer wraps its content in another way.
    return ExtrairConteudoCDATA(Resposta);
}

void TkvoEnviarLoteRPSAbrasf::GravarPonteiros(const std::string& XmlEnvio) {
    rtl::TStringList ponteiros;
    std::string desembrulhado;
    // The list is completed before anything is saved, so if one RPS lacks a key field,
    // SalvarXmlImpressao is not called for the batch.
    AntesEnvio(UnwrapEmbeddedXmlWithoutCData(XmlEnvio, desembrulhado), ponteiros);
    SalvarXmlImpressao(EnvioLogFileName(), ponteiros);
}

void TkvoEnviarLoteRPSAbrasf::ProcessarRetornoEnvio(const std::string& XmlEnvio,
                                                    const std::string& Resposta) {
    try {
        // An escaped carriage return would otherwise become part of the protocol: "0&#xD;" would
        // no longer equal "0" and would pass for an accepted batch.
        const std::string resposta = rtl::StringReplace(Resposta, "&#xD;", "", rtl::rfReplaceAll);
        std::string protocolo;
        TryGetXPathValue(resposta, ComandoProtocolo(), protocolo);
        // No protocol, or "0", means the batch was not accepted, and no pointers are written.
        if (protocolo.empty() || protocolo == "0") return;
        GravarPonteiros(XmlEnvio);
    } catch (const std::exception& e) {
        RegistrarFalhaPosEnvio(
            "Os arquivos-ponteiros de impressão do lote aceito não foram gravados: " +
            rtl::ExceptionMessage(e));
    }
}

void TkvoEnviarLoteRPSAbrasf::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    static constexpr const char* kDocumentoPrestador =
        R"(//*[local-name()="Prestador"]//*[local-name()="Cnpj" or local-name()="Cpf"])";
    // The order matters: the values are collected in it and passed on below as chave[0] to
    // chave[2].
    static constexpr const char* kCamposChave[] = {"Numero", "Serie", "Tipo"};

    Lista.Clear();
    TkvoXPath lote;
    lote.SetXml(XmlEnvio);
    const int quantidade =
        lote.SelectNodes(ComandoContagemRps()) ? lote.SelectedNodes().Count() : 0;
    for (int i = 1; i <= quantidade; ++i) {
        // XPath positions start at 1, hence the loop bounds: a batch of two RPS reads "[1]" and
        // "[2]". The position counts among siblings, which fits RPS that share one list.
        const std::string rps = rtl::Format(R"(//*[local-name()="Rps"][%d])", {i});
        if (!lote.SelectSingleNode(rps + kDocumentoPrestador))
            throw EkvoNFSeException(
                "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do "
                "Prestador no XML de envio");
        const std::string documento = lote.SelectedNode().Text();
        std::vector<std::string> chave;
        for (const char* campo : kCamposChave) {
            // The field must be a direct child of IdentificacaoRps; a looser search could pick up
            // another "Numero" inside the RPS, such as that of an address.
            const std::string selecao =
                rps + R"(//*[local-name()="IdentificacaoRps"]/*[local-name()=")" + campo + "\"]";
            if (!lote.SelectSingleNode(selecao))
                throw EkvoNFSeException(
                    "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave "
                    "\"%s\"",
                    {campo});
            chave.push_back(lote.SelectedNode().Text());
        }
        Lista.Add(NomeArquivoPonteiroImpressao(documento, chave[0], chave[1], chave[2]));
    }
}

std::string TkvoEnviarLoteRPSAbrasf::ComandoContagemRps() const {
    // Only direct children of the list count. An override must count the same elements that
    // AntesEnvio addresses by position, or the loop would miss some or fail on a missing one.
    return R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])";
}

std::string TkvoEnviarLoteRPSAbrasf::ComandoProtocolo() const {
    return R"(//*[local-name()="Protocolo" or local-name()="protocolo"])";
}

}  // namespace kvo
