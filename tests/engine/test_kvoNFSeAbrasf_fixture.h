// Shared by the tests of the command-running engine and the SOAP command bases: a concrete
// engine, a private copy of the Arquivos fixture tree, and helpers that write the city
// settings and point the servers file at a local test municipality.
#pragma once

#include "support/engine_fixture_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoNFSeAbrasf.h"
#include "foundation/kvoNFSeException.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "support/fake_municipality.h"
#include "support/test_pki.h"

namespace kvo::testing {

// The engine with the signing operations other units supply: these tests never sign.
class TTestNFSeAbrasf : public TkvoNFSeAbrasf {
public:
    const char* ClassName() const noexcept override { return "TTestNFSeAbrasf"; }
    void AssinarXml(std::string&) override { throw rtl::Exception("não usado nos testes"); }
    void AssinarXml(std::string&, const std::string&) override {
        throw rtl::Exception("não usado nos testes");
    }
};

class NFSeAbrasfTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("abrasf-test"));
        std::filesystem::copy(TRIVELA_SOURCE_DIR "/tests/engine/fixtures/Arquivos", dir_,
                              std::filesystem::copy_options::recursive);
        rtl::SetHostProgramDirForTesting(dir_);
        engine_ = TkvoNFSeGov::Create<TTestNFSeAbrasf>();
        PointEngineAt(*engine_, dir_);
        engine_->SetAmbiente(akProducao);
    }

    void TearDown() override {
        engine_.reset();
        rtl::SetHostProgramDirForTesting("");
        kvoNFSeException::SetErrorLogFolder("");
        rtl::RemoveTree(dir_);
    }

    // The city settings file is exactly text; city becomes the engine's city.
    void UseCity(const std::string& city, const std::string& text) {
        Write("nfseLocais.ini", text);
        engine_->SetCidade(city);
    }

    // Every operation of the city goes to path on server; the engine trusts its certificate.
    void UseServer(const FakeMunicipality& server, const std::string& city,
                   const std::string& path = "/ws") {
        // A file per server: the engine keeps a servers file open while its name stays.
        const std::string servers = "nfseServidoresProd-" + std::to_string(server.Port()) + ".ini";
        Write(servers, "[" + city + "]\nNFSe=" + server.Url(path) + "\n");
        engine_->SetArquivoServidoresProd(dir_ + servers);
        engine_->SetArquivoCAAdicional(TestPki::Shared().CaPem());
    }

    void Write(const std::string& relative, const std::string& text) {
        const std::string path = dir_ + relative;
        rtl::ForceDirectories(rtl::ExtractFilePath(path));
        rtl::WriteFileBytes(path, text);
    }
    std::string Read(const std::string& relative) const { return rtl::ReadFileBytes(dir_ + relative); }
    bool Exists(const std::string& relative) const { return rtl::FileExists(dir_ + relative); }

    std::string dir_;
    std::unique_ptr<TTestNFSeAbrasf> engine_;
};

}  // namespace kvo::testing
