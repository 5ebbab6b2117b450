// Answers into RetornoWS, the stored CSV and the JSON returns, through the real converter and
// the shipped ABRASF 1.0 scripts and Orfeno templates.
#include "api/kvoNFSeRetornoConversao.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "api/kvoNFSeRetornoJsonCsv.h"
#include "converter/converter_fixture.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

// Checks how service answers become records, CSV lines and JSON, by comparing them with literal
// values. The fixture owns the record list, the CSV and JSON strings and the log, and Ctx() binds
// them to a conversion context. A test runs a conversion on that context and then reads the
// results back from the fixture's members. One test calls the JSON generator directly with
// templates it rewrites in the fixture's folder, and the last one calls the CSV, key and date
// helpers without the fixture.
class Conversao : public ::testing::Test {
protected:
    void SetUp() override { pasta_.Configure(conv_); }
    // Both lambdas capture this, so a context must not outlive its fixture. They read fluxo_ when
    // called, so a test may also change it after building the context.
    TkvoConversaoRetorno Ctx() {
        return {.Converter = conv_, .RetornoWS = lista_, .RetornoCSV = csv_, .RetornoJson = json_,
                .LoteEnvioRps = {{"7", "<Rps>7</Rps>"}, {"8", "<Rps>8</Rps>"}},
                .ArquivosJson = {pasta_.Dir(), pasta_.Dir() + "Esquemas/"},
                .Log = [this](const std::string& l) { log_.push_back(l); },
                .LerCidade = [this](const std::string& k, const std::string& d) {
                    // Any other key gets the default the converter passed in. An unset fluxo_
                    // answers with an empty string, not with that default.
                    return k == "FluxoCancelar" ? fluxo_ : d; },
                .Consultar = nullptr};
    }
    testing::ConverterFolder pasta_;
    TkvoConverterX conv_;
    TListaRetornoWS lista_;
    std::string csv_, json_, fluxo_;
    std::vector<std::string> log_;
};

TEST_F(Conversao, BatchWithInvoicesGivesKeysCsvAndJson) {
    fluxo_ = "consultarlote";
    TkvoConversaoRetorno ctx = Ctx();
    ConverterRetornoConsultaLote(ctx, testing::ConsultaLote(), " 999 ");
    ASSERT_EQ(lista_.Count(), 2);
    const TconverterX& r = lista_.Items(0);
    EXPECT_EQ(r.Status, "SUCESSO");
    // Invoice 15 with RPS 7, series A and type 1 gives 15_7_A_1, and the argument " 999 " is
    // appended without its spaces.
    EXPECT_EQ(r.ChaveCancelamento, "15|15_7_A_1_999");
    EXPECT_EQ(r.DataEmissaoNFSe, "2020-01-05T08:00:00");
    EXPECT_EQ(r.XmlRps, "<Rps>7</Rps>");
    const std::vector<std::string> linhas = rtl::SplitString(csv_, "\r\n");
    ASSERT_EQ(linhas.size(), 3u);
    // The second piece belongs to the second invoice, 16. Counting from zero, field 12 holds its
    // cancellation key.
    EXPECT_EQ(rtl::SplitString(linhas[1], ";")[12], "16|16_8_A_1_999");
    EXPECT_TRUE(rtl::StartsStr("{\"Retorno\":[{\"Status\":\"SUCESSO\",\"Motivo\":\"\",\"Protocolo\":\"\","
                               "\"CNPJ\":\"11222333000181\",\"InscricaoMunicipal\":\"123\",\"NumeroRps\":\"7\","
                               "\"SerieRps\":\"A\",\"Tipo\":\"1\",\"NumeroNFSe\":\"15\",", json_)) << json_;
    EXPECT_NE(json_.find("\"ChaveCancelamento\":\"16|16_8_A_1_999\",\"XmlImpressao\":\"<CompNfse"), std::string::npos);
}

TEST_F(Conversao, ErrorListAndAcceptedBatchGoldenJson) {
    TkvoConversaoRetorno ctx = Ctx();
    ConverterRetornoEnvioSincrono(ctx, testing::kAbrasfErro);
    ASSERT_EQ(lista_.Count(), 1);
    // Both messages of the answer share one Motivo, joined by " | ", so they make one record. The
    // quotes inside E11 must come out escaped.
    EXPECT_EQ(json_,
              "{\"Retorno\":[{\"Status\":\"ERRO\",\"Motivo\":\"E10 - RPS já informado - Informe outro "
              "número | E11 - Valor \\\"inválido\\\"; confira\",\"Protocolo\":\"\",\"CNPJ\":\"\","
              "\"InscricaoMunicipal\":\"\",\"NumeroRps\":\"\",\"SerieRps\":\"\",\"Tipo\":\"\","
              "\"NumeroNFSe\":\"\",\"DataEmissaoNFSe\":\"\",\"CodVerificacao\":\"\",\"Situacao\":\"\","
              "\"DataAutorizacao\":\"\",\"DataCancelamento\":\"\",\"ChaveCancelamento\":\"\","
              "\"XmlImpressao\":\"\"}]}");
    EXPECT_EQ(csv_, lista_.Items(0).CSV);

    ctx.RetornoLoteAssincronoLista = true;
    ConverterRetornoEnvioAssincrono(ctx, testing::kAbrasfLote);
    // The list is not cleared between conversions: the error record stays at index 0, while csv_
    // and json_ are replaced.
    ASSERT_EQ(lista_.Count(), 2);
    EXPECT_EQ(lista_.Items(1).Protocolo, "PROT-77");
    EXPECT_EQ(lista_.Items(1).XmlRps, "<Rps>8</Rps>");
    EXPECT_EQ(csv_, "0;;Lote recebido com sucesso;PROT-77;;;;;;;;;;;;;2020-01-05T10:20:30;0;");
    EXPECT_EQ(json_.find("},{"), std::string::npos) << "only the first record";
}

