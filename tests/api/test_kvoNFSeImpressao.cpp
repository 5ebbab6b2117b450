// Printing through the API object: the invoice, RPS and national layouts exported to PDF and
// read back by poppler's pdftotext (the first page kept as a PNG beside the test log),
// printing through an injected print backend, the preview through a viewer command, the
// designer refused, and the JSON of an invoice read through the print datasets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/api_fixture.h"
#include "support/lsan_fonts.h"
#include "foundation/kvoNFSeException.h"
#include "platform/report/report_print.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "support/engine_fixture_helpers.h"
#include "support/fake_municipality.h"

namespace kvo {
namespace {

using testing::MessageOf;

// The trailing slash lets a fixture's file name be appended directly, and being a plain char
// pointer it must be wrapped in std::string before a + with a literal.
constexpr const char* kFixtures = TRIVELA_SOURCE_DIR "/tests/api/fixtures/impressao/";

// Reads raw bytes without newline conversion. A path that cannot be opened gives an empty string
// and no error, so a wrong fixture name shows up in the expectations that use the text.
std::string Ler(const std::string& aArquivo) {
    std::ifstream in(aArquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output of a command line whose arguments are our own test paths.
std::string Saida(const std::string& aComando) {
    std::string saida;
    // If the shell cannot be started the result stays empty, and the command's exit status is
    // dropped. Callers judge the command by its output.
    if (FILE* p = popen(aComando.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
        pclose(p);
    }
    return saida;
}

// The PDF's text in drawing order (a rotated watermark stays one word), runs of blanks folded.
std::string TextoPdf(const std::string& aPdf) {
    // The dash sends the text to standard output, and 2>&1 mixes in pdftotext's own errors, so a
    // failed search prints them with the text.
    std::string texto = Saida("pdftotext -raw '" + aPdf + "' - 2>&1");
    std::string dobrado;
    for (char c : texto) {
        // Drops a blank that follows a blank, so "R$" and "30,00" set two blanks apart still match
        // "R$ 30,00". Line breaks are kept, so an expected phrase has to lie on one line.
        if (c == ' ' && !dobrado.empty() && dobrado.back() == ' ') continue;
        dobrado += c;
    }
    return dobrado;
}

// The first page as a PNG in the build's test artefact folder, for a person to look at.
void GuardarPrimeiraPagina(const std::string& aPdf, const std::string& aNome) {
    const std::string pasta = std::string(TRIVELA_BINARY_DIR) + "/artefatos-impressao/";
    rtl::ForceDirectories(pasta);
    // The exit status is ignored because the picture is not part of any check. With -singlefile
    // the page number is left out of the name, giving aNome plus ".png".
    std::system(("pdftoppm -png -r 80 -f 1 -l 1 -singlefile '" + aPdf + "' '" + pasta + aNome + "'").c_str());
}

// Ends where the access key begins, so appending kChaveNacional gives the full address expected
// from the QR code.
const std::string kLinkNacional = "https://consulta.example.gov.br/?chave=";
const std::string kChaveNacional = "42024042211222333000181000000000001724050000000017";

// Gives both cities local service addresses and starts every test on ABRASF22SINC; tests of the
// national layout switch city themselves. The settings edited here are the files under arquivos_.
class ImpressaoTest : public testing::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        EscreverServidores("[ABRASF22SINC]\nURL=http://127.0.0.1:9/\n[NACIONALAPI]\nURL=http://127.0.0.1:9/\n");
        // The national city prints its public query address as a QR code.
        const std::string locais = Ler(arquivos_ + "nfseLocais.ini");
        // The old text has to be read into locais first, because opening the stream truncates the
        // file. The header is matched with its line feed; if it is not found, the file is written
        // back unchanged.
        std::ofstream(arquivos_ + "nfseLocais.ini", std::ios::binary)
            << rtl::StringReplace(locais, "[NACIONALAPI]\n",
                                  "[NACIONALAPI]\nLinkImpressaoHomologacao=" + kLinkNacional + "\n", rtl::rfNone);
        api_->SetCidade("ABRASF22SINC");
    }
    // Adds keys to a city's section of the private settings copy.
    void ChavesCidade(const std::string& aCidade, const std::string& aChaves) {
        // The new keys land directly under the section header, ahead of those already there.
        // aChaves must end with a line feed, or its last key would run into the next line of the
        // section.
        const std::string locais = Ler(arquivos_ + "nfseLocais.ini");
        std::ofstream(arquivos_ + "nfseLocais.ini", std::ios::binary)
            << rtl::StringReplace(locais, "[" + aCidade + "]\n", "[" + aCidade + "]\n" + aChaves, rtl::rfNone);
    }
    static std::string Nfse() { return Ler(std::string(kFixtures) + "nfse-abrasf204.xml"); }
    // Every call writes the same path, so a caller must read the PDF before exporting again. aNfse
    // is the invoice's XML itself, while aRps is the path of a file.
    std::string Exportar(const std::string& aNfse, const std::string& aRps) {
        const std::string pdf = dir_ + "saida/nota.pdf";
        api_->ExportarImpressaoParaPDF(aNfse, aRps, "", pdf);
        return pdf;
    }
};

TEST_F(ImpressaoTest, EachLayoutExportsToAPdfHoldingTheInvoicesNumberPartiesValuesAndCode) {
    // Inserts a cancellation just before the closing tag. Its time, 2024-05-11T10:00:00, is
    // expected in print as 11/05/2024 10:00:00.
    const std::string cancelada = rtl::StringReplace(
        Nfse(), "</CompNfse>",
        "<NfseCancelamento><Confirmacao><DataHora>2024-05-11T10:00:00</DataHora></Confirmacao></NfseCancelamento>"
        "</CompNfse>",
        rtl::rfNone);
    const std::string substituida = rtl::StringReplace(
        Nfse(), "</CompNfse>",
        "<NfseSubstituicao><SubstituicaoNfse><NfseSubstituidora>4712</NfseSubstituidora></SubstituicaoNfse>"
        "</NfseSubstituicao></CompNfse>",
        rtl::rfNone);
    // A row fills either nfse or rps and leaves the other empty, which selects the layout. The
    // ausentes texts catch a watermark or title printed on the wrong document.
    struct Caso {
        const char* nome;
        const char* cidade;
        std::string nfse, rps;
        std::vector<std::string> presentes, ausentes;
    };
    // The amounts in the first row agree with one another: 2,00 % of R$ 1.500,00 is R$ 30,00, and
    // taking that off leaves R$ 1.470,00. The plain invoice must show no cancellation or
    // substitution mark.
    const std::vector<Caso> casos = {
        {"nfse-abrasf", "ABRASF22SINC", Nfse(), "",
         {"NOTA FISCAL ELETRÔNICA DE SERVIÇO - NFS-e", "4711", "AB12-CD34", "10/05/2024 09:30:05",
          "EMPRESA TESTE LTDA", "11222333000181", "Maria da Silva & Filhos", "12345678909", "Consultoria técnica",
          "Parcela 1 de 2", "R$ 1.500,00", "R$ 1.470,00", "R$ 30,00", "2,00 %", "Pagamento em 30 dias",
          "AMBIENTE DE HOMOLOGAÇÃO"},
         {"CANCELADA", "SUBSTITUÍDA", "cancelada em"}},
        {"nfse-abrasf-cancelada", "ABRASF22SINC", cancelada, "", {"CANCELADA", "NFS-e cancelada em 11/05/2024 10:00:00"},
         {"SUBSTITUÍDA"}},
        {"nfse-abrasf-substituida", "ABRASF22SINC", substituida, "", {"SUBSTITUÍDA", "pela NFS-e nº 4712"},
         {"CANCELADA"}},
        {"rps-abrasf", "ABRASF22SINC", "", TRIVELA_SOURCE_DIR "/tests/framework/fixtures/Abrasf22/GerarNfseEnvio.xml",
         {"RECIBO PROVISÓRIO DE SERVIÇO - RPS", "Manutenção & suporte", "R$ 100,00", "02/05/2024"},
         {"NOTA FISCAL ELETRÔNICA"}},
        {"danfse-nacional", "NACIONALAPI", Ler(TRIVELA_SOURCE_DIR "/tests/api/fixtures/nacional/nfse.xml"), "",
         {"DANFSe", kChaveNacional, "Número da NFS-e", "17", "EMPRESA TESTE LTDA", "Maria da Silva & Filhos",
          "12345678909", "instalação e configuração da rede", "R$ 1.500,00", "R$ 30,00", "2,00 %",
          "10/05/2024 09:30:05", "AMBIENTE DE HOMOLOGAÇÃO", kLinkNacional},
         {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        api_->SetCidade(caso.cidade);
        const std::string pdf = Exportar(caso.nfse, caso.rps);
        // Stops the whole test here, since without a file the text searches below would mean
        // nothing.
        ASSERT_TRUE(rtl::FileExists(pdf));
        GuardarPrimeiraPagina(pdf, caso.nome);
        const std::string texto = TextoPdf(pdf);
        for (const std::string& esperado : caso.presentes)
            EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
        for (const std::string& ausente : caso.ausentes)
            EXPECT_EQ(texto.find(ausente), std::string::npos) << ausente;
    }
}

TEST_F(ImpressaoTest, TheNationalInvoicesQrCodeDecodesToTheQueryAddressOfItsAccessKey) {
    // The shell looks the tool up, and a machine without it skips the test rather than failing it.
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    api_->SetCidade("NACIONALAPI");
    const std::string pdf = Exportar(Ler(TRIVELA_SOURCE_DIR "/tests/api/fixtures/nacional/nfse.xml"), "");
    // Rendered at 150 dpi, finer than the 80 dpi used for the pictures kept for people, so the
    // code's modules are sharper for the decoder. The status is checked because the next step
    // reads qr.png.
    ASSERT_EQ(std::system(("pdftoppm -png -r 150 -f 1 -l 1 -singlefile '" + pdf + "' '" + dir_ + "qr'").c_str()), 0);
    // Trim removes the line feed that zbarimg prints after the decoded text, which otherwise has
    // to match exactly.
    EXPECT_EQ(rtl::Trim(Saida("zbarimg -q --raw '" + dir_ + "qr.png'")), kLinkNacional + kChaveNacional);
}

TEST_F(ImpressaoTest, TheExportTargetGetsAPdfExtensionAndItsMissingFolders) {
    // The folders a and b do not have to exist beforehand. The extension is replaced rather than
    // added, so nota.xml becomes nota.pdf and no nota.xml may be left.
    api_->ExportarImpressaoParaPDF(Nfse(), "", "", dir_ + "a/b/nota.xml");
    EXPECT_TRUE(rtl::FileExists(dir_ + "a/b/nota.pdf"));
    EXPECT_FALSE(rtl::FileExists(dir_ + "a/b/nota.xml"));
    // A name made of two blanks counts as no name at all and must be refused.
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { api_->ExportarImpressaoParaPDF(Nfse(), "", "", "  "); }),
              "Arquivo de saída da exportação não foi informado.");
}

TEST_F(ImpressaoTest, AFailingProviderPdfFallsBackToTheLayoutRenderedHere) {
    // The provider's PDF command has no address to fetch from; the layout stands in.
    ChavesCidade("ABRASF22SINC", "ObterPDF=1\n");
    // The export has to succeed although the provider step fails, and finding the verification
    // code shows that the invoice layout was drawn.
    const std::string pdf = Exportar(Nfse(), "");
    EXPECT_NE(TextoPdf(pdf).find("AB12-CD34"), std::string::npos);
    // Without an invoice the provider path refuses, and so does the layout, whose error stands.
    EXPECT_NE(MessageOf<std::runtime_error>([&] { api_->ExportarImpressaoParaPDF("", "", "", dir_ + "x.pdf"); })
                  .find("Para imprimir uma NFSe é necessário preencher o parâmetro aXmlNFSe"),
              std::string::npos);
}

TEST_F(ImpressaoTest, NeitherInvoiceNorRpsIsRefusedWithTheOperationsLogLine) {
    // An RPS argument holding one blank counts as empty. The search is for the parameter's name,
    // so the rest of the message may change freely.
    EXPECT_NE(MessageOf<std::runtime_error>([&] { api_->Imprimir("", " ", "", ""); }).find("aArquivoRps"),
              std::string::npos);
}

TEST_F(ImpressaoTest, TheDesignerIsNotAvailableHere) {
    // MessageOf gives "<no exception>" when nothing is thrown, so this requires the exception but
    // leaves its wording open.
    EXPECT_NE(MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { api_->EditarImpressao(Nfse(), "", ""); }),
              "<no exception>");
}

// A print backend that records the jobs it is given.
class ImpressorasDeTeste : public report::TImpressoraBackend {
public:
    std::vector<std::string> instaladas;
    std::string padrao;
    // Holds the text of the printed file rather than its path, so a check does not depend on the
    // file still existing after the call.
    struct Trabalho {
        std::string impressora, texto;
        int copias;
    };
    std::vector<Trabalho> trabalhos;

