// The engine's print side: the print settings object, the choice of the report model and the
// print parameter lines, the in-process print actions, the external print driver (which this
// platform cannot load) and the folder of the print pointer files (each engine's own, starting
// from the process-wide default).
#include <memory>
#include <mutex>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoNfsePrint.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"

namespace kvo {

namespace {

constexpr const char* kDiretorioXmlImpressaoPadrao = "XmlImpressao/";

// The default every engine starts from.
std::mutex gDiretorioXmlImpressaoLock;
// Empty means not worked out yet. Read and write it only while holding the lock above, because
// engines on different threads share it.
std::string gDiretorioXmlImpressao;

using AcaoImpressao = void (TkvoNFSeImpressao::*)();

}  // namespace

TConfiguracoesImpressao& TkvoCustomNFSe::ConfiguracoesImpressao() {
    // Created on first use, so a caller gets a valid reference without any setup. Later calls
    // return the same object, and settings made through it are kept.
    if (!FConfiguracoesImpressao) FConfiguracoesImpressao = std::make_unique<TConfiguracoesImpressao>();
    return *FConfiguracoesImpressao;
}

std::string TkvoCustomNFSe::GetModeloImpressao() {
    const TkvoModoImpressaoNFSe modo = ConfiguracoesImpressao().ModoImpressao();
    return modo == smiRPS || modo == printRPS ? "RPS" : "NFSe";
}

void TkvoCustomNFSe::ConfigurarModeloImpressao() {
    TConfiguracoesImpressao& impressao = ConfiguracoesImpressao();
    // The model found stays chosen: a later change of mode keeps it until ArquivoRtm is
    // emptied again.
    if (impressao.ArquivoRtm().empty())
        impressao.SetArquivoRtm(ObterNomeCompletoArquivoDeRecurso(
            impressao.ModoImpressao() == smiRPS ? "ModeloRPS.rtm" : "ModeloNFSe.rtm",
            strImpressao));
    // The path is expanded only for this test; the message shows it as configured. The check comes
    // before the parameter lines are touched, so a missing model leaves PrintSettings as it was.
    if (!rtl::FileExists(ExpandFilePath(impressao.ArquivoRtm())))
        throw EkvoNFSeException("Arquivo de modelo de impressão \"%s\" não foi encontrado.",
                                {impressao.ArquivoRtm()});
    const std::string mapping = ObterNomeCompletoArquivoDeRecurso(MappingFileName(), strEsquema);

    rtl::TStringList& settings = PrintSettings();
    // SetText replaces the whole list before the three lines are added, so calling this again does
    // not pile up duplicates. It also drops lines that were added to PrintSettings by hand.
    settings.SetText(impressao.ObterParams());
    settings.Add("MappingFile=" + mapping);
    settings.Add("DiretorioTemplates=" + ObterDiretorioTemplatesCidade());
    settings.Add("FormatoExportacao=" + rtl::IntToStr(impressao.FormatoExportacao()));
}

namespace {

void RunImpressao(TkvoCustomNFSe& aEngine, const std::string& aParams, const std::string& aXml,
                  AcaoImpressao aAcao) {
    // A fresh print object serves each call, and the parameters, mode and XML are set before the
    // chosen action runs. The member pointer lets the four public actions share this preparation.
    TkvoNFSeImpressao impressao(aEngine.GetGov(), aEngine.GetUtils());
    impressao.SetParams(aParams);
    impressao.SetModoImpressao(aEngine.ConfiguracoesImpressao().ModoImpressao());
    impressao.SetXML(aXml);
    (impressao.*aAcao)();
}

}  // namespace

void TkvoCustomNFSe::Imprimir(const std::string& aXml) {
    // Like the three actions below, it passes on the parameter lines as they stand.
    // ConfigurarModeloImpressao has to run first for the mapping file, template folder and export
    // format to be among them.
    RunImpressao(*this, PrintSettings().Text(), aXml, &TkvoNFSeImpressao::Imprimir);
}

void TkvoCustomNFSe::Visualizar(const std::string& aXml) {
    RunImpressao(*this, PrintSettings().Text(), aXml, &TkvoNFSeImpressao::Visualizar);
}

void TkvoCustomNFSe::Editar(const std::string& aXml) {
    RunImpressao(*this, PrintSettings().Text(), aXml, &TkvoNFSeImpressao::Editar);
}

void TkvoCustomNFSe::Exportar(const std::string& aXml) {
    RunImpressao(*this, PrintSettings().Text(), aXml, &TkvoNFSeImpressao::Exportar);
}

void TkvoCustomNFSe::ImprimirPorDriver(const std::string& aDriver, const std::string& /*aOperacao*/,
                                       const std::string& /*aXml*/) {
    // Both paths throw. An empty driver name is reported as a parameter error, so the caller can
    // tell a missing setting from the missing platform support.
    if (aDriver.empty()) throw EkvoNFSeCheckParams("Driver de impressão não está configurado.");
    throw EkvoNFSeImpressaoException(
        "O driver de impressão externo (biblioteca de impressão do Windows) não está disponível "
        "nesta plataforma. Utilize Imprimir, Visualizar, Editar ou Exportar.");
}

std::string TkvoCustomNFSe::DiretorioXmlImpressaoPadrao() {
    std::lock_guard lock(gDiretorioXmlImpressaoLock);
    // Worked out on the first request, or kept if the setter ran earlier. The result is returned
    // as a copy, so it stays valid after the lock is released.
    if (gDiretorioXmlImpressao.empty())
        gDiretorioXmlImpressao = AddTrailingBackslash(ExpandFilePath(kDiretorioXmlImpressaoPadrao));
    return gDiretorioXmlImpressao;
}

void TkvoCustomNFSe::SetDiretorioXmlImpressaoPadrao(const std::string& aValue) {
    // The path is prepared before the lock is taken, which keeps the locked part down to one
    // assignment. An empty value brings back the built-in folder.
    const std::string folder =
        AddTrailingBackslash(ExpandFilePath(aValue.empty() ? kDiretorioXmlImpressaoPadrao : aValue));
    std::lock_guard lock(gDiretorioXmlImpressaoLock);
    gDiretorioXmlImpressao = folder;
}

std::string TkvoCustomNFSe::DiretorioXmlImpressao() const {
    // Until this engine has a folder of its own it reads the process-wide default at each call,
    // and so sees later changes to it.
    return FDiretorioXmlImpressao.empty() ? DiretorioXmlImpressaoPadrao() : FDiretorioXmlImpressao;
}

void TkvoCustomNFSe::SetDiretorioXmlImpressao(const std::string& aValue) {
    // An empty value stores the expanded built-in folder, not the current process-wide default.
    // After this call the engine has its own folder and no longer follows
    // SetDiretorioXmlImpressaoPadrao.
    FDiretorioXmlImpressao =
        AddTrailingBackslash(ExpandFilePath(aValue.empty() ? kDiretorioXmlImpressaoPadrao : aValue));
}

}  // namespace kvo
