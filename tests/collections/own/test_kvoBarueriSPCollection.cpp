// The Barueri print register over the fixed-width fixtures of BARUERISP/ (authored from the
// layout's positions by make_fixtures.py, which also wrote the registers they must give): both
// modes, the decoding of the texts, a one-line NFS-e file, a remessa without trailer, and every
// refusal naming the line or the RPS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/own/kvoBarueriSPCollection.h"
#include "framework/framework_fixture.h"

namespace kvo::testing {
namespace {

const std::string kPasta = TRIVELA_SOURCE_DIR "/tests/collections/own/BARUERISP/";

// The register in a form that ignores the line breaks between elements but keeps every value
// as it stands, filler blanks included.
std::string Forma(const xml::Node& aNo) {
    bool temElementos = false;
    for (xml::Node filho = aNo.FirstChild(); filho; filho = filho.NextSibling())
        temElementos = temElementos || filho.NodeType() == xml::NodeKind::Element;
    std::string forma = "<" + aNo.NodeName() + ">";
    for (xml::Node filho = aNo.FirstChild(); filho; filho = filho.NextSibling()) {
        if (filho.NodeType() == xml::NodeKind::Element)
            forma += Forma(filho);
        else if (!temElementos)
            forma += "[" + filho.Text() + "]";
    }
    return forma + "</" + aNo.NodeName() + ">";
}
std::string Forma(const std::string& aXml) { return Forma(xml::Document(aXml).DocumentElement()); }

std::vector<std::string> Linhas(const std::string& aArquivo) {
    std::vector<std::string> linhas = rtl::SplitString(rtl::ReadTextFile(kPasta + aArquivo), "\n");
    if (!linhas.empty() && linhas.back().empty()) linhas.pop_back();
    for (std::string& l : linhas)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    return linhas;
}
std::string Juntar(const std::vector<std::string>& aLinhas) { return rtl::JoinStrings(aLinhas, "\r\n") + "\r\n"; }

class BarueriTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Write("nfseLocais.ini", "[LOCAIS]\nBarueriSP=3505708\n\n[BarueriSP]\nCollectionName=BARUERISP\n");
        engine_->SetCidade("BarueriSP");
        engine_->LoadLocaisConfig();
        remessa_ = Linhas("remessa.txt");
        nfse_ = Linhas("nfse.txt");
    }

    std::string Registro(TkvoModoImpressaoNFSe aModo, const std::string& aXml, const std::string& aRemessa = "") {
        engine_->ConfiguracoesImpressao().SetModoImpressao(aModo);
        return Run("GerarRegisterXml", {{"XML", aXml}, {"RpsLogEnvio", aRemessa}});
    }

    std::vector<std::string> remessa_;  // decoded, one string a line
    std::vector<std::string> nfse_;
};

TEST_F(BarueriTest, TheRemessaFileBecomesOneRpsRecordPerDetailLine) {
    const std::string esperado = Forma(rtl::ReadTextFile(kPasta + "registro_rps.xml"));
    // The file is Windows-1252; the same text given decoded, or as its raw bytes, reads alike.
    EXPECT_EQ(Forma(Registro(printRPS, kPasta + "remessa.txt")), esperado);
    EXPECT_EQ(Forma(Registro(printRPS, Juntar(remessa_))), esperado);
    EXPECT_EQ(Forma(Registro(printRPS, rtl::ReadFileBytes(kPasta + "remessa.txt"))), esperado);
}

TEST_F(BarueriTest, TheNfseFileBecomesOneNfseRecordPerGroupWithItsRps) {
    const std::string esperado = Forma(rtl::ReadTextFile(kPasta + "registro_nfse.xml"));
    const std::string remessa = rtl::ReadFileBytes(kPasta + "remessa.txt");
    EXPECT_EQ(Forma(Registro(printNFSe, kPasta + "nfse.txt", remessa)), esperado);
    EXPECT_EQ(Forma(Registro(printNFSe, kPasta + "nfse.txt", "<![CDATA[" + Juntar(remessa_) + "]]>")), esperado);
}

// A text of one line is one group, although it is also the text's first line; without a second
// line the item values come from the remessa. A remessa without trailer still closes its last RPS.
TEST_F(BarueriTest, AOneLineNfseAndARemessaWithoutTrailer) {
    const std::vector<std::string> semTrailer(remessa_.begin(), remessa_.end() - 1);
    const std::string registro = Registro(printNFSe, nfse_[1], Juntar(semTrailer));
    EXPECT_EQ(CountNodes(registro, "/Impressao/Registro/Nfse"), 1);
    EXPECT_EQ(NodeText(registro, "//DadosNfse/NumeroNFSe"), "000501");
    EXPECT_EQ(NodeText(registro, "//QuantidadeServicoNFSe"), "000001");
    EXPECT_EQ(CountNodes(registro, "//DescricaoServico[not(node())]"), 1);

    const std::string rps = Registro(printRPS, Juntar(semTrailer));
    EXPECT_EQ(NodeText(rps, "(//Rps)[2]//ValorVN"), "000000000002909");
    EXPECT_EQ(NodeText(rps, "(//Rps)[2]//ValorIRRF"), "000000000002111");
}

