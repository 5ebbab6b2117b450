// The SigIss20 collection as its case table against the fake municipality, plus the cases that
// need code: the repair of the synchronous answer, the signed synchronous send, the print link
// and the RPS of the print register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSigIss20Collection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

using kvoSigIss20Collection::CorrigirRespostaSincronaSigIss20;

class SigIss20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SigIss20");
    }
};

TEST_F(SigIss20Test, TheTableIsTheAbrasf22OneWithItsRowsInOrder) {
    std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
    const std::vector<std::string> esperado{
        "EnviarLoteRPS", "AssinarXML", "ConsultarNFSePorRPS", "ConsultarNFSe", "CancelarNFSe",
        "ExtractEscapedContent", "GerarRegisterXml", "ObterLinkImpressaoNfse", "AssinarXML_ViaProxy",
        "GerarXMLPorRQ4_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy", "Enviar_ViaProxy",
        "EnviarSincrono_ViaProxy", "CancelarNota_ViaProxy"};
    ASSERT_GE(comandos.size(), esperado.size());
    EXPECT_EQ(std::vector<std::string>(comandos.end() - static_cast<long>(esperado.size()), comandos.end()), esperado);
    // Still the 2.x base's.
    EXPECT_EQ(std::string(engine_->Comando("ConsultarLoteRPS").ClassName()), "TkvoConsultarLoteRpsAbrasf22");
}

