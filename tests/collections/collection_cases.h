// The case-table harness of the provider collections: a test city on one collection over the
// shipped ABRASF 2.x templates and schemas, the fake municipality with its service checks, and
// one table row per case (alias, parameters, canned answer, expected request parts by XPath,
// expected answer or refusal).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collections/provider_schema_check.h"
#include "framework/framework_fixture.h"
#include "framework/golden.h"

namespace kvo::testing {

inline constexpr const char* kAbrasf204Ns = "http://www.abrasf.org.br/nfse.xsd";
inline constexpr const char* kNacionalNs = "http://www.sped.fazenda.gov.br/nfse";

template <class E>
bool Eh(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

struct CasoColecao {
    const char* nome;
    const char* alias;
    std::vector<std::pair<std::string, std::string>> parametros;
    // The body of the SOAP answer; empty: the case must post nothing.
    std::string resposta;
    // The operation whose action the request must end with ("" when nothing is posted).
    std::string acao;
    // XPath (over the data part of the request) -> expected text.
    std::vector<std::pair<std::string, std::string>> partes;
    // The command's answer, when checked.
    std::function<void(const std::string&)> confere = {};
    // The refusal: exception class test and message.
    bool (*excecao)(const std::exception&) = nullptr;
    std::string mensagem = {};
};

class CollectionCaseTest : public FrameworkTest {
protected:
    // A city "TESTE<colecao>" on aColecao, with the shipped files as a host has them: the ABRASF
    // 2.x base collection's, and the collection's own where it ships any.
    void UsarColecao(const std::string& aColecao, const std::string& aChaves = "") {
        namespace fs = std::filesystem;
        const auto op = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
        for (const char* pasta : {"Esquemas/ABRASF22", "Esquemas/ABRASF204", "Templates/ABRASF22"})
            fs::copy(std::string(TRIVELA_SOURCE_DIR "/data/") + pasta, dir_ + pasta, op);
        for (const std::string& pasta : {"Esquemas/" + aColecao, "Templates/" + aColecao})
            if (fs::exists(TRIVELA_SOURCE_DIR "/data/" + pasta))
                fs::copy(TRIVELA_SOURCE_DIR "/data/" + pasta, dir_ + pasta, op);
        cidade_ = "TESTE" + rtl::UpperCase(aColecao);
        Write("nfseLocais.ini", "[LOCAIS]\n" + cidade_ + "=4202404\n\n[" + cidade_ + "]\nCollectionName=" + aColecao +
                                    "\nIdTag=Id\nGerarAssinaturaRps=1\nGerarAssinaturaXml=1\nUsarIdLoteRps=1\n"
                                    "IdRpsAutomatico=1\nValidarEsquemaXmlEnvio=1\n" + aChaves);
        engine_->SetCNPJ("11222333000181");
        engine_->SetCidade(cidade_);
        engine_->LoadLocaisConfig();
        UseServer(server_);
    }

    // The test city's settings with the first aDe replaced by aPara, reloaded.
    void MudarChave(const std::string& aDe, const std::string& aPara) {
        Write("nfseLocais.ini", rtl::StringReplace(Read("nfseLocais.ini"), aDe, aPara, rtl::rfNone));
        engine_->LoadLocaisConfig();
    }

    void Responder(const std::string& aCorpo) {
        server_.ClearRoutes();
        server_.ClearRequests();
        server_.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope(aCorpo)));
    }

    // Runs c's command: its answer, or "" with aRecusou set when it raised, the exception
    // checked against the case's kind and message.
    std::string ExecutarCaso(const CasoColecao& c, bool& aRecusou) {
        aRecusou = false;
        try {
            std::string resposta = Run(c.alias, c.parametros);
            if (c.excecao != nullptr) ADD_FAILURE() << "no exception; answer " << resposta;
            return resposta;
        } catch (const std::exception& e) {
            aRecusou = true;
            if (c.excecao == nullptr || !c.excecao(e)) ADD_FAILURE() << "unexpected exception: " << e.what();
            EXPECT_EQ(std::string(e.what()), c.mensagem);
            return {};
        }
    }

