// The engine's signing as "AssinarXML" of the ABRASF 1.0 collection drives it: a batch of RPS
// signed RPS by RPS and as a batch, checked by xmlsec1 and the official ABRASF 1.00 schema,
// and the errors that keep a batch from going out unsigned.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "platform/rtl/strings.h"

namespace kvo::testing {
namespace {

using AssinaturaTest = FrameworkTest;

// Cuts the batch out of the operation's request element, so that the signature and schema checks
// see it as a document of its own.
std::string Lote(const std::string& aCorpo) { return ElementXml(aCorpo, "EnviarLoteRpsEnvio"); }

// Reads elements and attributes alike, in document order and with entities resolved. No match
// gives an empty vector, so comparing the result with an expected list checks values, count and
// order at once.
std::vector<std::string> Valores(const std::string& aXml, const std::string& aXPath) {
    const xml::Document doc(aXml);
    std::vector<std::string> valores;
    for (const xml::Node& node : doc.SelectNodes(aXPath)) valores.push_back(node.Text());
    return valores;
}

// A city key and what signing the same three RPS must give under its settings. The number of
// signatures is one for each signed RPS plus one when the batch is signed, so 3 + 1 = 4 when both
// are.
struct Variante {
    const char* cidade;
    int assinaturas;
    std::vector<std::string> idsRps;
    std::vector<std::string> idsAssinaturas;  // in document order
};

// googletest finds this by argument lookup; without it a failing case would be listed as the raw
// bytes of the struct.
void PrintTo(const Variante& v, std::ostream* os) { *os << v.cidade; }

class VarianteAssinaturaTest : public FrameworkTest,
                               public ::testing::WithParamInterface<Variante> {};

TEST_P(VarianteAssinaturaTest, EverySignatureVerifiesAndTheBatchMatchesTheSchema) {
    const Variante& v = GetParam();
    // The city is the only input that differs between the cases, and it has to be set before the
    // batch is signed.
    engine_->SetCidade(v.cidade);
    const std::string corpo = SignedBatch();

    // The body goes out in the operation's request element, the batch as its data part.
    const xml::Document documento(corpo);
    EXPECT_EQ(documento.DocumentElement().LocalName(), "RecepcionarLoteRpsRequest");
    EXPECT_EQ(xml::Document(DataPart(corpo)).DocumentElement().LocalName(), "EnviarLoteRpsEnvio");
    const std::string lote = Lote(corpo);
    EXPECT_TRUE(VerifiesAll(lote, v.assinaturas));
    const CommandResult schema = ValidateSchema(lote);
    EXPECT_TRUE(schema.ok) << schema.output << lote;

    // XPath is case-sensitive: the RPS carry a lower-case id, the signatures an Id with a capital.
    EXPECT_EQ(Valores(lote, "//*[local-name()='InfRps']/@id"), v.idsRps);
    EXPECT_EQ(Valores(lote, "//*[local-name()='Signature']/@Id"), v.idsAssinaturas);
    // The count written into the batch and the one the engine reports must both equal the three
    // RPS of the input.
    EXPECT_EQ(Valores(lote, "//*[local-name()='QuantidadeRps']"), std::vector<std::string>{"3"});
    EXPECT_EQ(engine_->QuantidadeRPS(), 3);
}

// A signature's Id is "Ass_" plus the Id of its RPS, and the batch's is "Ass_Lote_" plus the batch
// number, here 7. For ABRASFIDAUTO, RPS 3 of series B and type 2 gets the Id 3B2 and its signature
// Ass_3B2. The city key also serves as the test name, which googletest requires to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cidades, VarianteAssinaturaTest,
    ::testing::Values(
        Variante{
            "ABRASFTESTE", 4, {"R1", "R2", "R3"}, {"Ass_R1", "Ass_R2", "Ass_R3", "Ass_Lote_7"}},
        // Ids from the RPS identification: number, series and type.
        Variante{"ABRASFIDAUTO",
                 4,
                 {"1A1", "2A1", "3B2"},
                 {"Ass_1A1", "Ass_2A1", "Ass_3B2", "Ass_Lote_7"}},
        // No Id on the batch: its signature references the whole request.
        Variante{"ABRASFLOTESEMID", 1, {"R1", "R2", "R3"}, {"Ass_Lote_7"}},
        Variante{"ABRASFSORPS", 3, {"R1", "R2", "R3"}, {"Ass_R1", "Ass_R2", "Ass_R3"}}),
    [](const auto& info) { return std::string(info.param.cidade); });

// A byte changed in a signed element breaks the signatures that cover it and no other.
TEST_F(AssinaturaTest, AChangedByteBreaksTheSignaturesThatCoverIt) {
    const std::string lote = Lote(SignedBatch());
    // The untouched batch must verify first, or a false below would prove nothing about the
    // changed byte.
    ASSERT_TRUE(VerifiesAll(lote, 4));
    struct Caso {
        const char* de;
        const char* para;
        std::vector<bool> validas;  // RPS 1 to 3, then the batch
    };
    // The batch signature covers the RPS as well, so a change inside one RPS breaks two
    // signatures: a new number in the second RPS gives false at positions 2 and 4. The batch
    // number lies outside the RPS, so changing it breaks only the fourth.
    for (const Caso& caso :
         {Caso{"<Numero>2</Numero>", "<Numero>9</Numero>", {true, false, true, false}},
          Caso{"sistemas", "sistemaz", {false, true, true, false}},
          Caso{"<NumeroLote>7</NumeroLote>",
               "<NumeroLote>8</NumeroLote>",
               {true, true, true, false}}}) {
        SCOPED_TRACE(caso.de);
        ASSERT_NE(lote.find(caso.de), std::string::npos);
        // rfNone replaces the first occurrence only, which keeps the change inside a single RPS.
        const std::string alterado = rtl::StringReplace(lote, caso.de, caso.para, rtl::rfNone);
        // Verify counts signatures from 1, while validas is indexed from 0.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Verify(alterado, i + 1).ok, caso.validas[i]) << "signature " << i + 1;
    }
}

// Values of the host go into the batch as text, also into the batch signature's Id.
TEST_F(AssinaturaTest, ScalarsGoIntoTheBatchAsText) {
    engine_->SetInscricaoMunicipal("12&<5");
    // The batch number also carries a double quote, because it ends up in an attribute value,
    // where a bare quote would end the attribute.
    const std::string lote =
        Lote(Run("AssinarXML", {{"XML", Fixture("ListaRps.xml")}, {"NumeroLote", "7\"&<8"}}));
    EXPECT_EQ(Valores(lote, "//*[local-name()='NumeroLote']"), std::vector<std::string>{"7\"&<8"});
    // The path is anchored at the root's LoteRps child, so an InscricaoMunicipal deeper in the
    // batch is not picked up.
    EXPECT_EQ(Valores(lote, "/*/*[local-name()='LoteRps']/*[local-name()='InscricaoMunicipal']"),
              std::vector<std::string>{"12&<5"});
    // Only a Signature directly below the root is the batch's; those of the RPS sit deeper.
    EXPECT_EQ(Valores(lote, "/*/*[local-name()='Signature']/@Id"),
              std::vector<std::string>{"Ass_Lote_7\"&<8"});
    EXPECT_TRUE(VerifiesAll(lote, 4));
}

TEST_F(AssinaturaTest, BadInputRaisesTheSystemsExceptionAndPostsNothing) {
    FakeMunicipality server;
    server.Route("POST", "/ws", "", CannedAnswer::Success("<ok/>"));
    UseServer(server);
    const std::string lista = Fixture("ListaRps.xml");
    const std::string listaInvalida =
        "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do "
        "tipo complexo tcLoteRps)";
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        std::string xml;
        bool assinatura;       // EkvoNFSeSignatureException, else EkvoNFSeException
        // Compared as a prefix, so a case may leave out detail that follows in the message.
        std::string mensagem;  // the message starts with it
    };
    // An empty ListaRps and a wrong root element end in the same message. The repeated Id is made
    // by renaming R2 to R1, so two nodes answer to R1 and the reference is ambiguous.
    const std::vector<Caso> casos{
        {"wrong PFX password", [&] { engine_->SetSenhaCertificado("errada"); }, lista, true,
         "Houve um erro durante a assinatura: Senha do certificado inválida"},
        {"file that is no PFX",
         [&] {
             Write("invalido.pfx", "isto não é um PFX");
             engine_->SetCaminhoCertificado(dir_ + "invalido.pfx");
         },
         lista, true, "Houve um erro durante a assinatura: Arquivo de certificado inválido"},
        {"not well formed", [] {}, "<ListaRps><Rps><InfRps id=\"R1\"></Rps>", false,
         "could not load xml"},
        {"no Rps", [] {}, std::string("<ListaRps xmlns=\"") + kAbrasf100Ns + "\"/>", false,
         listaInvalida},
        {"not a ListaRps", [] {}, "<LoteRps><ListaRps/></LoteRps>", false, listaInvalida},
        {"repeated RPS Id", [] {}, rtl::StringReplace(lista, "id=\"R2\"", "id=\"R1\"", rtl::rfNone),
         true, "Foram encontrados mais de um nó com o atributo id igual a R1"},
        {"RPS without Id", [] {}, rtl::StringReplace(lista, " id=\"R2\"", "", rtl::rfNone), false,
         "Atributo \"id\" não encontrado no nó InfRps."},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The engine is shared by the cases, so the good certificate and password are restored
        // before each preparar; otherwise the wrong password of the first case would make the
        // later ones fail for the wrong reason.
        engine_->SetCaminhoCertificado(TestPki::Shared().ClientPfx());
        engine_->SetSenhaCertificado(TestPki::Shared().PfxPassword());
        caso.preparar();
        // The exception class is a template argument, fixed at compile time, hence one call for
        // each class.
        std::string mensagem =
            caso.assinatura ? MessageOf<EkvoNFSeSignatureException>([&] { SignedBatch(caso.xml); })
                            : MessageOf<EkvoNFSeException>([&] { SignedBatch(caso.xml); });
        EXPECT_TRUE(rtl::StartsStr(caso.mensagem, mensagem)) << mensagem;
    }
    // Checked once after the loop, so a request sent by whichever case would show here.
    EXPECT_TRUE(server.Requests().empty());
}

