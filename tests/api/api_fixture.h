// The base of the API flow tests: the API object over a private copy of the shipped data and
// the API fixtures (tests/api/fixtures/Arquivos), with the test PKI's client certificate and CA.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/kvoNFSe.h"
#include "framework/kvoCollectionRegistry.h"
#include "platform/rtl/paths.h"
#include "support/api_test_setup.h"
#include "support/test_pki.h"

namespace kvo::testing {

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        RegisterAllCollections();
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("api"));
        arquivos_ = dir_ + "Arquivos/";
        const auto recursivo = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
        fs::create_directories(arquivos_);
        for (const char* pasta : {"Templates", "Esquemas", "Scripts"})
            fs::copy(std::string(TRIVELA_SOURCE_DIR "/data/") + pasta, arquivos_ + pasta, recursivo);
        fs::copy(TRIVELA_SOURCE_DIR "/tests/api/fixtures/Arquivos", arquivos_, recursivo);
        // The engine finds the city settings file beside the program before LoadConfig.
        rtl::SetHostProgramDirForTesting(arquivos_);

        api_ = std::make_unique<TkvoNFSe>();
        ConfigurarApiDeTeste(*api_, arquivos_, dir_);
    }
    void TearDown() override {
        api_.reset();
        TkvoCustomNFSe::SetDiretorioXmlImpressaoPadrao("");
        rtl::SetHostProgramDirForTesting("");
        rtl::RemoveTree(dir_);
    }

    // aConteudo as both servers files, production and homologation.
    void EscreverServidores(const std::string& aConteudo) {
        for (const char* arquivo : {"nfseServidoresProd.ini", "nfseServidoresHom.ini"})
            std::ofstream(arquivos_ + arquivo) << aConteudo;
    }

    std::string dir_, arquivos_;
    std::unique_ptr<TkvoNFSe> api_;
};

}  // namespace kvo::testing
