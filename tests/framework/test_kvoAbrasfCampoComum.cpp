// "RetornaCampoComum", "RetornaChave" and "RetornaStringQuebraDeLinha" of the ABRASF 1.0
// collection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework_fixture.h"
#include "platform/rtl/paths.h"

namespace kvo::testing {
namespace {

using CampoComumTest = FrameworkTest;

// Checks how single values are read out of request and answer documents, how a key is returned and
// which line-break string applies to a city. The documents are built from small text pieces that
// share one namespace attribute, and the commands run by alias on the fixture's engine. The field
// tests pass a field number and a position counted from 1. The line-break test changes files and
// cities step by step, so its steps depend on their order.
const std::string kNs = std::string(" xmlns=\"") + kAbrasf100Ns + "\"";

std::string CompNfse(const std::string& aNumero, const std::string& aData) {
    return "<CompNfse><Nfse><InfNfse><Numero>" + aNumero + "</Numero><DataEmissao>" + aData +
           "</DataEmissao></InfNfse></Nfse></CompNfse>";
}

// Must stay below kNs: objects at namespace scope in one source file are initialised from top to
// bottom, and this one reads kNs while it is built.
const std::string kConsulta =
    "<ConsultarLoteRpsResposta" + kNs + "><ListaNfse>" + CompNfse("101", "2024-03-01T10:00:00") +
    CompNfse("102", "2024-03-02T11:00:00") + "</ListaNfse></ConsultarLoteRpsResposta>";

TEST_F(CampoComumTest, ReadsTheFieldOfTheNthDocument) {
    const std::string lote = ElementXml(SignedBatch(), "EnviarLoteRpsEnvio");
    const std::string cancelamento =
        "<CancelarNfseEnvio" + kNs +
        "><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>55"
        "</Numero></IdentificacaoNfse></InfPedidoCancelamento></Pedido>"
        "</CancelarNfseEnvio>";
    struct Caso {
        std::string xml;
        int campo;
        int indice;
        std::string valor;
    };
    // Position 2 in kConsulta gives "102", the second invoice. For a value that the document holds
    // once the position does not matter: the cancellation has a single number and still answers
    // "55" at position 4. A field that is absent gives the text "<NULL>", not an error.
    const std::vector<Caso> casos{
        {kConsulta, cacNumeroNFSe, 2, "102"},
        {kConsulta, cacDataAutorizacao, 1, "2024-03-01T10:00:00"},
        {lote, cacQuantidadeRps, 3, "3"},
        {lote, cacCpfCnpjPrestador, 1, "11222333000181"},
        {lote, cacNumeroRps, 3, "3"},
        {lote, cacSerieRps, 3, "B"},
        {lote, cacTipoRps, 2, "1"},
        {lote, cacCpfCnpjTomador, 1, "52998224725"},
        {lote, cacNomeTomador, 1, "Jose da Silva"},
        {cancelamento, cacNumeroNFSe, 4, "55"},
        // Absent field.
        {lote, cacNomeTomador, 2, "<NULL>"},
        // The document a SOAP answer carries escaped.
        {SoapEnvelope("<r>" + XmlEscape(kConsulta) + "</r>"), cacNumeroNFSe, 1, "101"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::to_string(caso.campo) + "/" + std::to_string(caso.indice));
        EXPECT_EQ(Run("RetornaCampoComum", {{"XML", caso.xml},
                                            {"CampoComum", std::to_string(caso.campo)},
                                            {"Indice", std::to_string(caso.indice)}}),
                  caso.valor);
    }
}

TEST_F(CampoComumTest, RefusesWhatItCannotAnswer) {
    // 9 and -1 lie just outside the valid range, and 256 would turn into the valid 0 if the number
    // were cut to one byte.
    for (const char* campo : {"9", "256", "-1"})
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] {
                      Run("RetornaCampoComum", {{"XML", kConsulta}, {"CampoComum", campo}});
                  }),
                  "Valor inválido para o parâmetro CampoComum (use um valor entre 0 e 8)")
            << campo;
    // Two numbers for the same field: the cancellation's selection ignores the position.
    const std::string dois =
        "<CancelarNfseEnvio" + kNs + "><Numero>1</Numero><Numero>2</Numero></CancelarNfseEnvio>";
    // Just the start is compared, as the message goes on with the selection expression.
    EXPECT_TRUE(rtl::StartsStr(
        "Erro na seleção do campo comum: encontrado mais de um campo para o comando de "
        "seleção.\rComando: //*",
        MessageOf<EkvoNFSeException>([&] {
            Run("RetornaCampoComum", {{"XML", dois}, {"CampoComum", "3"}, {"Indice", "1"}});
        })));
    EXPECT_EQ(
        MessageOf<EkvoNFSeException>([&] {
            Run("RetornaCampoComum", {{"XML", kConsulta}, {"CampoComum", "3"}, {"Indice", ""}});
        }),
        "Parâmetro \"Indice\" não possui valor");
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] {
                  Run("RetornaChave", {{"NumeroNFSe", ""}});
              }),
              "Parâmetro \"NumeroNFSe\" não possui valor");
    // The key is the invoice number itself, returned unchanged.
    EXPECT_EQ(Run("RetornaChave", {{"NumeroNFSe", "2024000123"}}), "2024000123");
}

TEST_F(CampoComumTest, LineBreakComesFromTheCityThenTheFileByCityThenByCollection) {
    const std::string arquivo = "Esquemas/Orfeno/nfseQuebraDeLinhaIni.ini";
    // The shipped file answers for the collection.
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&#xD;&#xA;");
    // Holds a section for the city and one for the collection. ABRASFTESTE has its own, so "|"
    // wins; ABRASFIDAUTO has none and falls back to the ABRASF section, whose value is a backslash
    // and an n, not a real line break.
    Write(arquivo, "[ABRASF]\nStringQuebraLinha=\\n\n[ABRASFTESTE]\nStringQuebraLinha=|\n");
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "|");
    engine_->SetCidade("ABRASFIDAUTO");
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "\\n");

    // The city's own setting is used without the file.
    rtl::DeleteFile(dir_ + arquivo);
    // The file has to be gone first, so that the value can come from nothing but the city's own
    // setting. ABRASFTESTE has no such setting, so the same missing file makes it throw.
    engine_->SetCidade("ABRASFQUEBRA");
    EXPECT_EQ(engine_->Executar("RetornaStringQuebraDeLinha"), "&lt;br/&gt;");
    engine_->SetCidade("ABRASFTESTE");
    EXPECT_THROW(engine_->Executar("RetornaStringQuebraDeLinha"), std::exception);
}

}  // namespace
}  // namespace kvo::testing
