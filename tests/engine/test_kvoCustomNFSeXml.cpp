// The engine's XML operations and utilities: unwrapping answers, the RPS of a batch, the SOAP
// envelope, mapping-driven validation, the city's rules and the alternative layout.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/kvoCollection.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "test_kvoCustomNFSe_fixture.h"

namespace kvo::testing {
namespace {

// ---- XML operations ------------------------------------------------------------------------

TEST(CustomNFSeXml, ExtractEscapedContentKeepsEscapedLineBreaksOfTexts) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"escaped document",
              "<Retorno>&lt;Nota&gt;&lt;Texto&gt;linha um&lt;br&gt;linha dois&lt;/Texto&gt;"
              "&lt;/Nota&gt;</Retorno>",
              "<Nota><Texto>linha um&lt;br&gt;linha dois</Texto></Nota>"},
             {"upper-case tags come back in lower case",
              "<R>&lt;T&gt;a&lt;BR /&gt;b&lt;/Br&gt;c&lt;/T&gt;</R>", "<T>a&lt;br /&gt;b&lt;/br&gt;c</T>"},
             {"CDATA", "<R><![CDATA[<T>a&lt;br&gt;b</T>]]></R>", "<T>a&lt;br&gt;b</T>"},
             {"plain text with a break stays as it is", "<T>a&lt;br&gt;b</T>", "<T>a&lt;br&gt;b</T>"},
             {"carriage returns go in either case", "<T>a&#xD;b&#xd;c</T>", "<T>abc</T>"},
             {"doubly escaped brackets around a text",
              "<R>&lt;T&gt;(&amp;lt;valor&amp;gt;)&lt;/T&gt;</R>", "<T>(valor)</T>"},
         }) {
        EXPECT_EQ(TkvoCustomNFSe::ExtractEscapedContent(c.input), c.expected) << c.name;
    }
}

TEST(CustomNFSeXml, RetornaIdRPSChoosesTheIdsByTheBatchRoot) {
    struct Case {
        const char* name;
        const char* xml;
        const char* xpath;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"ABRASF batch, Id and id",
         "<EnviarLoteRpsEnvio xmlns='http://x'><LoteRps><ListaRps>"
         "<Rps><InfRps Id='R1'/></Rps><Rps><InfRps id='R2'/></Rps></ListaRps></LoteRps>"
         "</EnviarLoteRpsEnvio>",
         "", {"R1", "R2"}},
        {"root compared without case", "<gerarnfseenvio><Rps><InfRps Id='G1'/></Rps></gerarnfseenvio>",
         "", {"G1"}},
        {"complementary data",
         "<EnvioDadosComplementares><InfRPSComplementar Id='C1'/></EnvioDadosComplementares>", "",
         {"C1"}},
        {"DPS", "<DPS><infDPS Id='D1'/></DPS>", "", {"D1"}},
        {"any root holding infDPS", "<Lote><x><infDPS Id='D2'/></x></Lote>", "", {"D2"}},
        {"the caller's XPath for a known root",
         "<EnviarLoteRpsEnvio><Rps><InfRps Id='R1' Outro='O1'/></Rps></EnviarLoteRpsEnvio>",
         "//@Outro", {"O1"}},
        {"no RPS", "<EnviarLoteRpsEnvio/>", "", {}},
    };
    auto engine = TkvoNFSeGov::Create<TTestNFSe>();
    for (const Case& c : cases) {
        rtl::TStringList ids("antigo");
        engine->RetornaIdRPS(c.xml, ids, c.xpath);
        EXPECT_EQ(ids.Lines(), c.ids) << c.name;
    }
    for (const char* xpath : {"", "//@Id"}) {
        rtl::TStringList ids;
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] {
                      engine->RetornaIdRPS("<ConsultarLoteRpsEnvio Id='X'/>", ids, xpath);
                  }),
                  "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo "
                  "ListaRps do tipo complexo tcLoteRps)")
            << xpath;
    }
}

TEST(CustomNFSeXml, RpsCountAndKey) {
    EXPECT_EQ(TkvoCustomNFSe::CalcularQuantidadeRPS(
                  "<Lote xmlns='http://x'><ListaRps><Rps/><Rps/><Outro/></ListaRps></Lote>"),
              2);
    EXPECT_EQ(MessageOf<EkvoNFSeException>(
                  [] { TkvoCustomNFSe::CalcularQuantidadeRPS("<Lote><Rps/></Lote>"); })
                  .find("Parâmetro aListaRps contém XML inválido"),
              0u);

    TkvoXPath xpath;
    xpath.SetXml("<Rps><InfRps>\n  <Outro>9</Outro>\n  <IdentificacaoRps>\n    <Numero>5</Numero>\n"
                 "    <Serie>UNICA</Serie>\n    <Tipo>1</Tipo>\n  </IdentificacaoRps>\n</InfRps>"
                 "<InfRps><Numero>7</Numero></InfRps></Rps>");
    xpath.SelectNodes("//InfRps");
    auto engine = TkvoNFSeGov::Create<TTestNFSe>();
    std::string chave = "anterior";
    engine->ObterChaveIdentificacaoRps(xpath.SelectedNodes().Item(1), chave);
    EXPECT_EQ(chave, "anterior");
    engine->ObterChaveIdentificacaoRps(xpath.SelectedNodes().Item(0), chave);
    EXPECT_EQ(chave, "5UNICA1");
}