    std::vector<std::string> Impressoras(std::string& aPadrao) override {
        // The default printer goes back through the reference and the installed ones through the
        // return value; an empty padrao stands for a system with no default.
        aPadrao = padrao;
        return instaladas;
    }
    void Imprimir(const std::string& aImpressora, const std::string& aArquivo, const std::string&,
                  int aCopias) override {
        trabalhos.push_back({aImpressora, TextoPdf(aArquivo), aCopias});
    }
};

TEST_F(ImpressaoTest, PrintingGoesToTheNamedOrDefaultPrinterWithTheCopiesAsked) {
    ImpressorasDeTeste backend;
    // The pointer is shared by all printing and refers to a local object, so it must be taken back
    // before this function ends.
    report::SetImpressoraBackendForTesting(&backend);
    struct Caso {
        std::vector<std::string> instaladas;
        std::string padrao, pedida, destino, falha;
    };
    // A named printer wins over the default, a blank name takes the default, and with neither the
    // first installed one is used, so the third row expects Escritorio. A name that is not
    // installed is an error even though another printer exists.
    const std::vector<Caso> casos = {
        {{"Escritorio", "Fiscal"}, "Escritorio", "Fiscal", "Fiscal", ""},
        {{"Escritorio", "Fiscal"}, "Fiscal", "", "Fiscal", ""},
        {{"Escritorio", "Fiscal"}, "", "", "Escritorio", ""},
        {{"Escritorio"}, "", "Outra", "", "A impressora \"Outra\" não está instalada."},
        {{}, "", "", "", "Não há impressora instalada ou spooler de impressão está desativado."},
    };
    api_->ComponenteNFSe().ConfiguracoesImpressao().SetQtdeCopias(2);
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.pedida + "/" + caso.padrao);
        backend.instaladas = caso.instaladas;
        backend.padrao = caso.padrao;
        // Emptied for each row so that the job count and trabalhos[0] below belong to this row
        // alone.
        backend.trabalhos.clear();
        // A row with an error text expects the refusal to come before anything is handed to the
        // backend.
        if (!caso.falha.empty()) {
            EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { api_->Imprimir(Nfse(), "", "", caso.pedida); }),
                      caso.falha);
            EXPECT_TRUE(backend.trabalhos.empty());
            continue;
        }
        api_->Imprimir(Nfse(), "", "", caso.pedida);
        ASSERT_EQ(backend.trabalhos.size(), 1u);
        EXPECT_EQ(backend.trabalhos[0].impressora, caso.destino);
        EXPECT_EQ(backend.trabalhos[0].copias, 2);
        EXPECT_NE(backend.trabalhos[0].texto.find("AB12-CD34"), std::string::npos);
    }
    // Later tests must not reach the local backend, which is destroyed on return.
    report::SetImpressoraBackendForTesting(nullptr);
}

