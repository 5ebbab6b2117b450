/*
 * Turns two fixed-width texts, the remessa and the portal's NFS-e file, into the Impressao XML.
 * TkvoTextoFixo splits a text into lines, the lines are grouped into one block per RPS or note,
 * and MontarRegistro walks constant field tables to write each block as elements in table order.
 * In NFS-e mode every note is first paired with its RPS block by series and number, because its
 * record mixes values of both texts. Lines pass Exigir before their values go into a record, since
 * Campo shortens a value silently. One bad line or unmatched note raises, and no XML is returned.
 */
#include "collections/own/kvoBarueriSPCollection.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfCollection.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoBarueriSPCollection {

namespace {

// RegisterItems applies this after the base collection's own items, so the Substitui entry can
// take the place of what the base holds under GerarRegisterXml.
constexpr TkvoLinhaComando kTabela[] = {
    Adiciona<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarRegisterXmlNFSeBarueriSPUP>("GerarRegisterXml"),
};

// The last position each kind of line is read up to.
constexpr size_t kTamanhoDetalheRemessa = 1970;
constexpr size_t kTamanhoRetencao = 18;  // continuation lines of both texts
// The limits follow the tables: 1628 is where DiscriminacaoServico ends in the NFS-e line, as 1970
// is in the remessa, and 95 is where AliquotaServico ends. A field added past its limit needs the
// limit raised too, or a shorter line would pass Exigir and give a cut value.
constexpr size_t kTamanhoNfse = 1628;
constexpr size_t kTamanhoNfseItem = 95;

// ---- the records as tables ---------------------------------------------------------------

// Where an element's value comes from. R: the remessa detail line; N: the NFS-e group's first
// line; NouR: N when not blank after trimming, else R; Item: the group's second line when it
// has one, else R (no R positions: empty); Retencao: the retention value of the code.
enum class TkvoFonte { Abre, Fecha, R, N, NouR, Item, Retencao, Vazio };

// One step of a table: a tag to write, or an element and the place of its value. Positions are
// 1-based and inclusive, which leaves 0 free to mean "no position".
struct TkvoCampo {
    TkvoFonte Fonte;
    const char* Nome;
    size_t Inicio = 0, Fim = 0;    // R or N positions (Item: the second line's)
    size_t InicioR = 0, FimR = 0;  // NouR and Item: the remessa's
    const char* Codigo = "";       // Retencao
};

// Opening and closing tags are separate entries, so an element can open in one table and close in
// another: RemessaRPS opens in kRpsDados and closes in kRpsTomador. Nothing checks the balance, so
// the tables of a record must be changed as a set.
constexpr TkvoCampo Abre(const char* aNome) { return {TkvoFonte::Abre, aNome}; }
constexpr TkvoCampo Fecha(const char* aNome) { return {TkvoFonte::Fecha, aNome}; }
constexpr TkvoCampo R(const char* aNome, size_t aInicio, size_t aFim) { return {TkvoFonte::R, aNome, aInicio, aFim}; }
constexpr TkvoCampo N(const char* aNome, size_t aInicio, size_t aFim) { return {TkvoFonte::N, aNome, aInicio, aFim}; }
// Example: SituacaoNFSe takes position 67 of the note's first line and, when that is blank,
// position 40 of the remessa's detail line.
constexpr TkvoCampo NouR(const char* aNome, size_t aInicio, size_t aFim, size_t aInicioR, size_t aFimR) {
    return {TkvoFonte::NouR, aNome, aInicio, aFim, aInicioR, aFimR};
}
constexpr TkvoCampo Item(const char* aNome, size_t aInicio, size_t aFim, size_t aInicioR = 0, size_t aFimR = 0) {
    return {TkvoFonte::Item, aNome, aInicio, aFim, aInicioR, aFimR};
}
constexpr TkvoCampo Retencao(const char* aNome, const char* aCodigo) {
    return {TkvoFonte::Retencao, aNome, 0, 0, 0, 0, aCodigo};
}
// Keeps the element in the record, self-closed, although no value is read for it.
constexpr TkvoCampo Vazio(const char* aNome) { return {TkvoFonte::Vazio, aNome}; }

// The retention codes of the continuation lines.
constexpr const char* kCodigosRetencao[] = {"01", "02", "03", "04", "VN"};

// The parts both records share, read from the remessa's detail line.
constexpr TkvoCampo kCancelamento[] = {
    Abre("CancelamentoSubstituido"),
    R("CodigoMotivoCancelamento", 41, 42), R("NumeroNFSeCanceladaSubstituida", 43, 49),
    R("SerieNFSeCanceladaSubstituida", 50, 54), R("DataEmissaoNFSeCanceladaSubstituida", 55, 62),
    R("DescricaoCancelamento", 63, 242),
    Fecha("CancelamentoSubstituido"),
};
constexpr TkvoCampo kPrestador[] = {
    Abre("DadosPrestador"),
    R("EnderecoPrestador", 254, 328), R("NumeroPrestador", 329, 337), R("ComplementoPrestador", 338, 367),
    R("BairroPrestador", 368, 407), R("CidadePrestador", 408, 447), R("UFPrestador", 448, 449),
    R("CepPrestador", 450, 457),
    Fecha("DadosPrestador"),
};

// The RPS record, from the remessa's detail line and its continuation lines: kRpsDados,
// kCancelamento, kRpsServico, kPrestador, kRpsTomador.
constexpr TkvoCampo kRpsDados[] = {
    Abre("RemessaRPS"), Abre("DadosRps"),
    R("TipoRps", 2, 6), R("SerieRps", 7, 10), R("SerieNFSE", 11, 15), R("NumeroRPS", 16, 25),
    R("DataEmissaoRps", 26, 33), R("HoraEmissaoRps", 34, 39), R("SituacaoRps", 40, 40),
};
// The amounts from ValorIRRF to ValorVN have no position in the detail line: they are looked up by
// code among the values LerRetencoes gathered from the continuation lines.
constexpr TkvoCampo kRpsServico[] = {
    Abre("Servico"), Abre("Valores"),
    R("CodigoServico", 243, 251), R("QuantidadeServico", 458, 463), R("ValorServico", 464, 478),
    Retencao("ValorIRRF", "01"), Retencao("ValorPis", "02"), Retencao("ValoCofins", "03"),
    Retencao("ValorCsll", "04"), Retencao("ValorVN", "VN"),
    R("ValorTotalRetencoes", 484, 497), Vazio("ValorRetencao"), R("ServicoExportado", 503, 503),
    R("Fatura", 935, 940), R("ValorFatura", 941, 955), R("FormaPagamento", 956, 970),
    Fecha("Valores"),
    R("LocalPrestacaoServico", 252, 252), R("ServicoViasPublicas", 253, 253), R("DiscriminacaoServico", 971, 1970),
    Fecha("Servico"),
};
constexpr TkvoCampo kRpsTomador[] = {
    Abre("DadosTomador"),
    R("CpfCnpjTomador", 505, 518), R("RazaoSocialTomador", 519, 578), R("EnderecoTomador", 579, 653),
    R("NumeroTomador", 654, 662), R("ComplementoTomador", 663, 692), R("BairroTomador", 693, 732),
    R("CidadeTomador", 733, 772), R("UFTomador", 773, 774), R("CepTomador", 775, 782),
    R("EmailTomador", 783, 934), R("TomadorEstrangeiro", 499, 499), R("PaisEstrangeiro", 500, 502),
    Fecha("DadosTomador"),
    Fecha("DadosRps"), Fecha("RemessaRPS"),
};

// The NFS-e record, from the NFS-e group and the remessa's RPS block: kNfseDados,
// kCancelamento, kNfseRpsServico, kPrestador, kNfseRpsTomador.
constexpr TkvoCampo kNfseDados[] = {
    Abre("Nota"), Abre("DadosNfse"),
    N("NumeroNFSe", 7, 12), N("SerieNFSe", 2, 6), N("DataEmissaoNFS", 13, 20), N("HoraEmissaoNFSe", 21, 26),
    N("CodigoAutenticidade", 27, 50), N("Tributacao", 65, 65), NouR("SituacaoNFSe", 67, 67, 40, 40),
    NouR("DataCancelamento", 68, 75, 55, 62), N("NumeroGuia", 76, 85), N("DataPagamento", 86, 93),
    Abre("IdentificacaoRps"),
    NouR("NumeroRps", 55, 64, 16, 25), NouR("SerieRps", 51, 54, 7, 10),
    Fecha("IdentificacaoRps"),
    Abre("Servico"), Abre("Valores"),
    N("ISSRetido", 66, 66), Retencao("ValorIRRF", "01"), Retencao("ValorPis", "02"),
    Retencao("ValorCofins", "03"), Retencao("ValorCsll", "04"), Retencao("ValorVN", "VN"),
    Fecha("Valores"),
    NouR("DiscriminacaoServico", 629, 1628, 971, 1970),
    Item("QuantidadeServicoNFSe", 2, 7, 458, 463), Item("DescricaoServico", 8, 67),
    Item("CodigoServico", 68, 76, 243, 251), Item("ValorUnitarioServico", 77, 91, 464, 478),
    Item("AliquotaServico", 92, 95),
    Fecha("Servico"),
    Abre("DadosTomador"),
    NouR("CpfCnpjTomador", 94, 107, 505, 518), NouR("RazaoSocialTomador", 108, 207, 519, 578),
    NouR("EnderecoTomador", 208, 307, 579, 653), NouR("NumeroTomador", 308, 316, 654, 662),
    NouR("ComplementoTomador", 317, 336, 663, 692), NouR("BairroTomador", 337, 376, 693, 732),
    NouR("CidadeTomador", 377, 416, 733, 772), NouR("UfTomador", 417, 418, 773, 774),
    NouR("CepTomador", 419, 426, 775, 782), NouR("EmailTomador", 477, 628, 783, 934),
    Fecha("DadosTomador"), Fecha("DadosNfse"),
    Abre("DadosRps"),
};
// DadosRps, opened by the last entry of kNfseDados, stays open around this part, kCancelamento and
// kPrestador until kNfseRpsTomador closes it.
constexpr TkvoCampo kNfseRpsServico[] = {
    Abre("Servico"), Abre("Valores"),
    R("QuantidadeServico", 458, 463), R("ValorServico", 464, 478), R("ServicoExportado", 503, 503),
    R("ValorTotalRetencoes", 484, 497), R("FormaPagamento", 956, 970), Vazio("ValorRetencao"),
    Vazio("CodigoOutrosValores"),
    Fecha("Valores"),
    R("LocalPrestacaoServico", 252, 252), R("ServicoViasPublicas", 253, 253),
    Fecha("Servico"),
};
constexpr TkvoCampo kNfseRpsTomador[] = {
    Abre("DadosTomador"),
    R("TomadorEstrangeiro", 499, 499), R("PaisEstrangeiro", 500, 502),
    Fecha("DadosTomador"), Fecha("DadosRps"), Fecha("Nota"),
};

// ---- building a record -------------------------------------------------------------------

using TkvoRetencoes = std::map<std::string, std::string>;

// Both characters must match, so a line that is blank or too short at 2-3 holds no code and
// LerRetencoes passes over it.
bool CodigoRetencao(const std::string& aCodigo) {
    for (const char* codigo : kCodigosRetencao)
        if (aCodigo == codigo) return true;
    return false;
}

// The retention values of aLinhas of aTexto (code at 2-3, value at aInicio-18) over aRetencoes:
// a later line replaces an earlier value of the same code.
void LerRetencoes(const TkvoTextoFixo& aTexto, std::span<const size_t> aLinhas, size_t aInicio,
                  TkvoRetencoes& aRetencoes) {
    // The first character of the line is not looked at: a known code at 2-3 is enough to make it a
    // retention line. aRetencoes is not cleared, so the order of the calls decides which text
    // wins.
    for (const size_t linha : aLinhas) {
        const std::string codigo = aTexto.Campo(linha, 2, 3);
        if (!CodigoRetencao(codigo)) continue;
        // Checked only once the code is known, so continuation lines of other kinds may be shorter
        // than 18 characters.
        aTexto.Exigir(linha, kTamanhoRetencao);
        aRetencoes[codigo] = aTexto.Campo(linha, aInicio, kTamanhoRetencao);
    }
}

// Where a record's values are read.
struct TkvoOrigem {
    // The texts and the map belong to the caller and must outlive the building of the record.
    const TkvoTextoFixo& Remessa;
    size_t Rps;  // the detail line of the RPS block
    const TkvoRetencoes& Retencoes;
    // Null in RPS mode. Valor follows it unchecked for N and NouR, so the tables used in that mode
    // must not contain either kind.
    const TkvoTextoFixo* Nfse = nullptr;
    size_t Nota = 0;                   // the group's first line
    std::optional<size_t> Item = {};  // the group's second line
};

// Filler blanks count as a value: a field of three blanks is written as an element holding three
// blanks, and only a value of no length gives a self-closed tag.
std::string Elemento(const char* aNome, const std::string& aValor) {
    if (aValor.empty()) return std::string("<") + aNome + "/>";
    return std::string("<") + aNome + ">" + XmlEscape(aValor) + "</" + aNome + ">";
}

std::string Valor(const TkvoCampo& aCampo, const TkvoOrigem& aOrigem) {
    const auto remessa = [&](size_t aInicio, size_t aFim) {
        // A start of 0 must stop here: Campo subtracts 1 from it in an unsigned type, and the
        // resulting offset would make substr throw.
        return aInicio == 0 ? std::string() : aOrigem.Remessa.Campo(aOrigem.Rps, aInicio, aFim);
    };
    switch (aCampo.Fonte) {
        case TkvoFonte::R:
            return remessa(aCampo.Inicio, aCampo.Fim);
        case TkvoFonte::N:
            return aOrigem.Nfse->Campo(aOrigem.Nota, aCampo.Inicio, aCampo.Fim);
        case TkvoFonte::NouR: {
            std::string valor = aOrigem.Nfse->Campo(aOrigem.Nota, aCampo.Inicio, aCampo.Fim);
            // Trimming serves the test alone; the value returned keeps its filler blanks.
            return rtl::Trim(valor).empty() ? remessa(aCampo.InicioR, aCampo.FimR) : valor;
        }
        case TkvoFonte::Item:
            // The presence of the second line decides, not its content: unlike NouR, a blank field
            // in an existing second line stays blank and is not replaced from the remessa.
            if (aOrigem.Item) return aOrigem.Nfse->Campo(*aOrigem.Item, aCampo.Inicio, aCampo.Fim);
            return remessa(aCampo.InicioR, aCampo.FimR);
        case TkvoFonte::Retencao: {
            // A code that no continuation line held is normal and gives an empty element.
            const auto achado = aOrigem.Retencoes.find(aCampo.Codigo);
            return achado == aOrigem.Retencoes.end() ? std::string() : achado->second;
        }
        // Reached for Vazio only, since MontarRegistro writes Abre and Fecha itself.
        default:
            return {};
    }
}

using TkvoPartes = std::initializer_list<std::span<const TkvoCampo>>;

// The order of aPartes is the order of the XML and, as tags span parts, also its nesting: the
// first part opens the record and the last one closes it.
std::string MontarRegistro(TkvoPartes aPartes, const TkvoOrigem& aOrigem) {
    std::string registro;
    for (const std::span<const TkvoCampo> parte : aPartes) {
        for (const TkvoCampo& campo : parte) {
            if (campo.Fonte == TkvoFonte::Abre)
                registro += std::string("<") + campo.Nome + ">";
            else if (campo.Fonte == TkvoFonte::Fecha)
                registro += std::string("</") + campo.Nome + ">";
            else
                registro += Elemento(campo.Nome, Valor(campo, aOrigem));
        }
    }
    return registro;
}

// The block that starts at the detail line aInicio: it and the next lines up to, not
// including, the next line that starts with "2" or "9".
std::vector<size_t> Bloco(const TkvoTextoFixo& aTexto, size_t aInicio) {
    // The detail line is always the first entry, so callers reach the continuation lines with
    // subspan(1). An empty line has type 0 and therefore joins the block, where it matches no
    // retention code.
    std::vector<size_t> bloco{aInicio};
    for (size_t linha = aInicio + 1; linha < aTexto.Count(); ++linha) {
        if (aTexto.Tipo(linha) == U'2' || aTexto.Tipo(linha) == U'9') break;
        bloco.push_back(linha);
    }
    return bloco;
}

// The groups of the NFS-e text: a text of one line is one group; otherwise the lines from the
// second on, each group ending with a line whose next line starts with "2" or "9", up to the
// first line that starts with "9".
std::vector<std::vector<size_t>> GruposNfse(const TkvoTextoFixo& aNfse) {
    // This single line is also the last of its text, so lost trailing blanks are tolerated when it
    // is read.
    if (aNfse.Count() == 1) return {{0}};
    std::vector<std::vector<size_t>> grupos;
    std::vector<size_t> grupo;
    for (size_t linha = 1; linha < aNfse.Count() && aNfse.Tipo(linha) != U'9'; ++linha) {
        grupo.push_back(linha);
        const bool ultima = linha + 1 == aNfse.Count();
        if (ultima || aNfse.Tipo(linha + 1) == U'2' || aNfse.Tipo(linha + 1) == U'9') {
            grupos.push_back(std::move(grupo));
            // A moved-from vector has unspecified content, so it is emptied before the next group
            // is collected.
            grupo.clear();
        }
    }
    return grupos;
}

// Both modes end here. A text without records yields an empty Impressao root, not an error.
std::string Impressao(const std::string& aRegistros) {
    return NormalizeXml(aRegistros.empty() ? std::string("<Impressao/>") : "<Impressao>" + aRegistros + "</Impressao>");
}

std::vector<std::u32string> DividirLinhas(const std::u32string& aTexto) {
    std::vector<std::u32string> linhas;
    std::u32string linha;
    for (size_t i = 0; i < aTexto.size(); ++i) {
        const char32_t c = aTexto[i];
        if (c != U'\r' && c != U'\n') {
            linha += c;
            continue;
        }
        // CR LF is one line end. Without this skip the LF would add an empty line and shift the
        // number of every later line.
        if (c == U'\r' && i + 1 < aTexto.size() && aTexto[i + 1] == U'\n') ++i;
        linhas.push_back(std::move(linha));
        linha.clear();
    }
    // A final line break adds no empty line: A, CR LF, B, LF gives two lines. The last record thus
    // remains the last line, the one Campo pads.
    if (!linha.empty()) linhas.push_back(std::move(linha));
    return linhas;
}

}  // namespace

