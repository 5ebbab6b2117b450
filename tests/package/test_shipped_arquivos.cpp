// The shipped data/ folder is a working Arquivos folder: a configuration that names it, as a
// host's does, loads, and every file and folder the operations check is found inside it; every
// city it ships names a collection the factory builds and has an address for each service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/kvoNFSe.h"
#include "engine/kvoCollection.h"
#include "framework/kvoCollectionRegistry.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

constexpr const char* kData = TRIVELA_SOURCE_DIR "/data/";

// A host's configuration file for aCidade in aAmbiente ("1" production, "2" homologation)
// that takes every data file from aArquivos.
std::string Configuracao(const std::string& aDir, const std::string& aArquivos, const std::string& aCidade,
                         const char* aAmbiente) {
    const std::string config = aDir + "nfseConfig.ini";
    std::ofstream(config) << "[NFSE]\nCIDADE=" << aCidade << "\nCNPJ=11222333000181\nAmbiente=" << aAmbiente
                          << "\nArquivos=" << aArquivos << "\nDiretorioLog=" << aDir << "Log/\nDiretorioLogErro="
                          << aDir << "LogErro/\nDiretorioXmlImpressao=" << aDir << "XmlImpressao/\n";
    return config;
}

TEST(ShippedArquivos, LoadConfigAcceptsTheDataFolderAsShippedInBothEnvironments) {
    const std::string dir = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("arquivos"));
    // The host program lives elsewhere: only the configured folder can supply the files.
    rtl::SetHostProgramDirForTesting(dir);
    for (const char* ambiente : {"1", "2"}) {
        SCOPED_TRACE(std::string("Ambiente=") + ambiente);
        const std::string config = Configuracao(dir, kData, "ItajaiSC", ambiente);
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

// The addresses each collection's commands post to: the operation kind and, for the kinds
// without a key of their own, the command's service name (GetEnviarAddress reads that key).
struct Servico {
    TkvoServicoNfse tipo;
    const char* nome;
};
const std::vector<Servico> kServicosAbrasf2{{ssnRecepcionarLoteRps, ""},
                                            {ssnConsultarLoteRps, ""},
                                            {ssnConsultarNfsePorRps, ""},
                                            {ssnConsultarNfse, ""},
                                            {ssnCancelarNfse, ""},
                                            {ssnOther, "RecepcionarLoteRpsSincrono"},
                                            {ssnOther, "GerarNfse"},
                                            {ssnOther, "ConsultarNFSe"}};  // the query of services taken
const std::map<std::string, std::vector<Servico>> kServicosPorColecao{
    {"ABRASF22", kServicosAbrasf2},
    {"Abrasf21", kServicosAbrasf2},
    {"WebIss20", kServicosAbrasf2},
    {"ABRASF",
     {{ssnRecepcionarLoteRps, ""},
      {ssnConsultarSituacaoLoteRps, ""},
      {ssnConsultarLoteRps, ""},
      {ssnConsultarNfsePorRps, ""},
      {ssnConsultarNfse, ""},
      {ssnCancelarNfse, ""}}},
};

// Addresses the source publishes as plain http (none yet), each with a comment saying why.
const std::vector<std::string> kEnderecosHttp{};

TEST(ShippedArquivos, EveryShippedCityNamesABuiltCollectionAndAnHttpsAddressForEachOfItsServices) {
    const std::string dir = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("cidades"));
    rtl::SetHostProgramDirForTesting(dir);
    const rtl::TMemIniFile locais(std::string(kData) + "nfseLocais.ini");
    TkvoCollectionFactory fabrica;
    RegisterAllCollections(fabrica);

    rtl::TStringList secoes;
    locais.ReadSections(secoes);
    int cidades = 0;
    for (const std::string& cidade : secoes.Lines()) {
        if (rtl::SameText(cidade, "LOCAIS")) continue;
        SCOPED_TRACE(cidade);
        ++cidades;
        // The section is a name the file's own [LOCAIS] gives an IBGE code.
        EXPECT_EQ(locais.ReadString("LOCAIS", cidade, "").size(), 7u);
        const std::string colecao = locais.ReadString(cidade, "CollectionName", "");
        EXPECT_NO_THROW(EXPECT_NE(fabrica.New(colecao), nullptr)) << colecao;
        const auto servicos = kServicosPorColecao.find(colecao);
        ASSERT_NE(servicos, kServicosPorColecao.end()) << "no service list for " << colecao;
        for (const char* ambiente : {"1", "2"}) {
            SCOPED_TRACE(std::string("Ambiente=") + ambiente);
            TkvoNFSe api;
            ASSERT_NO_THROW(api.LoadConfig(Configuracao(dir, kData, cidade, ambiente)));
            TkvoNFSeBase& engine = api.ComponenteNFSe();
            EXPECT_EQ(engine.ConfiguracoesWebService().CollectionName(), colecao);
            for (const Servico& servico : servicos->second) {
                std::string url;
                ASSERT_NO_THROW(url = engine.GetEnviarAddress(servico.tipo, servico.nome)) << servico.nome;
                const bool http = std::find(kEnderecosHttp.begin(), kEnderecosHttp.end(), url) != kEnderecosHttp.end();
                EXPECT_TRUE(rtl::StartsStr("https://", url) || http) << servico.tipo << " " << servico.nome << ": " << url;
            }
        }
    }
    EXPECT_GT(cidades, 0);
    EXPECT_EQ(cidades + 1, secoes.Count()) << "a [LOCAIS] row without its section";
    rtl::SetHostProgramDirForTesting("");
    rtl::RemoveTree(dir);
}

