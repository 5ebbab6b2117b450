// The element signer: one element signed where it stands, checked by xmlsec1 in the whole
// document and by the official ABRASF 1.00 schema.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "framework_fixture.h"

namespace kvo::testing {
namespace {

class XMLNodeSignerTest : public FrameworkTest {
protected:
    std::string Assinar(const std::string& aXml, const std::string& aElemento,
                        const std::string& aId) {
        signer_->Parametros().SetParametroByName("XML", aXml);
        signer_->Parametros().SetParametroByName("ElementoXML", aElemento);
        signer_->Parametros().SetParametroByName("IdElementoXML", aId);
        signer_->Execute(engine_.get());
        return signer_->Response();
    }

    std::unique_ptr<TkvoXMLNodeSigner> signer_ = TkvoCollectionItem::Create<TkvoXMLNodeSigner>();
};

const std::string kInfPedido =
    "<InfPedidoCancelamento id=\"C1\"><IdentificacaoNfse><Numero>55</Numero>"
    "<Cnpj>11222333000181</Cnpj><InscricaoMunicipal>12345</InscricaoMunicipal>"
    "<CodigoMunicipio>4202404</CodigoMunicipio></IdentificacaoNfse>"
    "<CodigoCancelamento>1</CodigoCancelamento></InfPedidoCancelamento>";

// The document element declares a namespace nothing uses: inclusive canonicalisation still
// puts it in the digest, so a signature made without it would fail here.
TEST_F(XMLNodeSignerTest, SignsTheElementWhereItStands) {
    const std::string xml = std::string("<CancelarNfseEnvio xmlns=\"") + kAbrasf100Ns +
                            "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><Pedido>" +
                            kInfPedido + "</Pedido></CancelarNfseEnvio>";
    const std::string assinado = Assinar(xml, "InfPedidoCancelamento", "C1");

    EXPECT_TRUE(VerifiesAll(assinado, 1));
    const CommandResult schema = ValidateSchema(assinado);
    EXPECT_TRUE(schema.ok) << schema.output << assinado;
    const xml::Document doc(assinado);
    const xml::Node assinatura = doc.SelectSingleNode("/*/*[local-name()='Pedido']/*[2]");
    ASSERT_TRUE(assinatura);
    EXPECT_EQ(assinatura.LocalName(), "Signature");
    EXPECT_EQ(assinatura.GetAttribute("Id"), "Ass_C1");
    EXPECT_EQ(assinatura.SelectSingleNode(".//*[local-name()='Reference']").GetAttribute("URI"),
              "#C1");
    EXPECT_EQ(ElementXml(assinado, "InfPedidoCancelamento"),
              ElementXml(xml, "InfPedidoCancelamento"));
}

TEST_F(XMLNodeSignerTest, AnElementOfTheDocumentElementReplacesTheDocumentElement) {
    const std::string xml =
        std::string("<Pedido xmlns=\"") + kAbrasf100Ns + "\">" + kInfPedido + "</Pedido>";
    const std::string assinado = Assinar(xml, "InfPedidoCancelamento", "C1");
    EXPECT_TRUE(VerifiesAll(assinado, 1));
    EXPECT_EQ(xml::Document(assinado).DocumentElement().LocalName(), "Pedido");
}

TEST_F(XMLNodeSignerTest, NothingToSignRaisesInsteadOfReturningTheXmlUnsigned) {
    const std::string xml =
        std::string("<Pedido xmlns=\"") + kAbrasf100Ns + "\">" + kInfPedido + "</Pedido>";
    EXPECT_EQ(
        MessageOf<EkvoNFSeSignatureException>([&] { Assinar(xml, "InfPedidoCancelamento", "C2"); }),
        "Não foi encontrado nenhum nó com o atributo id igual a C2");
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] { Assinar(xml, "Pedido", "C1"); }),
              "Não foi encontrado nenhum nó com o atributo id igual a C1");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Assinar(xml, "", "C1"); }),
              "Parâmetro \"ElementoXML\" não possui valor");
}


