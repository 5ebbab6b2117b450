// The toolkit's data-driven pieces: the delimiter of generated RPS lists, the header clean-up
// list of SH3, answer status tables, the Id rewriting of the batch-signing family, and the
// request builders (credentials, named markers, municipality code, URL path segments).
#include "collections/toolkit/kvoProviderToolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoSH3Collection.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// Two outer Rps need three delimiters: one before the first, one between them and one after the
// last. The Rps nested in each declaration has the same tag name and must not be counted. An empty
// delimiter leaves the list unchanged.
TEST(ProviderToolkitTest, TheDelimiterGoesAroundAndBetweenTheOuterRpsOnly) {
    const std::string lista =
        "<ListaRps><Rps><InfDeclaracaoPrestacaoServico><Rps><N>1</N></Rps></InfDeclaracaoPrestacaoServico></Rps>"
        "<Rps><InfDeclaracaoPrestacaoServico><Rps><N>2</N></Rps></InfDeclaracaoPrestacaoServico></Rps></ListaRps>";
    EXPECT_EQ(DelimitarListaRps(lista, ""), lista);
    const std::string d = DelimitarListaRps(lista, "|");
    EXPECT_EQ(d, "<ListaRps>|<Rps><InfDeclaracaoPrestacaoServico><Rps><N>1</N></Rps></InfDeclaracaoPrestacaoServico>"
                 "</Rps>|<Rps><InfDeclaracaoPrestacaoServico><Rps><N>2</N></Rps></InfDeclaracaoPrestacaoServico>"
                 "</Rps>|</ListaRps>");
}

TEST(ProviderToolkitTest, TheHeaderCleaning) {
    struct Caso {
        std::string entrada, saida;
    };
    // The header tag is matched without regard to case and keeps its spelling. Its text is
    // unescaped or taken out of CDATA, and an XML declaration inside is dropped, since one in the
    // middle of a document would make it malformed.
    const std::vector<Caso> casos{
        {"<a>&lt;b/&gt;</a>", "<a>&lt;b/&gt;</a>"},  // no header: unchanged
        {"<r><NFSECABECMSG>&lt;x/&gt;</NFSECABECMSG></r>", "<r><NFSECABECMSG><x/></NFSECABECMSG></r>"},
        // The closing marker goes too: the answer stays XML, also with two headers.
        {"<r><nfseCabecMsg><![CDATA[<?xml version=\"1.0\" encoding=\"utf-8\"?><c/>]]></nfseCabecMsg></r>",
         "<r><nfseCabecMsg><c/></nfseCabecMsg></r>"},
        {"<r><nfseCabecMsg><![CDATA[<c>1</c>]]></nfseCabecMsg><d/><nfseCabecMsg><![CDATA[<c>2</c>]]></nfseCabecMsg></r>",
         "<r><nfseCabecMsg><c>1</c></nfseCabecMsg><d/><nfseCabecMsg><c>2</c></nfseCabecMsg></r>"},
        // A header whose text is no XML comes out as escaped text.
        {"<r><nfseCabecMsg><![CDATA[a < b]]></nfseCabecMsg></r>", "<r><nfseCabecMsg>a &lt; b</nfseCabecMsg></r>"},
    };
    for (const Caso& c : casos) {
        const std::string limpo = kvoSH3Collection::LimparCabecalho(c.entrada);
        EXPECT_EQ(limpo, c.saida) << c.entrada;
        EXPECT_TRUE(IsWellFormedXml(limpo)) << limpo;
    }
}

