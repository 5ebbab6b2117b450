#include "converter/kvoConverterX.h"

#include "engine/kvoCollection.h"
#include "converter/kvoConverterScript.h"
#include "foundation/kvoNFSeDataSet.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

using namespace kvoConverterScript;

constexpr std::string_view kConteudoCsv = "ConteudoCSV=";

// Whether c ends a tag's name.
bool FimDoNome(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// Where the delimiter goes: before every outermost aElemento element and after the last one.
// Elements of that name inside an RPS (the 2.x layouts nest "Rps" in "InfDeclaracao...") are
// part of their RPS.
std::string InserirDelimitadorRps(const std::string& aXml, std::string_view aElemento,
                                  const std::string& aDelimitador) {
    std::string resultado;
    size_t copiado = 0, fimUltimo = std::string::npos;
    int profundidade = 0;
    for (size_t pos = aXml.find('<'); pos != std::string::npos; pos = aXml.find('<', pos + 1)) {
        const bool fecha = pos + 1 < aXml.size() && aXml[pos + 1] == '/';
        const size_t inicioNome = pos + (fecha ? 2 : 1);
        size_t fimNome = inicioNome;
        while (fimNome < aXml.size() && !FimDoNome(aXml[fimNome])) ++fimNome;
        if (fimNome == aXml.size()) break;
        std::string_view nome(aXml.data() + inicioNome, fimNome - inicioNome);
        if (const size_t dois = nome.find(':'); dois != std::string_view::npos)
            nome = nome.substr(dois + 1);
        if (nome != aElemento) continue;
        const size_t fimTag = aXml.find('>', fimNome);
        if (fimTag == std::string::npos) break;
        const bool vazio = aXml[fimTag - 1] == '/';
        if (!fecha) {
            if (profundidade == 0) {
                resultado.append(aXml, copiado, pos - copiado);
                resultado += aDelimitador;
                copiado = pos;
            }
            if (!vazio) ++profundidade;
            else if (profundidade == 0) fimUltimo = fimTag + 1;
        } else if (profundidade > 0 && --profundidade == 0) {
            fimUltimo = fimTag + 1;
        }
    }
    if (fimUltimo == std::string::npos) return aXml;
    resultado.append(aXml, copiado, fimUltimo - copiado);
    resultado += aDelimitador;
    resultado.append(aXml, fimUltimo, std::string::npos);
    return resultado;
}

bool EhVerdadeiro(std::string_view aValor) {
    return rtl::SameText(rtl::Trim(aValor), "True") || rtl::Trim(aValor) == "1";
}

// The CSV to read back: after "ConteudoCSV=", or the answer XML run through the text operation.
template <class TextOp>
std::vector<TkvoLinha> Linhas(const TkvoConverterX& aConv, const std::string& aTexto,
                              size_t aColunas, TextOp aTextOp) {
    const std::string csv = rtl::StartsText(kConteudoCsv, aTexto)
                                ? aTexto.substr(kConteudoCsv.size())
                                : aTextOp(aTexto);
    return LerCsv(csv, aConv.DelimitadorDoCampo(), aConv.DelimitadorDaLinha(), aColunas);
}

int LerStatus(const TkvoLinha& aLinha) {
    const std::string s = rtl::Trim(aLinha[colStatus]);
    if (s.empty()) return 2;
    try {
        return std::stoi(s);
    } catch (const std::exception&) {
        throw EkvoNFSeException("Status inválido no retorno convertido: \"%s\"", {s});
    }
}

void PreencherCustom(TkvoRetCustom& aRet, const TkvoLinha& aLinha) {
    aRet.Status = LerStatus(aLinha);
    aRet.Motivo = aLinha[colMotivo];
    aRet.Codigo = aLinha[colCodigo];
}

void PreencherNFSe(TkvoRetConsultaNFSe& aRet, const TkvoLinha& l) {
    PreencherCustom(aRet, l);
    aRet.CNPJ = l[colCNPJ];
    aRet.InscricaoMunicipal = l[colInscricaoMunicipal];
    aRet.SerieRps = l[colSerieRps];
    aRet.NumeroRps = l[colNumeroRps];
    aRet.NumeroNFSe = l[colNumeroNFSe];
    aRet.DataEmissaoNFSe = l[colDataEmissaoNFSe];
    aRet.CodVerificacao = l[colCodVerificacao];
    aRet.Situacao = l[colSituacao];
    aRet.DataCancelamento = l[colDataCancelamento];
    aRet.ChaveCancelamento = l[colChaveCancelamento];
    aRet.XmlImpressao = l[colXmlImpressao];
    aRet.Tipo = l[colTipo];
    aRet.DataAutorizacao = l[colDataAutorizacao];
}

void PreencherTomada(TkvoRetConsultaNFSeTomadas& r, const TkvoLinha& l) {
    PreencherNFSe(r, l);
    std::string* campos[] = {
        &r.ValorServicos, &r.ValorDeducoes, &r.ValorPis, &r.ValorCofins, &r.ValorInss,
        &r.ValorIr, &r.ValorCsll, &r.AliquotaIss, &r.ValorIss, &r.IssRetido,
        &r.RazaoSocialPrestador, &r.EnderecoPrestador, &r.NumeroPrestador,
        &r.ComplementoPrestador, &r.BairroPrestador, &r.CodigoCidadePrestador, &r.CepPrestador,
        &r.CpfCnpjTomador, &r.InscMunicipalTomador, &r.RazaoSocialTomador, &r.EnderecoTomador,
        &r.NumeroTomador, &r.ComplementoTomador, &r.BairroTomador, &r.CodigoCidadeTomador,
        &r.CepTomador, &r.EmailTomador, &r.TelefoneTomador, &r.ItemListaServico, &r.CodigoCNAE,
        &r.CodTributacaoMunicipio, &r.CodigoCidadePrestacao, &r.DiscriminacaoServico,
        &r.NomeFantasiaPrestador, &r.NomeFantasiaTomador};
    for (size_t i = 0; i < std::size(campos); ++i) *campos[i] = l[colPrimeiraTomadas + i];
}

bool EhItem(const TkvoLinha& aLinha) { return aLinha[colItem] == "1"; }

template <class TRet, class TItem>
std::unique_ptr<TRet> MontarLista(const std::vector<TkvoLinha>& aLinhas,
                                  void (*aPreencher)(TItem&, const TkvoLinha&)) {
    auto ret = std::make_unique<TRet>();
    if (aLinhas.empty()) {
        ret->Status = 2;
        return ret;
    }
    PreencherCustom(*ret, aLinhas.front());
    for (const TkvoLinha& linha : aLinhas)
        if (EhItem(linha)) aPreencher(ret->Lista.Add(), linha);
    return ret;
}

}  // namespace

