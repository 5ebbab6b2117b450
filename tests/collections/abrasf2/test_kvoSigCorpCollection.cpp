// The SigCorp collection: its table, the namespace from the city settings in every request, the
// requests checked by the test municipality and against the provider's 2.03 schema (xmllint),
// the signed synchronous batch and cancellation, and the print link from the access key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSigCorpCollection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

constexpr const char* kNamespace = "http://nfse.abrasf.org.br";

class SigCorpTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SigCorp", std::string("NamespaceProd=") + kNamespace +
                                   "\nLinkImpressao=https://nota.teste.invalid/ver?chave=\n"
                                   "SoapActionConsultarNfse=ConsultarNfsePorFaixa\n");
    }

    // The data document of the last request against the provider's published schema.
    ::testing::AssertionResult ValidoNoEsquemaDoProvedor() { return UltimoPedidoNoEsquema("SigCorp/nfse_v2-03.xsd"); }
};

TEST_F(SigCorpTest, TheTableIsTheAbrasf22OneWithItsFifteenRowsInOrder) {
    const std::vector<std::string> esperado{
        "GerarXMLPorRQ4", "CorrigirXml", "ConsultarNFSeServicoPrestado", "ConsultarNfseServicoTomado", "RetornaChave",
        "RetornaCampoComum", "RetornaStringQuebraDeLinha", "ExtractEscapedContent", "CorrigirCaracteresXml",
        "AtualizarArquivosNFSe", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy",
        "ConsultarNotasTomadas_ViaProxy",
        "EnviarLoteRPS", "CancelarNFSe", "ConsultarSituacaoLoteRPS", "ConsultarLoteRPS", "ConsultarNFSe",
        "ConsultarNFSePorRPS", "ConsultarNotasTomadas", "GerarRegisterXml", "ObterLinkImpressaoNfse",
        "ObterPdfExporta", "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "ConsultarNota_ViaProxy",
        "EnviarSincrono_ViaProxy", "Enviar_ViaProxy"};
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), esperado);
}

TEST_F(SigCorpTest, TheCaseTable) {
    const std::vector<CasoColecao> casos{
        {"batch status refused", "ConsultarSituacaoLoteRPS", {{"Protocolo", "1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"print link: the city's link and the access key", "ObterLinkImpressaoNfse",
         {{"XML", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Nfse><ChaveAcesso>AB 12</ChaveAcesso></Nfse>"}}, "", "",
         {}, [](const std::string& r) { EXPECT_EQ(r, "https://nota.teste.invalid/ver?chave=AB%2012"); }},
        {"print link from text that is no XML", "ObterLinkImpressaoNfse",
         {{"XML", "&lt;ChaveAcesso&gt;K9&lt;/ChaveAcesso&gt;&lt;aberto&gt;"}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, "https://nota.teste.invalid/ver?chave=K9"); }},
        {"print link without the key", "ObterLinkImpressaoNfse", {{"XML", "<Nfse/>"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeCheckParams>, "Erro ao obter a chave da nfse. Verifique o parâmetro Xml."},
        {"batch query", "ConsultarLoteRPS", {{"PROTOCOLO", "P-7"}}, "<ConsultarLoteRpsResposta/>", "ConsultarLoteRps",
         {{"//*[local-name()='Protocolo']", "P-7"}}},
        {"NFS-e query: the number is both ends of the range", "ConsultarNFSe", {{"NumeroNFSe", "41"}},
         "<ConsultarNfseFaixaResposta/>", "ConsultarNfsePorFaixa",
         {{"//*[local-name()='NumeroNfseInicial']", "41"}, {"//*[local-name()='NumeroNfseFinal']", "41"}}},
        {"query by RPS", "ConsultarNFSePorRPS", {{"NumeroRPS", "9"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta/>", "ConsultarNfsePorRps",
         {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "9"}}},
        {"cancellation signed, code 0 becomes 1", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}, {"Extras", "MotivoCancelamento=Erro"}},
         "<CancelarNfseResposta/>", "CancelarNfse",
         {{"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"}, {"//*[local-name()='CodigoCancelamento']", "1"}}},
    };
    for (const CasoColecao& c : casos) {
        Rodar(c);
        if (!c.acao.empty()) {
            EXPECT_TRUE(ValidoNoEsquemaDoProvedor()) << c.nome;
            EXPECT_EQ(server_.Requests().back().body.find("###"), std::string::npos) << c.nome;
        }
    }
}

TEST_F(SigCorpTest, TheSignedSynchronousBatchGoesToTheSynchronousOperation) {
    engine_->SetRemoverAcentos(true);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", LoteSincrono()}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_NE(assinado.find("Manutenção"), std::string::npos);
    EXPECT_FALSE(engine_->RemoverAcentos());
    const CasoColecao envio{"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", assinado}},
                            "<EnviarLoteRpsSincronoResposta/>", "RecepcionarLoteRpsSincrono",
                            {{"//*[local-name()='LoteRps']/@Id", "L1"}}};
    // The batch document itself comes from the generation (the city's mapping), not from this
    // collection: only its signatures and the operation are this collection's.
    Rodar(envio);
}

TEST_F(SigCorpTest, AMissingNamespaceNamesTheEnvironment) {
    engine_->SetAmbiente(akHomologacao);
    EXPECT_EQ(MessageOf<EkvoNFSeLocaisIniException>([&] { Run("EnviarLoteRPS", {{"XML", LoteSincrono()}}); }),
              "Namespace de Homologação não informado no arquivo nfseLocais.ini");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("ConsultarLoteRPS", {{"PROTOCOLO", "1"}}); }),
              "Namespace de Homologação não informado no arquivo nfseLocais.ini");
}

TEST_F(SigCorpTest, ThePlaceholderIsFoundInAnyLetterCase) {
    EXPECT_EQ(kvoSigCorpCollection::AplicarNamespaceSigCorp(*engine_, "<a xmlns=\"###namespace###\"/>"),
              std::string("<a xmlns=\"") + kNamespace + "\"/>");
}

TEST_F(SigCorpTest, APrintLinkWithoutTheCitySettingIsTheKeyAlone) {
    UsarColecao("SigCorp", std::string("NamespaceProd=") + kNamespace + "\n");
    EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", "<Nfse><ChaveAcesso>K1</ChaveAcesso></Nfse>"}}), "K1");
}

// The series is not compared: of two RPS with the same number and type, the first is taken.
TEST_F(SigCorpTest, TheRegisterFindsTheRpsByNumberAndTypeOnly) {
    const auto rps = [](const char* serie) {
        return std::string("<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>5</Numero><Serie>") +
               serie +
               "</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps><Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj>"
               "</CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico></Rps>";
    };
    const std::string log = "<EnviarLoteRpsSincronoEnvio><LoteRps><ListaRps>" + rps("A") + rps("B") +
                            "</ListaRps></LoteRps></EnviarLoteRpsSincronoEnvio>";
    auto& registro =
        dynamic_cast<kvoSigCorpCollection::TkvoGerarRegisterXmlNFSeSigCorp&>(engine_->Comando("GerarRegisterXml"));
    const std::string achado = registro.ObterRpsDoArquivoDeLog(log, "5", "B", "1", "11222333000181");
    EXPECT_EQ(NodeText(achado, "//*[local-name()='Serie']"), "A") << achado;
    EXPECT_EQ(registro.ObterRpsDoArquivoDeLog(log, "5", "A", "2", "11222333000181"), "");
}

}  // namespace
}  // namespace kvo::testing
