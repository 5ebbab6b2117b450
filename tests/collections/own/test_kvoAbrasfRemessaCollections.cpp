// The upload-only base ("ABRASFRemessa") and its 21 collections as one table: each name's
// command table, its refusals naming the city (nothing posted, nothing logged), its line break,
// its print register refusals and the batch generation of the ABRASF 1.0 base; then the few
// collections whose added commands work (HM2UP and TinusUP signing, TinusUP's correction).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collections/collection_cases.h"
#include "framework/kvoCollectionRegistry.h"

namespace kvo::testing {
namespace {

const std::vector<std::string> kTabelaBase{
    "GerarXMLPorRQ4", "AssinarXML", "EnviarLoteRPS", "ConsultarSituacaoLoteRPS", "ConsultarLoteRPS",
    "ConsultarNFSe", "ConsultarNFSePorRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha",
    "ConsultarNotasTomadas", "AtualizarArquivosNFSe", "GerarRegisterXml", "GerarXMLPorRQ4_ViaProxy",
    "AssinarXML_ViaProxy", "Enviar_ViaProxy", "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy",
    "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy",
    "ConsultarNotasTomadas_ViaProxy"};

// Each refusal of the base table: alias and the message before/after the city.
struct Recusa {
    const char* alias;
    const char* antes;
    const char* depois;
};
constexpr const char* kFimEnvio =
    ". Para essa cidade é necessário importar a remessa no portal da prefeitura para gerar uma NFSe.";
const std::vector<Recusa> kRecusas{
    {"AssinarXML", "Assinatura", "."},
    {"AssinarXML_ViaProxy", "Assinatura", "."},
    {"EnviarLoteRPS", "Envio", kFimEnvio},
    {"Enviar_ViaProxy", "Envio", kFimEnvio},
    {"EnviarSincrono_ViaProxy", "Envio", kFimEnvio},
    {"ConsultarSituacaoLoteRPS", "Consulta de situação", "."},
    {"ConsultarLoteRPS", "Consulta de lote", "."},
    {"ConsultarLote_ViaProxy", "Consulta de lote", "."},
    {"ConsultarNFSe", "Consulta de NFSe", "."},
    {"ConsultarNota_ViaProxy", "Consulta de NFSe", "."},
    {"ConsultarNFSePorRPS", "Consulta de NFSe por RPS", "."},
    {"ConsultarNFSePorRPS_ViaProxy", "Consulta de NFSe por RPS", "."},
    {"CancelarNFSe", "Cancelamento", "."},
    {"CancelarNota_ViaProxy", "Cancelamento", "."},
};

const std::vector<std::string> kForaDaBase{"CorrigirXml", "CorrigirCaracteresXml", "RetornaChave",
                                           "RetornaCampoComum", "ExtractEscapedContent"};

constexpr const char* kSemRegistro =
    "Essa operação não é suportada para esta cidade. Por favor, utilize o ObterLinkImpressaoNfse. Veja o exemplo "
    "na documentação.";
constexpr const char* kSemRegistroRps = "A impressão de RPS não está disponível para este padrão";

struct Colecao {
    const char* nome;
    const char* classe;
    // The aliases registered after the base table, in order (a replaced one moves there).
    std::vector<std::string> acrescimos = {};
    const char* quebra = "|";
    // The print register's refusal in NFS-e and in RPS mode; "": checked elsewhere.
    const char* registroNfse = kSemRegistro;
    const char* registroRps = kSemRegistroRps;
};

const std::vector<Colecao> kColecoes{
    {"ABRASFRemessa", "TkvoAbrasfRemessaCollection"},
    {"TRIBUTUS", "TkvoTributusCollection"},
    {"PresconUP", "TkvoPresconUPCollection"},
    {"Bauhaus", "TkvoBauhausCollection"},
    {"SIGISSWEBUP", "TkvoSIGISSWEBUPCollection"},
    {"JoinvilleUP", "TkvoJoinvilleUPCollection"},
    {"SolucaoPublica", "TkvoSolucaoPublicaCollection"},
    {"SAOGONCALODOAMARANTECE", "TkvoSaoGoncaloDoAmaranteCollection"},
    {"EmbrasUP", "TkvoEmbrasUPCollection"},
    {"PubliCenter", "TkvoPubliCenterCollection"},
    {"DataPublic", "TkvoDataPublicCollection"},
    {"ELMAR", "TkvoElmarCollection"},
    {"NFEletronica", "TkvoNFEletronicaCollection"},
    {"ColumbiaUP", "TkvoColumbiaUPCollection"},
    {"CebiUP", "TkvoCebiUPCollection"},
    {"KDSUP", "TkvoKDSUPCollection"},
    {"ENotaUP", "TkvoENotaUPCollection"},
    {"TresTecnosUP", "TkvoTresTecnosUPCollection", {"CorrigirCaracteresXml"}},
    {"HM2UP", "TkvoHM2UPCollection", {"CorrigirXml", "AssinarXML", "AssinarXML_ViaProxy"}},
    {"SIGISSUP", "TkvoSIGISSUPCollection", {"CorrigirCaracteresXml", "GerarRegisterXml"}, "|",
     "O padrão SIGISSUP não suporta impressões.", "O padrão SIGISSUP não suporta impressões."},
    {"BARUERISP", "TkvoBarueriSPCollection", {"CorrigirCaracteresXml", "GerarRegisterXml"}, "|", "", ""},
    {"TinusUP", "TkvoTinusUPCollection",
     {"AssinarXML", "CorrigirCaracteresXml", "GerarRegisterXml", "RetornaStringQuebraDeLinha",
      "ExtractEscapedContent", "AssinarXML_ViaProxy", "CorrigirXml"},
     "\r\n", "Impressão de NFSe não suportado para o padrão TinusUP, apenas impressão de RPS.", ""},
};

// RPS and batch signed by their "id" attribute.
constexpr const char* kAssinaturaId =
    "IdTag=id\nGerarAssinaturaRps=1\nGerarAssinaturaXml=1\nUsarIdLoteRps=1\nIdRpsAutomatico=0\n";

bool Contem(const std::vector<std::string>& aLista, const std::string& aAlias) {
    for (const std::string& a : aLista)
        if (a == aAlias) return true;
    return false;
}

class RemessaTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF", dir_ + "Esquemas/ABRASF",
                              std::filesystem::copy_options::recursive);
    }

    // The city aCidade on aColecao with the settings aChaves, made the active collection.
    void UsarColecao(const std::string& aColecao, const std::string& aCidade = "Itu",
                     const std::string& aChaves = kAssinaturaId) {
        Write("nfseLocais.ini", "[LOCAIS]\n" + aCidade + "=3523909\n\n[" + aCidade + "]\nCollectionName=" + aColecao +
                                    "\n" + aChaves);
        engine_->SetCidade(aCidade);
        engine_->LoadLocaisConfig();
        engine_->Comando("GerarXMLPorRQ4");
        UseServer(server_);
    }

    std::string Registro(TkvoModoImpressaoNFSe aModo, const std::string& aXml) {
        engine_->ConfiguracoesImpressao().SetModoImpressao(aModo);
        return Run("GerarRegisterXml", {{"XML", aXml}});
    }

    static std::string AmostraRq4() {
        return rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4");
    }

    FakeMunicipality server_;
};