TkvoConverterX::TkvoConverterX() = default;
TkvoConverterX::~TkvoConverterX() = default;

// ---- the city --------------------------------------------------------------------------------

namespace {
std::string ArquivoLocaisCompleto(const TkvoConverterX& aConv) {
    const std::string nome = rtl::FixSlash(aConv.ArquivoLocais());
    if (rtl::IsAbsolutePath(nome)) return nome;
    // The city settings file lies in the folder that holds the schemas folder.
    const std::string esquemas =
        rtl::ExcludeTrailingPathDelimiter(ExpandFolderPath(aConv.DiretorioEsquemas()));
    return rtl::IncludeTrailingPathDelimiter(rtl::ExtractFileDir(esquemas)) + nome;
}

TAmbienteKind AmbienteKind(int aAmbiente) { return aAmbiente == 1 ? akProducao : akHomologacao; }
}  // namespace

std::string TkvoConverterX::SecaoCidade() const {
    return GetCitySection(FCidade, ArquivoLocaisCompleto(*this), AmbienteKind(FAmbiente));
}

std::string TkvoConverterX::CollectionName() const {
    rtl::TMemIniFile ini;
    LoadCitiesIni(ini, ArquivoLocaisCompleto(*this));
    return ini.ReadString(ResolveCitySection(FCidade, ini, AmbienteKind(FAmbiente)),
                          "CollectionName", FCidade);
}

// ---- requests --------------------------------------------------------------------------------