// ---- TkvoTextoFixo ------------------------------------------------------------------------

TkvoTextoFixo::TkvoTextoFixo(const std::string& aTexto, std::string aArquivo)
    : FLinhas(DividirLinhas(rtl::ToCodePoints(rtl::DecodeText(aTexto)))), FArquivo(std::move(aArquivo)) {}

// aLinha must be below Count(): the index is not checked here, nor in Campo or Exigir.
char32_t TkvoTextoFixo::Tipo(size_t aLinha) const {
    return FLinhas[aLinha].empty() ? U'\0' : FLinhas[aLinha].front();
}

std::string TkvoTextoFixo::Campo(size_t aLinha, size_t aInicio, size_t aFim) const {
    const std::u32string& linha = FLinhas[aLinha];
    // Positions 41-42 become substr(40, 2). substr clips a length that runs past the end but
    // throws for a start beyond it, hence the test. On a last line of 960 characters, 956-970
    // gives 5 characters plus 10 blanks; on an earlier line it gives just the 5.
    std::u32string campo = aInicio <= linha.size() ? linha.substr(aInicio - 1, aFim - aInicio + 1) : std::u32string();
    // The last line may have lost its trailing filler blanks (a file's text is trimmed when
    // it is loaded): they are put back.
    if (aLinha + 1 == FLinhas.size() && campo.size() < aFim - aInicio + 1) campo.resize(aFim - aInicio + 1, U' ');
    return rtl::FromCodePoints(campo);
}

