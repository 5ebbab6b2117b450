// Shared by the tests of the national-layout provider collections: a test city on one
// collection over the shipped national templates, mapping and schemas, a fake national-style
// REST service (HTTPS, client certificate required) with one path per operation kind, and the
// independent oracles: xmlsec1 for the DPS and event signatures, xmllint with the national
// schemas.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/framework_fixture.h"
#include "framework/kvoNacionalEventos.h"
#include "support/nacional_service_check.h"

namespace kvo::testing {

inline const std::string kChaveTeste = "42024042211222333000181000000000002524050000000001";
inline const std::string kIdDpsTeste = "DPS420240421122233300018100001000000000000025";

inline std::string NfseTeste(const std::string& aChave = kChaveTeste) {
    return "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infNFSe Id=\"NFS" + aChave +
           "\"><nNFSe>25</nNFSe><cStat>100</cStat></infNFSe></NFSe>";
}

class NacionalColecaoTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        CopiarEsquemasNacionais();
        engine_->SetCNPJ("11222333000181");
    }

    // A city "TESTE<colecao>" on aColecao whose packed documents travel in the national
    // members (so the service double checks them), each operation kind at its own path.
    void UsarColecao(const std::string& aColecao, const std::string& aChaves = "") {
        colecao_ = aColecao;
        for (const std::string& pasta : {"Templates/" + aColecao, "Esquemas/" + aColecao})
            if (std::filesystem::exists(TRIVELA_SOURCE_DIR "/data/" + pasta))
                std::filesystem::copy(TRIVELA_SOURCE_DIR "/data/" + pasta, dir_ + pasta,
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::overwrite_existing);
        Chaves(aChaves);
        server_.CheckNacionalRequests();
        // A new file for each call: the engine keeps the servers file it opened.
        const std::string servidores =
            "nfseServidoresProd-" + std::to_string(server_.Port()) + "-" + std::to_string(++usos_) + ".ini";
        Write(servidores, "[" + cidade_ + "]\nNFSe=" + server_.Url("/nfse") +
                              "\nNFSeRecepcionarLoteRps=" + server_.Url("/dps") +
                              "\nNFSeConsultarNfsePorRps=" + server_.Url("/dps") +
                              "\nNFSeConsultarLoteRps=" + server_.Url("/lote") +
                              "\nNFSeCancelarNfse=" + server_.Url(cancelamento_) +
                              "\nNFSeConsultarEventoNacional=" + server_.Url("/eventos") + "\n");
        engine_->SetArquivoServidoresProd(dir_ + servidores);
        engine_->SetArquivoCAAdicional(TestPki::Shared().CaPem());
    }
    // The city's settings replaced by aChaves (one "key=value" a line).
    void Chaves(const std::string& aChaves) {
        cidade_ = "TESTE" + rtl::UpperCase(colecao_);
        Write("nfseLocais.ini", "[LOCAIS]\n" + cidade_ + "=4202404\n\n[" + cidade_ + "]\nCollectionName=" + colecao_ +
                                    "\nCampoEnvio=dpsXmlGZipB64\nCampoEvento=" + membroEvento_ + "\n" +
                                    aChaves + "\n");
        engine_->SetCidade(cidade_);
        engine_->LoadLocaisConfig();
    }

    static std::string Amostra() { return rtl::ReadTextFile(TRIVELA_SOURCE_DIR "/docs/exemplos/dps-nacional.rq4"); }
    std::string DpsAssinada() { return Run("AssinarXML", {{"XML", Run("GerarXMLPorRQ4", {{"ArquivoRQ4", Amostra()}})}}); }

    // xmlsec1 on the signature of the element aElemento (its "Id" attribute), trusting the test CA.
    CommandResult VerificarAssinatura(const std::string& aXml, const std::string& aElemento) {
        const std::string arquivo = dir_ + "verificar-" + aElemento + ".xml";
        rtl::WriteFileBytes(arquivo, aXml);
        return RunCommand("xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "' --id-attr:Id " +
                          aElemento + " --id-attr:Id " + kNamespaceNacional + ":" + aElemento + " '" + arquivo + "'");
    }
    // xmllint against the national schema aEsquema (a file of data/Esquemas/NACIONAL/libxml2).
    CommandResult ValidarEsquema(const std::string& aXml, const std::string& aEsquema) {
        const std::string arquivo = dir_ + "esquema.xml";
        rtl::WriteFileBytes(arquivo, aXml);
        return RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR "/data/Esquemas/NACIONAL/libxml2/" +
                          aEsquema + "' '" + arquivo + "'");
    }

    // The only request the service got.
    RecordedRequest UnicoPedido() {
        const auto pedidos = server_.Requests();
        EXPECT_EQ(pedidos.size(), 1u);
        for (const RecordedRequest& p : pedidos)
            for (const ErrorMessage& e : p.refusal) ADD_FAILURE() << e.codigo << " " << e.mensagem;
        return pedidos.empty() ? RecordedRequest{} : pedidos.front();
    }

    std::string colecao_;
    std::string cidade_;
    int usos_ = 0;
    std::string cancelamento_ = "/cancel";
    // The JSON member of a packed event: the national one, which the service double checks as a
    // pedRegEvento.
    std::string membroEvento_ = kMembroEventoNacional;
    FakeMunicipality server_{{.clientCert = FakeMunicipality::ClientCert::Required}};
};

}  // namespace kvo::testing
