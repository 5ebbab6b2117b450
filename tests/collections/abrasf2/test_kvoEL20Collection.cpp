// The EL20 collection: its table and refusals, the unsigned requests (the batch without accents,
// the cancellation without Id), and the print link with and without the provider's client id, as
// case tables against the fake municipality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/abrasf2/kvoEL20Collection.h"
#include "collections/abrasf22_tabela.h"
#include "collections/collection_cases.h"

namespace kvo::testing {
namespace {

// An NFS-e as a query answers it, wrapped as EL's answers carry it.
const std::string kNota =
    "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse Id=\"NF55\"><Numero>55</Numero>"
    "<CodigoVerificacao>AB-12</CodigoVerificacao><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico>"
    "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico>"
    "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";

// SetUp selects EL20 without extra settings. Tests that need some, such as the print link and the
// register, call UsarColecao again with a second argument holding key=value lines.
class EL20Test : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        UsarColecao("EL20");
    }
};

TEST_F(EL20Test, TheTableIsTheAbrasf22OneWithItsFifteenRowsInOrder) {
    // TabelaSobreAbrasf22 builds the expected list from the shared ABRASF table and the rows named
    // here, so a change to the shared table is entered in one place. The comparison is by
    // position, so the order of these names matters.
    EXPECT_EQ(rtl::SplitString(engine_->ListarComandos(), ","),
              TabelaSobreAbrasf22({"EnviarLoteRPS", "CancelarNFSe", "RetornaStringQuebraDeLinha",
                                   "ConsultarLote_ViaProxy", "GerarRegisterXml", "CorrigirCaracteresXml",
                                   "AssinarXML_ViaProxy", "GerarXMLPorRQ4_ViaProxy", "Enviar_ViaProxy",
                                   "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "CancelarNota_ViaProxy",
                                   "GerarLinkImpressaoNfse", "ObterLinkImpressaoNfse", "ObterPdfExporta"}));
}

