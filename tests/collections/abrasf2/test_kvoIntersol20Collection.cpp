// INTERSOL20 against a fake service: the DPS signed over infDPS with RSA-SHA256 and Exclusive
// Canonical XML (xmlsec1, national schema) and posted as XML, the JSON answers of the send, the
// queries and the cancellation turned into the collection's templates ("null" members, error
// objects, answers sent with HTTP error statuses), and the cancellation event with its detached
// CMS signature in the header (openssl cms -verify).
#include <gtest/gtest.h>

#include "collections/abrasf2/kvoIntersol20Collection.h"
#include "collections/abrasf2/nacional_colecao_fixture.h"
#include "support/signature_oracles.h"

namespace kvo::testing {
namespace {

using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;
using kvoIntersol20Collection::TkvoIntersol20Item;

// Both arguments go into the text unescaped, so a caller passes them as they must appear in the
// XML; the "details" case of SendAnswers therefore gives its message with the less-than sign
// already escaped.
std::string Erro(const std::string& aCodigo, const std::string& aMensagem) {
    return "<ListaMensagemRetorno><MensagemRetorno><Codigo>" + aCodigo + "</Codigo><Mensagem>" + aMensagem +
           "</Mensagem></MensagemRetorno></ListaMensagemRetorno>";
}
// The same root element wraps results of ConsultarLoteRPS and ConsultarNFSe, notes and errors
// alike; send and cancellation errors come without it.
std::string Lote(const std::string& aConteudo) { return "<ConsultarLoteDps>" + aConteudo + "</ConsultarLoteDps>"; }

class Intersol20Test : public NacionalColecaoTest {
protected:
    // The base fixture goes first, because the engine has to exist before a collection is chosen.
    // The cancellation address is set before UsarColecao so that the collection is loaded with it;
    // its :chave_acesso marker is replaced by the key of the note at the time of the request.
    void SetUp() override {
        NacionalColecaoTest::SetUp();
        cancelamento_ = "/nfse/:chave_acesso/cancelar";
        UsarColecao("INTERSOL20");
    }
    // Feeds the JSON straight to the converter of send answers, with no route and no HTTP request.
    // The answer cases thus test the conversion alone, while the tests that use Run cover the way
    // through the transport.
    std::string Envio(const std::string& aJson) { return TkvoIntersol20Item::MontarRespostaEnvioIntersol20(*engine_, aJson); }
    std::string Cancelamento(const std::string& aJson) {
        return TkvoIntersol20Item::MontarRespostaCancelamentoIntersol20(*engine_, aJson);
    }
};

// Checks which command class stands behind each alias, then that the query by RPS is refused
// locally with its own message.
TEST_F(Intersol20Test, TableReplacesTheNationalCommands) {
    const std::pair<const char*, const char*> linhas[] = {
        {"AssinarXML", "TkvoAssinar_Intersol20_SignerX"},
        {"AssinarXML_ViaProxy", "TkvoAssinar_Intersol20_SignerX"},
        {"EnviarLoteRPS", "TkvoEnviarDpsIntersol20"},
        {"ConsultarNFSe", "TkvoConsultarNFSeIntersol20"},
        {"ConsultarNFSePorRPS", "TkvoConsultarNFSePorRpsIntersol20"},
        {"ConsultarLoteRPS", "TkvoConsultarLoteRpsIntersol20"},
        {"CancelarNFSe", "TkvoCancelarNFSeIntersol20"},
    };
    // EXPECT_STREQ compares the characters of the two names; comparing the pointers would say
    // nothing about the class. The alias is printed to tell which row failed.
    for (const auto& [alias, classe] : linhas) EXPECT_STREQ(engine_->Comando(alias).ClassName(), classe) << alias;
    // The two signing aliases share a class but must be two separate command objects, so the
    // addresses have to differ.
    EXPECT_NE(&engine_->Comando("AssinarXML"), &engine_->Comando("AssinarXML_ViaProxy"));
    EXPECT_EQ(MessageOf<EkvoNFSeOperacaoIndisponivelException>(
                  [&] { Run("ConsultarNFSePorRPS", {{"NumeroRPS", "1"}, {"SerieRPS", "1"}}); }),
              "Consulta de NFS-e por RPS não disponível para o padrão Intersol20.");
    // The refusal must come before anything is posted, and the fake server would have recorded a
    // request.
    EXPECT_TRUE(server_.Requests().empty());
}

// One signed DPS goes through the whole test: signature, schema and algorithms are checked on the
// text as signed, then the same text is sent and its signature is checked once more as received.
TEST_F(Intersol20Test, TheDpsIsSignedWithRsaSha256AndExclusiveCanonicalXmlAndPostedAsXml) {
    const std::string dps = DpsAssinada();
    const CommandResult assinatura = VerificarAssinatura(dps, "infDPS");
    EXPECT_TRUE(assinatura.ok) << assinatura.output << dps;
    const CommandResult esquema = ValidarEsquema(dps, "DPS_v1.01.xsd");
    EXPECT_TRUE(esquema.ok) << esquema.output;
    // A verifier accepts whatever supported algorithm the document names, so a valid signature
    // alone would not show which ones were used. The three addresses are therefore compared one by
    // one.
    EXPECT_EQ(NodeText(dps, "//*[local-name()='SignatureMethod']/@Algorithm"),
              "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
    EXPECT_EQ(NodeText(dps, "//*[local-name()='DigestMethod']/@Algorithm"), "http://www.w3.org/2001/04/xmlenc#sha256");
    EXPECT_EQ(NodeText(dps, "//*[local-name()='CanonicalizationMethod']/@Algorithm"),
              "http://www.w3.org/2001/10/xml-exc-c14n#");

    // The protocol value is the word NULL in capitals with blanks around it, and it has to count
    // as absent; otherwise the answer would be a protocol template, as in the first case of
    // SendAnswers. With no protocol the note itself is the result, and the XML declaration put
    // before it here must be gone from what Run returns.
    nlohmann::ordered_json resposta = {{"numero_protocolo", " NULL "}, {"xml_nota", "<?xml version=\"1.0\"?>" + NfseTeste()}};
    server_.Route("POST", "/dps", "", CannedAnswer::Json(resposta.dump()));
    EXPECT_EQ(Run("EnviarLoteRPS", {{"XML", dps}, {"Extras", "Senha=chave"}}), NfseTeste());
    const RecordedRequest pedido = UnicoPedido();
    EXPECT_EQ(pedido.Header("Content-Type"), "application/xml");
    // The Senha extra becomes the whole Authorization value, with no scheme word before it.
    EXPECT_EQ(pedido.Header("Authorization"), "chave");
    // Verified again on the posted body, since any change to the content of infDPS on its way out
    // would break the digest even though the DPS was valid when signed.
    EXPECT_TRUE(VerificarAssinatura(pedido.body, "infDPS").ok) << pedido.body;
}

// Runs the send converter over answers that differ in which members they carry, so the table also
// records which member takes precedence.
TEST_F(Intersol20Test, SendAnswers) {
    struct Caso {
        const char* nome;
        std::string json;
        std::string esperado;
    };
    const std::string processando = "NFS-e ainda em processamento na ADN, aguarde novo retorno.";
    // A protocol outranks the note: the first case ignores its xml_nota and reports processing. An
    // empty object gives the same template with empty elements. Details are joined to the message
    // with a dash unless they repeat it in another letter case, so FALHOU adds nothing to Falhou.
    // With an error list, the entries E1 and E2 are reported and the outer code E0 is dropped.
    // Text that is not JSON comes back unchanged.
    const Caso casos[] = {
        {"the protocol wins", R"({"numero_protocolo":"P1","numero_nota":"5","chave_acesso":"K","xml_nota":"<NFSe/>"})",
         "<EnviarLoteRpsResposta><Protocolo>P1</Protocolo><NumeroNfse>5</NumeroNfse><ChaveAcesso>K</ChaveAcesso>"
         "<Mensagem>" + processando + "</Mensagem></EnviarLoteRpsResposta>"},
        {"neither", "{}",
         "<EnviarLoteRpsResposta><Protocolo></Protocolo><NumeroNfse></NumeroNfse><ChaveAcesso></ChaveAcesso>"
         "<Mensagem>" + processando + "</Mensagem></EnviarLoteRpsResposta>"},
        {"details repeating the message", R"({"codigo_erro":"E1","mensagem":"Falhou","detalhes":"FALHOU"})",
         Erro("E1", "Falhou")},
        {"details", R"({"codigo_erro":"E1","mensagem":"Falhou","detalhes":"a < b"})", Erro("E1", "Falhou - a &lt; b")},
        {"error list", R"({"codigo_erro":"E0","erros":[{"codigo":"E1","mensagem":"a"},{"codigo":"E2","mensagem":"b"}]})",
         "<ListaMensagemRetorno><MensagemRetorno><Codigo>E1</Codigo><Mensagem>a</Mensagem></MensagemRetorno>"
         "<MensagemRetorno><Codigo>E2</Codigo><Mensagem>b</Mensagem></MensagemRetorno></ListaMensagemRetorno>"},
        {"no JSON", "<html/>", "<html/>"},
    };
    for (const Caso& c : casos) EXPECT_EQ(Envio(c.json), c.esperado) << c.nome;
    // A blank answer becomes an error entry instead of an exception. Only the head of the text is
    // compared: 22 characters for the list element, 17 for the entry, 8 + 14 + 9 for the code and
    // 10 for the opening of the message make 80, so the code is fixed and the wording after it is
    // left free.
    EXPECT_TRUE(rtl::StartsStr(Erro("RESPOSTA_VAZIA", "O webservice do Intersol retornou uma resposta vazia").substr(0, 80),
                               Envio("  ")));
    // Broken JSON raises an exception, unlike the HTML text above, which is passed through.
    EXPECT_THROW(Envio("{x"), EkvoNFSeException);
}

// Covers the batch query over HTTP, its missing protocol, and a query by key that gets an empty
// answer.
TEST_F(Intersol20Test, QueriesAnswerInsideTheBatchDocument) {
    // The nota object is left open on purpose: the case that uses it appends xml_nota and then the
    // closing brace, which puts the XML inside the invoice object. It also holds a number and a
    // null, to show how values other than strings are written.
    const std::string nota = R"("nota":{"chave_acesso":"K","numero":"5","serie_dps":"1","numero_dps":"25",)"
                             R"("status":"emitida","codigo_situacao_nfse":100,"data_emissao":"2024-05-10",)"
                             R"("data_cancelamento":null,"prestador_cpf_cnpj":"11222333000181",)"
                             R"("prestador_inscricao_municipal":"12345")";
    // Invoice members come first, then those of the protocol. The number 100 is written as plain
    // text, the null cancellation date gives an empty element, and so do the protocol's message
    // and date, which the answer does not contain at all.
    const std::string dados =
        "<DadosConsulta><ChaveAcesso>K</ChaveAcesso><Numero>5</Numero><SerieDps>1</SerieDps><NumeroDps>25</NumeroDps>"
        "<Status>emitida</Status><CodigoSituacao>100</CodigoSituacao><DataEmissao>2024-05-10</DataEmissao>"
        "<DataCancelamento></DataCancelamento><PrestadorCpfCnpj>11222333000181</PrestadorCpfCnpj>"
        "<PrestadorInscricaoMunicipal>12345</PrestadorInscricaoMunicipal><NumeroProtocolo>P1</NumeroProtocolo>"
        "<StatusProtocolo>aprovado</StatusProtocolo><MensagemRetorno></MensagemRetorno>"
        "<DataProtocolo></DataProtocolo></DadosConsulta>";
    struct Caso {
        const char* nome;
        CannedAnswer resposta;
        std::string esperado;
    };
    // The rejected status alone is not enough: without a nota object the answer is still reported
    // as being processed, and with one, even if its number is null, it becomes REJEITADO. That
    // case also spells the status with a capital R. The last case shows that the JSON body is read
    // even when it arrives with HTTP status 404.
    const Caso casos[] = {
        {"the XML inside the invoice object",
         CannedAnswer::Json("{" + nota + ",\"xml_nota\":\"<NFSe/>\"},\"protocolo\":{\"numero_protocolo\":\"P1\",\"status\":\"aprovado\"}}"),
         Lote("<NFSe/>" + dados)},
        {"no invoice, rejected protocol", CannedAnswer::Json(R"({"protocolo":{"status":"rejeitado"}})"),
         Lote(Erro("EM_PROCESSAMENTO", "NFS-e ainda em processamento na ADN, aguarde novo retorno."))},
        {"invoice without XML, rejected protocol",
         CannedAnswer::Json(R"({"nota":{"numero":null},"protocolo":{"status":"Rejeitado"}})"),
         Lote(Erro("REJEITADO", "A DPS foi rejeitada pela ADN. Consulte o protocolo para mais detalhes."))},
        {"an error sent with an HTTP status", CannedAnswer::Json(R"({"codigo_erro":"404","mensagem":"Nao encontrado"})", 404),
         Lote(Erro("404", "Nao encontrado"))},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Every case queries the same path, so the earlier requests are dropped to leave
        // UnicoPedido with just the one of this case.
        server_.ClearRequests();
        server_.Route("GET", "/lote/P1", "", c.resposta);
        EXPECT_EQ(Run("ConsultarLoteRPS", {{"PROTOCOLO", "P1"}}), c.esperado);
        EXPECT_EQ(UnicoPedido().path, "/lote/P1");
    }
    // The missing parameter is reported with the text of the operation in front of it, so both
    // parts of the message are compared.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("ConsultarLoteRPS", {{"PROTOCOLO", ""}}); }),
              "Ocorreu um erro ao consultar o lote (protocolo): Parâmetro \"PROTOCOLO\" não possui valor");

    // The key given as NumeroNFSe becomes the last part of the path. A 404 without a body must end
    // as an error list inside the batch element, not as an exception.
    server_.Route("GET", "/nfse/" + kChaveTeste, "", CannedAnswer::Empty(404));
    const std::string vazia = Run("ConsultarNFSe", {{"NumeroNFSe", kChaveTeste}});
    EXPECT_TRUE(rtl::StartsStr(Lote("<ListaMensagemRetorno><MensagemRetorno><Codigo>RESPOSTA_VAZIA</Codigo>").substr(0, 60),
                               vazia))
        << vazia;
}

// Follows one cancellation from the parameters to the posted bytes and their signature, then
// checks the XML and JSON builders directly.
TEST_F(Intersol20Test, CancellationPostsTheJsonEventWithItsDetachedCmsSignature) {
    const std::string caminho = "/nfse/" + kChaveTeste + "/cancelar";
    // The processing time is a single blank and has to be treated as missing, so the DataHora of
    // the result is taken from data_hora_evento.
    server_.Route("POST", caminho, "", CannedAnswer::Json(R"({"status":"OK","data_hora_processamento":" ","data_hora_evento":"2024-05-11T10:00:00"})"));
    EXPECT_EQ(Run("CancelarNFSe", {{"NumeroNFSe", kChaveTeste}, {"CodigoCancelamento", "01"},
                                   {"MotivoCancelamento", "Erro \"grave\"\nna <nota>"}}),
              "<EventoCancelamento><DataHora>2024-05-11T10:00:00</DataHora><Mensagem>Evento de cancelamento registrado "
              "com sucesso. Consulte a NFS-e para verificar o status do cancelamento.</Mensagem></EventoCancelamento>");
    const RecordedRequest pedido = UnicoPedido();
    EXPECT_EQ(pedido.path, caminho);
    EXPECT_EQ(pedido.Header("Content-Type"), "application/json");
    // The body is compared byte for byte because the signature covers exactly these bytes. The
    // real line break of the motive appears here as a backslash and an n, the quotes gain a
    // backslash, and the angle brackets stay as they are. The reason code 01 has been turned into
    // the word outros.
    EXPECT_EQ(pedido.body, R"({"tipo_evento":"cancelamento","codigo_motivo_cancelamento":"outros",)"
                           R"("descricao_motivo_cancelamento":"Erro \"grave\"\nna <nota>"})");
    SignatureOracles oraculos;
    EXPECT_TRUE(oraculos.CmsSignatureVerifies(pedido.Header("X-Evento-Assinatura"), pedido.body));
    // One added blank must make the check fail; this shows that the signature is really tied to
    // the body and that the oracle does not accept just anything.
    EXPECT_FALSE(oraculos.CmsSignatureVerifies(pedido.Header("X-Evento-Assinatura"), pedido.body + " "));