bool TkvoTextoFixo::CampoIgual(size_t aLinha, size_t aInicio, size_t aFim, const std::string& aValor) const {
    return Campo(aLinha, aInicio, aFim) == aValor;
}

void TkvoTextoFixo::Exigir(size_t aLinha, size_t aTamanho) const {
    const std::u32string& linha = FLinhas[aLinha];
    // The last line may have any length, because Campo fills up what it lacks.
    const bool ultima = aLinha + 1 == FLinhas.size();
    if (linha.size() < aTamanho && !ultima)
        throw EkvoNFSeImpressaoException(
            "Erro ao gerar impressão de Barueri: a linha %d do arquivo %s tem %d caracteres; o registro vai até a "
            "posição %d.",
            {static_cast<int>(aLinha + 1), FArquivo, static_cast<int>(linha.size()), static_cast<int>(aTamanho)});
    // Scans the whole line, even beyond aTamanho, and a tab counts as a control character too. The
    // message gives 1-based numbers, like the positions in the tables.
    for (size_t i = 0; i < linha.size(); ++i)
        if (linha[i] < U' ' || linha[i] == U'\x7F')
            throw EkvoNFSeImpressaoException(
                "Erro ao gerar impressão de Barueri: a linha %d do arquivo %s tem um caractere de controle na "
                "posição %d.",
                {static_cast<int>(aLinha + 1), FArquivo, static_cast<int>(i + 1)});
}