TEST(ProviderToolkitTest, TheFirstStatusRuleThatHoldsWins) {
    // NoExiste holds when the node is present, despite how the name may read. In the first answer
    // below Numero is absent, so rule one fails; the text rule and the Codigo rule both hold, and
    // the earlier one gives LoteNotas. With Codigo alone the third rule gives situation 3. Text
    // that is no XML and matches no rule gives "undefined" rather than an exception.
    constexpr TkvoRegraStatus regras[] = {
        {TkvoTesteStatus::NoExiste, "//*[local-name()='Numero']", "LoteNotas", "4"},
        {TkvoTesteStatus::ContemTextoSemCaixa, "convertidos com sucesso", "LoteNotas", "4"},
        {TkvoTesteStatus::NoExiste, "//*[local-name()='Codigo']", "ListaErros", "3"},
    };
    EXPECT_EQ(ClassificarResposta("<r><Codigo>1</Codigo>CONVERTIDOS COM SUCESSO</r>", regras).TipoRetorno, "LoteNotas");
    EXPECT_EQ(ClassificarResposta("<r><Codigo>1</Codigo></r>", regras).SituacaoLote, "3");
    EXPECT_EQ(ClassificarResposta("nada", regras).TipoRetorno, "undefined");
}

TEST(ProviderToolkitTest, RpsIdsAreRewrittenFromTheirNumbers) {
    const std::string lote =
        "<EnviarLoteRpsEnvio><LoteRps><ListaRps>"
        "<Rps><InfDeclaracaoPrestacaoServico Id=\"x\"><Rps><IdentificacaoRps><Numero> 15 </Numero></IdentificacaoRps>"
        "</Rps></InfDeclaracaoPrestacaoServico></Rps>"
        "<Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps/></Rps></InfDeclaracaoPrestacaoServico></Rps>"
        "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    // The number is trimmed before use, so " 15 " gives RPS_15 in place of the old Id. A
    // declaration without a number gets an empty Id, and one outside a batch is left untouched.
    const std::string xml = RegerarIdsRps(lote, "Id");
    EXPECT_NE(xml.find("<InfDeclaracaoPrestacaoServico Id=\"RPS_15\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<InfDeclaracaoPrestacaoServico Id=\"\">"), std::string::npos) << xml;
    EXPECT_EQ(RegerarIdsRps("<Outro><InfDeclaracaoPrestacaoServico Id=\"x\"/></Outro>", "Id"),
              "<Outro><InfDeclaracaoPrestacaoServico Id=\"x\"/></Outro>");
    EXPECT_NE(IncluirIdLoteRps(lote, "Id").find("<LoteRps Id=\"L1\">"), std::string::npos);
}

// ---- request builders ----------------------------------------------------------------------------

TEST(ProviderToolkitTest, TheCredentialBlockGoesWhereItIsAsked) {
    using P = TkvoPosicaoCredenciais;
    const std::vector<TkvoCredencial> credenciais{{"Login", "a<b", false}, {"Senha", "x&y"}};
    struct Caso {
        std::string xml, tag;
        P posicao;
        std::string esperado;
    };
    const std::string bloco = "<Login>a&lt;b</Login><Senha>***1***</Senha>";
    // The tag is matched by its whole local name: s:Cabecalho counts, CabecalhoX does not. An
    // empty element is opened to take the block inside. With nested elements of the same name,
    // DepoisDe waits for the closing tag of the outer one.
    const std::vector<Caso> casos{
        {"<r><CabecalhoX/><s:Cabecalho v=\"1\"><i/></s:Cabecalho></r>", "Cabecalho", P::AntesDe,
         "<r><CabecalhoX/>" + bloco + "<s:Cabecalho v=\"1\"><i/></s:Cabecalho></r>"},
        {"<r><s:Cabecalho v=\"1\"><i/></s:Cabecalho></r>", "Cabecalho", P::NoInicioDe,
         "<r><s:Cabecalho v=\"1\">" + bloco + "<i/></s:Cabecalho></r>"},
        {"<r><Cabecalho/></r>", "Cabecalho", P::NoInicioDe, "<r><Cabecalho>" + bloco + "</Cabecalho></r>"},
        {"<r><A><A/><A>t</A></A><z/></r>", "A", P::DepoisDe, "<r><A><A/><A>t</A></A>" + bloco + "<z/></r>"},
        {"<r><A/><z/></r>", "A", P::DepoisDe, "<r><A/>" + bloco + "<z/></r>"},
    };
    for (const Caso& c : casos) {
        TkvoSegredosRequisicao segredos;
        EXPECT_EQ(IncluirCredenciais(c.xml, c.tag, c.posicao, credenciais, segredos), c.esperado) << c.xml;
        EXPECT_EQ(segredos.Revelar("***1***"), "x&amp;y");
    }
    TkvoSegredosRequisicao segredos;
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { IncluirCredenciais("<r/>", "Cab", P::AntesDe, credenciais, segredos); }),
              "Não foi possível incluir as credenciais na requisição: a tag Cab não foi encontrada.");
    // The template takes one %s for each credential, in order; two credentials for a single %s
    // must raise an exception.
    EXPECT_EQ(IncluirCredenciais("t.xml", "<h u=\"%s\">%s</h>", credenciais, segredos), "<h u=\"a&lt;b\">***1***</h>");
    EXPECT_THROW(IncluirCredenciais("t.xml", "<h>%s</h>", credenciais, segredos), EkvoNFSeLoadTemplateException);
}

