// The print-link and PDF commands: the link taken from the invoice XML, the PDF downloaded
// from it by the city's download mode, the PDF made by the print service, and the checks of
// what arrives (size, PDF signature, where the client certificate goes).
#include "framework/kvoCollectionUtils.h"

#include <mutex>

#include "foundation/kvoNFSeUtilsDates.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework_fixture.h"

namespace kvo::testing {
namespace {

// The XPath and the plain tag name point at different elements on purpose, LinkNfse and Link, so a
// test can tell from the returned link which of the two searches found it.
class TLinkTeste : public TkvoObterLinkImpressao {
public:
    KVO_CLASS_NAME(TLinkTeste)
    std::string ComandoLink() const override { return "//*[local-name()='LinkNfse']"; }
    std::string NomeTagLink() const override { return "Link"; }
};

// Supplies the body that is posted to the print service. The base class does the sending and
// checks the answer.
class TPdfImpressaoTeste : public TkvoObterPDFImpressao {
public:
    KVO_CLASS_NAME(TPdfImpressaoTeste)
    std::string ParametrosApiImpressao() override { return "&zoom=1.10"; }
    // The HTML fragment is URL-encoded as a whole because the link may contain "&" and "=", which
    // would otherwise split it into further form fields. The extra parameters are appended
    // unencoded, since their "&" is meant as a separator.
    std::string MontarCorpoImpressao(const std::string& aLink) override {
        return "html=" + UrlEncode("<a href=\"" + aLink + "\">nota</a>") + ParametrosApiImpressao();
    }
};

class TColecaoPdf : public TkvoAbrasfCollection {
protected:
    // The inherited commands are registered first, then the link and PDF commands that the tests
    // run by these aliases. The export command is the framework's own class, while the other two
    // need the overrides above.
    void RegisterItems() override {
        TkvoAbrasfCollection::RegisterItems();
        AddItem<TLinkTeste>("ObterLinkImpressaoNfse", true);
        AddItem<TPdfImpressaoTeste>("ObterPDF", true);
        AddItem<TkvoObterPDFExporta>("ObterPdfExporta", true);
    }
};

// The header "%PDF-1.4\n" is 9 bytes long, so Pdf(4096) is the header and 4087 filler bytes,
// exactly 4096. The argument must be at least 9: the subtraction is unsigned and would wrap round
// to a huge length.
std::string Pdf(std::size_t bytes) { return "%PDF-1.4\n" + std::string(bytes - 9, 'x'); }

class CollectionUtilsTest : public FrameworkTest {
protected:
    // The base SetUp comes first because the folder and the engine used afterwards belong to it.
    // The collection is registered once for the whole process, as SetUp runs before each test
    // while the factory is shared by them all.
    void SetUp() override {
        FrameworkTest::SetUp();
        static std::once_flag registro;
        std::call_once(registro, [] { CollectionFactory().RegisterCollection<TColecaoPdf>("ABRASFPDF"); });
        UseServer(servico_);
        alvo_ = dir_ + "saida/nota.pdf";
        rtl::ForceDirectories(dir_ + "saida");
    }
    // The print service address is static and would survive into the next test. Clearing it lets
    // every test start with no print service configured, which the configuration test relies on in
    // its first step.
    void TearDown() override {
        TkvoObterPDFImpressao::SetEnderecoServicoImpressao("");
        FrameworkTest::TearDown();
    }

    // The city PDFTESTE on the test collection with the given extra keys; its service
    // addresses are those of servico_.
    void Cidade(const std::string& aChaves) {
        // The extra keys are placed at the end of the city's own section, so several can be given
        // with line breaks between them. The download test calls this once per case and depends on
        // the new keys taking effect.
        Write("nfseLocais.ini", "[LOCAIS]\nPDFTESTE=4202404\n[PDFTESTE]\nCollectionName=ABRASFPDF\n" + aChaves + "\n");
        // This entry makes the host of servico_ one of the city's service hosts, which decides
        // where the client certificate may go.
        Write("nfseServidoresProd-pdf.ini", "[PDFTESTE]\nNFSe=" + servico_.Url("/ws") + "\n");
        engine_->SetArquivoServidoresProd(dir_ + "nfseServidoresProd-pdf.ini");
        engine_->SetCidade("PDFTESTE");
    }
    // The link is escaped because a query string with "&" would make the XML malformed, and the
    // command would then search by tag name instead of XPath.
    std::string Nota(const std::string& aLink) const {
        return "<CompNfse><Nfse><LinkNfse>" + XmlEscape(aLink) + "</LinkNfse></Nfse></CompNfse>";
    }

