/*
 * Turns a provider answer into one of a few known shapes. TratarResposta looks for a packed
 * invoice, then for error elements, then for a bare XmlRetorno message, and the first one found
 * decides the result. An answer that is not well-formed XML, or that holds none of the three, goes
 * back unchanged. The send, cancellation and query commands reach it through DecodificarResposta;
 * their rows are registered after the national ones, which they replace.
 */
#include "collections/abrasf2/kvoGovBR30Collection.h"

#include <array>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoGovBR30Collection {

namespace {

// Gives the gathered errors a single root, since several sibling elements alone are not a
// well-formed document.
constexpr const char* kFmtXmlRetorno = "<XmlRetorno>%s</XmlRetorno>";

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSGovBR30>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeGovBR30>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSeGovBR30>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsGovBR30>("ConsultarNFSePorRPS"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeGovBR30>("EnviarSincrono_ViaProxy"),
};

// Takes the first element of that local name at any depth, whatever its prefix; an absent element
// and an empty one both read as "".
std::string Texto(const xml::Document& aDoc, const char* aNome) {
    const xml::Node no = aDoc.SelectSingleNode(std::string("//*[local-name()=\"") + aNome + "\"]");
    return no ? no.Text() : std::string();
}

std::string Bloco(TkvoCustomNFSe& aEngine, const std::string& aNome, const std::string& aPrimeiro,
                  const std::string& aSituacao) {
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aEngine.LoadTemplate(aNome)),
                             {XmlEscapeBasic(aPrimeiro), XmlEscapeBasic(aSituacao)});
}

}  // namespace

void TkvoGovBR30Collection::RegisterItems() {
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterGovBR30Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoGovBR30Collection>(kGovBR30CollectionName);
}

std::string TkvoGovBR30Collection::TratarResposta(TkvoCustomNFSe& Engine, const std::string& Resposta) {
    if (!IsWellFormedXml(Resposta)) return Resposta;
    const xml::Document doc(Resposta);

    const xml::Node pacote = doc.SelectSingleNode(R"(//*[local-name()="xmlGZipB64"])");
    if (pacote && !rtl::Trim(pacote.Text()).empty()) {
        const std::string xml = TkvoNFSeNacionalItem::Padrao().DescompactarXmlZip(&Engine, pacote.Text());
        const std::string situacao = Texto(doc, "situacao");
        std::string blocos;
        // The cancellation block carries the moment this answer is processed; no cancellation time
        // is read from the answer.
        if (rtl::UpperCase(situacao) == "CANCELADA")
            blocos = Bloco(Engine, "CancelamentoNfse.xml", DateTimeToIsoMs(rtl::Now()), situacao);
        blocos += Bloco(Engine, "CodAutenticidade.xml", Texto(doc, "codAutenticidade"), situacao);
        // Without rfReplaceAll only the first closing tag is replaced, so the blocks enter once,
        // as the last children of NFSe. Text without that tag comes back with no blocks.
        return TkvoCustomNFSe::CompressXML(
            rtl::StringReplace(xml, "</NFSe>", blocos + "</NFSe>", rtl::rfIgnoreCase));
    }

    std::string erros;
    for (const xml::Node& no : doc.SelectNodes(R"(//*[local-name()="erros"])")) erros += no.Xml();
    if (!IsBlank(erros)) return rtl::Format(kFmtXmlRetorno, {JoinTrimmedLines(erros)});
    const xml::Node retorno = doc.SelectSingleNode(R"(//*[local-name()="XmlRetorno"])");
    // A plain message becomes one error with the fixed code P9999, the same erros/codigo shape the
    // synchronous send searches for.
    if (retorno)
        return rtl::Format(kFmtXmlRetorno,
                           {"<erros><codigo>P9999</codigo><descricao>" + XmlEscapeBasic(retorno.Text()) +
                            "</descricao></erros>"});
    return Resposta;
}

}  // namespace kvo::kvoGovBR30Collection