// ---- utilities of the city ---------------------------------------------------------------

TEST_F(CustomNFSeTest, EnvelopeSoapPutsTheBodyIntoTheCompactedTemplateLiterally) {
    Load("CURITIBA");
    const std::string envelope = engine_->EnvelopeSoap("<Corpo>100%d</Corpo>");
    EXPECT_EQ(envelope,
              "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<soapenv:Header/><soapenv:Body><Corpo>100%d</Corpo></soapenv:Body>"
              "</soapenv:Envelope>");
}

constexpr const char* kLoteValido =
    "<EnviarLoteRpsEnvio xmlns=\"http://lote.example/teste\"><ListaRps><Rps><Numero>1</Numero>"
    "</Rps></ListaRps></EnviarLoteRpsEnvio>";
constexpr const char* kLoteInvalido =
    "<EnviarLoteRpsEnvio xmlns=\"http://lote.example/teste\"><ListaRps><Rps><Numero>x</Numero>"
    "</Rps></ListaRps></EnviarLoteRpsEnvio>";

TEST_F(CustomNFSeTest, TheMappingFileNamesTheSchemaOfEachCommand) {
    Load("BLUMENAU");
    EXPECT_EQ(engine_->ObterArquivoXsdDoMapping("QualquerComando"), dir_ + "Esquemas/lote.xsd");

    Write("Esquemas/Mapping.txt", "[ENVIAR]\nXSDFile=lote.xsd\n[ValidarXML]\nEnviar=lote.xsd\n");
    EXPECT_EQ(engine_->ObterArquivoXsdDoMapping("enviar"), dir_ + "Esquemas/lote.xsd");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { engine_->ObterArquivoXsdDoMapping("Cancelar"); }),
              "Não foi encontrado mapeamento de XSD para o comando \"Cancelar\". Verifique a seção "
              "\"ValidarXML\" no arquivo \"" + dir_ + "Esquemas/Mapping.txt\"");

    engine_->SetMappingFileName("");
    EXPECT_EQ(MessageOf<EkvoNFSeFileNotFoundException>(
                  [&] { engine_->ObterArquivoXsdDoMapping("Enviar"); }),
              "Arquivo \"\" utilizado na validação de esquema, não foi encontrado");
}

TEST_F(CustomNFSeTest, OutgoingBatchesAreValidatedOnlyWhereTheCityAsks) {
    Load("BLUMENAU");  // ValidarEsquemaXmlEnvio=1
    EXPECT_EQ(engine_->ValidarLoteRpsParaEnvio(kLoteValido), kLoteValido);
    EXPECT_NE(MessageOf<EkvoSchemaValidationException>(
                  [&] { engine_->ValidarLoteRpsParaEnvio(kLoteInvalido); }),
              "<no exception>");
    EXPECT_NE(MessageOf<EkvoSchemaValidationException>(
                  [&] { engine_->ValidarEsquemaPorMapping(kLoteInvalido, "Enviar"); }),
              "<no exception>");

    Load("CURITIBA");  // no validation, and the mapping file is not even looked for
    rtl::DeleteFile(dir_ + "Esquemas/Mapping.txt");
    engine_->ValidarEsquemaPorMapping(kLoteInvalido, "Enviar");
    EXPECT_EQ(engine_->ValidarLoteRpsParaEnvio(kLoteInvalido), kLoteInvalido);
}

TEST_F(CustomNFSeTest, CancellationIsRefusedOnlyWhenTheCitySaysFalse) {
    struct Case {
        const char* valor;  // nullptr: key absent
        bool permitido;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, true}, {"1", true}, {"2", true}, {"talvez", true}, {"0", false},
             {"False", false}, {"FALSE", false}}) {
        Write("nfseLocais.ini", std::string("[CURITIBA]\n") +
                                    (c.valor ? std::string("CancelamentoHabilitado=") + c.valor + "\n"
                                             : std::string()));
        Load("CURITIBA");
        const std::string message =
            MessageOf<EkvoNFSeOperacaoIndisponivelException>([&] { engine_->ValidarCancelamentoHabilitado(); });
        EXPECT_EQ(message, c.permitido ? "<no exception>"
                                       : "Essa operação não é suportada para esta cidade.")
            << (c.valor ? c.valor : "(absent)");
    }
}