    // In the XML form the code is kept as given, without the translation into words that the JSON
    // form makes, and the motive is escaped, quotes included.
    EXPECT_EQ(TkvoIntersol20Item::MontarXmlCancelamento("K", "1", "a & \"b\""),
              "<CancelarNfseEnvio><ChaveAcesso>K</ChaveAcesso><CodigoCancelamento>1</CodigoCancelamento>"
              "<MotivoCancelamento>a &amp; &quot;b&quot;</MotivoCancelamento></CancelarNfseEnvio>");
    // The code is matched as text, not as a number: 1 has a word of its own, but 01 falls to
    // outros, as does an empty code.
    for (const auto& [codigo, palavra] : {std::pair{"1", "erro_na_emissao"}, std::pair{"2", "servico_nao_prestado"},
                                          std::pair{"01", "outros"}, std::pair{"", "outros"}})
        EXPECT_NE(TkvoIntersol20Item::MontarJsonCancelamento(codigo, "m").find(palavra), std::string::npos) << codigo;
}

TEST_F(Intersol20Test, CancellationAnswers) {
    // The text used when the answer carries no description of its own; the cases with descricao or
    // mensagem_retorno show it being replaced.
    const std::string rejeitado =
        "O evento de cancelamento foi rejeitado ou retornou erro na ADN. Consulte a NFS-e para mais detalhes.";
    // The status is recognized in lower case, yet the code is reported in capitals.
    EXPECT_EQ(Cancelamento(R"({"status":"nok"})"), Erro("NOK", rejeitado));
    EXPECT_EQ(Cancelamento(R"({"status":"NOK","descricao":"x"})"), Erro("NOK", "x"));
    EXPECT_EQ(Cancelamento(R"({"status_evento":"ERRO_REPROCESSAMENTO"})"), Erro("ERRO_REPROCESSAMENTO", rejeitado));
    // The answer's own return code and message take the place of the status and the default text;
    // without them, as in the case before, the status itself serves as the code.
    EXPECT_EQ(Cancelamento(R"({"status_evento":"rejeitado","codigo_retorno":"R1","mensagem_retorno":"m"})"),
              Erro("R1", "m"));
    EXPECT_EQ(Cancelamento("<html/>"), "<html/>");

    // An address without the marker is used as it is.
    cancelamento_ = "/cancelamento";
    // SetUp has already loaded the collection with the address that holds the marker, so it is
    // loaded again for the engine to take the new one.
    UsarColecao("INTERSOL20");
    server_.Route("POST", "/cancelamento", "", CannedAnswer::Json(R"({"status":"NOK"})", 422));
    // The rejection is read from the JSON although it came with HTTP status 422. Neither a reason
    // code nor a motive is given, and the request is still sent.
    EXPECT_EQ(Run("CancelarNFSe", {{"NumeroNFSe", kChaveTeste}}), Erro("NOK", rejeitado));
}

}  // namespace
}  // namespace kvo::testing