    // With an optional certificate the server accepts connections with and without one, so a test
    // can read from the recorded request whether it was sent.
    FakeMunicipality servico_{{.clientCert = FakeMunicipality::ClientCert::Optional}};
    std::string alvo_;
};

TEST_F(CollectionUtilsTest, TheLinkComesFromTheXPathInXmlAndFromTheTagOtherwise) {
    Cidade("");
    struct Caso {
        const char* xml;
        const char* link;
    };
    // In the first case both elements are present and the XPath must win over Link. The second
    // text is not well-formed, so the tag search applies and takes Link, although LinkNfse also
    // occurs.
    const Caso casos[] = {
        {"<Nota><Link>errado</Link><LinkNfse>https://a/1</LinkNfse></Nota>", "https://a/1"},
        {"texto <Link>https://b/2</Link> <LinkNfse>x", "https://b/2"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.xml);
        EXPECT_EQ(Run("ObterLinkImpressaoNfse", {{"XML", caso.xml}}), caso.link);
    }
    // The first text is valid XML with only a Link element: once the input parses, the tag search
    // is not used as a second chance. The second has no link in either form.
    for (const char* semLink : {"<Nota><Link>https://c/3</Link></Nota>", "sem link"}) {
        SCOPED_TRACE(semLink);
        EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ObterLinkImpressaoNfse", {{"XML", semLink}}); }),
                  "Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    }
}

TEST_F(CollectionUtilsTest, TheDownloadFollowsTheCityModeAndChecksWhatArrived) {
    const std::string tamanho = "O tamanho do arquivo: ";
    const std::string inexistente = "O arquivo ";
    struct Caso {
        const char* nome;
        std::string chaves;
        std::string corpo;
        const char* metodo;  // expected request method; nullptr: nothing is fetched
        std::string falha;   // start of the message; empty: the PDF is accepted
    };
    // The sizes show the limit: 4096 bytes pass the default minimum and 2048 do not, but 2048 pass
    // with a minimum of 1 KB. The HTML page has 5013 bytes, so it is refused for its missing PDF
    // signature, under the same message as a size error. The mode names come in mixed case, and an
    // unknown one fetches nothing, leaving no file.
    const Caso casos[] = {
        {"plain", "", Pdf(4096), "GET", ""},
        {"sbb", "HttpImpressao=sbb\nMetodoHttpImpressao=POST", Pdf(4096), "POST", ""},
        {"wininet", "HttpImpressao=WININET", Pdf(4096), "GET", ""},
        {"other word", "HttpImpressao=CURL", Pdf(4096), nullptr, inexistente},
        {"2 KB below the default", "", Pdf(2048), "GET", tamanho},
        {"2 KB above a 1 KB minimum", "TamanhoMinimoPdf=1", Pdf(2048), "GET", ""},
        {"error page of a PDF's size", "", "<html>" + std::string(5000, ' ') + "</html>", "GET", tamanho},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // A file left by the case before could pass for a successful download.
        rtl::DeleteFile(alvo_);
        servico_.ClearRequests();
        // The route accepts any method, so a wrong one still gets its answer and is reported by
        // the method check below rather than as a failed download.
        servico_.Route("*", "/nota.pdf", "", CannedAnswer::Success(caso.corpo, "application/pdf"));
        Cidade(caso.chaves);
        auto executar = [&] {
            return Run("ObterPdfExporta", {{"XML", Nota(servico_.Url("/nota.pdf"))}, {"CaminhoCompletoArquivo", alvo_}});
        };
        if (caso.falha.empty()) {
            EXPECT_EQ(executar(), alvo_);
            EXPECT_EQ(rtl::ReadFileBytes(alvo_), caso.corpo);
        } else {
            const std::string falha = MessageOf<EkvoNFSeException>(executar);
            EXPECT_TRUE(rtl::StartsStr(caso.falha + alvo_, falha)) << falha;
        }
        const auto pedidos = servico_.Requests();
        // The count is asserted before the first request is read, and zero is expected for the
        // mode that fetches nothing.
        ASSERT_EQ(pedidos.size(), caso.metodo ? 1u : 0u);
        if (caso.metodo) {
            EXPECT_EQ(pedidos[0].method, caso.metodo);
        }
    }
}

TEST_F(CollectionUtilsTest, TheClientCertificateGoesOnlyToTheServiceHosts) {
    // A second server that the city's address file does not mention. It would accept a certificate
    // just as well, so its absence there is the client's decision.
    FakeMunicipality outro({.clientCert = FakeMunicipality::ClientCert::Optional});
    for (FakeMunicipality* servidor : {&servico_, &outro})
        servidor->Route("GET", "/nota.pdf", "", CannedAnswer::Success(Pdf(4096), "application/pdf"));
    Cidade("");
    for (FakeMunicipality* servidor : {&servico_, &outro}) {
        rtl::DeleteFile(alvo_);
        Run("ObterPdfExporta", {{"XML", Nota(servidor->Url("/nota.pdf"))}, {"CaminhoCompletoArquivo", alvo_}});
    }
    ASSERT_EQ(servico_.Requests().size(), 1u);
    ASSERT_EQ(outro.Requests().size(), 1u);
    // The subject of the certificate received by the service host must contain the test client's
    // CNPJ. The other host has to record an empty subject, and still deliver the PDF.
    EXPECT_NE(servico_.Requests()[0].clientCertSubject.find(TestPki::kClientCnpj), std::string::npos);
    EXPECT_EQ(outro.Requests()[0].clientCertSubject, "");
}

TEST_F(CollectionUtilsTest, ALinkOutsideHttpIsNotFetched) {
    Cidade("");
    // The local file is a PDF of accepted size, so its content gives no reason for refusal; only
    // the scheme of the link does.
    Write("local.pdf", Pdf(4096));
    EXPECT_ANY_THROW(Run("ObterPdfExporta", {{"XML", Nota("file://" + dir_ + "local.pdf")},
                                             {"CaminhoCompletoArquivo", alvo_}}));
    EXPECT_FALSE(rtl::FileExists(alvo_));
}

TEST_F(CollectionUtilsTest, ThePrintServiceIsUsedOnlyWhenConfiguredAndOverHttps) {
    FakeMunicipality impressora({.clientCert = FakeMunicipality::ClientCert::Optional});
    FakeMunicipality impressoraHttp({.transport = FakeMunicipality::Transport::Http});
    // Both servers would deliver an acceptable PDF. 3073 bytes is one more than 3 KB, the smallest
    // size the print command accepts.
    for (FakeMunicipality* servidor : {&impressora, &impressoraHttp})
        servidor->Route("POST", "/pdf", "", CannedAnswer::Success(Pdf(3073), "application/pdf"));
    Cidade("");
    const std::string link = "https://prefeitura.example/nota?id=1&c=2";
    auto executar = [&] {
        return Run("ObterPDF", {{"XML", Nota(link)}, {"CaminhoCompletoArquivo", alvo_}});
    };

    // No address is set yet, so the command must refuse. MessageOf returns "<no exception>" when
    // nothing is thrown, hence the comparison for inequality.
    EXPECT_NE(MessageOf<EkvoNFSeCheckParams>(executar), "<no exception>");
    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(impressoraHttp.Url("/pdf"));
    EXPECT_NE(MessageOf<EkvoNFSeCheckParams>(executar), "<no exception>");
    // The plain HTTP address is refused before anything is sent, so the invoice link never leaves
    // unencrypted.
    EXPECT_TRUE(impressoraHttp.Requests().empty());

    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(impressora.Url("/pdf"));
    EXPECT_EQ(executar(), alvo_);
    ASSERT_EQ(impressora.Requests().size(), 1u);
    const RecordedRequest pedido = impressora.Requests()[0];
    // The link arrives with its "&" encoded inside the html field, followed by the one extra
    // parameter. The print service is not a city host and gets no client certificate.
    EXPECT_EQ(pedido.body, "html=" + UrlEncode("<a href=\"" + link + "\">nota</a>") + "&zoom=1.10");
    EXPECT_EQ(pedido.clientCertSubject, "");
}

TEST_F(CollectionUtilsTest, ThePrintServiceAnswerMustBeAPdfOfMoreThan3KB) {
    FakeMunicipality impressora;
    TkvoObterPDFImpressao::SetEnderecoServicoImpressao(impressora.Url("/pdf"));
    Cidade("TamanhoMinimoPdf=0");  // the print service's minimum is its own
    // 3072 bytes is exactly 3 KB and still too small, as the limit must be exceeded. The HTML page
    // has 4013 bytes and fails only for lack of the PDF signature.
    for (const std::string& corpo : {Pdf(3072), "<html>" + std::string(4000, ' ') + "</html>"}) {
        rtl::DeleteFile(alvo_);
        impressora.Route("POST", "/pdf", "", CannedAnswer::Success(corpo, "application/pdf"));
        EXPECT_TRUE(rtl::StartsStr(
            "O tamanho do arquivo: ",
            MessageOf<EkvoNFSeUnknownException>([&] {
                Run("ObterPDF", {{"XML", Nota("https://p/1")}, {"CaminhoCompletoArquivo", alvo_}});
            })));
    }
}

TEST_F(CollectionUtilsTest, TheSchemaCheckRunsOnlyWhenTheCityAsksForIt) {
    Cidade("");
    // With the check on, this text is refused as invalid XML, so passing here shows that the check
    // is off by default.
    EXPECT_NO_THROW(TkvoCollectionUtils::ValidarXmlEnvio(*engine_, "nada de XML"));
}

// With the check on: the schema named by the mapping, in the city's folder of the schemas
// folder, under the namespace of the document element (none included).
TEST_F(CollectionUtilsTest, TheSchemaCheckRefusesWhatTheMappingsSchemaRefuses) {
    Cidade("ValidarEsquemaXmlEnvio=1");
    // The argument is put inside the root tag and must therefore start with a blank when it is not
    // empty. The schema asks for exactly one Numero with an integer value, which is what the
    // invalid cases break: one has the word "um", the other has two Numero elements.
    const auto esquema = [](const std::string& aAlvo) {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" + aAlvo +
               " elementFormDefault=\"qualified\"><xs:element name=\"Lote\"><xs:complexType><xs:sequence>"
               "<xs:element name=\"Numero\" type=\"xs:int\"/></xs:sequence></xs:complexType></xs:element>"
               "</xs:schema>";
    };
    Write("Esquemas/PDFTESTE/semNs.xsd", esquema(""));
    Write("Esquemas/PDFTESTE/comNs.xsd", esquema(" targetNamespace=\"urn:lote\""));
    const std::string erroEsquema = "O arquivo contém 1 ou mais erros na validação de esquema:\r\n";
    struct Caso {
        const char* nome;
        const char* mapping;
        std::string xml;
        std::string erro;  // the message, or its start for a schema error; empty: accepted
    };
    const std::vector<Caso> casos{
        {"not XML", "[ENVIAR]\nXSDFile=semNs.xsd\n", "nada de XML", "XML de envio não é um XML válido"},
        {"no XSDFile", "[ENVIAR]\nOutra=1\n", "<Lote><Numero>1</Numero></Lote>",
         "Não foi possível encontrar a arquivo XSD a partir do mapping"},
        {"blank XSDFile", "[ENVIAR]\nXSDFile= \n", "<Lote><Numero>1</Numero></Lote>",
         "Não foi possível encontrar a arquivo XSD a partir do mapping"},
        {"no namespace, valid", "[ENVIAR]\nXSDFile=semNs.xsd\n", "<Lote><Numero>1</Numero></Lote>", ""},
        {"no namespace, invalid", "[ENVIAR]\nXSDFile=semNs.xsd\n", "<Lote><Numero>um</Numero></Lote>",
         erroEsquema},
        {"namespace, valid", "[ENVIAR]\nXSDFile=comNs.xsd\n",
         "<Lote xmlns=\"urn:lote\"><Numero>1</Numero></Lote>", ""},
        {"namespace, invalid", "[ENVIAR]\nXSDFile=comNs.xsd\n",
         "<Lote xmlns=\"urn:lote\"><Numero>1</Numero><Numero>2</Numero></Lote>", erroEsquema},
    };
    for (const Caso& c : casos) {
        // The same mapping file is rewritten for each case and named to the engine again before
        // the check runs.
        Write("Esquemas/mapping.txt", c.mapping);
        engine_->SetMappingFileName(dir_ + "Esquemas/mapping.txt");
        const std::string mensagem = MessageOf<kvoNFSeException::EkvoException>(
            [&] { TkvoCollectionUtils::ValidarXmlEnvio(*engine_, c.xml); });
        // The text after the heading comes from the validator, so for schema errors only the
        // heading, some further text and the name of the offending element are required. All other
        // messages must match in full.
        if (c.erro.empty())
            EXPECT_EQ(mensagem, "<no exception>") << c.nome;
        else if (c.erro == erroEsquema)
            EXPECT_TRUE(rtl::StartsStr(erroEsquema, mensagem) && mensagem.size() > erroEsquema.size() &&
                        mensagem.find("Numero") != std::string::npos)
                << c.nome << ": " << mensagem;
        else
            EXPECT_EQ(mensagem, c.erro) << c.nome;
    }

    // A city without a folder of its own: the schema is looked for beside the mapping.
    rtl::RemoveTree(dir_ + "Esquemas/PDFTESTE");
    Write("Esquemas/Colecao/mapping.txt", "[ENVIAR]\nXSDFile=semNs.xsd\n");
    Write("Esquemas/Colecao/semNs.xsd", esquema(""));
    engine_->SetMappingFileName(dir_ + "Esquemas/Colecao/mapping.txt");
    EXPECT_NO_THROW(TkvoCollectionUtils::ValidarXmlEnvio(*engine_, "<Lote><Numero>1</Numero></Lote>"));
    // The invalid document shows that the schema beside the mapping was really applied; the valid
    // one alone would also pass if the check had been skipped.
    EXPECT_TRUE(rtl::StartsStr(erroEsquema, MessageOf<kvoNFSeException::EkvoException>([&] {
        TkvoCollectionUtils::ValidarXmlEnvio(*engine_, "<Lote><Numero>um</Numero></Lote>");
    })));
}

}  // namespace
}  // namespace kvo::testing
