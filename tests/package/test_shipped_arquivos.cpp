// The shipped data/ folder is a working Arquivos folder: a configuration that names it, as a
// host's does, loads, and every file and folder the operations check is found inside it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "api/kvoNFSe.h"
#include "platform/rtl/paths.h"

namespace kvo {
namespace {

constexpr const char* kData = TRIVELA_SOURCE_DIR "/data/";

TEST(ShippedArquivos, LoadConfigAcceptsTheDataFolderAsShippedInBothEnvironments) {
    const std::string dir = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("arquivos"));
    // The host program lives elsewhere: only the configured folder can supply the files.
    rtl::SetHostProgramDirForTesting(dir);
    for (const char* ambiente : {"1", "2"}) {
        SCOPED_TRACE(std::string("Ambiente=") + ambiente);
        const std::string config = dir + "nfseConfig.ini";
        std::ofstream(config) << "[NFSE]\nCIDADE=ItajaiSC\nCNPJ=11222333000181\nAmbiente=" << ambiente
                              << "\nArquivos=" << kData << "\nDiretorioLog=" << dir
                              << "Log/\nDiretorioLogErro=" << dir << "LogErro/\n"
                              << "DiretorioXmlImpressao=" << dir << "XmlImpressao/\n";
        TkvoNFSe api;
        ASSERT_NO_THROW(api.LoadConfig(config));
        TkvoNFSeBase& engine = api.ComponenteNFSe();
        for (const std::string& file :
             {engine.ArquivoLocais(), engine.ArquivoServidoresHom(), engine.ArquivoServidoresProd(),
              engine.ArquivoCamposCustomizados()}) {
            EXPECT_EQ(file.rfind(kData, 0), 0u) << file;
            EXPECT_TRUE(rtl::FileExists(file)) << file;
        }
        for (const std::string& folder : {engine.DiretorioTemplates(), engine.DiretorioEsquemas()})
            EXPECT_TRUE(rtl::DirectoryExists(folder)) << folder;
    }
    rtl::SetHostProgramDirForTesting("");
    rtl::RemoveTree(dir);
}

}  // namespace
}  // namespace kvo
