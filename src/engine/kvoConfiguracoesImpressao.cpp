/*
 * Stores the print settings and writes them out as text: path setters normalise slashes at once,
 * while expansion to full paths waits for ObterParams, so getters return the path without
 * expansion.
 */
#include "engine/kvoConfiguracoesImpressao.h"

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"

namespace kvo {

TConfiguracoesImpressao::TConfiguracoesImpressao() = default;

// Defined here because unique_ptr needs the complete TkvoGovUtils, which the header only declares.
TConfiguracoesImpressao::~TConfiguracoesImpressao() = default;

TkvoGovUtils& TConfiguracoesImpressao::Utils() {
    if (!FUtils) FUtils = std::make_unique<TkvoGovUtils>();
    return *FUtils;
}

void TConfiguracoesImpressao::SetArquivoRtm(const std::string& aValue) {
    FArquivoRtm = rtl::FixSlash(aValue);
}

void TConfiguracoesImpressao::SetArquivoMunicipios(const std::string& aValue) {
    FArquivoMunicipios = rtl::FixSlash(aValue);
}

void TConfiguracoesImpressao::SetDiretorioImagens(const std::string& aValue) {
    FDiretorioImagens = rtl::FixSlash(aValue);
}

void TConfiguracoesImpressao::SetLogotipoEmitente(const std::string& aValue) {
    FLogotipoEmitente = rtl::FixSlash(aValue);
}

void TConfiguracoesImpressao::SetBrasaoMunicipio(const std::string& aValue) {
    FBrasaoMunicipio = rtl::FixSlash(aValue);
}

// Reads the fields directly, so overriding a virtual getter such as ModoImpressao or
// LogotipoEmitente does not change these lines. The mode is written as its enum number: the
// defaults give "QtdeCopias=1" and "ModoImpressao=1", the latter for smiNFSe.
std::string TConfiguracoesImpressao::ObterParams() {
    TkvoGovUtils& utils = Utils();
    const struct {
        const char* name;
        std::string value;
    } lines[] = {
        {"ArquivoRtm", utils.ExpandPath(FArquivoRtm)},
        {"QtdeCopias", rtl::IntToStr(FQtdeCopias)},
        {"ArquivoMunicipios", utils.ExpandPath(FArquivoMunicipios)},
        {"DiretorioImagens", utils.ExpandPath(FDiretorioImagens)},
        {"ModoImpressao", rtl::IntToStr(static_cast<int>(FModoImpressao))},
        {"LogotipoEmitente", utils.ExpandPath(FLogotipoEmitente)},
        {"BrasaoMunicipio", utils.ExpandPath(FBrasaoMunicipio)},
        {"FormatoExportacao", rtl::IntToStr(FFormatoExportacao)},
    };
    std::string text;
    for (const auto& line : lines) text += std::string(line.name) + "=" + line.value + "\r\n";
    return text;
}

}  // namespace kvo