TEST_F(SigIss20Test, TheCaseTable) {
    const std::vector<CasoColecao> casos{
        {"NFS-e query refused", "ConsultarNFSe", {{"NumeroNFSe", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"unified note query runs the refused query", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {},
         nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Envio Assíncrono de NFS-e não disponível para este padrão."},
        {"asynchronous generation refused", "GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", "x.rq4"}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono."},
        {"cancellation: the city's code, not the Extras'; CDATA removed", "CancelarNFSe",
         {{"NumeroNFSe", "44"}, {"CodigoCancelamento", " 0 "}, {"CodigoMunicipioIBGE", ""},
          {"Extras", "CodigoMunicipio=3550308"}},
         "<CancelarNfseResposta><![CDATA[<RetCancelamento/>]]></CancelarNfseResposta>", "CancelarNfse",
         {{"//*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='CodigoCancelamento']", "1"},
          {"//*[local-name()='InfPedidoCancelamento']/@Id", "C1"}},
         [](const std::string& r) { EXPECT_EQ(r.find("CDATA"), std::string::npos) << r; }},
        {"query by RPS: CDATA and declaration removed", "ConsultarNFSePorRPS",
         {{"NumeroRPS", "1"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}},
         "<ConsultarNfseRpsResposta><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?><CompNfse/>]]>"
         "</ConsultarNfseRpsResposta>",
         "ConsultarNfsePorRps", {{"//*[local-name()='IdentificacaoRps']/*[local-name()='Numero']", "1"}},
         [](const std::string& r) {
             EXPECT_EQ(r.find("CDATA"), std::string::npos) << r;
             EXPECT_EQ(r.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << r;
         }},
    };
    RodarTodos(casos);
}

TEST(SigIss20Repair, TheTrailingTextMovesIntoCorrecaoOnlyWhenAllMarkersStandInOrder) {
    const std::string fim = "</RecepcionarLoteRpsSincronoResult>";
    struct Caso {
        const char* nome;
        std::string resposta;
        std::string esperada;
    } casos[] = {
        {"moved", "&lt;R&gt;&lt;Correcao&gt;a&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;b c" + fim,
         "&lt;R&gt;&lt;Correcao&gt;ab c&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;" + fim},
        {"already in place", "&lt;Correcao&gt;a&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;" + fim,
         "&lt;Correcao&gt;a&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;" + fim},
        {"no Correcao", "&lt;/EnviarLoteRpsResposta&gt;b" + fim, "&lt;/EnviarLoteRpsResposta&gt;b" + fim},
        {"no result end", "&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;b", "&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;b"},
        {"no response end", "&lt;/Correcao&gt;b" + fim, "&lt;/Correcao&gt;b" + fim},
        {"Correcao after the response", "&lt;/EnviarLoteRpsResposta&gt;&lt;/Correcao&gt;b" + fim,
         "&lt;/EnviarLoteRpsResposta&gt;&lt;/Correcao&gt;b" + fim},
        {"result ends before the response", fim + "&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;",
         fim + "&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;"},
    };
    for (const Caso& c : casos) EXPECT_EQ(CorrigirRespostaSincronaSigIss20(c.resposta), c.esperada) << c.nome;
}

// The signed batch goes out on the synchronous operation; the misplaced error list is put back
// into the answer before it is read, so the caller gets "-1;" and the answer log.
TEST_F(SigIss20Test, TheSignedSynchronousBatchIsSentAndItsRepairedAnswerRead) {
    const std::string lote = rtl::StringReplace(LoteSincrono(), " Id=\"L1\"", "", rtl::rfNone);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", lote}});
    ASSERT_TRUE(AssinaturasValidas(assinado, 3));
    EXPECT_EQ(NodeText(assinado, "(//*[local-name()='InfDeclaracaoPrestacaoServico'])[1]/@Id"), "RPS_1");

    const std::string resposta =
        "<RecepcionarLoteRpsSincronoResponse><RecepcionarLoteRpsSincronoResult>"
        "&lt;EnviarLoteRpsResposta&gt;&lt;Correcao&gt;&lt;/Correcao&gt;&lt;/EnviarLoteRpsResposta&gt;"
        "&lt;ListaMensagemRetorno&gt;&lt;MensagemRetorno&gt;&lt;Codigo&gt;E10&lt;/Codigo&gt;"
        "&lt;/MensagemRetorno&gt;&lt;/ListaMensagemRetorno&gt;"
        "</RecepcionarLoteRpsSincronoResult></RecepcionarLoteRpsSincronoResponse>";
    const CasoColecao envio{"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", assinado}, {"Extras", ""}},
                            resposta, "RecepcionarLoteRpsSincrono", {{"//*[local-name()='LoteRps']/@Id", "L1"}},
                            [](const std::string& r) { EXPECT_TRUE(rtl::StartsText("-1;", r)) << r; }};
    Rodar(envio);
    EXPECT_EQ(engine_->Comando("EnviarLoteRPS").Parametros().GetParametroByName("EnvioSincrono"), "false");
}

TEST_F(SigIss20Test, ThePrintLinkComesFromLinkNota) {
    struct Caso {
        const char* nome;
        std::string xml;
        std::string link;
    } casos[] = {
        {"XML, escaped ampersand", "<Nfse><LinkNota>https://x/nota?a=1&amp;b=2</LinkNota></Nfse>",
         "https://x/nota?a=1&b=2"},
        {"embedded XML", "<r>&lt;Nfse&gt;&lt;LinkNota&gt;https://x/n&lt;/LinkNota&gt;&lt;/Nfse&gt;</r>", "https://x/n"},
        {"text that is no XML", "lixo <LinkNota>https://x/m&amp;c=3</LinkNota> <", "https://x/m&c=3"},
    };
    for (const Caso& c : casos) EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", c.xml}}), c.link) << c.nome;
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", "<Nfse/>"}}); }),
              "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
}

TEST_F(SigIss20Test, TheRegisterTakesTheFirstLoggedRpsWhateverItsType) {
    const auto rps = [](const char* tipo, const char* marca) {
        return std::string("<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>9</Numero><Serie>A</Serie>"
                           "<Tipo>") + tipo + "</Tipo></IdentificacaoRps><Marca>" + marca +
               "</Marca></Rps><Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Prestador>"
               "</InfDeclaracaoPrestacaoServico></Rps>";
    };
    const std::string log = "<?xml version='1.0' encoding='UTF-8'?><EnviarLoteRpsSincronoEnvio><LoteRps><ListaRps>" +
                            rps("2", "primeiro") + rps("1", "segundo") + "</ListaRps></LoteRps></EnviarLoteRpsSincronoEnvio>";
    auto& registro = dynamic_cast<kvoSigIss20Collection::TkvoGerarRegisterXmlNFSeSigIss20&>(
        engine_->Comando("GerarRegisterXml"));
    const std::string achado = registro.ObterRpsDoArquivoDeLog(log, "9", "A", "1", "11.222.333/0001-81");
    EXPECT_EQ(NodeText(achado, "//*[local-name()='Marca']"), "primeiro") << achado;
    EXPECT_EQ(registro.ObterRpsDoArquivoDeLog(log, "9", "B", "1", "11222333000181"), "");
    // A quote in a value stays a value.
    EXPECT_EQ(registro.ObterRpsDoArquivoDeLog(log, "9\" or \"1\"=\"1", "A", "1", "11222333000181"), "");
}

}  // namespace
}  // namespace kvo::testing
