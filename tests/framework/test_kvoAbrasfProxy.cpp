// The unified commands of the ABRASF 1.0 collection against the fake municipality: the
// signing of a generated batch, the asynchronous and synchronous sends with their protocol,
// failure and header answers, the batch query with its header, the NFS-e queries, and the
// cancellation given by a key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "abrasf_consultas_fixture.h"
#include "framework/kvoAbrasfProxyConsultas.h"
#include "foundation/kvoNFSeUtils.h"
#include "support/signature_oracles.h"

namespace kvo::testing {
namespace {

using Parametros = std::vector<std::pair<std::string, std::string>>;

// A batch of the ABRASF 1.0 layout as the generation gives it: with accents and Ids.
const std::string kLoteGerado = std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf100Ns + "\">\n" +
                                "  <LoteRps id=\"L1\">\n"
                                "    <NumeroLote>7</NumeroLote>\n"
                                "    <ListaRps>\n"
                                "      <Rps><InfRps id=\"R1\"><Discriminacao>Manutenção"
                                "</Discriminacao></InfRps></Rps>\n"
                                "      <Rps><InfRps id=\"R2\"><Discriminacao>Instalação"
                                "</Discriminacao></InfRps></Rps>\n"
                                "    </ListaRps>\n"
                                "  </LoteRps>\n"
                                "</EnviarLoteRpsEnvio>";

// A batch of the ABRASF 1.0 layout as the unified send receives it, valid for the 1.00 schema the
// test municipality checks (unsigned: the unified send posts the batch it is given).
const std::string kLoteAssinado =
    std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf100Ns +
    "\"><LoteRps id=\"L1\"><NumeroLote>7</NumeroLote><Cnpj>11222333000181</Cnpj>"
    "<InscricaoMunicipal>12345</InscricaoMunicipal><QuantidadeRps>1</QuantidadeRps><ListaRps><Rps>"
    "<InfRps id=\"R1\"><IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
    "<DataEmissao>2024-05-10T09:30:00</DataEmissao><NaturezaOperacao>1</NaturezaOperacao>"
    "<OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivadorCultural>2</IncentivadorCultural>"
    "<Status>1</Status><Servico><Valores><ValorServicos>100.00</ValorServicos><IssRetido>2</IssRetido></Valores>"
    "<ItemListaServico>01.07</ItemListaServico><Discriminacao>Suporte</Discriminacao>"
    "<CodigoMunicipio>4202404</CodigoMunicipio></Servico><Prestador><Cnpj>11222333000181</Cnpj></Prestador>"
    "</InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";

// The issued note is 101 and the cancelled one 99. The numbers differ so that a header listing 101
// as cancelled, by picking up the first Numero in the answer, would be noticed.
const std::string kNotas =
    "<ConsultarLoteRpsResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse></Nfse>"
    "<NfseCancelamento><Confirmacao><Pedido><InfPedidoCancelamento><IdentificacaoNfse><Numero>99</Numero>"
    "</IdentificacaoNfse></InfPedidoCancelamento></Pedido></Confirmacao></NfseCancelamento></CompNfse>"
    "</ListaNfse></ConsultarLoteRpsResposta>";
// An error list with a code and a message but no notes, for the answers that must be classed as a
// failure.
const std::string kErros =
    "<ConsultarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E4</Codigo>"
    "<Mensagem>Lote não encontrado</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
    "</ConsultarLoteRpsResposta>";
// Holds neither notes nor errors. Its Situacao is 2 while the header expected for it says 1, which
// shows that the header's situation is derived from the content and not copied.
const std::string kIndefinida = "<ConsultarLoteRpsResposta><Situacao>2</Situacao></ConsultarLoteRpsResposta>";

class ProxyTest : public ConsultasTest {
protected:
    // The full name of the answer log of the plain send of batch 7.
    std::string LogRespostaEnvio() const {
        // Valid only after the send has run and when the Log folder was emptied before it, because
        // the file name is not known in advance and a second log would make it ambiguous.
        const std::vector<std::string> logs = Logs("_7_enviar_lote_rps_resposta.xml");
        // With any count other than one it returns a text such as "<0 logs>". That can never equal
        // a path, so the comparison fails and shows the count.
        return logs.size() == 1 ? dir_ + "Log/" + logs[0] : "<" + std::to_string(logs.size()) + " logs>";
    }
};

// ---- AssinarXML_ViaProxy -----------------------------------------------------------------------

TEST_F(ProxyTest, SigningSignsEveryRpsAndTheBatchOfTheCorrectedCompactedXml) {
    // The input has line breaks, accents and two RPS. Correction and compaction must come before
    // the signing, since changing the text afterwards would break the digests.
    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", kLoteGerado}});
    // Two RPS and one batch make three signatures, and all of them must verify in the returned
    // text.
    EXPECT_TRUE(VerifiesAll(assinado, 3));
    const xml::Document documento(assinado);
    // Each RPS signature follows its declaration; the batch signature follows the batch.
    EXPECT_EQ(documento.SelectNodes("//*[local-name()='Rps']/*[local-name()='Signature']").Count(), 2);
    // Only children of the root are counted here, so the RPS signatures deeper in the tree do not
    // add to the number.
    EXPECT_EQ(documento.SelectNodes("/*/*[local-name()='Signature']").Count(), 1);
    EXPECT_NE(assinado.find("Manutencao"), std::string::npos);  // the engine removes accents
}

TEST_F(ProxyTest, SigningWithBothSwitchesOffReturnsTheCompactedXmlUnsigned) {
    Cidade("ABRASFSEMID");
    // The whole text is compared, so the row fixes three things together: no blanks between
    // elements, Manutenção turned into Manutencao, and no Signature element. The corrections
    // therefore apply even when nothing is signed.
    EXPECT_EQ(Run("AssinarXML_ViaProxy", {{"XML", kLoteGerado}}),
              std::string("<EnviarLoteRpsEnvio xmlns=\"") + kAbrasf100Ns +
                  "\"><LoteRps id=\"L1\"><NumeroLote>7</NumeroLote><ListaRps><Rps>"
                  "<InfRps id=\"R1\"><Discriminacao>Manutencao</Discriminacao></InfRps></Rps>"
                  "<Rps><InfRps id=\"R2\"><Discriminacao>Instalacao</Discriminacao></InfRps></Rps>"
                  "</ListaRps></LoteRps></EnviarLoteRpsEnvio>");
}

// The sample RQ4 batch generated by the unified generation and signed by the unified signing:
// every RPS and the batch carry a signature that xmlsec1 accepts where it stands, and the
// signed batch still matches the official schema.
TEST_F(ProxyTest, AGeneratedBatchLeavesTheSigningWithEveryRpsAndTheBatchSigned) {
    // Must come first, so that the schemas are in the test's folder when the commands run. Called
    // without options, the copy takes the files of the directory but not its subdirectories, and
    // it throws if it fails.
    std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF", dir_ + "Esquemas/ABRASF");
    const std::string gerado = Run("GerarXMLPorRQ4_ViaProxy",
                                   {{"ArquivoRQ4", rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4")}});
    // Stops here if the sample does not give three RPS, because the counts of signatures below are
    // worked out from that number.
    ASSERT_EQ(CountNodes(gerado, "//*[local-name()='InfRps']"), 3) << gerado;

    const std::string assinado = Run("AssinarXML_ViaProxy", {{"XML", gerado}});
    // Three RPS and the batch give four. It is asserted before the loop so that no signature index
    // is asked for that does not exist.
    ASSERT_EQ(CountSignatures(assinado), 4) << assinado;
    const std::string ns = kAbrasf100Ns;
    // XML gives an attribute named id no special meaning without a DTD. The verifier has to be
    // told which elements carry it, or the references "#..." of the signatures could not be
    // resolved.
    const std::vector<SignatureOracles::IdAttr> ids{{"id", ns + ":InfRps"}, {"id", ns + ":LoteRps"}};
    const SignatureOracles oraculo;
    // The index starts at 1, and each signature is checked separately in the complete document, so
    // a failure names the one that does not hold.
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(oraculo.XmlSignatureVerifies(assinado, i, ids)) << "signature " << i;
    EXPECT_EQ(CountNodes(assinado, "//*[local-name()='Rps']/*[local-name()='Signature']"), 3);
    EXPECT_EQ(CountNodes(assinado, "/*/*[local-name()='Signature']"), 1);
    // Signing adds elements, so the schema is checked on the signed batch: a signature in the
    // wrong place could verify and still be refused here.
    const CommandResult schema = ValidateSchema(assinado);
    EXPECT_TRUE(schema.ok) << schema.output << assinado;
}

TEST_F(ProxyTest, SigningRefusesWhatItCannotSign) {
    // Only the second RPS loses its Id. The first could be signed, yet the command must refuse the
    // batch as a whole and not return it partly signed.
    const std::string semId = rtl::StringReplace(kLoteGerado, " id=\"R2\"", "", rtl::rfNone);
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] { Run("AssinarXML_ViaProxy", {{"XML", semId}}); }),
              "Atributo \"id\" não encontrado no nó InfRps.");
    // The city signs its RPS: a document without them is refused, never returned unsigned.
    const std::string semRps = "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd\">"
                               "<LoteRps id=\"L1\"><NumeroLote>1</NumeroLote></LoteRps></EnviarLoteRpsEnvio>";
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] { Run("AssinarXML_ViaProxy", {{"XML", semRps}}); }),
              "Não foi possível encontrar o nó XML a ser assinado");
    // An empty document is stopped by the parameter check, with another exception class than the
    // refusals of the signing itself.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("AssinarXML_ViaProxy", {{"XML", ""}}); }),
              "Parâmetro \"XML\" não possui valor");
    // Two RPS with one Id: signing by that Id would leave one of them unsigned.
    const std::string repetido = rtl::StringReplace(kLoteGerado, " id=\"R2\"", " id=\"R1\"", rtl::rfNone);
    // The message names the repeated Id, so the user can find the two RPS in the batch.
    EXPECT_EQ(MessageOf<EkvoNFSeSignatureException>([&] { Run("AssinarXML_ViaProxy", {{"XML", repetido}}); }),
              "Foram encontrados mais de um nó com o atributo id igual a R1");
}

