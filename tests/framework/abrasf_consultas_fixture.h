// Shared by the tests of the ABRASF 1.0 queries, the cancellation and the unified commands:
// the cities they run for (each section changes one thing), the fake municipality every
// operation of the city goes to, and the collections derived from "ABRASF" that the tests
// register (a provider that refuses operations, one whose cancel command takes more
// parameters, the one collection name with a synchronous time-out of its own).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kvoCollection.h"
#include "framework/kvoAbrasfCollection.h"
#include "framework/kvoAbrasfConsultas.h"
#include "framework/kvoAbrasfNaoDisponivel.h"
#include "framework_fixture.h"
#include "golden.h"

namespace kvo::testing {

inline constexpr const char* kCnpj = "11222333000181";

inline constexpr const char* kLocaisConsultas = R"(
[LOCAIS]
ABRASFTESTE=4202404
FORTALEZA=2304400
ABRASFSEMID=4202404
ABRASFQUEBRA=4202404
SEMFAZTESTE=4202404
SEMFAZINVALIDO=4202404
ABRASFRECUSA=4202404
ABRASFCHAVE=4202404

[ABRASFTESTE]
CollectionName=ABRASF
IdTag=id
IdRpsAutomatico=0

[FORTALEZA]
CollectionName=ABRASF
IdTag=id

; Nothing is signed by Id: the cancellation request has no Id, the unified signing signs nothing.
[ABRASFSEMID]
CollectionName=ABRASF
IdTag=id
UsarIdCancelamento=0
GerarAssinaturaRps=0
GerarAssinaturaXml=0

[ABRASFQUEBRA]
CollectionName=ABRASF
IdTag=id
LineBreak=&lt;br /&gt;

[SEMFAZTESTE]
CollectionName=SEMFAZONLINE
IdTag=id
TimeOutPadrao=4321

[SEMFAZINVALIDO]
CollectionName=SEMFAZONLINE
IdTag=id
TimeOutPadrao=abc

[ABRASFRECUSA]
CollectionName=ABRASFRECUSA
IdTag=id

[ABRASFCHAVE]
CollectionName=ABRASFCHAVE
IdTag=id
)";

// A provider that offers none of the operations the refusal commands stand for.
class TColecaoRecusa : public TkvoAbrasfCollection {
protected:
    void RegisterItems() override {
        TkvoAbrasfCollection::RegisterItems();
        AddItem<TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel>("ConsultarSituacaoLoteRPS", true);
        AddItem<TkvoConsultarLoteRpsAbrasfNaoDisponivel>("ConsultarLoteRPS", true);
        AddItem<TkvoConsultarNFSeAbrasfNaoDisponivel>("ConsultarNFSe", true);
        AddItem<TkvoConsultarNFSePorRpsAbrasfNaoDisponivel>("ConsultarNFSePorRPS", true);
        AddItem<TkvoCancelarNFSeAbrasfNaoDisponivel>("CancelarNFSe", true);
        AddItem<TkvoEnviar_ProxyNFSeAbrasfNaoDisponivel>("Enviar_ViaProxy", true);
        AddItem<TkvoEnviarSincrono_ProxyNFSeAbrasfNaoDisponivel>("EnviarSincrono_ViaProxy", true);
        AddItem<TkvoConsultarNota_ProxyNFSeAbrasfNaoDisponivel>("ConsultarNota_ViaProxy", true);
    }
};

// A cancel command that also takes the access key, the reason and the Extras.
class TCancelarComChave : public TkvoCancelarNFSeAbrasf {
public:
    KVO_CLASS_NAME(TCancelarComChave)

protected:
    void RegisterParams() override {
        TkvoCancelarNFSeAbrasf::RegisterParams();
        for (const char* nome : {"ChaveNota", "ChaveAcesso", "MotivoCancelamento", "Extras"}) Parametros().Add(nome);
    }
};

class TColecaoChave : public TkvoAbrasfCollection {
protected:
    void RegisterItems() override {
        TkvoAbrasfCollection::RegisterItems();
        AddItem<TCancelarComChave>("CancelarNFSe", true);
    }
};

class ConsultasTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        static std::once_flag registro;
        std::call_once(registro, [] {
            TkvoCollectionFactory& fabrica = CollectionFactory();
            fabrica.RegisterCollection<TColecaoRecusa>("ABRASFRECUSA");
            fabrica.RegisterCollection<TColecaoChave>("ABRASFCHAVE");
            if (!fabrica.IsRegistered("SEMFAZONLINE"))
                fabrica.RegisterCollection<TkvoAbrasfCollection>("SEMFAZONLINE");
        });
        // The test collections use the templates of the ABRASF collection.
        for (const char* colecao : {"ABRASFRECUSA", "ABRASFCHAVE", "SEMFAZONLINE"})
            std::filesystem::copy(dir_ + "Templates/ABRASF", dir_ + "Templates/" + colecao,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        Write("nfseLocais.ini", kLocaisConsultas);
        // Every city of the tests is served by the one fake municipality.
        std::string servidores;
        for (const char* cidade : {"ABRASFTESTE", "FORTALEZA", "ABRASFSEMID", "ABRASFQUEBRA", "SEMFAZTESTE",
                                   "SEMFAZINVALIDO", "ABRASFRECUSA", "ABRASFCHAVE"})
            servidores += std::string("[") + cidade + "]\nNFSe=" + server_.Url("/ws") + "\n";
        Write("nfseServidoresConsultas.ini", servidores);
        engine_->SetArquivoServidoresProd(dir_ + "nfseServidoresConsultas.ini");
        // The fake municipality checks each request as a real service does.
        server_.CheckAbrasfRequests();
        engine_->SetArquivoCAAdicional(TestPki::Shared().CaPem());
        engine_->SetCNPJ(kCnpj);
        Cidade("ABRASFTESTE");
    }

    void Cidade(const std::string& aCidade) { engine_->SetCidade(aCidade); }

    // Every request goes to /ws and gets aResposta in a SOAP envelope.
    void Responder(const std::string& aResposta) {
        server_.ClearRoutes();
        server_.Route("POST", "/ws", "", CannedAnswer::Success(SoapEnvelope(aResposta)));
    }
    void Responder(CannedAnswer aResposta) {
        server_.ClearRoutes();
        server_.Route("POST", "/ws", "", std::move(aResposta));
    }

    // The one request the municipality received.
    RecordedRequest Pedido() const {
        const std::vector<RecordedRequest> pedidos = server_.Requests();
        EXPECT_EQ(pedidos.size(), 1u);
        return pedidos.empty() ? RecordedRequest{} : pedidos.back();
    }

    std::vector<std::string> Logs(const std::string& aFim) const { return rtl::ListFiles(dir_ + "Log", "*" + aFim); }

    FakeMunicipality server_;
};

}  // namespace kvo::testing