TEST(ProviderToolkitTest, StandInsAreRevealedAndValuesMaskedWhole) {
    TkvoSegredosRequisicao segredos;
    for (int i = 1; i <= 11; ++i) segredos.Registrar("v" + std::to_string(i));
    EXPECT_EQ(segredos.Registrar("v1"), "***1***");
    EXPECT_EQ(segredos.Revelar("***1***|***11***"), "v1|v11");
    segredos.Registrar("a&b");
    EXPECT_EQ(segredos.Mascarar("v11 v1 a&b a&amp;b"), "*** *** *** ***");
}

class ToolkitRequestTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("SH3", "ChaveCidade=da cidade\n");
    }
};

// A request whose header carries a login and a password, as the providers that take them do.
class TkvoComandoComCredenciais : public TkvoComSegredos<TkvoSOAPItem> {
public:
    std::string RetornaNomeServico() const override { return "RecepcionarLoteRps"; }
    std::string RetornaPrefixoLog() const override { return "credenciais_"; }
    TkvoServicoNfse RetornaTipoServico() const override { return ssnRecepcionarLoteRps; }
    std::string MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) override {
        const TkvoCredencial credenciais[] = {{"Login", "usuario", false}, {"Senha", "s3gr&do"}};
        return IncluirCredenciais(
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header/>"
            "<soap:Body><Pedido>1</Pedido></soap:Body></soap:Envelope>",
            "Header", TkvoPosicaoCredenciais::NoInicioDe, credenciais, Segredos());
    }
};

// The answer echoes the password: its log and the command's answer keep it masked as well.
TEST_F(ToolkitRequestTest, CredentialsReachTheWireButNeverTheLogs) {
    server_.CheckAbrasfRequests(false);  // a bare header request, not an ABRASF operation
    Responder("<Resposta>senha s3gr&amp;do recebida</Resposta>");
    auto comando = TkvoCollectionItem::Create<TkvoComandoComCredenciais>();
    comando->Execute(engine_.get());

    const std::vector<RecordedRequest> pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_NE(pedidos[0].body.find("<Login>usuario</Login><Senha>s3gr&amp;do</Senha>"), std::string::npos)
        << pedidos[0].body;
    const std::string envio = rtl::ReadFileBytes(engine_->UltimoLogEnvio());
    EXPECT_NE(envio.find("<Senha>***1***</Senha>"), std::string::npos) << envio;
    // The search uses the part of the password before its ampersand, so one check finds both the
    // raw and the escaped form.
    for (const std::string& texto : {envio, rtl::ReadFileBytes(engine_->UltimoLogResposta()), comando->Response()})
        EXPECT_EQ(texto.find("s3gr"), std::string::npos) << texto;
}

TEST_F(ToolkitRequestTest, MarkersTakeTheCitySettingThenTheProviderOne) {
    // ChaveCidade is in both places and the city's value must win, while ChaveProvedor exists just
    // for the provider. Values are escaped on the way in, and two or three # signs mark a name
    // equally.
    Write("nfseProvedores.ini", "[SH3]\nChaveCidade=do provedor\nChaveProvedor=<p&>\n");
    EXPECT_EQ(PreencherMarcadores(*engine_, "SH3", "<a>##ChaveCidade##</a><b>###ChaveProvedor###</b>"),
              "<a>da cidade</a><b>&lt;p&amp;&gt;</b>");
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { PreencherMarcadores(*engine_, "SH3", "<a>###Falta###</a>"); }),
              "O marcador ###Falta### da requisição não possui valor configurado para a cidade nem para o provedor.");
}