TEST_F(CustomNFSeTest, TheSupportedCitiesFileSaysWhichCitiesNeedTheCertificate) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        bool exige;
    };
    for (const Case& c : std::vector<Case>{
             {"no file", nullptr, false},
             {"by the city key", "<CidadesHomologadas><BLUMENAU><Certificado>True</Certificado>"
                                 "</BLUMENAU></CidadesHomologadas>", true},
             {"by the TOM name and state", "<c:CidadesHomologadas xmlns:c='http://c'><c:BLUMENAUSC>"
                                           "<c:Certificado>True</c:Certificado></c:BLUMENAUSC>"
                                           "</c:CidadesHomologadas>", true},
             {"the city key wins", "<CidadesHomologadas><BLUMENAU><Certificado>False</Certificado>"
                                   "</BLUMENAU><BLUMENAUSC><Certificado>True</Certificado>"
                                   "</BLUMENAUSC></CidadesHomologadas>", false},
             {"not listed", "<CidadesHomologadas><CURITIBAPR><Certificado>True</Certificado>"
                            "</CURITIBAPR></CidadesHomologadas>", false},
             {"no XML", "CidadesHomologadas", false},
             {"other root", "<Cidades><BLUMENAU><Certificado>True</Certificado></BLUMENAU></Cidades>",
              false},
         }) {
        rtl::DeleteFile(dir_ + "CidadesHomologadas.xml");
        if (c.file) Write("CidadesHomologadas.xml", c.file);
        Load("BLUMENAU");
        EXPECT_EQ(engine_->ExigeCertificado(), c.exige) << c.name;
    }
    engine_->SetSectionINI("NFSENACIONAL");
    EXPECT_FALSE(engine_->ExigeCertificado()) << "national component";
}

TEST_F(CustomNFSeTest, AnAlternativeLayoutHoldsTheCityOnlyWhileItsRestorerLives) {
    Load("BLUMENAU");
    EXPECT_EQ(engine_->ObterCodigoIBGE(), "4202404");
    EXPECT_EQ(engine_->UsarLayoutAlternativo("Login=x"), nullptr);
    {
        const auto restaurador = engine_->UsarLayoutAlternativo("Login=x;LayoutAlternativo= abrasf20 ");
        ASSERT_NE(restaurador, nullptr);
        EXPECT_EQ(engine_->Cidade(), "BLUMENAU.ABRASF20");
        EXPECT_EQ(engine_->ObterCodigoIBGE(), "4202404");
        EXPECT_EQ(engine_->UsarLayoutAlternativo("LayoutAlternativo=ABRASF20"), nullptr)
            << "already on its section";
    }
    EXPECT_EQ(engine_->Cidade(), "BLUMENAU");
    EXPECT_NE(MessageOf<EkvoNFSeException>(
                  [&] { engine_->UsarLayoutAlternativo("LayoutAlternativo=NENHUM"); }),
              "<no exception>");
    EXPECT_EQ(engine_->Cidade(), "BLUMENAU");
}

// ---- common fields through the collection --------------------------------------------------

class TCampoComumItem : public TkvoCollectionItem {
protected:
    void RegisterParams() override {
        Parametros().Add("XML");
        Parametros().Add("CampoComum");
        Parametros().Add("Indice");
    }
};

class TCampoComumNFSe : public TTestNFSe {
public:
    TCampoComumNFSe() : item_(TkvoCollectionItem::Create<TCampoComumItem>()) {}
    TkvoCollectionItem& Comando(const std::string& alias) override {
        EXPECT_EQ(alias, "RetornaCampoComum");
        return *item_;
    }
    std::string Executar(const std::string& alias) override {
        EXPECT_EQ(alias, "RetornaCampoComum");
        const TkvoParams& p = item_->Parametros();
        seen = p.GetParametroByName("CampoComum") + "/" + p.GetParametroByName("Indice");
        return rtl::ContainsStr(p.GetParametroByName("XML"), "<Numero>") ? "42" : "<NULL>";
    }
    std::string seen;

private:
    std::unique_ptr<TkvoCollectionItem> item_;
};

TEST(CustomNFSeCampoComum, ValuesComeFromTheCommandAndNullMeansAbsent) {
    auto engine = TkvoNFSeGov::Create<TCampoComumNFSe>();
    std::string valor = "anterior";
    EXPECT_TRUE(engine->ObterValorCampoComum("<Nfse><Numero>42</Numero></Nfse>", cacNumeroNFSe, 2,
                                             valor));
    EXPECT_EQ(valor, "42");
    EXPECT_EQ(engine->seen, "3/2");
    EXPECT_FALSE(engine->ObterValorCampoComum("<Nfse/>", cacDataAutorizacao, 1, valor));
    EXPECT_EQ(valor, "");
    EXPECT_EQ(engine->seen, "8/1");
}

}  // namespace
}  // namespace kvo::testing