// AssinarXml on documents whose template cannot say what to sign: each raises with its
// message and leaves the document as it was.
TEST_F(AssinaturaTest, ATemplateThatNamesNothingToSignRaises) {
    // Builds a bare signature template around the given Reference. An empty aId leaves the
    // attribute out altogether instead of writing an empty one.
    const auto modelo = [](const std::string& aId, const std::string& aReferencia) {
        return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"" +
               (aId.empty() ? std::string() : " Id=\"" + aId + "\"") + "><SignedInfo>" +
               aReferencia + "</SignedInfo></Signature>";
    };
    // Only the opening tag; each case adds its content and closes it.
    const std::string pai = std::string("<Pai xmlns=\"") + kAbrasf100Ns + "\">";
    struct Caso {
        std::string xml;
        std::string idAssinatura;
        std::string mensagem;
    };
    // The first case has two templates and asks for no Id, so the choice is ambiguous; the second
    // asks for S2 where only S1 exists. The next four have a Reference that is missing its URI,
    // lacks the "#", or points at two nodes or at none. In the last the URI is empty and the
    // template stands before A, and the A after it is not taken as the node to sign.
    const std::vector<Caso> casos{
        {pai + "<A id=\"A1\"/>" + modelo("S1", "<Reference URI=\"#A1\"/>") +
             modelo("", "<Reference URI=\"#A1\"/>") + "</Pai>",
         "",
         "Foi encontrado mais de um nó de assinatura, é necessário informar o Id do nó de "
         "assinatura"},
        {pai + "<A id=\"A1\"/>" + modelo("S1", "<Reference URI=\"#A1\"/>") + "</Pai>", "S2",
         "Não foi possível encontrar nó de assinatura com o Id \"S2\""},
        {pai + "<A id=\"A1\"/>" + modelo("", "<Reference/>") + "</Pai>", "",
         "Erro na assinatura: nó de assinatura está incompleto (falta o atributo "
         "//Reference/@URI)"},
        {pai + "<A id=\"A1\"/>" + modelo("", "<Reference URI=\"A1\"/>") + "</Pai>", "",
         "Erro na assinatura: o atributo //Reference/@URI deve iniciar com \"#\""},
        {pai + "<A id=\"A1\"/><B id=\"A1\"/>" + modelo("", "<Reference URI=\"#A1\"/>") + "</Pai>",
         "", "Foram encontrados mais de um nó com o atributo id igual a A1"},
        {pai + "<A id=\"A1\"/>" + modelo("", "<Reference URI=\"#Z9\"/>") + "</Pai>", "",
         "Não foi encontrado nenhum nó com o atributo id igual a Z9"},
        {pai + modelo("", "<Reference URI=\"\"/>") + "<A id=\"A1\"/></Pai>", "",
         "Não foi possível encontrar o nó XML a ser assinado"},
    };
    engine_->LoadLocaisConfig();
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.mensagem);
        // AssinarXml works on a copy, so the case keeps the original text for the comparison after
        // the failure.
        std::string xml = caso.xml;
        EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>(
                      [&] { engine_->AssinarXml(xml, caso.idAssinatura); }),
                  caso.mensagem);
        EXPECT_EQ(xml, caso.xml);
    }
}

}  // namespace
}  // namespace kvo::testing
