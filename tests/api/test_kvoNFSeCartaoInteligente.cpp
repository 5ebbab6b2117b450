// An A3 certificate through the API object: a batch sent with the key of a SoftHSM2 token made
// at test time (the RPS and batch signatures and the TLS client key), the token's certificates
// listed, a wrong PIN refused, and the PIN kept out of every log, message and the saved file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/api_fixture.h"
#include "api/kvoNFSe.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "support/abrasf_service_check.h"
#include "support/fake_municipality.h"
#include "support/signature_oracles.h"
#include "support/test_pki.h"
#include "support/test_token.h"

namespace kvo {
namespace {

namespace fs = std::filesystem;
using testing::CannedAnswer;
using testing::FakeMunicipality;
using testing::TestPki;
using testing::TestToken;

constexpr const char* kNs = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";

std::string Ler(const std::string& aArquivo) {
    std::ifstream in(aArquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

FakeMunicipality::Options ExigeCertificado() {
    FakeMunicipality::Options options;
    options.clientCert = FakeMunicipality::ClientCert::Required;
    return options;
}

class CartaoInteligenteTest : public testing::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        TestToken::Shared();
        server_.CheckAbrasfRequests();
        server_.Route("POST", "/ws", "",
                      CannedAnswer::Success(testing::SoapEnvelope(
                          std::string("<EnviarLoteRpsResposta xmlns=\"") + kNs +
                          "\"><NumeroLote>1</NumeroLote><Protocolo>PROT-A3</Protocolo>"
                          "</EnviarLoteRpsResposta>")));
        EscreverServidores("[ABRASFAPI]\nNFSe=" + server_.Url("/ws") + "\n");
        api_->SetInscricaoMunicipal("123456");
        api_->SetCidade("ABRASFAPI");
        api_->SetTipoCertificado(ckSmartCard);
        api_->SetPinCode(TestToken::kPin);
        api_->ComponenteNFSe().SetModuloPKCS11(TestToken::kModule);
        // An expired certificate of the same holder as the file: were it used instead of the
        // token, the check, the signatures and the handshake would all fail.
        api_->SetCaminhoCertificado(TestPki::Shared().ExpiredPfx());
    }

    // The files the operations wrote (logs, the saved configuration) that hold aTexto.
    std::vector<std::string> ArquivosCom(const std::string& aTexto) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (!entry.is_regular_file() || entry.path().string().rfind(arquivos_, 0) == 0) continue;
            if (Ler(entry.path().string()).find(aTexto) != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }
    static std::string Lote() {
        return rtl::StringReplace(Ler(TRIVELA_SOURCE_DIR "/docs/exemplos/lote-abrasf100.rq4"),
                                  "Padrao=ABRASF", "padrao=Orfeno", rtl::rfNone);
    }

    FakeMunicipality server_{ExigeCertificado()};
};

TEST_F(CartaoInteligenteTest, SendsTheBatchSignedAndPostedWithTheTokensKey) {
    EXPECT_EQ(api_->Enviar(Lote()), "");

    const auto pedidos = server_.Requests();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_TRUE(pedidos[0].refusal.empty()) << pedidos[0].body;
    EXPECT_NE(pedidos[0].clientCertSubject.find(TestPki::kClientCommonName), std::string::npos);
    const std::string lote = xml::Document(testing::AbrasfDataPart(pedidos[0])).SelectSingleNode("/*").Xml();
    const int assinaturas = xml::Document(lote).SelectNodes("//*[local-name()='Signature']").Count();
    EXPECT_EQ(assinaturas, 4);  // three RPS and the batch
    const testing::SignatureOracles oraculos;
    for (int i = 1; i <= assinaturas; ++i) {
        EXPECT_TRUE(oraculos.XmlSignatureVerifies(
            lote, i, {{"id", std::string(kNs) + ":InfRps"}, {"id", std::string(kNs) + ":LoteRps"}}))
            << i;
    }

    api_->SaveConfig(dir_ + "nfseConfig.ini");
    const std::string salvo = Ler(dir_ + "nfseConfig.ini");
    EXPECT_NE(salvo.find(std::string("ModuloPKCS11=") + TestToken::kModule), std::string::npos);
    EXPECT_NE(salvo.find("PINCODE=enc:"), std::string::npos) << salvo;
    EXPECT_EQ(ArquivosCom(TestToken::kPin), std::vector<std::string>{});
}

TEST_F(CartaoInteligenteTest, ListsTheTokensCertificates) {
    rtl::TStringList lista;
    api_->ListarCertificados(lista);
    EXPECT_EQ(lista.Text(), std::string(TestPki::kClientCommonName) + "\r\n");
}

TEST_F(CartaoInteligenteTest, AWrongPinStopsTheSendWithTheSystemsErrorAndIsNeverShown) {
    const std::string pinErrado = "918273";
    api_->SetPinCode(pinErrado);
    std::string mensagem;
    try {
        api_->Enviar(Lote());
        ADD_FAILURE() << "sent with a wrong PIN";
    } catch (const std::exception& e) {
        mensagem = e.what();
    }
    EXPECT_NE(mensagem.find("PIN do cartão inteligente incorreto"), std::string::npos) << mensagem;
    EXPECT_EQ(mensagem.find(pinErrado), std::string::npos) << mensagem;
    EXPECT_TRUE(server_.Requests().empty());
    api_->SaveConfig(dir_ + "nfseConfig.ini");
    EXPECT_EQ(ArquivosCom(pinErrado), std::vector<std::string>{});
}

}  // namespace
}  // namespace kvo
