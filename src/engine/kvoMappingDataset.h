// The print datasets: a tree of in-memory tables built from the "PrintXml_" sections of a
// mapping file, filled from the register XML (each field's path below a Registro element)
// or from the print XML (each value in an element named like its field), and written back
// as the print XML.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kvo {

class TkvoXPath;

struct TkvoMappingField {
    enum TTipo { Handle, Texto, Link };
    std::string nome;
    TTipo tipo = Texto;
    std::string valor;  // the entry's value: a path below Registro, or "[size]"
    int tamanho = 255;
};

// One dataset; a child shows the records of its parent's current record.
class TkvoMappingDataset {
public:
    TkvoMappingDataset(std::string aNome, TkvoMappingDataset* aPai);

    const std::string& Nome() const { return FNome; }
    void SetNome(const std::string& aNome) { FNome = aNome; }
    const std::string& XPath() const { return FXPath; }
    TkvoMappingDataset* Pai() const { return FPai; }
    const std::vector<TkvoMappingField>& Campos() const { return FCampos; }
    const std::vector<TkvoMappingDataset*>& Filhos() const { return FFilhos; }

    int IndiceCampo(const std::string& aNome) const;
    bool CampoExiste(const std::string& aNome) const { return IndiceCampo(aNome) >= 0; }

    // ---- records of the parent's current record ----------------------------------------
    void Append();
    void First();
    void Next();
    bool Eof() const;
    int RecordCount() const;
    // Text of a field of the current record; empty without one.
    std::string Campo(const std::string& aNome) const;
    // Writes a field of the current record (the first record is appended when there is none).
    void SetCampo(const std::string& aNome, const std::string& aValor);
    // Id of the current record, 0 without one.
    int RegistroAtual() const;

private:
    friend class TkvoMappingDatasets;
    struct Registro {
        int id;
        int idPai;
        std::vector<std::string> valores;
    };
    std::vector<const Registro*> Visiveis() const;
    Registro* Atual();
    const Registro* Atual() const;

    std::string FNome, FXPath;
    TkvoMappingDataset* FPai;
    std::vector<TkvoMappingField> FCampos;
    std::vector<TkvoMappingDataset*> FFilhos;
    std::vector<Registro> FRegistros;
    int FAtual = 0;  // id of the current record
    int FProximoId = 1;
};

class TkvoMappingDatasets {
public:
    TkvoMappingDatasets() = default;
    virtual ~TkvoMappingDatasets();
    TkvoMappingDatasets(const TkvoMappingDatasets&) = delete;
    TkvoMappingDatasets& operator=(const TkvoMappingDatasets&) = delete;

    // "Impressao".
    virtual std::string GetRootNode() const;
    // "Registro".
    virtual std::string GetRegisterNode() const;
    // "/Registro[]".
    virtual std::string RegisterXmlNode() const;

    const std::string& MappingFileName() const { return FMappingFileName; }
    void SetMappingFileName(const std::string& aValue) { FMappingFileName = aValue; }
    // Every dataset, a parent before its children, depth first.
    const std::vector<std::unique_ptr<TkvoMappingDataset>>& DataSetList() const { return FDataSetList; }

    // Builds that dataset and its children from MappingFileName.
    virtual void CriarMappingDatasets(const std::string& aNome);
    // Fills the first dataset and its children from the register XML (paths of the mapping).
    virtual void CarregarRegisterXml(const std::string& aXml);
    // Fills that dataset (empty: the first) from the print XML (elements named as fields).
    virtual void CarregarXml(const std::string& aXml, const std::string& aNome);
    // <Name><Registro>…</Registro>…</Name> of the records of the parent's current record.
    virtual std::string GerarXmlDataset(TkvoMappingDataset& aDataset);
    virtual std::string GerarXml();
    // Raises EkvoNFSeImpressaoException "Dataset "%s" não encontrado".
    TkvoMappingDataset& DatasetByName(const std::string& aNome);
    TkvoMappingDataset* FindDataset(const std::string& aNome);
    // Frees every dataset, empties the list and clears MappingFileName.
    virtual void Reset();

    // The expanded file the section was finally found in, and the section's entries.
    struct Secao {
        std::string arquivo;
        std::vector<std::pair<std::string, std::string>> entradas;
    };
    Secao LerSecaoMapping(const std::string& aArquivo, const std::string& aNome) const;

protected:
    enum TModo { Mapeamento, NomeCampo };
    // Raises "Datasets ainda não foram gerados" while there is none.
    void VerificarDatasets() const;
    void CarregarDataset(TkvoXPath& aXPath, TkvoMappingDataset& aDataset, const std::string& aCaminho,
                         const std::vector<int>& aIndices, TModo aModo);

private:
    TkvoMappingDataset& CreateMappingDataset(const std::string& aArquivo, const std::string& aNome,
                                             TkvoMappingDataset* aPai);

    std::string FMappingFileName;
    std::vector<std::unique_ptr<TkvoMappingDataset>> FDataSetList;
};

// The engine's print datasets: the document writer puts the data dataset and "Config" under
// one Impressao element.
class TkvoPrintNfseDatasets : public TkvoMappingDatasets {
public:
    std::string GerarXml() override;
};

}  // namespace kvo
