// The signing commands: the batch request built from a list of RPS, and the RPS and batch
// signatures the city's settings ask for.
#include "engine/kvoAssinarXML.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/stringlist.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeLoadTemplateException;
using kvoNFSeException::EkvoNFSeSignatureException;

constexpr const char* kTemplateLote = "EnviarLoteRpsEnvio.xml";
constexpr const char* kIdLotePadrao = "L1";

TkvoCustomNFSe& Motor(TkvoCustomNFSe* Visitor) {
    if (Visitor == nullptr)
        throw EkvoNFSeCheckParams("O comando foi executado sem o componente NFSe.");
    return *Visitor;
}

// The batch template takes seven texts and uses those it names ("%s" in order, or "%N:s").
// Every value is text, so any other directive, or one value too many, is an error that names
// the template instead of a format applied to the wrong kind.
std::string PreencherTemplateLote(const std::string& aTemplate, const rtl::FormatArgs& aValores) {
    try {
        return rtl::Format(aTemplate, aValores);
    } catch (const rtl::EConvertError& e) {
        throw EkvoNFSeLoadTemplateException("O template \"%s\" é inválido: %s",
                                            {kTemplateLote, e.Message()});
    }
}

// The Id of the batch element aXPathLote selects, under the attribute aIdTag; a batch
// element without one is given "L1". No batch element: the batch cannot be signed.
std::string IdDoLote(std::string& aXml, const std::string& aXPathLote, const std::string& aIdTag) {
    TkvoXPath xpath;
    xpath.SetXml(aXml);
    if (!xpath.SelectSingleNode(aXPathLote))
        throw EkvoNFSeSignatureException(
            "Nao foi possivel localizar a tag do lote (LoteRps) no XML");
    xml::Node lote = xpath.SelectedNode();
    const std::string id = lote.GetAttribute(aIdTag);
    if (!id.empty()) return id;
    lote.SetAttribute(aIdTag, kIdLotePadrao);
    aXml = xpath.Xml();
    return kIdLotePadrao;
}

}  // namespace

// ---- TkvoAssinarXML ------------------------------------------------------------------------

void TkvoAssinarXML::RegisterParams() {
    TkvoXMLItem::RegisterParams();
    Parametros().Add("NumeroLote");
}

void TkvoAssinarXML::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    Signer.SetNomeCertificado(Visitor.NomeCertificado().Text());
    Signer.SetIdTag(Visitor.ConfiguracoesWebService().IdTag());
    Signer.SetCaminhoCertificado(Visitor.CaminhoCertificado());
    Signer.SetSenhaCertificado(Visitor.SenhaCertificado());
    Signer.SetPinCodeCertificado(Visitor.PinCode());
    Signer.SetRemoverAcentos(Visitor.RemoverAcentos());
    // Certificates come from the host's store folder or smart card, as the engine's own
    // signatures do.
    Signer.UsarLojaDoHost(Visitor.GetGov().Http());
}

TkvoSignType TkvoAssinarXML::TipoAssinaturaRPS() const { return taInfRps; }

TkvoSignType TkvoAssinarXML::TipoAssinaturaLote() const { return taLoteRPS; }

std::string TkvoAssinarXML::ComandoGetIdxPath() const { return {}; }

std::string TkvoAssinarXML::ObterXPathLote() const { return R"(//*[local-name()="LoteRps"])"; }

std::string TkvoAssinarXML::CorrigirXml(TkvoCustomNFSe& Visitor, const std::string& aXml) {
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", aXml);
    corrigir.Execute(&Visitor);
    return corrigir.Response();
}

void TkvoAssinarXML::AssinarXmlEnvioLoteRps(std::string& Xml, TkvoCustomNFSe& Visitor) {
    TkvoSignerX signer;
    rtl::TStringList ids;
    ConfigurarAssinador(signer, Visitor);
    const std::string xpathLote = ObterXPathLote();

    Xml = CorrigirXml(Visitor, Xml);
    const TConfiguracoesWebService& config = Visitor.ConfiguracoesWebService();

    if (config.GerarAssinaturaRps()) {
        signer.SetTipoAssinatura(TipoAssinaturaRPS());
        if (config.IdRpsAutomatico()) signer.RegerarIds(Visitor, Xml);
        Visitor.RetornaIdRPS(Xml, ids, ComandoGetIdxPath());
        // An RPS without Id would be sent unsigned.
        if (ids.Count() == 0)
            throw EkvoNFSeSignatureException("Nenhum RPS com Id foi encontrado para assinar");
        std::vector<std::string> lista;
        lista.reserve(static_cast<size_t>(ids.Count()));
        for (int i = 0; i < ids.Count(); ++i) {
            if (ids[i].empty())
                throw EkvoNFSeSignatureException("O RPS %d não tem Id para ser assinado", {i + 1});
            lista.push_back(ids[i]);
        }
        Xml = signer.AssinarCada(Xml, lista);
    }

    if (config.GerarAssinaturaXml()) {
        signer.SetTipoAssinatura(TipoAssinaturaLote());
        if (config.UsarIdLoteRps()) {
            const std::string idTag = signer.IdTag().empty() ? "Id" : signer.IdTag();
            const std::string idLote = IdDoLote(Xml, xpathLote, idTag);
            // The signer's setting, which a collection may change: removing accents the RPS
            // were signed with would break their signatures.
            Xml = TratarValorXml(Xml, signer.RemoverAcentos());
            Xml = signer.Assinar(Xml, idLote);
        } else {
            signer.SetIdTag({});
            Xml = TratarValorXml(Xml, signer.RemoverAcentos());
            Xml = signer.Assinar(Xml, {});
        }
    }
}

void TkvoAssinarXML::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    TkvoCustomNFSe& motor = Motor(Visitor);
    const std::string numeroLote = Parametros().LoadParam("NumeroLote", false, {});
    const std::string cnpj = motor.CNPJ();
    const std::string inscricao = motor.InscricaoMunicipal();
    std::string lista = Parametros().LoadParam("XML", false, {});

    lista = SelectNodeXmlByName(CorrigirXml(motor, lista), "ListaRps");
    const std::string modelo = TkvoCustomNFSe::CompressXML(motor.LoadTemplate(kTemplateLote));
    const std::string quantidade = rtl::IntToStr(TkvoCustomNFSe::CalcularQuantidadeRPS(lista));

    std::string corpo =
        PreencherTemplateLote(modelo, {motor.ConfiguracoesWebService().IdTag(), numeroLote, cnpj,
                                       inscricao, quantidade, lista, std::string()});
    AssinarXmlEnvioLoteRps(corpo, motor);
    SetResponse(corpo);
}

// ---- TkvoAssinar_ProxyNFSe_SignerX ---------------------------------------------------------

void TkvoAssinar_ProxyNFSe_SignerX::RegisterParams() {
    // Not the batch number of the base: the batch arrives built.
    TkvoXMLItem::RegisterParams();
    Parametros().Add("Extras");
}

void TkvoAssinar_ProxyNFSe_SignerX::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    try {
        TkvoCustomNFSe& motor = Motor(Visitor);
        std::string xml = Parametros().LoadParam("XML", true, {});
        AssinarXmlEnvioLoteRps(xml, motor);
        SetResponse(xml);
    } catch (const EkvoNFSeSignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo
