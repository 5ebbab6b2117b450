// The print side of the national collection: the print link built from the access key, the
// PDF downloaded from it with its retries and checks, and the print register of an NFS-e with
// the DPS that the national send left a pointer file to.
#include "framework/kvoNacionalImpressao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/kvoConfiguracoesImpressao.h"
#include "framework/kvoNacionalCollection.h"
#include "framework_fixture.h"
#include "platform/xml/xml_document.h"

namespace kvo::testing {
namespace {

const std::string kChave = "42024042211222333000181000000000002524050000000001";
constexpr const char* kNs = "http://www.sped.fazenda.gov.br/nfse";
// Every link failure checked here starts with this prefix, followed by its cause, for instance
// kSemChave.
constexpr const char* kPrefixoLink = "Ocorreu um erro ao obter link de impressao: ";
constexpr const char* kSemChave = "Erro ao obter o link da nfse. Verifique o parametro Xml.";

// Both values are pasted in unescaped, so callers must pass text that is already valid XML.
// aDescricao marks where a DPS came from, which the register test relies on.
std::string Dps(const std::string& aNumero, const std::string& aDescricao) {
    return std::string("<DPS xmlns=\"") + kNs + "\" versao=\"1.01\"><infDPS Id=\"DPS" + aNumero +
           "\"><tpAmb>1</tpAmb><serie>1</serie><nDPS>" + aNumero + "</nDPS><prest><CNPJ>" + TestPki::kClientCnpj +
           "</CNPJ></prest><serv><cServ><xDescServ>" + aDescricao + "</xDescServ></cServ></serv></infDPS></DPS>";
}

// An NFS-e of the DPS number aNumero, issued by the test provider.
std::string Nfse(const std::string& aNumero, const std::string& aId = "NFS" + kChave) {
    // The DPS inside the NFS-e is described as "como emitida", so it can be told apart from one
    // that was sent under the same number.
    return std::string("<NFSe xmlns=\"") + kNs + "\" versao=\"1.01\"><infNFSe Id=\"" + aId + "\"><nNFSe>" + aNumero +
           "</nNFSe><emit><CNPJ>" + TestPki::kClientCnpj + "</CNPJ></emit>" + Dps(aNumero, "como emitida") +
           "</infNFSe></NFSe>";
}

// The header is 9 bytes long, so the result has exactly the size asked for: 4096 gives 9 plus 4087
// fillers. bytes must be at least 9, since the unsigned subtraction would wrap below that.
std::string ConteudoPdf(std::size_t bytes) { return "%PDF-1.4\n" + std::string(bytes - 9, 'x'); }


class NacionalImpressaoTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        alvo_ = dir_ + "saida/nota.pdf";
        Cidade("");
    }
    // The city's print address is on the service's own host, so the certificate goes there.
    void Cidade(const std::string& aChaves) {
        // The access key is appended directly to LinkImpressao, which is why the address ends in a
        // slash. aChaves adds further ini lines to the same section.
        Write("nfseLocais.ini", "[LOCAIS]\nEVTESTE=4202404\n[EVTESTE]\nCollectionName=Nacional\nLinkImpressao=" +
                                    server_.Url("/danfse/") + "\n" + aChaves + "\n");
        engine_->SetCidade("EVTESTE");
        engine_->LoadLocaisConfig();
        UseServer(server_, "/nfse");
    }
    std::string BaixarPdf(const std::string& aXml = Nfse("25")) {
        return Run("ObterPdfExporta", {{"XML", aXml}, {"CaminhoCompletoArquivo", alvo_}});
    }

    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Optional}};
    std::string alvo_;
};

TEST_F(NacionalImpressaoTest, TheLinkIsTheEnvironmentsAddressFollowedByTheAccessKey) {
    struct Caso {
        const char* nome;
        TAmbienteKind ambiente;
        std::string chaves;
        std::string xml;
        std::string link;
    };
    const std::string producao = server_.Url("/danfse/");
    // Homologation reads only its own address: when that is missing the link is the bare key, and
    // the production address is not used in its place. An address ending in ?chave= shows that the
    // key is appended as it is, with no separator.
    const Caso casos[] = {
        {"production", akProducao, "LinkImpressaoHomologacao=https://hom/", Nfse("25"), producao + kChave},
        {"declaration in any case after a blank line", akProducao, "",
         "\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Nfse("25"), producao + kChave},
        {"homologation", akHomologacao, "LinkImpressaoHomologacao=https://hom/?chave=", Nfse("25"),
         "https://hom/?chave=" + kChave},
        {"homologation without its address", akHomologacao, "", Nfse("25"), kChave},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        engine_->SetAmbiente(caso.ambiente);
        // Rewrites the ini for each case, so that a homologation address from an earlier case does
        // not linger.
        Cidade(caso.chaves);
        EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", caso.xml}}), caso.link);
    }
}

TEST_F(NacionalImpressaoTest, AnXmlWithoutAPlainAccessKeyGivesNoLink) {
    // FailureOf gives the exception's class name, a colon and the message, so the expected texts
    // fix the class as well.
    const std::string semChave = std::string("EkvoNFSeException: ") + kPrefixoLink + kSemChave;
    struct Caso {
        const char* nome;
        std::string xml;
        std::string falha;
    };
    // The Id NFSNFS counts as having no key, rather than yielding NFS as one. The last Id does
    // contain a key, but a slash, dots and a question mark are not letters or digits, so it fails
    // with a message of its own.
    const Caso casos[] = {
        {"not well formed", "<NFSe><infNFSe Id=\"NFS" + kChave + "\">", semChave},
        {"no infNFSe", "<NFSe><DPS/></NFSe>", semChave},
        {"an Id that is only NFS", Nfse("25", "NFSNFS"), semChave},
        {"an Id that would change the address", Nfse("25", "NFS" + kChave + "/../x?y"),
         std::string("EkvoNFSeException: ") + kPrefixoLink +
             "Erro ao obter o link da nfse: a chave de acesso do parametro Xml deve ter apenas letras e números."},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(FailureOf([&] { Run("ObterLinkImpressaoNfse", {{"XML", caso.xml}}); }), caso.falha);
    }
    // For an empty XML only the class and the prefix are fixed; the cause after them is left open.
    EXPECT_TRUE(rtl::StartsStr(std::string("EkvoNFSeException: ") + kPrefixoLink,
                               FailureOf([&] { Run("ObterLinkImpressaoNfse", {{"XML", ""}}); })));
}

TEST_F(NacionalImpressaoTest, APageThatIsNoPdfIsFetchedAgainWithTheCertificateOfTheService) {
    // Atomic because the handler may run on a thread of the server while the test waits for the
    // command.
    std::atomic<int> pedidos{0};
    server_.Route("GET", "/danfse/" + kChave, "", CannedAnswer::Handler([&](const RecordedRequest&) {
                      // The first request gets a web page and later ones the PDF. The page is 5013
                      // bytes, larger than the 4096-byte PDF that is accepted, so its size alone
                      // would not reveal it.
                      return ++pedidos == 1 ? CannedAnswer::Html("<html>" + std::string(5000, ' ') + "</html>")
                                            : CannedAnswer::Success(ConteudoPdf(4096), "application/pdf");
                  }));
    EXPECT_EQ(BaixarPdf(), alvo_);
    EXPECT_EQ(rtl::ReadFileBytes(alvo_), ConteudoPdf(4096));
    const auto recebidos = server_.Requests();
    ASSERT_EQ(recebidos.size(), 2u);
    for (const RecordedRequest& pedido : recebidos) {
        EXPECT_EQ(pedido.method, "GET");
        // Checked on both requests, so the retry has to present the client certificate just like
        // the first attempt.
        EXPECT_NE(pedido.clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
    }
}

TEST_F(NacionalImpressaoTest, TheLastFailedAttemptIsReportedAndLeavesNoFileBehind) {
    const std::string tamanho = "EkvoNFSeImpressaoException: O tamanho do arquivo: ";
    struct Caso {
        const char* nome;
        std::string chaves;
        CannedAnswer resposta;
        std::string antes;   // content of the target before the command; empty: no file
        std::string depois;  // content of the target afterwards; empty: no file
        // GET requests the server must have seen, which equals the attempts made: 1 when the key
        // says 0, 3 when it is absent, and 0 when its value is not a number.
        std::size_t pedidos;
        std::string falha;  // start of the report
    };
    // Starts like a PDF but is refused over its size at 2048 bytes, while the 4096-byte one in the
    // previous test is accepted.
    const std::string pequeno = ConteudoPdf(2048);
    // An answer refused over its size also costs the old file at the target. A reset connection or
    // an unreadable number of attempts leaves that file with its former content.
    const Caso casos[] = {
        {"one attempt", "QtdeTentativasImprime=1", CannedAnswer::Html("<html>" + std::string(5000, ' ') + "</html>"),
         "", "", 1, tamanho + alvo_},
        {"zero still tries once", "QtdeTentativasImprime= 0 ", CannedAnswer::Success(pequeno), "", "", 1,
         tamanho + alvo_},
        {"three by default, a small PDF replacing an old file", "", CannedAnswer::Success(pequeno), "antigo", "", 3,
         tamanho + alvo_},
        {"a failed download keeps the old file", "QtdeTentativasImprime=2", CannedAnswer::ConnectionReset(), "antigo",
         "antigo", 2, "EkvoNFSeImpressaoException: "},
        {"no number of attempts", "QtdeTentativasImprime=dois", CannedAnswer::Success(ConteudoPdf(4096)), "antigo",
         "antigo", 0, "EkvoNFSeUnknownException: "},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        Cidade(caso.chaves);
        // The server keeps its requests from case to case, so they are cleared here for the count
        // below to cover this case alone.
        server_.ClearRequests();
        server_.Route("GET", "/danfse/" + kChave, "", caso.resposta);
        // Some cases leave a file at the target, so it is removed first and written again only
        // when the case starts with one.
        rtl::DeleteFile(alvo_);
        if (!caso.antes.empty()) Write("saida/nota.pdf", caso.antes);

        const std::string falha = FailureOf([&] { BaixarPdf(); });
        EXPECT_TRUE(rtl::StartsStr(caso.falha, falha)) << falha;
        EXPECT_EQ(server_.Requests().size(), caso.pedidos);
        if (caso.depois.empty())
            EXPECT_FALSE(rtl::FileExists(alvo_));
        else
            EXPECT_EQ(rtl::ReadFileBytes(alvo_), caso.depois);
    }
}

TEST_F(NacionalImpressaoTest, AFailingLinkIsReportedAsItIsWithoutAnyDownload) {
    // The link's own exception class and message arrive unchanged, not turned into the
    // EkvoNFSeImpressaoException of a failed download.
    EXPECT_EQ(FailureOf([&] { BaixarPdf("<NFSe>"); }), std::string("EkvoNFSeException: ") + kPrefixoLink + kSemChave);
    EXPECT_TRUE(server_.Requests().empty());
}

class NacionalRegisterTest : public NacionalImpressaoTest {
protected:
    std::string Registro(TkvoModoImpressaoNFSe aModo, const std::string& aXml) {
        // The mode decides the shape of each record, an NFS-e with its DPS or a DPS alone, so it
        // has to be set before the command runs.
        engine_->ConfiguracoesImpressao().SetModoImpressao(aModo);
        return Run("GerarRegisterXml", {{"XML", aXml}});
    }
};

TEST_F(NacionalRegisterTest, EachNfseIsPrintedWithTheDpsItsAcceptedSendLeftAPointerTo) {
    // The DPS is a fragment of the fields the register reads, which no strict service takes.
    server_.CheckNacionalRequests(false);
    // The answer carries NFS-e 25 because the pointer file is left only by a send that was
    // accepted.
    server_.Route("POST", "/nfse", "", CannedAnswer::GzipBase64Json("nfseXmlGZipB64", Nfse("25")));
    Run("EnviarLoteRPS", {{"XML", Dps("25", "como enviada")}});

    // DPS 26 was never sent from here.
    const std::string registro =
        Registro(printNFSe, "<Consulta>" + Nfse("25") + Nfse("26", "NFS" + kChave.substr(0, 49) + "2") + "</Consulta>");

    ASSERT_EQ(CountNodes(registro, "/Impressao/Registro"), 2) << registro;
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro[1]/Nfse/NFSe/infNFSe/nNFSe"), "25");
    // "como enviada" is the text of the DPS that was sent. "como emitida" here would mean the copy
    // inside the NFS-e had been used.
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro[1]/Rps/DPS/infDPS/serv/cServ/xDescServ"), "como enviada");
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro[2]/Nfse/NFSe/infNFSe/nNFSe"), "26");
    // The Id of NFS-e 26 differs in its last digit, so it has no pointer. Its record stays without
    // a DPS, even though the NFS-e itself contains one.
    EXPECT_EQ(CountNodes(registro, "/Impressao/Registro[2]/Rps/*"), 0);
}

TEST_F(NacionalRegisterTest, ADpsListMakesOneRecordPerDps) {
    const std::string registro = Registro(
        printRPS, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Lista>" + Dps("1", "a") + Dps("2", "b") + "</Lista>");
    // In this mode the DPS stands directly under Registro, without the Nfse and Rps elements of
    // the other mode. The name of the surrounding Lista element does not appear in the path.
    ASSERT_EQ(CountNodes(registro, "/Impressao/Registro/DPS/infDPS"), 2) << registro;
    // The second record holds DPS 2, so the records keep the order of the list.
    EXPECT_EQ(NodeText(registro, "/Impressao/Registro[2]/DPS/infDPS/nDPS"), "2");
}

}  // namespace
}  // namespace kvo::testing
