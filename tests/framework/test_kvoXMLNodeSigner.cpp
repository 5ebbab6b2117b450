// The element signer: one element signed where it stands, checked by xmlsec1 in the whole
// document and by the official ABRASF 1.00 schema.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace kvo::testing