// Trailing filler blanks that the last line lost (a file's text is trimmed when it is loaded)
// read as blanks: the record is the one of the whole line.
TEST_F(BarueriTest, TheLastLineMayHaveLostItsFillerBlanks) {
    const std::vector<std::string> inteiro{remessa_[0], remessa_[1]};
    const std::vector<std::string> cortado{remessa_[0], rtl::TrimRight(remessa_[1])};
    ASSERT_LT(rtl::CodePointLength(cortado[1]), 1970u);
    EXPECT_EQ(Forma(Registro(printRPS, Juntar(cortado))), Forma(Registro(printRPS, Juntar(inteiro))));
    EXPECT_EQ(NodeText(Registro(printRPS, Juntar(cortado)), "//DiscriminacaoServico").size(),
              NodeText(Registro(printRPS, Juntar(inteiro)), "//DiscriminacaoServico").size());
}

struct Falha {
    const char* nome;
    TkvoModoImpressaoNFSe modo;
    std::vector<std::string> xml;
    std::vector<std::string> remessa;
    std::string mensagem;
};

TEST_F(BarueriTest, RefusalsNameTheLineOrTheRps) {
    const auto troca = [](std::vector<std::string> linhas, size_t i, const std::string& linha) {
        linhas[i] = linha;
        return linhas;
    };
    const auto numero = [&](const std::string& aNumero) {
        std::u32string n = rtl::ToCodePoints(nfse_[1]);
        n.replace(54, 10, rtl::ToCodePoints(aNumero));
        return troca(nfse_, 1, rtl::FromCodePoints(n));
    };
    const std::string prefixo = "Erro ao gerar impressão de Barueri: ";
    const std::string trailerParecido = "9" + std::string(5, ' ') + "A1  " + std::string(5, ' ') + "0000000101";
    const std::vector<Falha> falhas{
        {"a short detail line", printRPS, troca(remessa_, 3, rtl::Copy(remessa_[3], 1, 1000)), {},
         prefixo + "a linha 4 do arquivo de remessa tem 1000 caracteres; o registro vai até a posição 1970."},
        {"a tab in a detail line", printRPS, troca(remessa_, 1, rtl::StringReplace(remessa_[1], "Alameda", "Al\tmeda", rtl::rfNone)),
         {}, prefixo + "a linha 2 do arquivo de remessa tem um caractere de controle na posição 256."},
        {"a short retention line", printRPS, troca(remessa_, 2, "301000001101"), {},
         prefixo + "a linha 3 do arquivo de remessa tem 12 caracteres; o registro vai até a posição 18."},
        {"a short NFS-e line", printNFSe, troca(nfse_, 1, rtl::Copy(nfse_[1], 1, 700)), remessa_,
         prefixo + "a linha 2 do arquivo da NFSe tem 700 caracteres; o registro vai até a posição 1628."},
        {"a short item line", printNFSe, troca(nfse_, 2, "3000003"), remessa_,
         prefixo + "a linha 3 do arquivo da NFSe tem 7 caracteres; o registro vai até a posição 95."},
        {"the RPS's detail line is short", printNFSe, nfse_, troca(remessa_, 1, rtl::Copy(remessa_[1], 1, 1969)),
         prefixo + "a linha 2 do arquivo de remessa tem 1969 caracteres; o registro vai até a posição 1970."},
        {"an RPS the remessa lacks", printNFSe, numero("0000009999"), remessa_,
         prefixo + "não foi possível encontrar o RPS: 0000009999 e Serie: A1   no arquivo de remessa."},
        {"no remessa", printNFSe, nfse_, {},
         prefixo + "não foi possível encontrar o RPS: 0000000101 e Serie: A1   no arquivo de remessa."},
        {"a trailer is no RPS", printNFSe, nfse_, {remessa_[0], trailerParecido},
         prefixo + "não foi possível encontrar o RPS: 0000000101 e Serie: A1   no arquivo de remessa."},
    };
    for (const Falha& f : falhas) {
        SCOPED_TRACE(f.nome);
        EXPECT_EQ(MessageOf<EkvoNFSeImpressaoException>(
                      [&] { Registro(f.modo, Juntar(f.xml), f.remessa.empty() ? "" : Juntar(f.remessa)); }),
                  f.mensagem);
    }
    EXPECT_EQ(MessageOf<EkvoNFSeImpressaoException>([&] { Registro(smiRPS, Juntar(remessa_)); }),
              "Modo não suportado para essa rotina");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Registro(printRPS, ""); }), "Parâmetro \"XML\" não possui valor");
}

TEST_F(BarueriTest, TextsWithoutRecordsGiveAnEmptyRegister) {
    EXPECT_EQ(CountNodes(Registro(printRPS, Juntar({remessa_[0], remessa_.back()})), "/Impressao[not(*)]"), 1);
    EXPECT_EQ(CountNodes(Registro(printNFSe, Juntar({nfse_[0], nfse_.back()}), Juntar(remessa_)), "/Impressao[not(*)]"),
              1);
}

}  // namespace
}  // namespace kvo::testing