TEST_F(ImpressaoTest, ThePreviewOpensAPrivatePdfWithTheConfiguredViewer) {
    const std::string visualizador = dir_ + "visualizador.sh";
    std::ofstream(visualizador) << "#!/bin/sh\ncp \"$1\" '" << dir_ << "visto.pdf'\n";
    ::chmod(visualizador.c_str(), 0700);
    api_->ComponenteNFSe().ConfiguracoesImpressao().SetVisualizadorPdf(visualizador);
    // The copy is read right after this call, so the preview has to let the viewer finish before
    // returning.
    api_->VisualizarImpressao(Nfse(), "", "");
    EXPECT_NE(TextoPdf(dir_ + "visto.pdf").find("AB12-CD34"), std::string::npos);

    api_->ComponenteNFSe().ConfiguracoesImpressao().SetVisualizadorPdf(dir_ + "nao-existe");
    EXPECT_EQ(MessageOf<kvoNFSeException::EkvoException>([&] { api_->VisualizarImpressao(Nfse(), "", ""); }),
              "Não há aplicação instalada para abrir um arquivo PDF.");
}

TEST_F(ImpressaoTest, ThePreviewOfTheProvidersPdfDownloadsItAndOpensIt) {
    testing::FakeMunicipality server({.clientCert = testing::FakeMunicipality::ClientCert::Optional});
    // Only the header looks like a PDF; the rest is filler, 9 + 4096 = 4105 bytes in total. That
    // is enough because the test compares bytes and does not extract text.
    const std::string pdf = "%PDF-1.4\n" + std::string(4096, 'x');
    server.Route("GET", "/danfse/" + kChaveNacional, "", testing::CannedAnswer::Success(pdf, "application/pdf"));
    EscreverServidores("[NACIONALAPI]\nNFSe=" + server.Url("/nfse") + "\n");
    // SetUp already wrote a LinkImpressaoHomologacao for this city. This one is placed above it,
    // and the test needs the first of the two to be used.
    ChavesCidade("NACIONALAPI", "ObterPDF=2\nLinkImpressaoHomologacao=" + server.Url("/danfse/") + "\n");
    const std::string visualizador = dir_ + "visualizador.sh";
    std::ofstream(visualizador) << "#!/bin/sh\ncp \"$1\" '" << dir_ << "visto.pdf'\n";
    ::chmod(visualizador.c_str(), 0700);
    api_->SetCidade("NACIONALAPI");
    api_->ComponenteNFSe().ConfiguracoesImpressao().SetVisualizadorPdf(visualizador);
    api_->VisualizarImpressao(Ler(TRIVELA_SOURCE_DIR "/tests/api/fixtures/nacional/nfse.xml"), "", "");
    EXPECT_EQ(Ler(dir_ + "visto.pdf"), pdf);
    // One request means the PDF was fetched once and the invoice was not queried first.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ImpressaoTest, AnInvoiceConvertsToJsonThroughThePrintDatasets) {
    struct Caso {
        const char* cidade;
        std::string xml, json;
    };
    // The whole string is compared, so member order and spacing count. The national row keeps the
    // UTC offset in its date, puts NFS before the access key, and has a net value of 1500.00 where
    // the other city has 1470.00.
    const std::vector<Caso> casos = {
        {"ABRASF22SINC", Nfse(),
         R"([{"Numero": "4711", "CodigoVerificacao": "AB12-CD34", "DataEmissao": "2024-05-10T09:30:05", )"
         R"("PrestadorCnpj": "11222333000181", "TomadorDocumento": "12345678909", )"
         R"("TomadorNome": "Maria da Silva & Filhos", "ValorServicos": "1500.00", "ValorLiquido": "1470.00"}])"},
        {"NACIONALAPI", Ler(TRIVELA_SOURCE_DIR "/tests/api/fixtures/nacional/nfse.xml"),
         R"([{"Numero": "17", "CodigoVerificacao": "NFS)" + kChaveNacional + R"(", )"
         R"("DataEmissao": "2024-05-10T09:30:05-03:00", "PrestadorCnpj": "11222333000181", )"
         R"("TomadorDocumento": "12345678909", "TomadorNome": "Maria da Silva & Filhos", )"
         R"("ValorServicos": "1500.00", "ValorLiquido": "1500.00"}])"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.cidade);
        api_->SetCidade(caso.cidade);
        EXPECT_EQ(api_->ConverterXmlToJson(caso.xml), caso.json);
    }
    // The loop leaves NACIONALAPI selected, so it is the national layout that must refuse this
    // unknown root element.
    EXPECT_EQ(MessageOf<EkvoNFSeXmlInvalidoServico>([&] { api_->ConverterXmlToJson("<x/>"); }),
              "Não foi possível converter o XML. Este layout do XML não é suportado para esta cidade.");
}

}  // namespace
}  // namespace kvo
