// The invoice dataset facade: turns an RQ4 text into a provider's batch XML through a
// configured XSD dataset set up from the provider's mapping file, and lets a provider command
// adjust the loaded invoices record by record (Incluir, Editar, Salvar, Campo, Parte,
// navigation) before the XML is written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/kvoNFSeXsdUtils.h"
#include "foundation/kvoXSDDataset.h"

namespace kvo {

enum TkvoNFSeDataSetState { nfseBrowse, nfseAppend, nfseEdit };

// What the facade attaches to its model: the sizes of the long text fields of the known
// layouts, the empty-tag flags of the mapping's "OBRIGATORIEDADE" section, and the per-record
// choice of fields to write.
class TkvoNFSeUtil {
public:
    TkvoNFSeUtil() = delete;

    // Gives the long text fields of the known layouts (Discriminacao, OutrasInformacoes ...)
    // their sizes in place of the 255 characters of every generated text field. A layout
    // whose schema allows less than the table (the ABRASF ones, by the mapping file's folder)
    // keeps its schema's size.
    static void RedimensionaCampo(TKvoXSDClientDataSet& aDataSet, std::string_view aMappingFileName = {});
    // Sets each data field's empty-tag flag from the "OBRIGATORIEDADE" line named after the
    // field, else after its first XPath: "true"/"1" or "false"/"0" (any case). Another value
    // raises EkvoNFSeDatasetException "Obrigatoriedade inválida para o campo <name>".
    static void ChecarObrigatoriedade(const TkvoXSDDataset& aModel);
    // Before a record is written: a field holding "NULL" (trimmed, any case) is emptied and
    // left out; any other field is written when it has text or its empty-tag flag is set.
    static void DoBeforeReadRecord(TKvoXSDClientDataSet& aDataSet);
};

class TkvoNFSeDataSet {
public:
    // Mapping file "Mapping.txt", section "ENVIAR", main dataset "Rps"; no datasets until
    // CreateDataSets.
    TkvoNFSeDataSet();
    // A facade whose model is configured and generated at once from aMappingFileName's
    // section aConfigSection; the main dataset is the model's first.
    TkvoNFSeDataSet(const std::string& aMappingFileName, const std::string& aConfigSection);
    virtual ~TkvoNFSeDataSet() = default;
    TkvoNFSeDataSet(const TkvoNFSeDataSet&) = delete;
    TkvoNFSeDataSet& operator=(const TkvoNFSeDataSet&) = delete;

    const std::string& MappingFileName() const { return FMappingFileName; }
    void SetMappingFileName(std::string_view aValue) { FMappingFileName = aValue; }
    const std::string& ConfigSection() const { return FConfigSection; }
    void SetConfigSection(std::string_view aValue) { FConfigSection = aValue; }
    // The dataset Incluir, Editar, Salvar and the navigation act on.
    const std::string& DataSetPrincipal() const { return FDataSetPrincipal; }
    void SetDataSetPrincipal(std::string_view aValue) { FDataSetPrincipal = aValue; }
    TkvoNFSeDataSetState State() const { return FState; }
    TkvoXSDDataset& XSDDataSet() { return *FXSDDataSet; }

    // Configures the model from MappingFileName and ConfigSection and generates its datasets.
    // A missing mapping file raises EkvoNFSeDatasetException.
    void CreateDataSets();
    // Loads an RQ4 file or text (CheckRq4Input judges it) into the datasets.
    void LoadFromRQ4(const std::string& aFileOrText);
    // The batch XML of the datasets (after the GINFES document rule).
    std::string LoteXML();

    // ---- editing ---------------------------------------------------------------------------
    // Each raises EkvoNFSeException in the wrong state (see the source for the messages).
    void Incluir();
    void Editar();
    void Salvar();
    // Cancels every dataset's pending change; back to browsing.
    void Cancelar();
    void IncluirParte(std::string_view aDataSetName);
    void EditarParte(std::string_view aDataSetName);
    void SalvarParte(std::string_view aDataSetName);
    // The handler of a dataset; raises EkvoXSDException "DataSet %s não foi encontrado".
    TkvoXsdClientDatasetHandler& Parte(std::string_view aDataSetName);
    // The text field of that name in the first dataset that has one (not the "Handle" key);
    // while including or editing, that dataset gets a record opened first. Raises
    // EkvoNFSeException "Campo "%s" não encontrado".
    TKvoXSDCustomStringField& Campo(std::string_view aFieldName);
    // Whether some dataset has such a field (trimmed name); an empty name raises.
    bool CampoExiste(std::string_view aFieldName) const;

    // ---- navigation of the main dataset ----------------------------------------------------
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof();
    int Count();

protected:
    // Run as each dataset's fields are complete, before its table is created.
    virtual void PrepararParaGeracao(TKvoXSDClientDataSet& aDataSet);

private:
    void AttachGenerationHandler();
    // For the GINFES layout a CPF travels in the CNPJ element with the prefix "CPF".
    void AjustarCpfGinfes();
    TKvoXSDCustomStringField* FindCampo(std::string_view aFieldName, TKvoXSDClientDataSet** aDataSet) const;

    TkvoNFSeDataSetState FState = nfseBrowse;
    std::unique_ptr<TkvoXSDDataset> FXSDDataSet;
    std::string FMappingFileName = "Mapping.txt";
    std::string FConfigSection = "ENVIAR";
    std::string FDataSetPrincipal = "Rps";
};

}  // namespace kvo
