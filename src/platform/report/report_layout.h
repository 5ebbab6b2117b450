// Our declarative invoice layout (docs/layouts.md): page and margins, bands (title, page
// header, detail bound to a table with its sub-details bound to child tables, page footer)
// and their elements, read from an XML file without network, DTD or entity expansion.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvo::report {

enum class TTipoElemento { Texto, Campo, Memo, Imagem, QRCode, Linha, Caixa, MarcaDagua };

struct TElemento {
    TTipoElemento tipo = TTipoElemento::Texto;
    std::string descricao;      // "<text> (linha 12)", for the messages
    double x = 0, y = 0, w = 0, h = 0, x2 = 0, y2 = 0;  // millimetres inside the band
    std::string conteudo;       // a text with ${expression} parts, or the expression of a field
    std::string arquivo;        // image: a file beside the layout
    std::string visivel;        // expression; empty: always shown
    double tamanho = 0;         // font size in points; 0: the layout's
    bool negrito = false, italico = false, borda = false, cresce = false;
    std::string alinhamento = "left";
    double espessura = 0.3;     // lines and borders, millimetres
    std::string cor = "#000000", fundo;
    double angulo = -35;        // watermark
};

struct TBanda {
    std::string descricao;
    double altura = 0;
    std::string visivel;
    std::vector<TElemento> elementos;
};

struct TSubDetalhe {
    std::string tabela;
    std::optional<TBanda> cabecalho;  // once before the rows, when there is at least one
    TBanda banda;                      // once per row
};

// A detail is a sequence of bands and sub-details, printed once per row of its table.
struct TItemDetalhe {
    std::optional<TBanda> banda;
    std::optional<TSubDetalhe> sub;
};

struct TDetalhe {
    std::string tabela;
    bool novaPagina = false;  // every row after the first starts a page
    std::vector<TItemDetalhe> itens;
};

// A chooser file picks another layout file by the data: the first <when test="…"> whose
// expression holds, else <otherwise>.
struct TEscolha {
    std::string teste;  // empty for <otherwise>
    std::string arquivo;
};

struct TLayout {
    std::string arquivo, pasta;
    std::vector<TEscolha> escolhas;  // a chooser has these and nothing else
    double largura = 210, altura = 297;  // millimetres (A4)
    double margemEsquerda = 10, margemTopo = 10, margemDireita = 10, margemBase = 10;
    std::string fonte = "DejaVu Sans";
    double tamanho = 8;
    std::string titulo;  // the PDF's title
    std::optional<TBanda> bandaTitulo, cabecalho, rodape;
    TDetalhe detalhe;
};

// Reads a layout file; a missing file, a file in another engine's format or one that does
// not parse raises EReportError naming the file (and the line of the element at fault).
TLayout CarregarLayout(const std::string& aArquivo);

}  // namespace kvo::report
