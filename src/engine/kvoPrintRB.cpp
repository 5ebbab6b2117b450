/*
 * Turns datasets and a layout file into a PDF, which is then printed, opened in a viewer or left
 * at a chosen path. These three actions validate the parameters, read the datasets into a tree of
 * tables and render it. Printing and previewing render into a private temporary folder, while
 * exporting renders straight to the target. A finished action empties FDataSources, so the data
 * sources must be set again before the next one.
 */
#include "engine/kvoPrintRB.h"

#include <map>

#include "engine/kvoMappingDataset.h"
#include "foundation/kvoException.h"
#include "foundation/kvoNFSeException.h"
#include "platform/report/report_layout.h"
#include "platform/report/report_print.h"
#include "platform/report/report_render.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoPrintRB {

namespace {

// "Itens" taken gives "Itens1"; a name ending in digit n gets n + 1 in its place.
std::string NomeUnico(std::string aNome, const std::vector<std::string>& aUsados) {
    // SameText ignores case, so "itens" clashes with a used "Itens" and becomes "itens1".
    const auto usado = [&](const std::string& n) {
        for (const std::string& u : aUsados)
            if (rtl::SameText(u, n)) return true;
        return false;
    };
    while (usado(aNome)) {
        const char ultimo = aNome.empty() ? 'x' : aNome.back();
        if (ultimo >= '0' && ultimo <= '9') {
            aNome.pop_back();
            // Only the last digit is replaced: "Item9" gives "Item10", and "Item19" gives
            // "Item110". The loop then tests the new name as well.
            aNome += std::to_string(ultimo - '0' + 1);
        } else {
            aNome += "1";
        }
    }
    return aNome;
}

// The rows of ds that belong to its parent's current record, children filled in turn.
report::TTabela Tabela(TkvoMappingDataset& ds, const std::map<const TkvoMappingDataset*, std::string>& aNomes) {
    report::TTabela tabela;
    tabela.nome = aNomes.at(&ds);
    std::vector<const TkvoMappingField*> campos;
    for (const TkvoMappingField& campo : ds.Campos())
        if (campo.tipo == TkvoMappingField::Texto) {
            tabela.campos.push_back(campo.nome);
            // Kept in step with tabela.campos, so value n of each row belongs to column n.
            campos.push_back(&campo);
        }
    // Moves the dataset's own cursor. A child's rows depend on the parent's current record, so the
    // children have to be read before Next.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        report::TLinha linha;
        for (const TkvoMappingField* campo : campos) linha.valores.push_back(ds.Campo(campo->nome));
        // Children that are not among the data sources have no name in aNomes and are left out.
        for (TkvoMappingDataset* filho : ds.Filhos())
            if (aNomes.count(filho)) linha.filhos.push_back(Tabela(*filho, aNomes));
        tabela.linhas.push_back(std::move(linha));
    }
    ds.First();
    return tabela;
}

}  // namespace

void TkvoPrintRB::ValidarParametros() {
    if (FDataSources.empty()) throw EkvoPrintRBException("A propriedade DataSources está vazia");
    if (!rtl::FileExists(FArquivoRtm))
        throw EkvoPrintRBException("Arquivo RTM \"%s\" não foi encontrado.", {FArquivoRtm});
}

report::TDados TkvoPrintRB::CriarPipelines() {
    ValidarParametros();
    std::map<const TkvoMappingDataset*, std::string> nomes;
    std::vector<std::string> usados;
    // Every dataset is named before a table is built, because Tabela looks up the names of nested
    // children too.
    for (TkvoMappingDataset* ds : FDataSources) {
        nomes[ds] = NomeUnico(ds->Nome(), usados);
        usados.push_back(nomes[ds]);
    }
    report::TDados dados;
    // A dataset whose parent is also listed appears only inside that parent's rows. With a note
    // and its items both listed, dados holds one table; with the items alone, they become the
    // top-level table.
    for (TkvoMappingDataset* ds : FDataSources)
        if (ds->Pai() == nullptr || !nomes.count(ds->Pai())) dados.push_back(Tabela(*ds, nomes));
    return dados;
}

std::string TkvoPrintRB::RenderizarTemporario(std::string& aPasta) {
    // Data and layout are loaded before the folder is created, so a failure in either leaves
    // aPasta empty and nothing to delete.
    const report::TDados dados = CriarPipelines();
    const report::TLayout layout = report::CarregarLayout(FArquivoRtm);
    aPasta = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("nfse-impressao"));
    const std::string arquivo = aPasta + "NFSe.pdf";
    report::RenderizarPdf(layout, dados, arquivo);
    return arquivo;
}

void TkvoPrintRB::Imprimir() {
    ValidarParametros();
    std::string pasta;
    try {
        const std::string arquivo = RenderizarTemporario(pasta);
        report::ImprimirPdf(arquivo, FImpressora, FQtdeCopias, "NFSe");
    } catch (const std::exception& e) {
        // pasta is filled by reference, so it is known here even when rendering failed after the
        // folder was made.
        if (!pasta.empty()) rtl::RemoveTree(pasta);
        LimparPipelines();
        throw EkvoPrintRBException(e.what());
    }
    // The scheduler has its own copy of the job by now.
    rtl::RemoveTree(pasta);
    LimparPipelines();
}

void TkvoPrintRB::Visualizar() {
    ValidarParametros();
    std::string pasta;
    try {
        // The viewer reads the file after we return: it stays in its private folder.
        report::AbrirPdf(RenderizarTemporario(pasta), FVisualizador);
    } catch (const report::EReportError& e) {
        LimparPipelines();
        throw EkvoPrintRBException(e.what());
    }
    LimparPipelines();
}

void TkvoPrintRB::Editar() {
    // The sources are dropped here as after the other actions, although nothing is rendered.
    LimparPipelines();
    throw EkvoNFSeOperacaoIndisponivelException(
        "O editor de modelos de impressão não está disponível nesta plataforma. Use "
        "VisualizarImpressao ou ExportarImpressaoParaPDF.");
}

void TkvoPrintRB::Exportar() {
    ValidarParametros();
    try {
        // No save dialog here: the target has to be given.
        std::string destino = rtl::Trim(rtl::FixSlash(FSalvarComo));
        if (destino.empty()) throw EkvoPrintRBException("Arquivo de saída da exportação não foi informado.");
        // The extension is forced: "nota.xml" and "nota" both end as "nota.pdf", with a full path.
        destino = rtl::ExpandFileName(rtl::ChangeFileExt(destino, ".pdf"));
        // Stored before rendering, so SalvarComo() gives the caller the final path.
        FSalvarComo = destino;
        const std::string pasta = rtl::ExtractFilePath(destino);
        if (!rtl::DirectoryExists(pasta) && !rtl::ForceDirectories(pasta))
            throw EkvoPrintRBException("Não foi possível criar a pasta \"%s\".", {pasta});
        const report::TDados dados = CriarPipelines();
        report::RenderizarPdf(report::CarregarLayout(FArquivoRtm), dados, destino);
    } catch (const report::EReportError& e) {
        LimparPipelines();
        throw EkvoPrintRBException(e.what());
    } catch (...) {
        // Errors raised above as EkvoPrintRBException pass through unchanged; only the sources are
        // released.
        LimparPipelines();
        throw;
    }
    LimparPipelines();
}

}  // namespace kvo::kvoPrintRB