TEST_F(RemessaTest, EveryNameResolvesToItsTableAndRefusesTheWebServiceNamingTheCity) {
    for (const Colecao& c : kColecoes) {
        SCOPED_TRACE(c.nome);
        ASSERT_NE(FindCollectionRegistration(c.nome), nullptr);
        UsarColecao(c.nome);
        EXPECT_STREQ(engine_->ColecaoAtiva().ClassName(), c.classe);

        std::vector<std::string> tabela;
        for (const std::string& a : kTabelaBase)
            if (!Contem(c.acrescimos, a)) tabela.push_back(a);
        tabela.insert(tabela.end(), c.acrescimos.begin(), c.acrescimos.end());
        EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","), tabela);
        for (const std::string& a : kForaDaBase)
            if (!Contem(tabela, a)) {
                EXPECT_EQ(MessageOf<EkvoNFSeCollectionException>([&] { engine_->Comando(a); }),
                          "Comando \"" + a + "\" não foi encontrado");
            }

        // Nothing is loaded before the refusal: no parameter is set here.
        for (const Recusa& r : kRecusas) {
            if (Contem(c.acrescimos, r.alias)) continue;
            SCOPED_TRACE(r.alias);
            EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { engine_->Executar(r.alias); }),
                      std::string(r.antes) + " não suportado para a cidade Itu" + r.depois);
        }
        EXPECT_TRUE(server_.Requests().empty());
        for (const std::string pasta : {"Log", "XmlImpressao"})
            EXPECT_FALSE(std::filesystem::exists(dir_ + pasta) && !std::filesystem::is_empty(dir_ + pasta)) << pasta;

        EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), c.quebra);
        if (*c.registroNfse != '\0') {
            EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { Registro(printNFSe, "<a/>"); }),
                      c.registroNfse);
        }
        if (*c.registroRps != '\0') {
            EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { Registro(printRPS, "<a/>"); }),
                      c.registroRps);
        }

        // The batch is generated with the ABRASF 1.0 mapping, which the base folder provides.
        const std::string lote = Run("GerarXMLPorRQ4", {{"ArquivoRQ4", AmostraRq4()}});
        const CommandResult valido = ValidateSchema(lote);
        EXPECT_TRUE(valido.ok) << valido.output << lote;

        UsarColecao(c.nome, "Itu", std::string(kAssinaturaId) + "LineBreak=<br/>\n");
        EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "<br/>");
    }
}

