// The report wrapper: one layout over the data sources of one action, printed (CUPS),
// previewed (the system's PDF viewer) or exported to a PDF file by our layout engine.
#pragma once

#include <string>
#include <vector>

#include "platform/report/report_data.h"

namespace kvo {

class TkvoMappingDataset;

namespace kvoPrintRB {

class TkvoPrintRB {
public:
    TkvoPrintRB() = default;
    virtual ~TkvoPrintRB() = default;
    TkvoPrintRB(const TkvoPrintRB&) = delete;
    TkvoPrintRB& operator=(const TkvoPrintRB&) = delete;

    // The datasets of the action, in order; their data is read when the action runs.
    void SetDataSources(std::vector<TkvoMappingDataset*> aDataSources) { FDataSources = std::move(aDataSources); }
    const std::string& ArquivoRtm() const { return FArquivoRtm; }
    void SetArquivoRtm(const std::string& aValue) { FArquivoRtm = aValue; }
    int QtdeCopias() const { return FQtdeCopias; }
    void SetQtdeCopias(int aValue) { FQtdeCopias = aValue; }
    const std::string& Impressora() const { return FImpressora; }
    void SetImpressora(const std::string& aValue) { FImpressora = aValue; }
    const std::string& SalvarComo() const { return FSalvarComo; }
    void SetSalvarComo(const std::string& aValue) { FSalvarComo = aValue; }
    // Program (and arguments) that opens a preview; empty: "xdg-open".
    const std::string& Visualizador() const { return FVisualizador; }
    void SetVisualizador(const std::string& aValue) { FVisualizador = aValue; }

    virtual void Imprimir();
    virtual void Visualizar();
    // The report designer does not exist here: raises EkvoNFSeOperacaoIndisponivelException.
    virtual void Editar();
    virtual void Exportar();

    // The data as the layout sees it: one table per dataset, each name made unique against
    // those before it (Itens, Itens1; Item1, Item2), children inside their parent's rows.
    report::TDados CriarPipelines();

protected:
    virtual void ValidarParametros();

private:
    void LimparPipelines() { FDataSources.clear(); }
    std::string RenderizarTemporario(std::string& aPasta);

    std::vector<TkvoMappingDataset*> FDataSources;
    std::string FArquivoRtm;
    int FQtdeCopias = 1;
    std::string FImpressora;
    std::string FSalvarComo;
    std::string FVisualizador;
};

// What the print object instantiates; adds nothing.
class TkvoCustomGovPrint : public TkvoPrintRB {};

}  // namespace kvoPrintRB

using kvoPrintRB::TkvoCustomGovPrint;
using kvoPrintRB::TkvoPrintRB;

}  // namespace kvo