// Each section of the provider settings names a collection the factory builds, and no value is
// an address: addresses are city settings.
TEST(ShippedArquivos, TheProviderSettingsNameBuiltCollectionsAndHoldNoAddress) {
    const rtl::TMemIniFile provedores(std::string(kData) + "nfseProvedores.ini");
    TkvoCollectionFactory fabrica;
    RegisterAllCollections(fabrica);
    rtl::TStringList secoes;
    provedores.ReadSections(secoes);
    EXPECT_GT(secoes.Count(), 0);
    for (const std::string& colecao : secoes.Lines()) {
        SCOPED_TRACE(colecao);
        EXPECT_NO_THROW(EXPECT_NE(fabrica.New(colecao), nullptr));
        rtl::TStringList valores;
        provedores.ReadSectionValues(colecao, valores);
        EXPECT_GT(valores.Count(), 0);
        for (const std::string& linha : valores.Lines()) EXPECT_EQ(linha.find("://"), std::string::npos) << linha;
    }
}

// A host corrects a shipped city in the files beside the shipped ones whose names have
// "custom." in place of each ".": its keys win, the shipped file stays as it is, and the
// cities it adds there work like shipped ones.
TEST(ShippedArquivos, CustomFilesBesideTheShippedOnesCorrectAndAddCities) {
    const std::string dir = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("custom"));
    rtl::SetHostProgramDirForTesting(dir);
    const std::string arquivos = dir + "Arquivos/";
    rtl::ForceDirectories(arquivos);
    for (const char* copia : {"Esquemas", "Templates", "nfseLocais.ini", "nfseServidoresHom.ini", "nfseServidoresProd.ini"})
        std::filesystem::copy(std::string(kData) + copia, arquivos + copia, std::filesystem::copy_options::recursive);
    std::ofstream(arquivos + "nfseServidoresHomcustom.ini") << "[AlagoinhasBA]\nNFSe=https://127.0.0.1:1/nfse\n"
                                                              "[ItajaiSC]\nNFSe=https://itajai.example/nfse\n";
    std::ofstream(arquivos + "nfseLocaiscustom.ini") << "[LOCAIS]\nItajaiSC=4208203\n"
                                                       "[ItajaiSC]\nCollectionName=ABRASF22\n"
                                                       "[AlagoinhasBA]\nValidarEsquemaXmlEnvio=1\n";
    struct Caso {
        const char* cidade;
        const char* ambiente;
        const char* endereco;
        const char* colecao;
    };
    for (const Caso& c : {Caso{"AlagoinhasBA", "2", "https://127.0.0.1:1/nfse", "WebIss20"},
                          Caso{"AlagoinhasBA", "1", "https://alagoinhasba.webiss.com.br/ws/nfse.asmx?wsdl", "WebIss20"},
                          Caso{"ItajaiSC", "2", "https://itajai.example/nfse", "ABRASF22"}}) {
        SCOPED_TRACE(std::string(c.cidade) + " Ambiente=" + c.ambiente);
        TkvoNFSe api;
        ASSERT_NO_THROW(api.LoadConfig(Configuracao(dir, arquivos, c.cidade, c.ambiente)));
        TkvoNFSeBase& engine = api.ComponenteNFSe();
        EXPECT_EQ(engine.GetEnviarAddress(ssnRecepcionarLoteRps, ""), c.endereco);
        EXPECT_EQ(engine.ConfiguracoesWebService().CollectionName(), c.colecao);
    }
    TkvoNFSe api;
    ASSERT_NO_THROW(api.LoadConfig(Configuracao(dir, arquivos, "AlagoinhasBA", "2")));
    EXPECT_TRUE(api.ComponenteNFSe().isValidarEsquemaXmlEnvio());
    // The shipped files are not touched.
    EXPECT_EQ(rtl::TMemIniFile(arquivos + "nfseLocais.ini").ReadString("AlagoinhasBA", "ValidarEsquemaXmlEnvio", "-"), "-");
    rtl::SetHostProgramDirForTesting("");
    rtl::RemoveTree(dir);
}

}  // namespace
}  // namespace kvo
