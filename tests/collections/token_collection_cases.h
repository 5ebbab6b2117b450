// The case-table harness of the collections whose every call carries a token obtained just
// before: the fake municipality's token service (support/fake_token_service.h) hands out
// single-use tokens on the test login and refuses a call without one, so a case that posts
// expects the token request and then the call, the call accepted with the token just issued.
// Also the check that no secret of a run reaches any file the run wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collections/collection_cases.h"
#include "support/fake_token_service.h"

namespace kvo::testing {

class TokenCollectionTest : public CollectionCaseTest {
protected:
    void SetUp() override {
        CollectionCaseTest::SetUp();
        // The exception log is one of the files a run writes: it goes to the test folder too.
        kvoNFSeException::SetErrorLogFolder(dir_ + "LogErro/");
    }

    void UsarServicoDeToken(TokenServiceSettings aSettings) {
        tokens_ = std::make_unique<FakeTokenService>(server_, std::move(aSettings));
    }

    // The part of a call the case's XPaths read; the whole request here.
    virtual std::string DadosDoPedido(const RecordedRequest& aPedido) { return aPedido.body; }

    // A case that posts: the token request first, then the call, which the service accepted
    // with the token it had just issued. A case without an action posts no call (a refused
    // token request may have gone out).
    void RodarComToken(const CasoColecao& c) {
        SCOPED_TRACE(c.nome);
        Responder(c.resposta.empty() ? "<Nada/>" : c.resposta);
        tokens_->Clear();
        bool recusou = false;
        const std::string resposta = ExecutarCaso(c, recusou);
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        if (c.acao.empty()) {
            EXPECT_TRUE(tokens_->Used().empty()) << "a refused command made a call";
            EXPECT_EQ(static_cast<int>(pedidos.size()), tokens_->TokenRequests()) << "a refused command made a call";
            return;
        }
        ASSERT_EQ(pedidos.size(), 2u) << "expected the token request and the call";
        for (const RecordedRequest& p : pedidos)
            for (const ErrorMessage& e : p.refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        ASSERT_EQ(tokens_->Issued().size(), 1u);
        EXPECT_EQ(tokens_->Used(), tokens_->Issued()) << "the call did not carry the token just issued";
        EXPECT_TRUE(rtl::EndsText(c.acao, pedidos[1].SoapAction())) << pedidos[1].SoapAction();
        ConferirPartes(c, DadosDoPedido(pedidos[1]), resposta, recusou);
    }

    void RodarTodosComToken(const std::vector<CasoColecao>& aCasos) {
        ASSERT_FALSE(aCasos.empty());
        for (const CasoColecao& c : aCasos) RodarComToken(c);
    }

    // The command table ends with aProprios, in order: the collection's own rows.
    ::testing::AssertionResult TabelaTerminaCom(const std::vector<std::string>& aProprios) {
        const std::vector<std::string> comandos = rtl::SplitString(engine_->ListarComandos(), ",");
        if (comandos.size() < aProprios.size() ||
            !std::equal(aProprios.begin(), aProprios.end(), comandos.end() - static_cast<std::ptrdiff_t>(aProprios.size())))
            return ::testing::AssertionFailure() << engine_->ListarComandos();
        return ::testing::AssertionSuccess();
    }

    // No file the run wrote under the test folder (request and answer logs, the exception log,
    // pointer files) holds any of aSegredos, nor any token the service issued; at least one
    // request log was written, so the check looked at something.
    ::testing::AssertionResult SegredosForaDosArquivos(std::vector<std::string> aSegredos) {
        if (tokens_)
            for (const std::string& token : tokens_->AllIssued()) aSegredos.push_back(token);
        for (std::size_t i = 0, n = aSegredos.size(); i < n; ++i) aSegredos.push_back(XmlEscape(aSegredos[i]));
        int logsEnvio = 0;
        for (const auto& entrada : std::filesystem::recursive_directory_iterator(dir_)) {
            if (!entrada.is_regular_file()) continue;
            const std::string caminho = entrada.path().string();
            if (rtl::EndsText("_envio.xml", caminho)) ++logsEnvio;
            const std::string conteudo = rtl::ReadFileBytes(caminho);
            for (const std::string& segredo : aSegredos)
                if (!segredo.empty() && conteudo.find(segredo) != std::string::npos)
                    return ::testing::AssertionFailure() << "\"" << segredo << "\" in " << caminho;
        }
        if (logsEnvio == 0) return ::testing::AssertionFailure() << "no request log written";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<FakeTokenService> tokens_;
};

}  // namespace kvo::testing