// Keeps, for each template a batch signing appends, the tree appended and the tree that
// filling the city's text for that Id and parsing it gives.
class SignerQueCompara : public TkvoXMLNodeSigner {
public:
    void InserirAssinatura(TkvoCustomNFSe& Visitor, const std::string& aId, xml::Node& aPai) override {
        TkvoXMLNodeSigner::InserirAssinatura(Visitor, aId, aPai);
        copias.push_back(aPai.LastChild().Xml());
        const std::string texto = ModeloAssinatura(Visitor, "Ass_" + aId, "#" + aId);
        esperados.push_back(xml::Document(texto).DocumentElement().Xml());
    }
    std::vector<std::string> copias;
    std::vector<std::string> esperados;
};

// A batch signing parses the template once and copies it for each RPS: every copy must be
// the tree the template's text gives for its Id, whatever the Id holds and wherever the
// template puts the values (a template with a value outside an attribute is filled per RPS).
TEST_F(XMLNodeSignerTest, EachRpsGetsTheTemplateItsTextGivesForItsId) {
    const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
    const std::string transforms =
        "<Transforms><Transform Algorithm=\"" + ds + "enveloped-signature\"/><Transform Algorithm="
        "\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>";
    struct Caso {
        const char* nome;
        std::string modelo;  // empty: the city's own
    };
    const std::vector<Caso> casos{
        {"city's template", ""},
        {"prefixed, Id inside a longer value",
         "<ds:Signature xmlns:ds=\"" + ds + "\" Id=\"S-%s\"><ds:SignedInfo><ds:Reference URI=\"%s\">" +
             rtl::StringReplace(rtl::StringReplace(transforms, "<", "<ds:", rtl::rfReplaceAll), "<ds:/",
                                "</ds:", rtl::rfReplaceAll) +
             "</ds:Reference></ds:SignedInfo></ds:Signature>"},
        {"Id in a text", "<Signature xmlns=\"" + ds + "\"><Object>%s</Object><SignedInfo><Reference URI=\"%s\">" +
                             transforms + "</Reference></SignedInfo></Signature>"},
    };
    // Ids as the batch spells them: escaped characters and accents.
    const std::vector<std::string> ids{"R1", "a&amp;b", "x&quot;y&lt;", "Manuten\xC3\xA7\xC3\xA3o"};
    const auto lote = [](const std::vector<std::string>& aIds) {
        std::string lista;
        for (const std::string& id : aIds) lista += "<Rps><InfRps id=\"" + id + "\"><Numero>1</Numero></InfRps></Rps>";
        return std::string("<ListaRps xmlns=\"") + kAbrasf100Ns + "\">" + lista + "</ListaRps>";
    };
    const auto valor = [](const std::string& aId) {
        return xml::Document("<a v=\"" + aId + "\"/>").DocumentElement().GetAttribute("v");
    };
    std::vector<std::string> valores;
    for (const std::string& id : ids) valores.push_back(valor(id));

    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        engine_->SetModeloAssinaturaFixo(caso.modelo.empty() ? nullptr : &caso.modelo);
        const auto signer = TkvoCollectionItem::Create<SignerQueCompara>();
        const std::string assinado = signer->AssinarCada(*engine_, lote(ids), "InfRps", valores);
        engine_->SetModeloAssinaturaFixo(nullptr);
        EXPECT_EQ(signer->copias, signer->esperados);
        EXPECT_EQ(CountSignatures(assinado), static_cast<int>(ids.size()));
    }
    EXPECT_TRUE(VerifiesAll(signer_->AssinarCada(*engine_, lote(ids), "InfRps", valores), 4));

    // Compacting the template's text drops a tab from the Id it is filled with: that Id's
    // reference names no element, as it always did.
    const auto signer = TkvoCollectionItem::Create<SignerQueCompara>();
    const std::vector<std::string> comTab{"R1", valor("tab&#9;aqui")};
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>(
                  [&] { signer->AssinarCada(*engine_, lote({"R1", "tab&#9;aqui"}), "InfRps", comTab); }),
              "Não foi encontrado nenhum nó com o atributo id igual a tabaqui");
    EXPECT_EQ(signer->copias, signer->esperados);

    // A template that does not parse gives no signature to fill.
    const std::string quebrado = "<Signature Id=\"%s\"><Reference URI=\"%s\">";
    engine_->SetModeloAssinaturaFixo(&quebrado);
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>(
                  [&] { signer_->AssinarCada(*engine_, lote(ids), "InfRps", valores); }),
              "Não foi possível encontrar nó de assinatura com o Id \"Ass_R1\"");
    engine_->SetModeloAssinaturaFixo(nullptr);
}

}  // namespace
}  // namespace kvo::testing
