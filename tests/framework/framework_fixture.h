// Shared by the framework tests: an engine on the ABRASF 1.0 collection over a private copy of
// the shipped templates and schemas plus tests/framework/fixtures/Arquivos, the test PKI's
// certificate, and the independent oracles (xmlsec1 for signatures, xmllint for the schema).
#pragma once

#include "support/engine_fixture_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoNFSeAbrasf.h"
#include "foundation/kvoNFSeException.h"
#include "framework/kvoCollectionRegistry.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace kvo::testing {

inline constexpr const char* kAbrasf100Ns = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";
inline constexpr const char* kFixtures = TRIVELA_SOURCE_DIR "/tests/framework/fixtures/";

// The engine the public API creates, with nothing replaced.
class TFrameworkNFSe : public TkvoNFSeAbrasf {
public:
    const char* ClassName() const noexcept override { return "TFrameworkNFSe"; }
};

inline std::string Fixture(const std::string& name) { return rtl::ReadFileBytes(kFixtures + name); }

// Output and exit status of a shell command.
struct CommandResult {
    bool ok = false;
    std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        result.output.append(buffer, n);
    const int status = pclose(pipe.release());
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// The element named aLocalName of aXml, serialised on its own (with its namespaces).
// The text of the request's data part (nfseDadosMsg: a CDATA section or escaped text), as the
// service reads it; "" when the request has none.
inline std::string DataPart(const std::string& aXml) {
    const xml::Document doc(aXml);
    const xml::Node node = doc.SelectSingleNode("//*[local-name()='nfseDadosMsg']");
    return node ? node.Text() : std::string();
}

// The first element aLocalName of aXml, serialised on its own; inside a request, also looked
// for in the data part, which a service reads as a document of its own.
inline std::string ElementXml(const std::string& aXml, const std::string& aLocalName) {
    const xml::Document doc(aXml);
    const std::string xpath = "//*[local-name()='" + aLocalName + "']";
    if (const xml::Node node = doc.SelectSingleNode(xpath)) return node.Xml();
    const std::string dados = DataPart(aXml);
    if (dados.empty()) return std::string();
    const xml::Document parte(dados);
    const xml::Node node = parte.SelectSingleNode(xpath);
    return node ? node.Xml() : std::string();
}

// The text of the first node aXPath selects in aXml; "<none>" when nothing.
inline std::string NodeText(const std::string& aXml, const std::string& aXPath) {
    const xml::Document doc(aXml);
    const xml::Node node = doc.SelectSingleNode(aXPath);
    return node ? node.Text() : "<none>";
}

inline int CountNodes(const std::string& aXml, const std::string& aXPath) {
    return xml::Document(aXml).SelectNodes(aXPath).Count();
}

inline int CountSignatures(const std::string& aXml) {
    const xml::Document doc(aXml);
    return doc.SelectNodes("//*[local-name()='Signature']").Count();
}

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAllCollections();
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("framework-test"));
        namespace fs = std::filesystem;
        const auto recursive = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
        fs::create_directories(dir_ + "Esquemas");
        fs::copy(TRIVELA_SOURCE_DIR "/data/Templates", dir_ + "Templates", recursive);
        fs::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/ABRASF100", dir_ + "Esquemas/ABRASF100",
                 recursive);
        fs::copy(TRIVELA_SOURCE_DIR "/data/Esquemas/Orfeno", dir_ + "Esquemas/Orfeno", recursive);
        fs::copy(std::string(kFixtures) + "Arquivos", dir_, recursive);
        rtl::SetHostProgramDirForTesting(dir_);
        engine_ = TkvoNFSeGov::Create<TFrameworkNFSe>();
        engine_->SetDiretorioXmlImpressao(dir_ + "XmlImpressao");
        PointEngineAt(*engine_, dir_);
        engine_->SetAmbiente(akProducao);
        engine_->SetCNPJ(TestPki::kClientCnpj);
        engine_->SetInscricaoMunicipal("12345");
        engine_->SetCaminhoCertificado(TestPki::Shared().ClientPfx());
        engine_->SetSenhaCertificado(TestPki::Shared().PfxPassword());
        engine_->SetCidade("ABRASFTESTE");
        engine_->LoadLocaisConfig();
    }

    void TearDown() override {
        engine_.reset();
        rtl::SetHostProgramDirForTesting("");
        kvoNFSeException::SetErrorLogFolder("");
        rtl::RemoveTree(dir_);
    }

    // Every operation of the current city goes to path on server.
    // The city's address is the fake municipality's, which checks every request it gets as a
    // real service does (the published SOAP shape, the schemas, signatures in place).
    void UseServer(FakeMunicipality& server, const std::string& path = "/ws") {
        server.CheckAbrasfRequests();
        server.CheckNacionalRequests();
        const std::string servers = "nfseServidoresProd-" + std::to_string(server.Port()) + ".ini";
        Write(servers, "[" + engine_->Cidade() + "]\nNFSe=" + server.Url(path) + "\n");
        engine_->SetArquivoServidoresProd(dir_ + servers);
        engine_->SetArquivoCAAdicional(TestPki::Shared().CaPem());
    }

    // Runs the command aAlias with its parameters set by name, as the public API does.
    std::string Run(const std::string& aAlias,
                    const std::vector<std::pair<std::string, std::string>>& aParametros) {
        TkvoCollectionItem& comando = engine_->Comando(aAlias);
        for (const auto& [nome, valor] : aParametros)
            comando.Parametros().SetParametroByName(nome, valor);
        return engine_->Executar(aAlias);
    }

    // "AssinarXML" of the fixture list as batch number 7.
    std::string SignedBatch(const std::string& aListaRps = Fixture("ListaRps.xml")) {
        return Run("AssinarXML", {{"XML", aListaRps}, {"NumeroLote", "7"}});
    }

    void Write(const std::string& relative, const std::string& text) {
        const std::string path = dir_ + relative;
        rtl::ForceDirectories(rtl::ExtractFilePath(path));
        rtl::WriteFileBytes(path, text);
    }
    std::string Read(const std::string& relative) const {
        return rtl::ReadFileBytes(dir_ + relative);
    }

    // The shipped national-layout schemas (both folder spellings) in the test folder.
    void CopiarEsquemasNacionais() {
        const auto op = std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing;
        for (const char* pasta : {"Esquemas/Nacional", "Esquemas/NACIONAL"})
            std::filesystem::copy(std::string(TRIVELA_SOURCE_DIR "/data/") + pasta, dir_ + pasta, op);
    }

    // xmlsec1 --verify on the index-th Signature (1-based, document order) of aXml, trusting
    // the test CA only; the Id attribute is "id" on the ABRASF elements that carry one.
    CommandResult Verify(const std::string& aXml, int index) {
        const std::string file = dir_ + "verify.xml";
        rtl::WriteFileBytes(file, aXml);
        std::string command = "xmlsec1 --verify --trusted-pem '" + TestPki::Shared().CaPem() + "'";
        for (const char* element : {"InfRps", "LoteRps", "InfPedidoCancelamento"})
            command += std::string(" --id-attr:id ") + kAbrasf100Ns + ":" + element +
                       " --id-attr:id " + element;
        command += " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(index) +
                   "]\" '" + file + "'";
        return RunCommand(command);
    }

    ::testing::AssertionResult VerifiesAll(const std::string& aXml, int expected) {
        const int found = CountSignatures(aXml);
        if (found != expected)
            return ::testing::AssertionFailure()
                   << found << " signatures, expected " << expected << "\n"
                   << aXml;
        for (int i = 1; i <= expected; ++i) {
            const CommandResult result = Verify(aXml, i);
            if (!result.ok)
                return ::testing::AssertionFailure() << "signature " << i << " rejected:\n"
                                                     << result.output << "\n"
                                                     << aXml;
        }
        return ::testing::AssertionSuccess();
    }

    // xmllint against the official ABRASF 1.00 schema.
    CommandResult ValidateSchema(const std::string& aXml) {
        const std::string file = dir_ + "schema.xml";
        rtl::WriteFileBytes(file, aXml);
        return RunCommand("xmllint --noout --nonet --schema '" TRIVELA_SOURCE_DIR
                          "/data/Esquemas/ABRASF100/nfse.xsd' '" +
                          file + "'");
    }

    std::string dir_;
    std::unique_ptr<TFrameworkNFSe> engine_;
};

}  // namespace kvo::testing