// A JSON template may use only the first of its values, and a missing or empty one gives an
// empty JSON; more "%s" than values, or another directive, is still refused.
TEST_F(Conversao, JsonTemplatesMayUseFewerValuesThanTheyAreGiven) {
    for (const char* status : {"ERRO", "SUCESSO"}) {
        auto r = std::make_unique<TconverterX>();
        r->Status = status;
        r->Motivo = std::string("m") + status;
        // The list takes ownership here, so r is empty afterwards.
        lista_.Add(std::move(r));
    }
    const TkvoArquivosJson arquivos{pasta_.Dir(), pasta_.Dir() + "Esquemas/"};
    const std::string interno = "Esquemas/Orfeno/template_JsonInterno.txt";
    const std::string envelope = "Esquemas/Orfeno/template_Json.txt";
    pasta_.Write(interno, R"({"Status":"%s"})");
    EXPECT_EQ(GerarJsonRetorno(lista_, true, arquivos),
              R"({"Retorno":[{"Status":"ERRO"},{"Status":"SUCESSO"}]})");
    pasta_.Write(envelope, "");
    EXPECT_EQ(GerarJsonRetorno(lista_, true, arquivos), "");
    std::filesystem::remove(pasta_.Dir() + envelope);
    EXPECT_EQ(GerarJsonRetorno(lista_, true, arquivos), "");

    // A usable envelope has to be back in place so that the refusals below come from the inner
    // template.
    pasta_.Write(envelope, "[%s]");
    // A record has sixteen values, as the golden JSON above shows, so seventeen "%s" ask for one
    // too many.
    for (const std::string& recusado : {rtl::DupeString("%s", 17),
                                        std::string(R"({"Status":"%d"})")}) {
        pasta_.Write(interno, recusado);
        EXPECT_THROW(GerarJsonRetorno(lista_, true, arquivos), EkvoNFSeLoadTemplateException)
            << recusado;
    }

    // Once the batch is accepted, a short template does not fail the conversion.
    pasta_.Write(interno, R"({"Status":"%s"})");
    TkvoConversaoRetorno ctx = Ctx();
    ConverterRetornoEnvioAssincrono(ctx, testing::kAbrasfLote);
    // The envelope is still "[%s]", hence a bare array. The two records added at the start do not
    // appear in it.
    EXPECT_EQ(json_, R"([{"Status":"EMPROCESSAMENTO"}])");
}

TEST(RetornoCsv, FieldRewritesKeepEveryOtherFieldAndShortLines) {
    struct Caso { std::string linha, esperado; };
    // The key replaces field 12, counting from zero. The second line ends at field 11, so it
    // returns unchanged and is logged.
    const Caso casos[] = {
        {";1;2;3;4;5;6;7;8;9;10;11;12;13", ";1;2;3;4;5;6;7;8;9;10;11;K;13"},
        {"0;1;2;3;4;5;6;7;8;9;10;11", "0;1;2;3;4;5;6;7;8;9;10;11"},
    };
    std::vector<std::string> log;
    for (const Caso& c : casos)
        EXPECT_EQ(FormatarChaveCancelamentoCsv(c.linha, "K", ";", [&](const std::string& l) { log.push_back(l); }),
                  c.esperado);
    EXPECT_EQ(log.back(), "O CSV nao esta completo, quantidade de campos=12 - conteudo 0;1;2;3;4;5;6;7;8;9;10;11");
    EXPECT_EQ(AtualizarSituacaoCsv("0;1;2;3;4;5;6;7;8;9;10", "CANCELADA", ";", nullptr),
              "0;1;2;3;4;5;6;7;8;9;CANCELADA");
    // A blank series becomes empty but keeps its separator, which leaves two underscores in a row.
    EXPECT_EQ(FormatarChaveCancelamento("15", "7", "  ", "1", nullptr), "15_7__1");
    // A date without a time gets midnight, and text that is not a date comes back as it is.
    EXPECT_EQ(FormatarDataUnica("2020-01-05", nullptr), "2020-01-05T00:00:00");
    EXPECT_EQ(FormatarDataUnica("abc", nullptr), "abc");
}

}  // namespace
}  // namespace kvo
