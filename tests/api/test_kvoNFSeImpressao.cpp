// Printing through the API object: the invoice, RPS and national layouts exported to PDF and
// read back by poppler's pdftotext (the first page kept as a PNG beside the test log),
// printing through an injected print backend, the preview through a viewer command, the
// designer refused, and the JSON of an invoice read through the print datasets.
#include <gtest/gtest.h>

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

namespace kvo {
namespace {

constexpr const char* kFixtures = TRIVELA_SOURCE_DIR "/tests/api/fixtures/impressao/";

std::string Ler(const std::string& aArquivo) {
    std::ifstream in(aArquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output of a command line whose arguments are our own test paths.
std::string Saida(const std::string& aComando) {
    std::string saida;
    if (FILE* p = popen(aComando.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
        pclose(p);
    }
    return saida;
}

// The PDF's text with runs of blanks folded, so the checks do not depend on the columns.
std::string TextoPdf(const std::string& aPdf) {
    std::string texto = Saida("pdftotext -layout '" + aPdf + "' - 2>&1");
    std::string dobrado;
    for (char c : texto) {
        if (c == ' ' && !dobrado.empty() && dobrado.back() == ' ') continue;
        dobrado += c;
    }
    return dobrado;
}

// The first page as a PNG in the build's test artefact folder, for a person to look at.
void GuardarPrimeiraPagina(const std::string& aPdf, const std::string& aNome) {
    const std::string pasta = std::string(TRIVELA_BINARY_DIR) + "/artefatos-impressao/";
    rtl::ForceDirectories(pasta);
    std::system(("pdftoppm -png -r 80 -f 1 -l 1 -singlefile '" + aPdf + "' '" + pasta + aNome + "'").c_str());
}

class ImpressaoTest : public testing::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        EscreverServidores("[ABRASF22SINC]\nURL=http://127.0.0.1:9/\n");
        api_->SetCidade("ABRASF22SINC");
    }
    std::string pdf_ = "";
};

TEST_F(ImpressaoTest, AnAbrasfInvoiceExportsToAPdfHoldingItsNumberPartiesValuesAndCode) {
    const std::string destino = dir_ + "saida/nota.xml";
    api_->ExportarImpressaoParaPDF(Ler(std::string(kFixtures) + "nfse-abrasf204.xml"), "", "", destino);
    const std::string pdf = dir_ + "saida/nota.pdf";
    ASSERT_TRUE(rtl::FileExists(pdf));
    GuardarPrimeiraPagina(pdf, "nfse-abrasf");
    const std::string texto = TextoPdf(pdf);
    for (const char* esperado : {"4711", "AB12-CD34", "EMPRESA TESTE LTDA", "Maria da Silva & Filhos", "12345678909",
                                 "1.500,00", "1.470,00", "30,00", "Consultoria técnica", "Parcela 1 de 2",
                                 "AMBIENTE DE HOMOLOGAÇÃO", "10/05/2024 09:30:05"})
        EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
}

}  // namespace
}  // namespace kvo
