// The print pointer file an accepted send writes is the one the collection's print register
// reads: for each collection of the substitution family, a synchronous batch accepted by the
// test municipality, then the register of the NFS-e of its first RPS, which must hold that RPS
// as it was sent, for a provider with a CNPJ and one with a CPF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf_extra_elements.h"
#include "collections/collection_cases.h"
#include "collections/registro_envio.h"

namespace kvo::testing {
namespace {

struct ColecaoPonteiro {
    const char* colecao;
    const char* extras;
    std::vector<std::string> elementosProprios;
    bool cpf = false;
};

// aTexto with the test provider's CNPJ as a CPF, when aCpf.
std::string Prestador(const std::string& aTexto, bool aCpf) {
    return aCpf ? rtl::StringReplace(aTexto, "<Cnpj>11222333000181</Cnpj>", "<Cpf>12345678909</Cpf>",
                                     rtl::rfReplaceAll)
                : aTexto;
}

class PonteirosImpressaoTest : public CollectionCaseTest, public ::testing::WithParamInterface<ColecaoPonteiro> {};

TEST_P(PonteirosImpressaoTest, TheRegisterFindsTheRpsThroughThePointerFileOfItsSend) {
    const ColecaoPonteiro& c = GetParam();
    UsarColecao(c.colecao);
    if (!c.elementosProprios.empty()) CheckAbrasfWithout(server_, c.elementosProprios);
    const std::string lote = Run("AssinarXML_ViaProxy", {{"XML", Prestador(LoteSincrono(), c.cpf)}});
    Responder("<EnviarLoteRpsSincronoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><NumeroLote>7"
              "</NumeroLote><Protocolo>P1</Protocolo></EnviarLoteRpsSincronoResposta>");
    Run("EnviarSincrono_ViaProxy", {{"XML", lote}, {"Extras", c.extras}});
    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    for (const ErrorMessage& e : pedidos[0].refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
    ASSERT_TRUE(rtl::FileExists(dir_ + "XmlImpressao/" + (c.cpf ? "00012345678909" : "11222333000181") + "_1_A_1.txt"));

    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    const std::string registro = Run("GerarRegisterXml", {{"XML", Prestador(RespostaNfseDoRps("1"), c.cpf)}, {"RpsLogEnvio", ""}});
    EXPECT_EQ(NodeText(registro, "//Registro/Rps//IdentificacaoRps/Numero"), "1")
        << registro;
    EXPECT_EQ(NodeText(registro, "//Registro/Nfse//InfNfse/Numero"), "101") << registro;
}

INSTANTIATE_TEST_SUITE_P(Substituicao, PonteirosImpressaoTest,
                         ::testing::Values(ColecaoPonteiro{"AstenNFSe", "Senha=T0k3nDeTeste", {"Token"}},
                                           ColecaoPonteiro{"AstenNFSe", "Senha=T0k3nDeTeste", {"Token"}, true},
                                           ColecaoPonteiro{"JGBaiao", "Login=usuario;Senha=S3nhaDeTeste",
                                                           {"Login", "Senha"}},
                                           ColecaoPonteiro{"JGBaiao", "Login=usuario;Senha=S3nhaDeTeste",
                                                           {"Login", "Senha"}, true},
                                           ColecaoPonteiro{"DEISS", "", {}}, ColecaoPonteiro{"DEISS", "", {}, true},
                                           ColecaoPonteiro{"System", "", {}}, ColecaoPonteiro{"System", "", {}, true}),
                         [](const ::testing::TestParamInfo<ColecaoPonteiro>& i) {
                             return std::string(i.param.colecao) + (i.param.cpf ? "Cpf" : "Cnpj");
                         });

}  // namespace
}  // namespace kvo::testing