TEST_F(EL20Test, TheCaseTable) {
    // local-name() matches an element whatever its namespace or prefix. The cancellation row
    // appends to this path to reach the Id, the code and the city.
    const std::string pedido = "//*[local-name()='InfPedidoCancelamento']";
    const std::vector<CasoColecao> casos{
        {"asynchronous generation refused", "GerarXMLPorRQ4_ViaProxy", {{"ArquivoRQ4", "x.rq4"}, {"Extras", ""}}, "",
         "", {}, nullptr, &Eh<EkvoNFSeOperacaoIndisponivelException>,
         "Geração de Xml Assíncrono não suportado para EL20, utilize o modo Síncrono."},
        {"asynchronous send refused", "Enviar_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeEnvioAssincronoInexistente>, "Envio Assíncrono de NFS-e não disponível para o padrão EL20"},
        {"note query refused", "ConsultarNota_ViaProxy", {{"NumeroNota", "5"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"batch query refused", "ConsultarLote_ViaProxy", {{"Protocolo", "P1"}}, "", "", {}, nullptr,
         &Eh<EkvoNFSeOperacaoIndisponivelException>, "Essa operação não é suportada para esta cidade."},
        {"duplicate RPS number refused", "EnviarSincrono_ViaProxy",
         {{"XML", rtl::StringReplace(LoteSincrono(), "<Numero>2</Numero>", "<Numero>1</Numero>", rtl::rfNone)}},
         "", "", {}, nullptr, &Eh<EkvoNFSeException>,
         "O XML de Envio possui mais de um RPS com o mesmo número informado."},
        {"nothing is signed", "AssinarXML_ViaProxy", {{"XML", LoteSincrono()}}, "", "", {},
         [](const std::string& r) { EXPECT_EQ(r, LoteSincrono()); }},
        {"cancellation: unsigned, without Id, code 0 as 1", "CancelarNFSe",
         {{"NumeroNFSe", "55"}, {"CodigoCancelamento", "0"}}, "<CancelarNfseResposta/>", "CancelarNfse",
         {{pedido + "/@Id", "<none>"},
          {pedido + "/*[local-name()='CodigoCancelamento']", "1"},
          {pedido + "//*[local-name()='CodigoMunicipio']", "4202404"},
          {"//*[local-name()='Signature']", "<none>"}}},
        {"unified cancellation: failure and its reason", "CancelarNota_ViaProxy",
         {{"ChaveNota", "55"}, {"Extras", "Cabecalho=true"}},
         "<CancelarNfseResposta xmlns=\"" + std::string(kAbrasf204Ns) +
             "\"><ListaMensagemRetorno><MensagemRetorno><Codigo>E79</Codigo><Mensagem>Já cancelada</Mensagem>"
             "</MensagemRetorno></ListaMensagemRetorno></CancelarNfseResposta>",
         "CancelarNfse", {},
         [](const std::string& r) {
             // A refused cancellation is a normal result, not an exception: the header says false,
             // and the provider's Mensagem becomes the reason in Obs.
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Cancelada"), "false") << r;
             EXPECT_EQ(NodeText(r, "/CancelarNota/Header/Obs"), "Já cancelada") << r;
         }},
        {"character correction unwraps first", "CorrigirCaracteresXml", {{"XML", "<a><![CDATA[<b>x & y &amp; z</b>]]></a>"}},
         "", "", {}, [](const std::string& r) { EXPECT_EQ(r, "<b>x &amp; y &amp; z</b>"); }},
    };
    RodarTodos(casos);
}

TEST_F(EL20Test, TheBatchGoesOutUnsignedWithoutAccents) {
    const std::string resposta =
        "<EnviarLoteRpsSincronoResposta xmlns=\"" + std::string(kAbrasf204Ns) +
        "\"><NumeroLote>7</NumeroLote><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
        "</CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>";
    // The batch text "Manutenção &amp; suporte" must arrive as "Manutencao & suporte". The
    // ampersand looks bare because XPath returns the decoded text; on the wire it is still an
    // entity. The parentheses before [1] pick the first match in the whole document, not the first
    // within each parent.
    Rodar({"synchronous send", "EnviarSincrono_ViaProxy", {{"XML", LoteSincrono()}, {"Extras", ""}}, resposta,
           "RecepcionarLoteRpsSincrono",
           {{"(//*[local-name()='Discriminacao'])[1]", "Manutencao & suporte"},
            {"//*[local-name()='Signature']", "<none>"}},
           [&](const std::string& r) { EXPECT_EQ(r, resposta); }});
}

TEST_F(EL20Test, ThePrintLink) {
    // The field erro defaults to empty, so rows that yield a link can leave it out. The loop below
    // uses an empty erro to decide that a link is expected.
    struct Caso {
        const char* nome;
        std::string chaves;
        std::string xml;
        std::string link;
        std::string erro = {};
    };
    // The answer holds both "id" 5 and "idCliente" 77, and the expected link contains 77, which
    // proves that the right member is read. The second address answers without either of them and
    // feeds the last error row.
    server_.Route("GET", "/cliente", "", CannedAnswer::Json(R"({"id": 5, "idCliente": "77"})"));
    server_.Route("GET", "/semid", "", CannedAnswer::Json(R"({"nome": "x"})"));
    // The closing line break lets rows append their LinkImpressao setting directly after this one.
    const std::string auth = "LinkImpressaoAuth=" + server_.Url("/cliente") + "\n";
    // Without a client-id address the template gets the bare CNPJ and then the invoice's Id, or
    // the verification code when that setting is S. With one it gets three values: 77, the masked
    // CNPJ with its slash written as %2f, and AB-12. The third row wraps the note as escaped text,
    // so it must be unescaped before the search. Each error row removes one needed piece;
    // replacing "Cnpj>" throughout changes opening and closing tags together and keeps the XML
    // well formed.
    const std::vector<Caso> casos{
        {"the CNPJ and the invoice's Id", "LinkImpressao= https://el.test/nota/%s/%s \n", kNota,
         "https://el.test/nota/11222333000181/NF55"},
        {"blanks only count as no client-id address", "LinkImpressao=https://el.test/%s/%s\nLinkImpressaoAuth=  \n",
         kNota, "https://el.test/11222333000181/NF55"},
        {"the verification code in place of the Id", "LinkImpressao=https://el.test/%s?c=%s\n"
                                                     "ImpressaoLinkTipoVerificacao=S\n",
         "<x>" + XmlEscape(kNota) + "</x>", "https://el.test/11222333000181?c=AB-12"},
        {"client id first, CNPJ masked", auth + "LinkImpressao=https://el.test/%s/%s/%s\n", kNota,
         "https://el.test/77/11.222.333%2f0001-81/AB-12"},
        {"no NFS-e", "LinkImpressao=https://el.test/%s/%s\n", "<Nada/>", "",
         "Não foi possível encontrar NFS-e no XML"},
        {"no provider CNPJ", "LinkImpressao=https://el.test/%s/%s\n",
         rtl::StringReplace(kNota, "Cnpj>", "Cpf>", rtl::rfReplaceAll), "", "Erro ao obter o CNPJ do Prestador"},
        {"no invoice Id", "LinkImpressao=https://el.test/%s/%s\n",
         rtl::StringReplace(kNota, " Id=\"NF55\"", "", rtl::rfNone), "", "Erro ao obter o Id da Nota"},
        {"no verification code", auth + "LinkImpressao=https://el.test/%s/%s/%s\n",
         rtl::StringReplace(kNota, "CodigoVerificacao", "Outro", rtl::rfReplaceAll), "",
         "Erro ao obter o Codigo de Verificação do XML."},
        {"an answer without a client id", "LinkImpressaoAuth=" + server_.Url("/semid") + "\nLinkImpressao=%s%s%s\n",
         kNota, "", "Erro ao obter o link de impresssão."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each row selects the collection again with its own settings, since SetUp selected it
        // with none.
        UsarColecao("EL20", c.chaves);
        // Both aliases must give the same link, or the same error, for the same input.
        for (const char* alias : {"ObterLinkImpressaoNfse", "GerarLinkImpressaoNfse"}) {
            // When erro is set the call has to throw, so it runs inside MessageOf; otherwise the
            // returned link is compared directly.
            if (c.erro.empty()) {
                EXPECT_EQ(Run(alias, {{"XML", c.xml}}), c.link) << alias;
            } else {
                EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run(alias, {{"XML", c.xml}}); }), c.erro) << alias;
            }
        }
    }
}

// The RPS of the send log given to the register goes through the register's line-break rule.
TEST_F(EL20Test, TheRegisterTakesTheSentRpsWithItsLineBreaksAsBars) {
    // This makes #BR# the line-break mark that the register has to recognise in the text of the
    // RPS.
    UsarColecao("EL20", "LineBreak=#BR#\n");
    engine_->ConfiguracoesImpressao().SetModoImpressao(printNFSe);
    // The search text holds &amp; because the replacement works on the raw XML, not on decoded
    // values. Replacing all matches leaves the same marked text wherever the description occurs.
    const std::string log = rtl::StringReplace(LoteSincrono(), "Manutenção &amp; suporte", "linha 1#BR#linha 2",
                                               rtl::rfReplaceAll);
    const std::string registro = RegistroComRps(log);
    // The path starts from Rps, so a Discriminacao elsewhere in the register cannot satisfy the
    // check. The mark between the two lines must have become a bar: "linha 1#BR#linha 2" gives
    // "linha 1|linha 2".
    EXPECT_EQ(NodeText(registro, "//*[local-name()='Rps']//*[local-name()='Discriminacao']"), "linha 1|linha 2")
        << registro;
}

}  // namespace
}  // namespace kvo::testing