std::string TkvoConverterX::ConverterEnvioNFSe(const std::string& aRq4,
                                               const std::string& aParametros) {
    const std::string secao = SecaoCidade();
    const std::string mapping =
        EhVerdadeiro(GetExtraParam(aParametros, "EnvioSincrono"))
            ? MappingEnvioSincronoDaCidade(ArquivoLocaisCompleto(*this), FCidade, AmbienteKind(FAmbiente))
            : "Mapping.txt";
    // The engine's rule for the mapping file: the city section's folder, the collection's, then
    // its base collection's.
    const std::string colecao = CollectionName();
    const std::string arquivo = FindTemplateOrSchemaFile({}, FDiretorioEsquemas, secao, colecao, mapping, strEsquema,
                                                         {}, CollectionFactory().PastaColecaoBase(colecao));

    TkvoNFSeDataSet dataSet;
    dataSet.SetMappingFileName(arquivo);
    dataSet.CreateDataSets();
    dataSet.LoadFromRQ4(aRq4);
    std::string xml = dataSet.LoteXML();

    const std::string delimitador = GetExtraParam(aParametros, "DelimitadorRPS");
    if (!delimitador.empty())
        xml = InserirDelimitadorRps(xml, dataSet.DataSetPrincipal(), delimitador);
    return xml;
}

std::string TkvoConverterX::DelimitarRps(const std::string& aXml, const std::string& aDelimitador) {
    // The request dataset's main dataset, the one ConverterEnvioNFSe delimits.
    return InserirDelimitadorRps(aXml, TkvoNFSeDataSet().DataSetPrincipal(), aDelimitador);
}

// ---- answers ---------------------------------------------------------------------------------

namespace {

std::string Familia(const TkvoConverterX& aConv, const std::string& aCollection) {
    const std::string daCidade = rtl::Trim(ReadCityIniValue(
        aConv.Cidade(), ArquivoLocaisCompleto(aConv), "FamiliaScripts", "",
        AmbienteKind(aConv.Ambiente())));
    if (!daCidade.empty()) return daCidade;
    const std::string tabela =
        ExpandFolderPath(aConv.DiretorioScripts()) + "COMUNS/Familias.ini";
    if (rtl::FileExists(tabela)) {
        const rtl::TMemIniFile ini(tabela);
        const std::string familia = rtl::Trim(ini.ReadString("Familias", aCollection, ""));
        if (!familia.empty()) return familia;
        // A provider collection the table does not name answers in its base collection's
        // layout (the folder its missing templates come from).
        const std::string base = CollectionFactory().PastaColecaoBase(aCollection);
        if (!base.empty() && !rtl::SameText(base, aCollection)) {
            const std::string daBase = rtl::Trim(ini.ReadString("Familias", base, ""));
            if (!daBase.empty()) return daBase;
        }
    }
    return aCollection;
}

std::vector<TkvoLinha> Converter(const TkvoConverterX& aConv, const std::string& aKind,
                                 const std::string& aXml, bool aTomadas) {
    const std::string collection = aConv.CollectionName();
    const TkvoScriptRetorno script(LocalizarScript(aConv.DiretorioScripts(), aConv.SecaoCidade(),
                                                   collection, Familia(aConv, collection),
                                                   aKind));
    return script.Converter(aXml, aTomadas);
}

std::string Csv(const TkvoConverterX& aConv, const std::string& aKind, const std::string& aXml,
                bool aTomadas = false) {
    return MontarCsv(Converter(aConv, aKind, aXml, aTomadas), aConv.DelimitadorDoCampo(),
                     aConv.DelimitadorDaLinha());
}

constexpr size_t kColunas = colPrimeiraTomadas;
const size_t kColunasTomadas = NomesColunas().size();

}  // namespace

std::string TkvoConverterX::ConverterRetEnvioNFSe(const std::string& aXmlRetorno,
                                                  const std::string&) {
    return Csv(*this, "RetEnvioNFSe", aXmlRetorno);
}

std::unique_ptr<TkvoRetEnvioNFSe> TkvoConverterX::ConverterRetEnvioNFSeTipo(
    const std::string& aRq4FileName) {
    const auto linhas = Linhas(*this, aRq4FileName, kColunas,
                               [this](const std::string& x) { return ConverterRetEnvioNFSe(x, {}); });
    auto ret = std::make_unique<TkvoRetEnvioNFSe>();
    ret->Status = 2;
    if (!linhas.empty()) {
        PreencherCustom(*ret, linhas.front());
        ret->Protocolo = linhas.front()[colProtocolo];
        ret->DataRecebimento = linhas.front()[colDataResposta];
    }
    return ret;
}

std::string TkvoConverterX::ConverterRetEnvioSincronoNFSe(const std::string& aXmlRetorno,
                                                          const std::string&) {
    return Csv(*this, "RetEnvioSincronoNFSe", aXmlRetorno);
}