// The host's custom files sit over the shipped ones key by key; a city key always wins.
TEST_F(ToolkitRequestTest, ProviderSettingsReadTheCustomFilesBesideTheShippedOnes) {
    Write("nfseProvedores.ini", "[SH3]\nA=enviado\nB=enviado\nC=enviado\n");
    Write("nfseProvedorescustom.ini", "[SH3]\nB=custom\nC=custom\nD=custom\nChaveCidade=custom\n[Outra]\nE=x\n");
    Write("nfseLocaiscustom.ini", "[" + cidade_ + "]\nC=cidade custom\n");
    // C is set in three files and the city's custom one wins. ChaveCidade in the city's own file
    // beats the provider's custom value. E exists under another section, so the default comes
    // back.
    const std::vector<std::pair<std::string, std::string>> casos{
        {"A", "enviado"}, {"B", "custom"}, {"C", "cidade custom"},
        {"D", "custom"},  {"ChaveCidade", "da cidade"}, {"E", "padrão"},
    };
    for (const auto& [chave, valor] : casos) EXPECT_EQ(LerConfigProvedor(*engine_, "SH3", chave, "padrão"), valor) << chave;
    // With the shipped file gone, A falls to the default but B must still come from the custom
    // file.
    rtl::DeleteFile(dir_ + "nfseProvedores.ini");
    EXPECT_EQ(LerConfigProvedor(*engine_, "SH3", "A", "padrão"), "padrão");
    EXPECT_EQ(LerConfigProvedor(*engine_, "SH3", "B", "padrão"), "custom");
}

TEST(ProviderToolkitTest, OnlyWholeMarkersAreReplaced) {
    const auto valor = [](const std::string& n) { return n == "N" ? std::string("v") : std::string(); };
    struct Caso {
        std::string entrada, saida;
    };
    // A marker needs at least two # signs on each side. In "###N##" the sides are uneven, so the
    // spare # stays in the text: "#v".
    const std::vector<Caso> casos{
        {"##N##-###N###", "v-v"},
        {"#a## ## #N# ##N", "#a## ## #N# ##N"},
        {"###N##", "#v"},
        {"##N####N##", "vv"},
    };
    for (const Caso& c : casos) EXPECT_EQ(PreencherMarcadores(c.entrada, valor), c.saida) << c.entrada;
    EXPECT_THROW(PreencherMarcadores("<a>##X##</a>", valor), EkvoNFSeException);
}

TEST_F(ToolkitRequestTest, TheMunicipalityCodeFallsBackToExtrasThenTheCity) {
    struct Caso {
        std::string parametro, extras, codigo;
    };
    // The first value that is not blank wins and is trimmed: the parameter, then CodigoMunicipio
    // in the Extras, then the city's own code.
    const std::vector<Caso> casos{
        {" 3550308 ", "CodigoMunicipio=1", "3550308"},
        {" ", "Token=x;CodigoMunicipio= 4106902 ", "4106902"},
        {"", "CodigoMunicipio= ", "4202404"},
    };
    for (const Caso& c : casos) EXPECT_EQ(CodigoMunicipio(*engine_, c.parametro, c.extras), c.codigo) << c.extras;
}

TEST(ProviderToolkitTest, AUrlSegmentIsEncodedOrRefused) {
    // Reserved characters and the UTF-8 bytes of é are percent-encoded with lower-case hex, and a
    // single dot inside the text stays. Separators, an empty value, a lone dot and two dots in a
    // row are refused, as they could change the path.
    EXPECT_EQ(SegmentoUrl("12 3+4%é.x"), "12%203%2b4%25%c3%a9.x");
    for (const char* v : {"", ".", "a/b", "a?b", "a#b", "a\\b", "..", "x..y"})
        EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { SegmentoUrl(v); }),
                  "O valor \"" + std::string(v) + "\" não pode ser usado como parte do endereço do serviço.")
            << v;
}

}  // namespace
}  // namespace kvo::testing
