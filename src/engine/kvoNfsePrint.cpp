#include "engine/kvoNfsePrint.h"

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"

namespace kvo {

namespace {

[[noreturn]] void ImpressaoIndisponivel() {
    throw EkvoNFSeImpressaoException(
        "A impressão do layout da nota ainda não está disponível nesta versão do componente.");
}

}  // namespace

// ---- TkvoMappingDatasets -------------------------------------------------------------------

std::string TkvoMappingDatasets::GetRootNode() const { return "Impressao"; }

std::string TkvoMappingDatasets::GetRegisterNode() const { return "Registro"; }

std::string TkvoMappingDatasets::RegisterXmlNode() const { return "/" + GetRegisterNode() + "[]"; }

// ---- TkvoNfsePrint ---------------------------------------------------------------------------

TkvoNfsePrint::TkvoNfsePrint(TkvoCustomNFSe& aEngine) : FEngine(aEngine) {}

void TkvoNfsePrint::VisualizarDocumento(const std::string&, const std::string&) {
    ImpressaoIndisponivel();
}

void TkvoNfsePrint::ImprimirDocumento(const std::string&, const std::string&, const std::string&) {
    ImpressaoIndisponivel();
}

void TkvoNfsePrint::EditarDocumento(const std::string&, const std::string&) {
    ImpressaoIndisponivel();
}

void TkvoNfsePrint::ExportarDocumentoParaPDF(const std::string&, const std::string&,
                                             const std::string&, int aFormatoExportacao) {
    FEngine.ConfiguracoesImpressao().SetFormatoExportacao(aFormatoExportacao);
    ImpressaoIndisponivel();
}

// ---- TkvoNFSeImpressao -----------------------------------------------------------------------

TkvoNFSeImpressao::TkvoNFSeImpressao(TkvoBaltrix& aGov, TkvoGovUtils& aUtils)
    : FGov(aGov), FUtils(aUtils) {}

void TkvoNFSeImpressao::Imprimir() { ImpressaoIndisponivel(); }

void TkvoNFSeImpressao::Visualizar() { ImpressaoIndisponivel(); }

void TkvoNFSeImpressao::Editar() { ImpressaoIndisponivel(); }

void TkvoNFSeImpressao::Exportar() { ImpressaoIndisponivel(); }

}  // namespace kvo