std::unique_ptr<TkvoRetEnvioSincronoNFSe> TkvoConverterX::ConverterRetEnvioSincronoNFSeTipo(
    const std::string& aTexto) {
    return MontarLista<TkvoRetEnvioSincronoNFSe, TkvoRetConsultaNFSe>(
        Linhas(*this, aTexto, kColunas,
               [this](const std::string& x) { return ConverterRetEnvioSincronoNFSe(x, {}); }),
        PreencherNFSe);
}

std::string TkvoConverterX::ConverterRetConsultarLoteNFSe(const std::string& aXmlRetorno,
                                                          const std::string&) {
    return Csv(*this, "RetConsultarLoteNFSe", aXmlRetorno);
}

std::unique_ptr<TkvoRetConsultaLoteNFSe> TkvoConverterX::ConverterRetConsultarLoteNFSeTipo(
    const std::string& aTexto) {
    return MontarLista<TkvoRetConsultaLoteNFSe, TkvoRetConsultaNFSe>(
        Linhas(*this, aTexto, kColunas,
               [this](const std::string& x) { return ConverterRetConsultarLoteNFSe(x, {}); }),
        PreencherNFSe);
}

namespace {
std::unique_ptr<TkvoRetConsultaNFSe> UmaNFSe(const std::vector<TkvoLinha>& aLinhas) {
    auto ret = std::make_unique<TkvoRetConsultaNFSe>();
    ret->Status = 2;
    if (!aLinhas.empty()) PreencherNFSe(*ret, aLinhas.front());
    return ret;
}
}  // namespace

std::string TkvoConverterX::ConverterRetConsultarNFSe(const std::string& aXmlRetorno,
                                                      const std::string&) {
    return Csv(*this, "RetConsultarNFSe", aXmlRetorno);
}

std::unique_ptr<TkvoRetConsultaNFSe> TkvoConverterX::ConverterRetConsultarNFSeTipo(
    const std::string& aTexto) {
    return UmaNFSe(Linhas(*this, aTexto, kColunas, [this](const std::string& x) {
        return ConverterRetConsultarNFSe(x, {});
    }));
}

std::string TkvoConverterX::ConverterRetConsultarNFSePorRPS(const std::string& aXmlRetorno,
                                                            const std::string&) {
    return Csv(*this, "RetConsultarNFSePorRPS", aXmlRetorno);
}

std::unique_ptr<TkvoRetConsultaNFSe> TkvoConverterX::ConverterRetConsultarNFSePorRpsTipo(
    const std::string& aTexto) {
    return UmaNFSe(Linhas(*this, aTexto, kColunas, [this](const std::string& x) {
        return ConverterRetConsultarNFSePorRPS(x, {});
    }));
}

std::string TkvoConverterX::ConverterRetCancelarNFSe(const std::string& aXmlRetorno,
                                                     const std::string&) {
    return Csv(*this, "RetCancelarNFSe", aXmlRetorno);
}

std::unique_ptr<TkvoRetCancelaNFSe> TkvoConverterX::ConverterRetCancelarNFSeTipo(
    const std::string& aTexto) {
    const auto linhas = Linhas(*this, aTexto, kColunas, [this](const std::string& x) {
        return ConverterRetCancelarNFSe(x, {});
    });
    auto ret = std::make_unique<TkvoRetCancelaNFSe>();
    ret->Status = 2;
    if (!linhas.empty()) {
        PreencherCustom(*ret, linhas.front());
        ret->DataHoraCancelamento = linhas.front()[colDataResposta];
    }
    return ret;
}

std::string TkvoConverterX::ConverterRetConsultarLoteNFSeTomadas(const std::string& aXmlRetorno,
                                                                 const std::string&) {
    return Csv(*this, "RetConsultarLoteNFSeTomadas", aXmlRetorno, true);
}

std::unique_ptr<TkvoRetConsultaLoteNFSeTomadas>
TkvoConverterX::ConverterRetConsultarLoteNFSeTomadasTipo(const std::string& aTexto) {
    return MontarLista<TkvoRetConsultaLoteNFSeTomadas, TkvoRetConsultaNFSeTomadas>(
        Linhas(*this, aTexto, kColunasTomadas,
               [this](const std::string& x) { return ConverterRetConsultarLoteNFSeTomadas(x, {}); }),
        PreencherTomada);
}

}  // namespace kvo
