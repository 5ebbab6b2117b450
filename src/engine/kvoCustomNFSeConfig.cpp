// The engine's share of the configuration file: its own keys, the servers and city files of
// the standard or the national layout, and the load and save operations a host calls, which
// open or attach the INI, run the base checks and release the INI whatever happens.
#include <exception>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/inifile.h"

namespace kvo {

namespace {

constexpr const char* kSectionPadrao = "NFSE";

}  // namespace

void TkvoCustomNFSe::ReadConfig() {
    TkvoNFSeGov::ReadConfig();
    const rtl::TMemIniFile& ini = *ConfigINI();
    const std::string s = SectionINI();

    // Through the setter, so that a relative folder is taken below the host program's folder
    // like every other configured path.
    SetDiretorioXmlImpressao(ReadConfigString(s, "DiretorioXmlImpressao", "XmlImpressao/"));
    SetMappingFileName(ReadConfigString(s, "MappingFileName", "Mapping.txt"));
    SetInscricaoMunicipal(ReadConfigString(s, "InscricaoMunicipal", ""));
    SetTimeOut(ini.ReadInteger(s, "TimeOut", 0));
    SetRemoverAcentos(ini.ReadBool(s, "RemoverAcentos", true));
    const int modo = ini.ReadInteger(s, "ModoAtualizarArquivos", mkParcial);
    if (modo != mkParcial && modo != mkCompleto)
        throw EkvoConfigINIException(
            "Valor inválido para a chave \"ModoAtualizarArquivos\" do arquivo de configuração "
            "\"%s\": %d",
            {ini.FileName(), modo});
    SetModoAtualizarArquivos(static_cast<TModoAtualizarArquivosKind>(modo));
    SetRetornoLoteAssincronoLista(ini.ReadBool(s, "RetornoLoteAssincronoLista", false));

    if (IsComponenteNacional()) {
        SetArquivoServidoresHom(ArquivosFile("nfseServidoresNacional.ini"));
        SetArquivoServidoresProd(ArquivosFile("nfseServidoresNacional.ini"));
        SetArquivoLocais(ArquivosFile("nfseLocaisNacional.ini"));
    } else {
        SetArquivoServidoresHom(ArquivosFile("nfseServidoresHom.ini"));
        SetArquivoServidoresProd(ArquivosFile("nfseServidoresProd.ini"));
        SetArquivoLocais(ArquivosFile("nfseLocais.ini"));
        SetArquivoCamposCustomizados(ArquivosFile("Esquemas/Orfeno/nfseCustomizadosImpressao.ini"));
    }
    // Without a key the built-in location of the layout (GetCaminhoArquivosS3) applies.
    SetCaminhoArquivosS3(ReadConfigString(s, "CaminhoArquivosS3", ""));
    // Without a key the offset of the city's municipality applies.
    SetFusoHorario(ReadConfigString(s, "FusoHorario", ""));
}

void TkvoCustomNFSe::WriteConfig() {
    TkvoNFSeGov::WriteConfig();
    const std::string s = SectionINI();
    WriteConfigText(s, "DiretorioXmlImpressao", DiretorioXmlImpressao());
    WriteConfigText(s, "CIDADE", Cidade());
    WriteConfigText(s, "CNPJ", CNPJ());
    // The registration as the host gave it: the city's rules apply when it is sent, and a
    // file written with them applied would lose the check digit for good.
    WriteConfigText(s, "InscricaoMunicipal", FInscricaoMunicipal);
    ConfigINI()->WriteInteger(s, "TimeOut", TimeOut());
}

void TkvoCustomNFSe::DefaultSectionINI() {
    if (SectionINI().empty()) SetSectionINI(kSectionPadrao);
}

template <class F>
void TkvoCustomNFSe::WithConfigINI(F&& aSteps) {
    try {
        aSteps();
    } catch (const std::exception& e) {
        const std::string message = rtl::ExceptionMessage(e);
        FreeConfigINI();
        throw EkvoNFSeException(message);
    }
    FreeConfigINI();
}

void TkvoCustomNFSe::LoadConfig(const std::string& FileName) {
    WithConfigINI([&] {
        // OpenConfigINI expands the name itself, and a blank one chooses the default file.
        OpenConfigINI(FileName, false);
        if (ConfigINI()) {
            DefaultSectionINI();
            TkvoNFSeGov::LoadConfig(FileName);
        }
        LoadLocaisConfig();
    });
}

void TkvoCustomNFSe::LoadConfig(rtl::TMemIniFile* Ini) {
    if (ConfigINI()) FreeConfigINI();
    SetConfigINI(Ini);
    // FreeConfigINI only ever frees an INI the component opened: the host's one stays.
    WithConfigINI([&] {
        DefaultSectionINI();
        TkvoNFSeGov::LoadConfig(Ini);
        LoadLocaisConfig();
    });
}

void TkvoCustomNFSe::SaveConfig(const std::string& FileName) {
    WithConfigINI([&] {
        OpenConfigINI(FileName, true);
        DefaultSectionINI();
        TkvoNFSeGov::SaveConfig(FileName);
    });
}

void TkvoCustomNFSe::SaveConfig(rtl::TMemIniFile* Ini) {
    if (ConfigINI()) FreeConfigINI();
    SetConfigINI(Ini);
    WithConfigINI([&] {
        DefaultSectionINI();
        TkvoNFSeGov::SaveConfig(Ini);
    });
}

}  // namespace kvo