    // The request's data aDados hold c's parts; c's own check runs on an answer given.
    static void ConferirPartes(const CasoColecao& c, const std::string& aDados, const std::string& aResposta,
                               bool aRecusou) {
        for (const auto& [xpath, texto] : c.partes) EXPECT_EQ(NodeText(aDados, xpath), texto) << xpath;
        if (c.confere && !aRecusou) c.confere(aResposta);
    }

    void Rodar(const CasoColecao& c) {
        SCOPED_TRACE(c.nome);
        Responder(c.resposta.empty() ? "<Nada/>" : c.resposta);
        bool recusou = false;
        const std::string resposta = ExecutarCaso(c, recusou);
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        if (c.acao.empty()) {
            EXPECT_TRUE(pedidos.empty()) << "a refused or local command posted";
            return;
        }
        ASSERT_EQ(pedidos.size(), 1u);
        for (const ErrorMessage& e : pedidos[0].refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        EXPECT_TRUE(rtl::EndsText("/" + c.acao, pedidos[0].SoapAction())) << pedidos[0].SoapAction();
        ConferirPartes(c, DataPart(pedidos[0].body), resposta, recusou);
    }

    void RodarTodos(const std::vector<CasoColecao>& aCasos) {
        ASSERT_FALSE(aCasos.empty());
        for (const CasoColecao& c : aCasos) Rodar(c);
    }

    // xmlsec1 on every signature, the 2.x elements' (and the DPS layout's) "Id" attributes
    // registered as Ids.
    ::testing::AssertionResult AssinaturasValidas(const std::string& aXml, int aQuantas) {
        std::vector<std::string> ids;
        for (const char* el : {"InfDeclaracaoPrestacaoServico", "LoteRps", "InfPedidoCancelamento",
                               "ConsultarNfseRpsEnvio", "SubstituicaoNfse"})
            ids.push_back(std::string(kAbrasf204Ns) + ":" + el);
        for (const char* el : {"infDPS", "LoteDps"}) ids.push_back(std::string(kNacionalNs) + ":" + el);
        return AssinaturasVerificam(dir_ + "verificar.xml", aXml, aQuantas, ids);
    }

    // The data document of the last request valid against data/Esquemas/<aEsquema> (xmllint).
    ::testing::AssertionResult UltimoPedidoNoEsquema(const std::string& aEsquema) {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        if (pedidos.empty()) return ::testing::AssertionFailure() << "nothing posted";
        const std::string arquivo = dir_ + "dados.xml";
        rtl::WriteFileBytes(arquivo, DataPart(pedidos.back().body));
        const CommandResult r = RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR "/data/Esquemas/" +
                                           aEsquema + "' '" + arquivo + "'");
        if (!r.ok) return ::testing::AssertionFailure() << r.output;
        return ::testing::AssertionSuccess();
    }

    // aSegredo nowhere in the log of the last request.
    ::testing::AssertionResult ForaDoLogDeEnvio(const std::string& aSegredo) {
        const std::string log = rtl::ReadFileBytes(engine_->UltimoLogEnvio());
        if (log.find(aSegredo) != std::string::npos)
            return ::testing::AssertionFailure() << "\"" << aSegredo << "\" in the request log\n" << log;
        return ::testing::AssertionSuccess();
    }

    // The register of a query answer with NFS-e 101 of RPS 1/A/1, aLogEnvio given as the send
    // request of its RPS.
    std::string RegistroComRps(const std::string& aLogEnvio) {
        const std::string consulta =
            "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse Id=\"N1\"><Numero>101</Numero>"
            "<CodigoVerificacao>C</CodigoVerificacao><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico>"
            "<Rps><IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps>"
            "<Prestador><CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico>"
            "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";
        return Run("GerarRegisterXml", {{"XML", consulta}, {"RpsLogEnvio", aLogEnvio}});
    }

    // The fixture batch as a synchronous batch document.
    static std::string LoteSincrono() {
        return rtl::StringReplace(Fixture("Abrasf22/EnviarLoteRpsEnvio.xml"), "EnviarLoteRpsEnvio",
                                  "EnviarLoteRpsSincronoEnvio", rtl::rfReplaceAll);
    }

    std::string cidade_;
    FakeMunicipality server_;
};

}  // namespace kvo::testing
