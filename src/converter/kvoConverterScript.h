// Answer scripts of the converter: declarative INI files of XPath rules, one per answer kind,
// that say how a provider's answer XML becomes the converter's rows (one per item), and the
// CSV layout those rows travel in. The script format is described in docs/CSV.md.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/inifile.h"

namespace kvo::kvoConverterScript {

// CSV columns, in order (docs/CSV.md). The API object addresses NumeroNFSe (6), Situacao (10)
// and ChaveCancelamento (12); hosts may read all of them.
enum TkvoColuna : int {
    colStatus, colCodigo, colMotivo, colProtocolo, colCNPJ, colInscricaoMunicipal,
    colNumeroNFSe, colCodVerificacao, colNumeroRps, colSerieRps, colSituacao, colTipo,
    colChaveCancelamento, colDataEmissaoNFSe, colDataAutorizacao, colDataCancelamento,
    colDataResposta, colItem, colXmlImpressao,
    // Taken invoices only: the taken-invoice members in the order of TkvoRetConsultaNFSeTomadas.
    colPrimeiraTomadas
};

// Script names of the columns colStatus..colXmlImpressao, then of the 35 taken-invoice ones.
const std::vector<std::string>& NomesColunas();
int IndiceColuna(std::string_view aNome);  // -1 when unknown

// One converted row: a value per column (the taken-invoice columns only for that kind).
using TkvoLinha = std::vector<std::string>;

// The script of one answer kind, loaded from its file.
class TkvoScriptRetorno {
public:
    explicit TkvoScriptRetorno(const std::string& aFileName);
    const std::string& FileName() const { return FFileName; }

    // The rows of the answer: one per item node, or one answer row (Item "0") when the answer
    // has no items. Raises EkvoNFSeException for text that is not XML and for an answer that
    // no "Reconhecer" rule of the script matches. aTomadas adds the taken-invoice columns.
    std::vector<TkvoLinha> Converter(const std::string& aXml, bool aTomadas) const;

private:
    std::string FFileName;
    rtl::TMemIniFile FIni;
};

// Finds "<aKind>.ini" in the scripts folder: the city's section folder, then the collection's,
// then "COMUNS/<family>/". Raises EkvoNFSeFileNotFoundException naming the three folders.
std::string LocalizarScript(const std::string& aDiretorioScripts, const std::string& aSecao,
                            const std::string& aCollection, const std::string& aFamilia,
                            const std::string& aKind);

// Rows <-> CSV text. Values have their line breaks written as "<!--CRLF-->" and a field
// delimiter inside a value written as a blank, so that lines and fields stay intact.
std::string MontarCsv(const std::vector<TkvoLinha>& aLinhas, const std::string& aDelimCampo,
                      const std::string& aDelimLinha);
std::vector<TkvoLinha> LerCsv(std::string_view aCsv, const std::string& aDelimCampo,
                              const std::string& aDelimLinha, size_t aColunas);

}  // namespace kvo::kvoConverterScript