// ---- Enviar_ViaProxy ---------------------------------------------------------------------------

TEST_F(ProxyTest, TheAsynchronousSendAnswersTheProtocolOrPointsAtTheAnswerLog) {
    // The command has two results: the bare protocol number, or "-1;" followed by the full path of
    // the answer log, where the caller can read what the municipality said.
    struct Caso {
        const char* nome;
        CannedAnswer resposta;
        bool aceito;
    };
    // The protocol is passed as a complete element and not as a number, so a row can change the
    // spelling of the tag as well as the value.
    const auto resposta = [](const std::string& protocolo) {
        return "<EnviarLoteRpsResposta><NumeroLote>7</NumeroLote>" + protocolo + "</EnviarLoteRpsResposta>";
    };
    // Protocol 0 counts as a refusal just like a missing one. The CDATA row shows that the
    // protocol is also found when the answer travels as text inside the envelope.
    const std::vector<Caso> casos{
        {"protocol", CannedAnswer::Success(SoapEnvelope(resposta("<Protocolo>123</Protocolo>"))), true},
        {"protocol in CDATA", CannedAnswer::CData(resposta("<Protocolo>123</Protocolo>")), true},
        {"protocol 0", CannedAnswer::Success(SoapEnvelope(resposta("<protocolo>0</protocolo>"))), false},
        {"no protocol", CannedAnswer::ErrorList({{"E10", "RPS já informado", ""}}), false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        server_.ClearRequests();
        // LogRespostaEnvio accepts exactly one answer log, so the one left by the previous row has
        // to be removed before the send.
        rtl::RemoveTree(dir_ + "Log");
        Responder(caso.resposta);
        // The extras ask for a header in every row, yet the expected results contain none: the
        // asynchronous send answers in the same short form anyway.
        const std::string retorno = Run("Enviar_ViaProxy", {{"XML", kLoteAssinado}, {"Extras", "Cabecalho=true"}});
        // The expected path is looked up after Run has returned, because the log it points to is
        // written during the send.
        EXPECT_EQ(retorno, caso.aceito ? "123" : "-1;" + LogRespostaEnvio());
        // The batch goes out as the data part of the operation's request element, unchanged.
        EXPECT_NE(ElementXml(Pedido().body, "RecepcionarLoteRpsRequest"), "");
        // Both sides are canonicalised, so differences of serialisation do not matter while any
        // change of content does.
        EXPECT_EQ(CanonicalXml(DataPart(Pedido().body)), CanonicalXml(kLoteAssinado));
    }
}

// ---- EnviarSincrono_ViaProxy -------------------------------------------------------------------

TEST_F(ProxyTest, TheSynchronousSendAnswersTheContentTheHeaderOrTheFailure) {
    // One issued note is enough for the answer to be classed as LoteNotas.
    const std::string notas =
        "<EnviarLoteRpsSincronoResposta><ListaNfse><CompNfse><Nfse><InfNfse><Numero>101</Numero></InfNfse>"
        "</Nfse></CompNfse></ListaNfse></EnviarLoteRpsSincronoResposta>";
    // The error has a code and no message, so the code alone must be enough to class the answer as
    // a failure.
    const std::string erros =
        "<EnviarLoteRpsSincronoResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E10</Codigo>"
        "</MensagemRetorno></ListaMensagemRetorno></EnviarLoteRpsSincronoResposta>";
    const std::string vazia = "<EnviarLoteRpsSincronoResposta/>";
    // Builds the expected header form. The content goes in as markup and not as escaped text, so
    // the caller can read header and content in one parse.
    const auto cabecalho = [](const std::string& tipo, const std::string& xml) {
        return "<EnviarLoteSincrono><Header><TipoRetorno>" + tipo + "</TipoRetorno></Header><EnvioLoteSincrono>" +
               xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
    };
    struct Caso {
        const char* nome;
        std::string resposta;
        const char* extras;
        // A marker is used because the real failure answer contains a log name that exists only
        // after the row has run.
        std::string esperado;  // "LOG" stands for the failure answer
    };
    // "TRUE" and "true" must both switch the header on. An error takes precedence over it: the
    // last row asks for a header and still gets the failure answer. An empty answer is neither
    // success nor failure, and is reported as undefined.
    const std::vector<Caso> casos{
        {"NFS-e with header", notas, "Cabecalho=TRUE", cabecalho("LoteNotas", notas)},
        {"NFS-e without header", notas, "", notas},
        {"neither, with header", vazia, "Cabecalho=true", cabecalho("undefined", vazia)},
        {"error code, even with header", erros, "Cabecalho=true", "LOG"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        rtl::RemoveTree(dir_ + "Log");
        Responder(caso.resposta);
        const std::string retorno = Run("EnviarSincrono_ViaProxy", {{"XML", kLoteAssinado}, {"Extras", caso.extras}});
        // For the rows with content the comparison also shows that the SOAP envelope was removed,
        // since the expected text starts at the provider's own root element.
        EXPECT_EQ(retorno, caso.esperado == "LOG" ? "-1;" + LogRespostaEnvio() : caso.esperado);
    }

    // A SOAP fault is not unwrapped: without header it comes back whole.
    Responder(CannedAnswer::SoapFault("Servidor indisponível"));
    // No header is asked for here, so the fault is neither turned into "-1;" nor cut: envelope and
    // fault text must both survive for the caller to see.
    const std::string falha = Run("EnviarSincrono_ViaProxy", {{"XML", kLoteAssinado}, {"Extras", ""}});
    EXPECT_NE(falha.find("<soap:Envelope"), std::string::npos) << falha;
    EXPECT_NE(falha.find("<faultstring>Servidor indisponível</faultstring>"), std::string::npos) << falha;
}

TEST_F(ProxyTest, OneCollectionGivesTheSynchronousSendItsOwnTimeOut) {
    Responder("<EnviarLoteRpsSincronoResposta/>");
    Cidade("SEMFAZTESTE");
    // Set after the city is chosen and to a value far from the expected one, so the 4321 read
    // below can only have been put there by the send.
    engine_->SetTimeOut(90000);
    Run("EnviarSincrono_ViaProxy", {{"XML", kLoteAssinado}});
    // The engine keeps the new value after the command ends, so later commands on the same engine
    // run with it too.
    EXPECT_EQ(engine_->TimeOut(), 4321);

    // The first send left a request behind. It is cleared so that the last check speaks only of
    // the second city.
    server_.ClearRequests();
    Cidade("SEMFAZINVALIDO");
    // For this city the command must fail before it posts anything. Only the exception class is
    // fixed, not its text.
    EXPECT_NE(MessageOf<EkvoNFSeUnknownException>(
                  [&] { Run("EnviarSincrono_ViaProxy", {{"XML", kLoteAssinado}}); }),
              "<no exception>");
    EXPECT_TRUE(server_.Requests().empty());
}

// ---- ConsultarLote_ViaProxy --------------------------------------------------------------------

TEST_F(ProxyTest, TheBatchQueryAnswersTheCleanedAnswerOrItsHeader) {
    // The list of cancelled notes is handed over as a whole element or as nothing, because without
    // cancelled notes the header has no empty NotasCanceladas.
    const auto cabecalho = [](const std::string& tipo, const std::string& situacao, const std::string& canceladas,
                              const std::string& xml) {
        return "<ConsultarLote><Header><TipoRetorno>" + tipo + "</TipoRetorno><SituacaoLote>" + situacao +
               "</SituacaoLote>" + canceladas + "</Header><ConsultaLote>" + xml + "</ConsultaLote></ConsultarLote>";
    };
    struct Caso {
        const char* nome;
        const char* cidade;
        CannedAnswer resposta;
        const char* extras;
        std::string esperado;
    };
    // The situation follows from the kind of answer: 4 with notes, 3 with an error list, 1 when it
    // has neither. In the first row the header lists 99, taken from the cancellation block, while
    // the content keeps both notes untouched.
    const std::vector<Caso> casos{
        {"NFS-e and a cancelled one", "ABRASFTESTE", CannedAnswer::Success(SoapEnvelope(kNotas)), "Cabecalho=true",
         cabecalho("LoteNotas", "4", "<NotasCanceladas><NumeroNfse>99</NumeroNfse></NotasCanceladas>", kNotas)},
        {"error list", "ABRASFTESTE", CannedAnswer::Success(SoapEnvelope(kErros)), "Cabecalho=TRUE",
         cabecalho("ListaErros", "3", "", kErros)},
        {"neither", "ABRASFTESTE", CannedAnswer::Success(SoapEnvelope(kIndefinida)), "Cabecalho=true",
         cabecalho("undefined", "1", "", kIndefinida)},
        {"no header", "ABRASFTESTE", CannedAnswer::Success(SoapEnvelope(kNotas)), "", kNotas},
        {"escaped answer", "ABRASFTESTE", CannedAnswer::Escaped(kIndefinida), "", kIndefinida},
        // A bare "&" is escaped; entities and character references stay as they are.
        {"ampersands", "ABRASFTESTE",
         CannedAnswer::CData("<ConsultarLoteRpsResposta><Mensagem>A & B &amp; C &lt;D&gt; &#233;</Mensagem>"
                             "</ConsultarLoteRpsResposta>"),
         "",
         "<ConsultarLoteRpsResposta><Mensagem>A &amp; B &amp; C &lt;D&gt; &#233;</Mensagem>"
         "</ConsultarLoteRpsResposta>"},
        // The provider's line break goes back to the marker of the unified text.
        {"line break", "ABRASFQUEBRA",
         CannedAnswer::Success(SoapEnvelope("<ConsultarLoteRpsResposta><Mensagem>Linha 1&lt;br /&gt;Linha 2"
                                            "</Mensagem></ConsultarLoteRpsResposta>")),
         "Cabecalho=true",
         cabecalho("undefined", "1", "",
                   "<ConsultarLoteRpsResposta><Mensagem>Linha 1|Linha 2</Mensagem></ConsultarLoteRpsResposta>")},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        server_.ClearRequests();
        // The rows use different cities, so the city is set anew each time and the one of the last
        // row is still active after the loop.
        Cidade(caso.cidade);
        Responder(caso.resposta);
        // The complete text is compared, so order, spelling and the absence of extra blanks are
        // all part of what callers may rely on.
        EXPECT_EQ(Run("ConsultarLote_ViaProxy", {{"Protocolo", "998877"}, {"Extras", caso.extras}}), caso.esperado);
        std::string protocolo;
        TryGetXPathValue(DataPart(Pedido().body), "//*[local-name()='Protocolo']", protocolo);
        // Checks the request as well as the answer: the canned answer would come back even if a
        // wrong protocol had been sent.
        EXPECT_EQ(protocolo, "998877");
    }

    // Goes back from the city of the line-break row, whose replacement of text should play no part
    // in the fault case.
    Cidade("ABRASFTESTE");
    Responder(CannedAnswer::SoapFault("Servidor indisponível"));
    const std::string falha = Run("ConsultarLote_ViaProxy", {{"Protocolo", "1"}, {"Extras", ""}});
    // As with the synchronous send, a fault is returned with its envelope and not reduced to its
    // content.
    EXPECT_NE(falha.find("<soap:Envelope"), std::string::npos) << falha;
}

// A provider's query command built on the base: it keeps one part of the batch answer.
class TConsultaListaNfse : public TkvoConsultaBase_ProxyNFSeAbrasf {
public:
    KVO_CLASS_NAME(TConsultaListaNfse)
    std::string FormatoRespostaConsulta() override { return "<Resultado>%s</Resultado>"; }
    // Selects the part of the answer that takes the place of %s in the format above. local-name()
    // is used so that it matches whatever namespace the provider declares.
    std::string ComandoRespostaConsulta(TkvoCustomNFSe&) override { return "//*[local-name()='ListaNfse']"; }

protected:
    // Only Extras is registered, because the protocol of this command arrives inside it and not as
    // a parameter of its own.
    void RegisterParams() override { Parametros().Add("Extras"); }
};

TEST_F(ProxyTest, QueriesOfProvidersKeepThePartOfTheBatchAnswerTheyName) {
    // Cut from the same constant the server answers with, so the expected part cannot drift away
    // from the input.
    const std::string lista = ElementXml(kNotas, "ListaNfse");
    auto consulta = TkvoCollectionItem::Create<TConsultaListaNfse>();
    // Extras is a list of name=value pairs divided by semicolons. The protocol is taken out by its
    // name, and the pair after it must not end up in the value.
    consulta->Parametros().SetParametroByName("Extras", "Protocolo=998877;Cabecalho=true");
    EXPECT_EQ(consulta->ObterProtocoloExtras(), "998877");

    Responder(kNotas);
    // The last argument decides the form of the result: false gives the formatted part as markup,
    // true gives it escaped. Both calls use the same canned answer, so nothing else differs.
    consulta->ExecutarConsultaLote(*engine_, "998877", false);
    EXPECT_EQ(consulta->Response(), "<Resultado>" + lista + "</Resultado>");
    consulta->ExecutarConsultaLote(*engine_, "998877", true);
    // The escaping covers the finished result, so the tags of the format are escaped together with
    // the part. Escaping before formatting would leave Resultado as markup.
    EXPECT_EQ(consulta->Response(), XmlEscape("<Resultado>" + lista + "</Resultado>"));

    // The provider's own batch situation, for the derived batch queries.
    Responder("<ConsultarSituacaoLoteRpsResposta><NumeroLote>7</NumeroLote><Situacao>4</Situacao>"
              "</ConsultarSituacaoLoteRpsResposta>");
    auto lote = TkvoCollectionItem::Create<TkvoConsultarLote_ProxyNFSeAbrasf>();
    lote->Parametros().SetParametroByName("Protocolo", "998877");
    // The command makes its own situation query with the protocol set above and returns the bare
    // value. NumeroLote is 7 and Situacao is 4, so taking the wrong element would show.
    EXPECT_EQ(lote->ComandoSituacaoLote(*engine_), "4");

    // A command that names no part of the answer cannot format it.
    auto base = TkvoCollectionItem::Create<TkvoConsultaBase_ProxyNFSeAbrasf>();
    // The base has no expression to select a part with, so formatting must raise. Returning the
    // full answer or an empty one would hide an incomplete provider class.
    EXPECT_NE(MessageOf<EkvoNFSeException>([&] { base->FormatarRespostaConsulta(*engine_, kNotas, false); }),
              "<no exception>");
}

// ---- ConsultarNota_ViaProxy, ConsultarNFSePorRPS_ViaProxy --------------------------------------

TEST_F(ProxyTest, TheNFSeQueriesReturnThePlainAnswerWhateverTheExtrasSay) {
    // The expected result keeps the envelope, unlike the batch query, which returns the cleaned
    // content.
    const std::string resposta = SoapEnvelope(kNotas);
    Responder(kNotas);
    // The extras ask for a header and the result must not have one, so these commands may accept
    // Extras but give it no effect on the answer.
    EXPECT_EQ(Run("ConsultarNota_ViaProxy", {{"NumeroNota", "42"}, {"Extras", "Cabecalho=true"}}), resposta);
    std::string numero;
    TryGetXPathValue(DataPart(Pedido().body), "//*[local-name()='NumeroNfse']", numero);
    // NumeroNota of the unified command has to arrive as NumeroNfse in the request. The answer
    // alone could not show this, since it is the same for any number.
    EXPECT_EQ(numero, "42");

    server_.ClearRequests();
    // The canned answer set at the start still serves here, as only the recorded requests were
    // cleared.
    EXPECT_EQ(Run("ConsultarNFSePorRPS_ViaProxy",
                  {{"NumeroRPS", "15"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}, {"Extras", "Cabecalho=true"}}),
              resposta);
    // The log carries the identifier of the plain RPS query, so number, series and type were all
    // passed on in that order.
    EXPECT_EQ(Logs("_15-A-1_consultar_nfse_rps_envio.xml").size(), 1u);

    // The message names NumeroNota, the parameter the caller gave, and not the name used by the
    // plain query.
    EXPECT_EQ(MessageOf<EkvoNFSeCheckParams>([&] { Run("ConsultarNota_ViaProxy", {{"NumeroNota", ""}}); }),
              "Parâmetro \"NumeroNota\" não possui valor");
}

// ---- CancelarNota_ViaProxy ---------------------------------------------------------------------

TEST_F(ProxyTest, TheCancellationByKeyAnswersThePlainAnswerOrWhetherItWasCancelled) {
    // The confirmation of the cancelled note is what marks the answer as a success; there is no
    // explicit yes or no in it.
    const std::string sucesso =
        "<CancelarNfseResposta><Cancelamento><Confirmacao><Pedido><InfPedidoCancelamento><IdentificacaoNfse>"
        "<Numero>1234</Numero></IdentificacaoNfse></InfPedidoCancelamento></Pedido></Confirmacao></Cancelamento>"
        "</CancelarNfseResposta>";
    // The message contains an escaped "&" and an escaped element name, to show what happens to
    // them on the way into the header.
    const std::string falha =
        "<CancelarNfseResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>E79</Codigo>"
        "<Mensagem>Nota já cancelada &amp; &lt;bloqueada&gt;</Mensagem></MensagemRetorno>"
        "</ListaMensagemRetorno></CancelarNfseResposta>";
    const std::string indefinida = "<CancelarNfseResposta/>";
    // Obs is present even when it is empty, unlike the list of cancelled notes in the batch query,
    // which disappears.
    const auto cabecalho = [](const std::string& cancelada, const std::string& obs, const std::string& xml) {
        return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + obs +
               "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
    };
    const auto envelope = [](const std::string& xml) { return CannedAnswer::Success(SoapEnvelope(xml)); };
    struct Caso {
        const char* nome;
        CannedAnswer resposta;
        const char* extras;
        std::string esperado;
        const char* codigo;  // CodigoCancelamento sent
    };
    // Without extras the envelope comes back whole, with a header the content is unwrapped. A code
    // missing from the extras is sent as 0. In the refused row the message is escaped again in
    // Obs; written there as plain text, "<bloqueada>" would become an element.
    const std::vector<Caso> casos{
        {"no extras", envelope(sucesso), "", SoapEnvelope(sucesso), "0"},
        {"cancelled", envelope(sucesso), "CodigoCancelamento=2;MotivoCancelamento=Erro na emissao;Cabecalho=true",
         cabecalho("true", "", sucesso), "2"},
        // The provider's message goes into the header as text.
        {"refused", CannedAnswer::CData(falha), "Cabecalho=true",
         cabecalho("false", "Nota já cancelada &amp; &lt;bloqueada&gt;", falha), "0"},
        {"neither", envelope(indefinida), "Cabecalho=true", cabecalho("undefined", "", indefinida), "0"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        server_.ClearRequests();
        Responder(caso.resposta);
        EXPECT_EQ(Run("CancelarNota_ViaProxy", {{"ChaveNota", "1234"}, {"Extras", caso.extras}}), caso.esperado);
        // The number is read inside this fragment, so that it can only be the one that identifies
        // the note.
        const std::string pedido = ElementXml(Pedido().body, "IdentificacaoNfse");
        std::string valor;
        TryGetXPathValue(pedido, "//*[local-name()='Numero']", valor);
        EXPECT_EQ(valor, "1234");
        TryGetXPathValue(pedido, "//*[local-name()='CodigoMunicipio']", valor);
        // The key 1234 says nothing about the municipality and the extras do not either, so the
        // request must carry 0 and not an empty element.
        EXPECT_EQ(valor, "0");
        // Read from the whole data part, because the code lies outside IdentificacaoNfse. The
        // variable is used again, but the value differs from the one before only where the row
        // gives a code.
        TryGetXPathValue(DataPart(Pedido().body), "//*[local-name()='CodigoCancelamento']", valor);
        EXPECT_EQ(valor, caso.codigo);
    }
}

TEST_F(ProxyTest, TheCancellationPassesTheKeyPartsToAPlainCommandThatTakesThem) {
    Cidade("ABRASFCHAVE");
    Responder("<CancelarNfseResposta/>");
    const std::string extras = "MotivoCancelamento=Erro na emissao;CodigoCancelamento=2";
    Run("CancelarNota_ViaProxy", {{"ChaveNota", "1234_ABCD"}, {"Extras", extras}});

    // The parameters stay in the plain command after the run, so they can be read here to see what
    // the unified command passed on. Fetching it through the engine gives the instance that was
    // executed.
    const TkvoParams& cancelar = engine_->Comando("CancelarNFSe").Parametros();
    // The key is divided at the underscore: 1234_ABCD gives the number 1234 and the access key
    // ABCD, while ChaveNota keeps it undivided.
    EXPECT_EQ(cancelar.GetParametroByName("NumeroNFSe"), "1234");
    EXPECT_EQ(cancelar.GetParametroByName("ChaveNota"), "1234_ABCD");
    EXPECT_EQ(cancelar.GetParametroByName("ChaveAcesso"), "ABCD");
    EXPECT_EQ(cancelar.GetParametroByName("MotivoCancelamento"), "Erro na emissao");
    EXPECT_EQ(cancelar.GetParametroByName("CodigoCancelamento"), "2");
    // Besides the single values, the list is passed on unchanged, so a provider's command can read
    // entries that the unified one does not know.
    EXPECT_EQ(cancelar.GetParametroByName("Extras"), extras);

    server_.ClearRequests();
    // An empty key gets a message of its own about the key, and not the usual one about a
    // parameter without value.
    EXPECT_EQ(MessageOf<EkvoNFSeException>([&] { Run("CancelarNota_ViaProxy", {{"ChaveNota", ""}}); }),
              "Erro ao obter valor da chave do Cancelamento de NFSe");
    // The key is judged before anything is sent, so a cancellation that cannot name its note never
    // reaches the municipality.
    EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace kvo::testing