// ---- the collection and its register -------------------------------------------------------

void TkvoBarueriSPCollection::RegisterItems() {
    TkvoAbrasfRemessaCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

std::string TkvoGerarRegisterXmlNFSeBarueriSPUP::GerarRegisterXmlModoRps(TkvoCustomNFSe& /*Visitor*/,
                                                                         const std::string& Xml) {
    const TkvoTextoFixo remessa(Xml, "de remessa");
    std::string registros;
    for (size_t linha = 1; linha < remessa.Count(); ++linha) {
        if (remessa.Tipo(linha) != U'2') continue;
        const std::vector<size_t> bloco = Bloco(remessa, linha);
        remessa.Exigir(linha, kTamanhoDetalheRemessa);
        // A new map for each RPS, so that no retention carries over from the block before.
        TkvoRetencoes retencoes;
        // In the remessa the amount fills positions 4-18: a line of "3", "01" and 15 more
        // characters supplies ValorIRRF with those 15.
        LerRetencoes(remessa, std::span(bloco).subspan(1), 4, retencoes);
        const TkvoOrigem origem{remessa, linha, retencoes};
        registros += "<Registro><Rps>" +
                     MontarRegistro({kRpsDados, kCancelamento, kRpsServico, kPrestador, kRpsTomador}, origem) +
                     "</Rps></Registro>";
    }
    return Impressao(registros);
}

std::string TkvoGerarRegisterXmlNFSeBarueriSPUP::GerarRegisterXmlModoNfse(TkvoCustomNFSe& /*Visitor*/,
                                                                          const std::string& Xml,
                                                                          const std::string& RpsLogEnvio) {
    const TkvoTextoFixo nfse(Xml, "da NFSe");
    // CDATA marks must go before the text is split, or they would count as characters of its
    // lines.
    const TkvoTextoFixo remessa(RemoveCData(RpsLogEnvio), "de remessa");
    std::string registros;
    for (const std::vector<size_t>& grupo : GruposNfse(nfse)) {
        nfse.Exigir(grupo[0], kTamanhoNfse);
        std::optional<size_t> item;
        if (grupo.size() > 1) {
            item = grupo[1];
            nfse.Exigir(*item, kTamanhoNfseItem);
        }
        // Series and number have the same widths in both texts, 4 and 10 characters, which the
        // exact comparison needs: "0000000012" does not match a 12 padded with blanks.
        const std::vector<size_t> bloco =
            IncluirRpsAoRegisterXml(remessa, nfse.Campo(grupo[0], 51, 54), nfse.Campo(grupo[0], 55, 64));
        remessa.Exigir(bloco[0], kTamanhoDetalheRemessa);
        // The NFS-e file's values first, so that the remessa's win for the same code.
        TkvoRetencoes retencoes;
        if (grupo.size() > 2) LerRetencoes(nfse, std::span(grupo).subspan(2), 15, retencoes);
        LerRetencoes(remessa, std::span(bloco).subspan(1), 4, retencoes);
        const TkvoOrigem origem{remessa, bloco[0], retencoes, &nfse, grupo[0], item};
        registros += "<Registro><Nfse>" +
                     MontarRegistro({kNfseDados, kCancelamento, kNfseRpsServico, kPrestador, kNfseRpsTomador}, origem) +
                     "</Nfse></Registro>";
    }
    return Impressao(registros);
}

// Returns the first match in file order, so a later RPS with the same series and number is not
// reached. Its first entry is the detail line, which the caller still has to pass to Exigir.
std::vector<size_t> TkvoGerarRegisterXmlNFSeBarueriSPUP::IncluirRpsAoRegisterXml(const TkvoTextoFixo& aRemessa,
                                                                                 const std::string& aSerie,
                                                                                 const std::string& aNumero) const {
    // Only a detail line is an RPS: the trailer and continuation lines never match.
    for (size_t linha = 1; linha < aRemessa.Count(); ++linha)
        if (aRemessa.Tipo(linha) == U'2' && aRemessa.CampoIgual(linha, 7, 10, aSerie) &&
            aRemessa.CampoIgual(linha, 16, 25, aNumero))
            return Bloco(aRemessa, linha);
    // This ends the whole NFS-e run, not just the note being paired.
    throw EkvoNFSeImpressaoException("Erro ao gerar impressão de Barueri: não foi possível encontrar o RPS: " + aNumero +
                                     " e Serie: " + aSerie + " no arquivo de remessa.");
}

void RegisterBarueriSPCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoBarueriSPCollection>(kBarueriSPCollectionName);
}

}  // namespace kvo::kvoBarueriSPCollection