TEST_F(RemessaTest, TheCityInTheMessageIsTheConfiguredOne) {
    UsarColecao("ABRASFRemessa", "SantanaDeParnaibaSP");
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { engine_->Executar("EnviarSincrono_ViaProxy"); }),
              std::string("Envio não suportado para a cidade SantanaDeParnaibaSP") + kFimEnvio);
}

// HM2UP signs with the ABRASF 1.0 batch signing and with its own unified signing, accents kept;
// sending still refuses.
TEST_F(RemessaTest, HM2UPSignsItsBatchAndStillRefusesToSendIt) {
    UsarColecao("HM2UP");
    const std::string lote = Run("AssinarXML", {{"XML", Fixture("ListaRps.xml")}, {"NumeroLote", "7"}});
    EXPECT_TRUE(VerifiesAll(ElementXml(lote, "EnviarLoteRpsEnvio"), 4));

    const std::string gerado = Run("GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", AmostraRq4()}});
    ASSERT_NE(gerado.find("instalação"), std::string::npos);
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", gerado}});
    EXPECT_TRUE(VerifiesAll(assinado, 4));
    EXPECT_NE(assinado.find("instalação"), std::string::npos);

    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { Run("EnviarLoteRPS", {{"XML", lote}}); }),
              std::string("Envio não suportado para a cidade Itu") + kFimEnvio);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(RemessaTest, TinusUPSignsEveryDeclarationByItsIdAndCorrectsTheIdAttribute) {
    UsarColecao("TinusUP", "Itu", "IdTag=Id\nGerarAssinaturaRps=1\nGerarAssinaturaXml=0\nIdRpsAutomatico=0\n");
    EXPECT_EQ(Run("CorrigirXml", {{"XML", R"(<a id="1"><b xid="2" id="3"/></a>)"}}),
              R"(<a Id="1"><b xid="2" Id="3"/></a>)");

    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", Fixture("Abrasf22/EnviarLoteRpsEnvio.xml")}});
    const int rps = CountNodes(assinado, "//*[local-name()='InfDeclaracaoPrestacaoServico']");
    ASSERT_GT(rps, 0);
    EXPECT_TRUE(AssinaturasVerificam(dir_ + "tinus.xml", assinado, rps,
                                     {std::string(kAbrasf204Ns) + ":InfDeclaracaoPrestacaoServico"}));
    // Only the RPS prints: the RPS register is the ABRASF 1.0 one.
    EXPECT_EQ(CountNodes(Registro(printRPS, Fixture("ListaRps.xml")), "/Impressao/Registro"), 3);
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { Registro(printNFSe, "<a/>"); }),
              "Impressão de NFSe não suportado para o padrão TinusUP, apenas impressão de RPS.");
}

}  // namespace
}  // namespace kvo::testing
